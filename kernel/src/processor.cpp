// The kernel thread that plays the processor: timer expiries and interrupts.
#include "processor.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

#include "kernel/irql.h"
#include "kernel/lasting.h"
#include "kernel/thread_name.h"

namespace kx {

namespace {

class Processor {
public:
    static Processor& Get() { return Lasting<Processor>(); }  // lives as long as the process

    PiMutex& Lock() { return mutex_; }

    // The work count changes after every change of the work, and the sleeping thread
    // is woken when it sleeps (or is about to): it sleeps only while the count is the
    // one it saw before it looked at its work, so that no change is missed.
    void Wake(bool canWait) {
        work_.fetch_add(1, std::memory_order_seq_cst);
        if (!sleeping_.load(std::memory_order_seq_cst)) return;
        if (canWait) {
            const int64_t planned = planned_.load(std::memory_order_seq_cst);
            const int64_t now = ProcessorClock::now().time_since_epoch().count();
            if (planned != 0 && planned - now <= std::chrono::nanoseconds(kLineWait).count()) return;
        }
        ::syscall(SYS_futex, &work_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    void Start() {
        if (started_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> hold(startMutex_);
        if (started_.load(std::memory_order_relaxed)) return;
        std::thread thread([this] { Run(); });  // throws std::system_error when the system gives none
        thread_ = thread.get_id();
        thread.detach();
        started_.store(true, std::memory_order_release);
    }

    RealTimeMeans Means() {
        Start();
        std::unique_lock<PiMutex> hold(mutex_);
        known_.wait(hold, [this] { return meansKnown_; });
        return means_;
    }

    bool IsCurrent() const {
        return started_.load(std::memory_order_acquire) && std::this_thread::get_id() == thread_;
    }

private:
    friend Processor& Lasting<Processor>();
    Processor() = default;

    // Runs with the host's real-time means where the system grants them, as the
    // board's cycle that raises its interrupts does. Each pass serves the asserted
    // lines, then runs the expiries due at the pass's time, serving lines asserted
    // meanwhile between two of them; a pass that did nothing sleeps until the first
    // expiry's due time, or until the work changes.
    void Run() {
        NameCurrentThread("processor");
        RaiseIrql(DISPATCH_LEVEL);
        const RealTimeMeans means = UseRealTimeMeans();
        std::unique_lock<PiMutex> hold(mutex_);
        means_ = means;
        meansKnown_ = true;
        known_.notify_all();
        for (;;) {
            const uint32_t seen = work_.load(std::memory_order_seq_cst);
            bool worked = false;
            while (ServeAssertedLine(hold)) worked = true;
            const ProcessorClock::time_point now = ProcessorClock::now();
            while (RunDueExpiry(hold, now)) {
                worked = true;
                while (ServeAssertedLine(hold)) {}
            }
            if (worked) continue;  // a routine may have made more work due
            const std::optional<ProcessorClock::time_point> first = FirstExpiry();
            hold.unlock();
            Sleep(seen, first);
            hold.lock();
        }
    }

    void Sleep(uint32_t seen, const std::optional<ProcessorClock::time_point>& first) {
        int64_t planned = 0;
        if (first) planned = std::chrono::duration_cast<std::chrono::nanoseconds>(first->time_since_epoch()).count();
        planned_.store(planned, std::memory_order_seq_cst);
        sleeping_.store(true, std::memory_order_seq_cst);
        if (work_.load(std::memory_order_seq_cst) == seen) {
            timespec at{};
            if (first) {
                const auto since = std::chrono::nanoseconds(planned);
                at.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
                at.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
            }
            // An absolute time on the monotonic clock, as the steady clock reads it.
            ::syscall(SYS_futex, &work_, FUTEX_WAIT_BITSET_PRIVATE, seen, first ? &at : nullptr, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
        }
        sleeping_.store(false, std::memory_order_relaxed);
    }

    PiMutex mutex_;
    PiCondition known_;
    RealTimeMeans means_;
    bool meansKnown_ = false;
    std::atomic<uint32_t> work_{0};
    std::atomic<bool> sleeping_{false};
    std::atomic<int64_t> planned_{0};
    std::mutex startMutex_;
    std::atomic<bool> started_{false};
    std::thread::id thread_;  // written once before started_
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word");

}  // namespace

PiMutex& ProcessorLock() { return Processor::Get().Lock(); }
void WakeProcessor() { Processor::Get().Wake(false); }
void WakeProcessorForLine() { Processor::Get().Wake(true); }
void StartProcessor() { Processor::Get().Start(); }
RealTimeMeans ProcessorMeans() { return Processor::Get().Means(); }
bool OnProcessor() { return Processor::Get().IsCurrent(); }

}  // namespace kx
