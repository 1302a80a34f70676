// The driver-managed cancel-safe queue and the locked list.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <thread>

#include "bugcheck_recorder.h"
#include "kernel/kernel.h"

using namespace kx;

namespace {

// Requests whose completions are counted.
struct Tracked {
    explicit Tracked(FileObject* file) : request(MajorFunction::DeviceControl) {
        request.SetFileObject(file);
        request.SetCompletionSink([this](Request& r) {
            completions++;
            status = r.IoStatus.Status;
            information = r.IoStatus.Information;
        });
    }
    Request request;
    std::atomic<int> completions{0};
    NTSTATUS status = STATUS_PENDING;
    uintptr_t information = 99;
};

}  // namespace

TEST(DriverManagedQueue, StartsRequestsOneAtATimeInOrder) {
    std::vector<Request*> started;
    DriverManagedQueue queue([&](Request& r) { started.push_back(&r); });
    FileObject file;
    Tracked a(&file), b(&file), c(&file);
    EXPECT_EQ(queue.QueueRequest(a.request), STATUS_PENDING);
    EXPECT_TRUE(a.request.IsPending());
    queue.QueueRequest(b.request);
    queue.QueueRequest(c.request);
    EXPECT_EQ(started, std::vector<Request*>{&a.request});
    EXPECT_EQ(queue.CurrentRequest(), &a.request);
    EXPECT_EQ(queue.Count(), 3u);
    EXPECT_TRUE(queue.CompleteCurrent(STATUS_SUCCESS, 8));
    EXPECT_EQ(a.completions.load(), 1);
    EXPECT_EQ(a.information, 8u);
    EXPECT_EQ(started, (std::vector<Request*>{&a.request, &b.request}));
    Request* taken = queue.TakeCurrent();
    EXPECT_EQ(taken, &b.request);
    EXPECT_EQ(queue.CurrentRequest(), &c.request);  // the next one started at once
    taken->Complete(STATUS_SUCCESS, 0);
    queue.CompleteCurrent(STATUS_SUCCESS);
    EXPECT_FALSE(queue.CompleteCurrent(STATUS_SUCCESS));
    EXPECT_EQ(started.size(), 3u);
}

// A caller that looked at the current request takes only that one: once it was
// cancelled, the next request, now current, is neither taken nor moved.
TEST(DriverManagedQueue, TakingTheExpectedRequestLeavesANewCurrentOneInPlace) {
    DriverManagedQueue queue([](Request&) {});
    FileObject file;
    Tracked a(&file), b(&file), c(&file);
    queue.QueueRequest(a.request);
    queue.QueueRequest(b.request);
    queue.QueueRequest(c.request);
    Request* seen = queue.CurrentRequest();
    ASSERT_EQ(seen, &a.request);
    a.request.Cancel();
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_EQ(queue.TakeCurrent(seen), nullptr);
    EXPECT_EQ(queue.CurrentRequest(), &b.request);
    EXPECT_EQ(queue.Count(), 2u);
    EXPECT_EQ(queue.TakeCurrent(&b.request), &b.request);
    EXPECT_EQ(queue.CurrentRequest(), &c.request);  // order kept
    b.request.Complete(STATUS_SUCCESS, 0);
    queue.CompleteCurrent(STATUS_SUCCESS);
}

TEST(DriverManagedQueue, AStartRoutineThatCompletesAtOnceDrainsTheQueue) {
    DriverManagedQueue* self = nullptr;
    DriverManagedQueue queue([&](Request&) { self->CompleteCurrent(STATUS_SUCCESS, 0); });
    self = &queue;
    FileObject file;
    std::vector<std::unique_ptr<Tracked>> requests;
    for (int i = 0; i < 50; ++i) {
        requests.push_back(std::make_unique<Tracked>(&file));
        queue.QueueRequest(requests.back()->request);
    }
    for (auto& r : requests) EXPECT_EQ(r->completions.load(), 1);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(DriverManagedQueue, CleanUpCancelsTheFilesRequestsCurrentIncluded) {
    DriverManagedQueue queue([](Request&) {});
    FileObject closing, other;
    Tracked current(&closing), otherQueued(&other), queued(&closing);
    queue.QueueRequest(current.request);
    queue.QueueRequest(otherQueued.request);
    queue.QueueRequest(queued.request);
    queue.CancelFileRequests(&closing);
    for (Tracked* t : {&current, &queued}) {
        EXPECT_EQ(t->completions.load(), 1);
        EXPECT_EQ(t->status, STATUS_CANCELLED);
        EXPECT_EQ(t->information, 0u);
    }
    EXPECT_EQ(otherQueued.completions.load(), 0);
    EXPECT_EQ(queue.CurrentRequest(), &otherQueued.request);
    queue.CancelAll();
    EXPECT_EQ(otherQueued.status, STATUS_CANCELLED);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(DriverManagedQueue, RequestCancelReachesAQueuedRequestAndAnAlreadyCancelledOneCompletesAtOnce) {
    DriverManagedQueue queue([](Request&) {});
    FileObject file;
    Tracked current(&file), queued(&file), early(&file);
    queue.QueueRequest(current.request);
    queue.QueueRequest(queued.request);
    EXPECT_TRUE(queued.request.Cancel());
    EXPECT_EQ(queued.status, STATUS_CANCELLED);
    EXPECT_EQ(queue.Count(), 1u);
    early.request.Cancel();
    queue.QueueRequest(early.request);
    EXPECT_EQ(early.completions.load(), 1);
    EXPECT_EQ(early.status, STATUS_CANCELLED);
    EXPECT_EQ(queue.CurrentRequest(), &current.request);
    queue.CompleteCurrent(STATUS_SUCCESS);
}

// A cancel (handle close, or the I/O manager's) racing the completer: each request is
// completed exactly once, with either status, and the queue ends empty.
TEST(DriverManagedQueue, CancelRacingCompletionCompletesExactlyOnce) {
    BugCheckRecorder bugs;
    for (int round = 0; round < 200; ++round) {
        DriverManagedQueue queue([](Request&) {});
        FileObject file;
        std::vector<std::unique_ptr<Tracked>> requests;
        for (int i = 0; i < 8; ++i) {
            requests.push_back(std::make_unique<Tracked>(&file));
            queue.QueueRequest(requests.back()->request);
        }
        std::atomic<bool> go{false};
        std::thread completer([&] {
            while (!go) {
            }
            while (queue.CompleteCurrent(STATUS_SUCCESS, 4)) {
            }
        });
        std::thread canceller([&] {
            while (!go) {
            }
            if (round % 2 == 0) {
                queue.CancelFileRequests(&file);
            } else {
                for (auto& r : requests) r->request.Cancel();
            }
        });
        go = true;
        completer.join();
        canceller.join();
        for (auto& r : requests) {
            ASSERT_EQ(r->completions.load(), 1) << "round " << round;
            EXPECT_TRUE(r->status == STATUS_SUCCESS || r->status == STATUS_CANCELLED);
            if (r->status == STATUS_CANCELLED) {
                EXPECT_EQ(r->information, 0u);
            }
        }
        ASSERT_EQ(queue.Count(), 0u);
    }
    EXPECT_TRUE(bugs.None());
}

// The race of the status engine and a handle close (found by fuzzing the host): the
// completer takes the current request, which starts the next one (its start routine
// reads the request), while a close cancels the requests of the next one's handle.
// Requests live on the heap and their completion frees them, as the host's do; under
// AddressSanitizer a start routine or a completion on a freed request is a report,
// under ThreadSanitizer a race on its buffer. Every request completes exactly once.
TEST(DriverManagedQueue, CloseRacingTheCompleterNeverUsesAFreedRequest) {
    BugCheckRecorder bugs;
    struct Heap {
        explicit Heap(FileObject* file, std::atomic<int>& done) : request(MajorFunction::DeviceControl) {
            const uint32_t word = 0x1234;
            request.SetDeviceControl(0x80002000, &word, sizeof word, 4);
            request.SetFileObject(file);
            request.SetCompletionSink([this, &done](Request&) {
                done++;
                delete this;
            });
        }
        Request request;
    };
    std::atomic<uint64_t> startedWords{0};
    // Widens the windows of the race without giving the CPU away: a yield on a
    // crowded machine waits for a whole time slice, and the rounds would take minutes.
    auto pause = [&startedWords] {
        for (int i = 0; i < 64; ++i) startedWords.fetch_add(0, std::memory_order_relaxed);
    };
    DriverManagedQueue queue([&](Request& r) {
        uint32_t word = 0;
        std::memcpy(&word, r.SystemBuffer(), sizeof word);  // as the serial handler's trace
        startedWords += word;
        pause();
        std::memcpy(&word, r.SystemBuffer(), sizeof word);
        startedWords += word;
    });
    // The two threads live through all rounds (a thread's start is what would take
    // the time under the sanitizers); a barrier lets them loose together each round.
    constexpr int kRounds = 300, kFiles = 4, kPerFile = 6;
    FileObject files[kFiles];
    std::atomic<int> done{0};
    std::barrier<> rendezvous(3);
    std::thread completer([&] {
        for (int round = 0; round < kRounds; ++round) {
            rendezvous.arrive_and_wait();
            while (Request* taken = queue.TakeCurrent()) {
                std::memset(taken->SystemBuffer(), 0, 4);  // the delayed reply's copy
                taken->Complete(STATUS_SUCCESS, 4);
            }
            rendezvous.arrive_and_wait();
        }
    });
    std::thread closer([&] {
        for (int round = 0; round < kRounds; ++round) {
            rendezvous.arrive_and_wait();
            for (int f = 0; f < kFiles; ++f) {
                queue.CancelFileRequests(&files[(f + round) % kFiles]);
                pause();
            }
            rendezvous.arrive_and_wait();
        }
    });
    int failedRound = -1;
    for (int round = 0; round < kRounds; ++round) {
        done = 0;
        for (int i = 0; i < kFiles * kPerFile; ++i) queue.QueueRequest((new Heap(&files[i % kFiles], done))->request);
        rendezvous.arrive_and_wait();  // off they go
        rendezvous.arrive_and_wait();  // both are through
        queue.CancelAll();
        if (failedRound < 0 && (done.load() != kFiles * kPerFile || queue.Count() != 0)) failedRound = round;
    }
    completer.join();
    closer.join();
    EXPECT_EQ(failedRound, -1) << "a request was lost or completed twice";
    EXPECT_TRUE(bugs.None());
}

// A request cancelled while its start routine runs on another thread is completed
// by that thread after the routine returned, not by the canceller meanwhile.
TEST(DriverManagedQueue, ACancelDuringTheStartRoutineCompletesAfterIt) {
    std::atomic<bool> inStart{false}, release{false};
    DriverManagedQueue queue([&](Request&) {
        inStart = true;
        while (!release) std::this_thread::yield();
    });
    FileObject file;
    Tracked t(&file);
    std::thread starter([&] { queue.QueueRequest(t.request); });
    while (!inStart) std::this_thread::yield();
    queue.CancelFileRequests(&file);
    EXPECT_EQ(t.completions.load(), 0);  // the routine still uses it
    EXPECT_EQ(queue.CurrentRequest(), nullptr);
    release = true;
    starter.join();
    EXPECT_EQ(t.completions.load(), 1);
    EXPECT_EQ(t.status, STATUS_CANCELLED);
}

TEST(LockedList, FifoRemoveAndIterate) {
    LockedList<int> list;
    int items[4] = {0, 1, 2, 3};
    for (int& i : items) list.InsertTail(&i);
    EXPECT_TRUE(list.Remove(&items[2]));
    EXPECT_FALSE(list.Remove(&items[2]));
    std::vector<int> seen;
    list.ForEach([&](int* i) { seen.push_back(*i); });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(list.RemoveHead(), &items[0]);
    EXPECT_EQ(list.RemoveIf([](int* i) { return *i == 3; }, [](int*) {}), 1u);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.RemoveHead(), &items[1]);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
}
