// Threads that the application cancels while they are inside an export: the export
// runs to its end, and the thread ends as it returns (the export, its work done, is
// a cancellation point), or at a cancellation point of its own after it; the
// process, the other threads' exports and the unload go on as before.
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "axes_fixture.h"
#include "proc_entries.h"

namespace {

// How a caller's loop goes on between its calls.
enum class Between {
    kOwnPoint,     // a cancellation point of its own after each call
    kExportsOnly,  // nothing but the next call
};

// A thread of the application, made with pthread_create so that it can be cancelled:
// it calls `call` again and again, with or without a cancellation point of its own
// after each call.
class Caller {
public:
    Caller(std::function<int()> call, int type, Between between = Between::kOwnPoint)
        : call_(std::move(call)), type_(type), between_(between) {
        created_ = ::pthread_create(&thread_, nullptr, Main, this) == 0;
    }
    ~Caller() {
        if (created_ && !joined_) {
            stop_ = true;
            ::pthread_cancel(thread_);
            Join();
        }
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool Created() const { return created_; }
    // Cancels the thread once it is inside a call: after it began one and while it
    // sleeps. False when it was never found so (it is cancelled all the same).
    bool CancelInside() {
        // A caller sleeps only inside its export (waiting for its reply or for a lock
        // there), so a caller found asleep after it began a call is inside that call.
        const bool inside = Eventually([&] { return started > 0 && testdrv::ThreadAsleep(tid_.load()); });
        ::pthread_cancel(thread_);
        return inside;
    }
    // Cancels the thread wherever it is.
    void Cancel() { ::pthread_cancel(thread_); }
    // How the thread ended: PTHREAD_CANCELED, or what it returned.
    void* Join() {
        void* end = nullptr;
        ::pthread_join(thread_, &end);
        joined_ = true;
        return end;
    }
    // The same within a generous bound; false when the thread did not end by then
    // (it is then told to stop looping, and joined).
    bool JoinWithin(void*& end) {
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 30;
        if (::pthread_timedjoin_np(thread_, &end, &deadline) == 0) {
            joined_ = true;
            return true;
        }
        stop_ = true;
        end = Join();
        return false;
    }

    std::atomic<int> started{0};   // calls begun
    std::atomic<int> returned{0};  // calls that returned to the thread
    std::atomic<int> last{1};      // the result of the last of them

private:
    static void* Main(void* arg) {
        Caller& self = *static_cast<Caller*>(arg);
        self.tid_ = ::gettid();
        ::pthread_setcanceltype(self.type_, nullptr);
        while (!self.stop_) {
            ++self.started;
            const int result = self.call_();
            self.last = result;
            ++self.returned;
            if (self.between_ == Between::kOwnPoint) ::pthread_testcancel();
        }
        return nullptr;
    }

    std::function<int()> call_;
    int type_;
    Between between_;
    pthread_t thread_{};
    bool created_ = false, joined_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<pid_t> tid_{0};
};

class CancelInExport : public AxesTest {
protected:
    void TearDown() override {
        StopOthers();
        AxesTest::TearDown();
    }

    // Another thread of the application loops GnGetAxisMap meanwhile; every call
    // must give the map.
    void StartOthers() {
        other_ = std::thread([this] {
            while (!stop_) {
                unsigned mask = 0;
                const int code = GnGetAxisMap(kBoard, &mask);
                ++otherCalls_;
                if (code != 0 || mask != 0xFu) ++otherFailures_;
            }
        });
    }
    void StopOthers() {
        stop_ = true;
        if (other_.joinable()) other_.join();
    }

    // The others' calls went on and gave the map, and the unload returns.
    void ExpectTheRestGoesOn() {
        const int before = otherCalls_;
        EXPECT_TRUE(Eventually([&] { return otherCalls_ > before; })) << "the other thread's calls stopped";
        StopOthers();
        EXPECT_GT(otherCalls_.load(), 0);
        EXPECT_EQ(otherFailures_.load(), 0) << "of " << otherCalls_.load() << " calls on the other thread";
        unsigned mask = 0;
        EXPECT_EQ(GnGetAxisMap(kBoard, &mask), 0);
        EXPECT_EQ(GnUnloadDevice(), 0);
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> otherCalls_{0}, otherFailures_{0};
    std::thread other_;
};

// A thread looping GnGetAxisMap is cancelled, again and again, with a cancellation
// point of its own between its calls and with none: it ends with PTHREAD_CANCELED,
// with each call it began done (the map written). The export that has done its work
// is a cancellation point: a thread that only calls exports ends as the call in which
// the cancellation came returns; one with a point of its own may end there instead.
TEST_F(CancelInExport, AThreadThatLoopsAQueryEndsAsItsCallEnds) {
    Start();
    StartOthers();
    constexpr int kRounds = 20;
    for (const Between between : {Between::kOwnPoint, Between::kExportsOnly}) {
        int inside = 0;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(between == Between::kOwnPoint ? "own point" : "exports only") + ", round " +
                         std::to_string(round));
            unsigned mask = 0;
            Caller caller([&] { return GnGetAxisMap(kBoard, &mask); }, PTHREAD_CANCEL_DEFERRED, between);
            ASSERT_TRUE(caller.Created());
            inside += caller.CancelInside();
            void* end = nullptr;
            ASSERT_TRUE(caller.JoinWithin(end)) << "the cancelled thread went on calling";
            ASSERT_EQ(end, PTHREAD_CANCELED);
            // With a point of its own the thread may end at either point, which the
            // counts cannot tell apart; with none, only the export's end is one.
            const int started = caller.started.load(), returned = caller.returned.load();
            if (between == Between::kExportsOnly) {
                EXPECT_EQ(returned, started - 1) << "it did not end as its call ended";
            }
            if (returned > 0) {
                EXPECT_EQ(caller.last.load(), 0);
            }
            EXPECT_EQ(mask, 0xFu);
        }
        EXPECT_GT(inside, 0) << "no cancellation came while the thread was inside its call";
    }
    ExpectTheRestGoesOn();
}

// The exports that ask nothing of the host or the library's state are cancellation
// points all the same: a thread that loops one of them, and nothing else, ends as
// the call in which the cancellation came returns.
TEST_F(CancelInExport, AThreadThatLoopsAnExportWithoutARequestEndsAsItsCallEnds) {
    char stamp[64] = {};
    int mode = 0;
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"GnSetParam520", [] { return GnSetParam520(); }},
        {"GnGetParam520", [] { return GnGetParam520(); }},
        {"GnSetParam530", [] { return GnSetParam530(); }},
        {"GnGetParam530", [] { return GnGetParam530(); }},
        {"HomeSetPosClrMode", [] { return HomeSetPosClrMode(kBoard, 0, 1); }},
        {"HomeGetPosClrMode", [&] { return HomeGetPosClrMode(kBoard, 0, &mode); }},
        {"AdvGetBuildDate", [&] { return AdvGetBuildDate(stamp); }},
        {"AdvGetBuildTime", [&] { return AdvGetBuildTime(stamp); }},
        {"TrovanGetLastError",
         [] {
             TrovanGetLastError();
             return 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Caller caller(c.call, PTHREAD_CANCEL_DEFERRED, Between::kExportsOnly);
        ASSERT_TRUE(caller.Created());
        ASSERT_TRUE(Eventually([&] { return caller.returned > 0; })) << "the thread never called";
        caller.Cancel();
        void* end = nullptr;
        ASSERT_TRUE(caller.JoinWithin(end)) << "the cancelled thread went on calling";
        EXPECT_EQ(end, PTHREAD_CANCELED);
        EXPECT_EQ(caller.returned.load(), caller.started.load() - 1) << "it did not end as its call ended";
        EXPECT_EQ(caller.last.load(), 0);
    }
}

// A thread waits in CfgGetRotateAxisInfo for a reply that the DSP withholds and is
// cancelled there; then the DSP lets the reply go. The export ends as it would
// (its closing line written), and only then the thread, as the export ends: with
// the deferred type whether or not it has a cancellation point of its own, with the
// asynchronous type as the export puts the caller's state back.
TEST_F(CancelInExport, AThreadThatWaitsForAWithheldReplyEndsAfterTheReply) {
    Start();
    StartOthers();
    const struct {
        const char* name;
        int type;
        Between between;
    } cases[] = {{"deferred", PTHREAD_CANCEL_DEFERRED, Between::kOwnPoint},
                 {"deferred, exports only", PTHREAD_CANCEL_DEFERRED, Between::kExportsOnly},
                 {"asynchronous", PTHREAD_CANCEL_ASYNCHRONOUS, Between::kOwnPoint}};
    constexpr int kRounds = 3;
    for (const auto& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            Knob("withhold_delayed_reply", "1");
            TakeLines();
            int rotary = -1, ppr = -1;
            Caller caller([&] { return CfgGetRotateAxisInfo(kBoard, 0, &rotary, &ppr); }, c.type, c.between);
            ASSERT_TRUE(caller.Created());
            EXPECT_TRUE(caller.CancelInside()) << "the thread was never seen waiting in its call";
            Knob("withhold_delayed_reply", "0");
            void* end = nullptr;
            ASSERT_TRUE(caller.JoinWithin(end)) << "the cancelled thread went on calling";
            ASSERT_EQ(end, PTHREAD_CANCELED);
            // Each call writes its exit or error line as it ends (its entry line ends in
            // "+ -"). One call, unless the driver gave a reply up before the cancellation
            // came (a machine slow to come to it): then the next call met it.
            int closing = 0;
            for (const std::string& line : TakeLines())
                closing += line.rfind("CfgGetRotateAxisInfo ", 0) == 0 && line.size() >= 4 &&
                           line.compare(line.size() - 4, 4, " - -") == 0;
            EXPECT_EQ(closing, caller.started.load()) << "the export did not run to its end";
            EXPECT_EQ(caller.returned.load(), caller.started.load() - 1)
                << "the cancellation waits for the export's end, and acts there";
        }
    }
    ExpectTheRestGoesOn();
}

// A thread that only calls CfgGetRotateAxisInfo is cancelled while it waits for a
// withheld reply, and another thread unloads the boards: the unload ends the wait,
// returns, and the thread ends as that call ends.
TEST_F(CancelInExport, AThreadThatWaitsForAWithheldReplyEndsWhenAnUnloadEndsTheWait) {
    Start();
    Knob("withhold_delayed_reply", "1");
    int rotary = -1, ppr = -1;
    Caller caller([&] { return CfgGetRotateAxisInfo(kBoard, 0, &rotary, &ppr); }, PTHREAD_CANCEL_DEFERRED,
                  Between::kExportsOnly);
    ASSERT_TRUE(caller.Created());
    EXPECT_TRUE(caller.CancelInside()) << "the thread was never seen waiting in its call";
    EXPECT_EQ(GnUnloadDevice(), 0);
    void* end = nullptr;
    const bool ended = caller.JoinWithin(end);
    Knob("withhold_delayed_reply", "0");
    ASSERT_TRUE(ended) << "the cancelled thread went on calling";
    EXPECT_EQ(end, PTHREAD_CANCELED);
    EXPECT_EQ(caller.returned.load(), caller.started.load() - 1);
}

}  // namespace
