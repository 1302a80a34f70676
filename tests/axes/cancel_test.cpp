// Threads that the application cancels while they are inside an export: the export
// runs to its end, the thread ends at its next cancellation point after it (with the
// asynchronous type, as the export ends), and the process, the other threads'
// exports and the unload go on as before.
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "axes_fixture.h"

namespace {

// Whether thread `tid` of this process is asleep in the kernel. A caller below
// sleeps only inside its export (waiting for its reply or for a lock there), so a
// caller found asleep after it began a call is inside that call.
bool Asleep(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');  // the state follows the command's name
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

// A thread of the application, made with pthread_create so that it can be cancelled:
// it calls `call` again and again, with a cancellation point after each call.
class Caller {
public:
    Caller(std::function<int()> call, int type) : call_(std::move(call)), type_(type) {
        created_ = ::pthread_create(&thread_, nullptr, Main, this) == 0;
    }
    ~Caller() {
        if (created_ && !joined_) {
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
        const bool inside = Eventually([&] { return started > 0 && Asleep(tid_.load()); });
        ::pthread_cancel(thread_);
        return inside;
    }
    // How the thread ended: PTHREAD_CANCELED, or what it returned.
    void* Join() {
        void* end = nullptr;
        ::pthread_join(thread_, &end);
        joined_ = true;
        return end;
    }

    std::atomic<int> started{0};   // calls begun
    std::atomic<int> returned{0};  // calls that returned to the thread
    std::atomic<int> last{1};      // the result of the last of them

private:
    static void* Main(void* arg) {
        Caller& self = *static_cast<Caller*>(arg);
        self.tid_ = ::gettid();
        ::pthread_setcanceltype(self.type_, nullptr);
        for (;;) {
            ++self.started;
            const int result = self.call_();
            self.last = result;
            ++self.returned;
            ::pthread_testcancel();
        }
        return nullptr;
    }

    std::function<int()> call_;
    int type_;
    pthread_t thread_{};
    bool created_ = false, joined_ = false;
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

// A thread looping GnGetAxisMap is cancelled, again and again: it ends with
// PTHREAD_CANCELED at its own cancellation point, after its last call returned the
// map.
TEST_F(CancelInExport, AThreadThatLoopsAQueryEndsAfterItsCall) {
    Start();
    StartOthers();
    constexpr int kRounds = 20;
    int inside = 0;
    for (int round = 0; round < kRounds; ++round) {
        unsigned mask = 0;
        Caller caller([&] { return GnGetAxisMap(kBoard, &mask); }, PTHREAD_CANCEL_DEFERRED);
        ASSERT_TRUE(caller.Created());
        inside += caller.CancelInside();
        ASSERT_EQ(caller.Join(), PTHREAD_CANCELED) << "round " << round;
        EXPECT_EQ(caller.returned.load(), caller.started.load()) << "it ended inside a call, round " << round;
        EXPECT_EQ(caller.last.load(), 0) << "round " << round;
        EXPECT_EQ(mask, 0xFu) << "round " << round;
    }
    EXPECT_GT(inside, 0) << "no cancellation came while the thread was inside its call";
    ExpectTheRestGoesOn();
}

// A thread waits in CfgGetRotateAxisInfo for a reply that the DSP withholds and is
// cancelled there; then the DSP lets the reply go. The export ends as it would
// (its closing line written), and only then the thread: at its next cancellation
// point, or with the asynchronous type as the export ends, before it returns.
TEST_F(CancelInExport, AThreadThatWaitsForAWithheldReplyEndsAfterTheReply) {
    Start();
    StartOthers();
    const struct {
        const char* name;
        int type;
    } cases[] = {{"deferred", PTHREAD_CANCEL_DEFERRED}, {"asynchronous", PTHREAD_CANCEL_ASYNCHRONOUS}};
    constexpr int kRounds = 3;
    for (const auto& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            Knob("withhold_delayed_reply", "1");
            TakeLines();
            int rotary = -1, ppr = -1;
            Caller caller([&] { return CfgGetRotateAxisInfo(kBoard, 0, &rotary, &ppr); }, c.type);
            ASSERT_TRUE(caller.Created());
            EXPECT_TRUE(caller.CancelInside()) << "the thread was never seen waiting in its call";
            Knob("withhold_delayed_reply", "0");
            ASSERT_EQ(caller.Join(), PTHREAD_CANCELED);
            // Each call writes its exit or error line as it ends (its entry line ends in
            // "+ -"). One call, unless the driver gave a reply up before the cancellation
            // came (a machine slow to come to it): then the next call met it.
            int closing = 0;
            for (const std::string& line : TakeLines())
                closing += line.rfind("CfgGetRotateAxisInfo ", 0) == 0 && line.size() >= 4 &&
                           line.compare(line.size() - 4, 4, " - -") == 0;
            EXPECT_EQ(closing, caller.started.load()) << "the export did not run to its end";
            if (c.type == PTHREAD_CANCEL_DEFERRED) {
                EXPECT_EQ(caller.returned.load(), caller.started.load()) << "it ended inside a call";
                // The reply, or the driver's give-up.
                EXPECT_TRUE(caller.last == 0 || caller.last == API_ERR_DSP_REPLY_TIMEOUT) << caller.last.load();
            } else {
                EXPECT_EQ(caller.returned.load(), caller.started.load() - 1)
                    << "an asynchronous cancellation waits for the export's end, not for its return";
            }
        }
    }
    ExpectTheRestGoesOn();
}

}  // namespace
