// Deferred procedure calls, run in queue order by one kernel DPC thread.
#include "kernel/dpc.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"
#include "kernel/lasting.h"
#include "kernel/pi_mutex.h"
#include "kernel/thread_name.h"

namespace kx {

// Kept in a shared_ptr that the queue and running_ also hold, so the DPC thread can still clear
// `running` after a routine has destroyed its own Dpc.
struct Dpc::State {
    Dpc* owner = nullptr;
    DpcRoutine routine = nullptr;
    void* context = nullptr;
    void* argument1 = nullptr;
    void* argument2 = nullptr;
    bool queued = false;
    bool running = false;
    // Each queueing takes the next value of serial_. A flush waits only for queueings numbered up
    // to the serial current when it began: with serial_ at 5 at Flush, a routine that queues
    // itself again gets 6 and does not hold the flush.
    uint64_t queuedSerial = 0;   // serial of the queueing that is waiting
    uint64_t runningSerial = 0;  // serial of the run in progress
};

namespace {

class DpcService {
public:
    static DpcService& Get() { return Lasting<DpcService>(); }  // lives as long as the process

    // The thread is woken once the lock is free, so that it does not wake only to
    // wait for it (the service lives as long as the process).
    bool Queue(const std::shared_ptr<Dpc::State>& state, void* argument1, void* argument2) {
        {
            std::lock_guard<PiMutex> hold(mutex_);
            // A second Queue while still queued returns false and keeps the first arguments.
            // Queueing while running is allowed, so `queued` and `running` can both be true.
            if (state->queued) return false;
            state->queued = true;
            state->argument1 = argument1;
            state->argument2 = argument2;
            state->queuedSerial = ++serial_;
            queue_.push_back(state);
        }
        wake_.notify_one();
        return true;
    }

    bool Remove(Dpc::State& state) {
        std::lock_guard<PiMutex> hold(mutex_);
        if (!state.queued) return false;
        state.queued = false;
        // `queued` is true only while the state is in queue_, so find_if finds it here.
        queue_.erase(std::find_if(queue_.begin(), queue_.end(),
                                  [&state](const std::shared_ptr<Dpc::State>& s) { return s.get() == &state; }));
        return true;
    }

    // Waits until none of `states` is queued or running a run queued up to `serial`.
    void WaitFor(const std::vector<std::shared_ptr<Dpc::State>>& states, uint64_t serial) {
        std::unique_lock<PiMutex> hold(mutex_);
        // Woken by idle_, which Run notifies after every run.
        idle_.wait(hold, [&] {
            for (const auto& s : states) {
                if (s->queued && s->queuedSerial <= serial) return false;
                if (s->running && s->runningSerial <= serial) return false;
            }
            return true;
        });
    }

    void Flush(const std::shared_ptr<Dpc::State>& state) {
        uint64_t serial;
        {
            std::lock_guard<PiMutex> hold(mutex_);
            serial = serial_;
        }
        WaitFor({state}, serial);
    }

    void FlushAll() {
        std::vector<std::shared_ptr<Dpc::State>> states;
        uint64_t serial;
        {
            std::lock_guard<PiMutex> hold(mutex_);
            serial = serial_;
            states.assign(queue_.begin(), queue_.end());
            // The run in progress counts too: its runningSerial is at most `serial`.
            if (running_) states.push_back(running_);
        }
        WaitFor(states, serial);
    }

    // Sets routine and context; false when the DPC is queued or running.
    bool Initialize(Dpc::State& state, DpcRoutine routine, void* context) {
        std::lock_guard<PiMutex> hold(mutex_);
        // A run copies routine and context at its start, so they may change only while the DPC is
        // neither queued nor running.
        if (state.queued || state.running) return false;
        state.routine = routine;
        state.context = context;
        return true;
    }

    bool IsQueued(const Dpc::State& state) {
        std::lock_guard<PiMutex> hold(mutex_);
        return state.queued;
    }
    bool IsRunning(const Dpc::State& state) {
        std::lock_guard<PiMutex> hold(mutex_);
        return state.running;
    }
    bool IsDpcThread() const { return std::this_thread::get_id() == threadId_; }

private:
    friend DpcService& Lasting<DpcService>();
    DpcService() {
        std::thread thread([this] { Run(); });
        // The id is taken before detach; it lets the destructor tell a Dpc destroyed by its own
        // routine.
        threadId_ = thread.get_id();
        thread.detach();
    }

    void Run() {
        NameCurrentThread("dpc");
        // Every routine runs at DISPATCH_LEVEL, so a routine that calls Flush, FlushQueuedDpcs or
        // a sleeping wait hits the level check.
        RaiseIrql(DISPATCH_LEVEL);
        std::unique_lock<PiMutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return !queue_.empty(); });
            std::shared_ptr<Dpc::State> state = std::move(queue_.front());
            queue_.pop_front();
            state->queued = false;
            state->running = true;
            // The fields are copied under the lock and the lock is released for the call, so the
            // routine may queue or remove DPCs; a requeue with new arguments during the run does
            // not change this run's arguments.
            state->runningSerial = state->queuedSerial;
            running_ = state;
            DpcRoutine routine = state->routine;
            Dpc* owner = state->owner;
            void* context = state->context;
            void* argument1 = state->argument1;
            void* argument2 = state->argument2;
            hold.unlock();
            // After the routine returns, only `state` is touched, because the routine may have
            // destroyed `owner`.
            if (routine != nullptr) routine(*owner, context, argument1, argument2);
            hold.lock();
            state->running = false;
            running_.reset();
            // notify_all, because several flushes may be waiting on different states.
            idle_.notify_all();
        }
    }

    PiMutex mutex_;
    PiCondition wake_;
    PiCondition idle_;
    std::deque<std::shared_ptr<Dpc::State>> queue_;
    std::shared_ptr<Dpc::State> running_;
    uint64_t serial_ = 0;
    std::thread::id threadId_;
};

}  // namespace

// The owner pointer is the Dpc the routine receives.
Dpc::Dpc() : state_(std::make_shared<State>()) { state_->owner = this; }

Dpc::Dpc(DpcRoutine routine, void* context) : Dpc() { Initialize(routine, context); }

Dpc::~Dpc() {
    // Removed first, so a queued run never starts for a destroyed owner. Flushing from its own
    // routine would wait on itself for ever, and at DISPATCH_LEVEL no wait is allowed.
    Remove();
    DpcService& service = DpcService::Get();
    if (service.IsDpcThread() && service.IsRunning(*state_)) return;  // destroyed by its own routine
    if (CurrentIrql() >= DISPATCH_LEVEL && service.IsRunning(*state_)) {
        BugCheck(BugCheckCode::InvalidState, "a running DPC destroyed at DISPATCH_LEVEL");
        return;
    }
    service.Flush(state_);
}

void Dpc::Initialize(DpcRoutine routine, void* context) {
    if (!DpcService::Get().Initialize(*state_, routine, context)) {
        BugCheck(BugCheckCode::InvalidState, "DPC initialised while queued or running");
    }
}

bool Dpc::Queue(void* argument1, void* argument2) { return DpcService::Get().Queue(state_, argument1, argument2); }

bool Dpc::Remove() { return DpcService::Get().Remove(*state_); }

void Dpc::Flush() {
    // Flush waits, so it is allowed only below DISPATCH_LEVEL.
    if (!CheckBelowDispatch("Dpc::Flush")) return;
    DpcService::Get().Flush(state_);
}

bool Dpc::IsQueued() const { return DpcService::Get().IsQueued(*state_); }

bool Dpc::IsRunning() const { return DpcService::Get().IsRunning(*state_); }

// Creating the service starts its thread.
void StartDpcThread() { (void)DpcService::Get(); }

void FlushQueuedDpcs() {
    if (!CheckBelowDispatch("FlushQueuedDpcs")) return;
    DpcService::Get().FlushAll();
}

}  // namespace kx
