// System threads with recorded priorities.
#include "kernel/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"
#include "kernel/thread_name.h"

namespace kx {

// The SystemThread and its running thread share this state through a shared_ptr. It therefore
// outlives the object when the routine destroys its own SystemThread and the thread is detached.
struct SystemThread::State {
    std::mutex mutex;
    std::condition_variable ended;
    std::thread thread;
    // Set true by Start and false only after the routine returns. Wait sleeps on it through the
    // ended condition.
    bool running = false;
    std::string name;  // what the thread is named, under the mutex
    // This is atomic because the thread writes it through SetCurrentThreadPriority while Priority
    // reads it from other threads.
    std::atomic<int32_t> priority{kDefaultThreadPriority};
};

namespace {

// Raised before the thread is created and lowered by the thread itself as it ends, so the count
// cannot drop below zero.
std::atomic<uint32_t> g_liveThreads{0};
thread_local int32_t t_priority = kDefaultThreadPriority;
// Null on any thread not started by Start, so SetCurrentThreadPriority records the priority only
// thread-locally there.
thread_local SystemThread::State* t_self = nullptr;

}  // namespace

SystemThread::SystemThread() : state_(std::make_shared<State>()) {}

// Joining from the thread itself would fail, so in that case the thread is detached and left to
// finish on its own.
SystemThread::~SystemThread() {
    if (!state_->thread.joinable()) return;
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        state_->thread.detach();  // the routine destroys its own object: let it end on its own
        return;
    }
    state_->thread.join();
}

NTSTATUS SystemThread::Start(ThreadRoutine routine, void* context, const std::string& name) {
    if (!CheckBelowDispatch("SystemThread::Start")) return STATUS_UNSUCCESSFUL;
    if (routine == nullptr || name.size() > kMaxThreadName) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(state_->mutex);
    // A thread that has ended but has not been collected by Wait is still joinable, so Start is
    // refused until Wait is called.
    if (state_->thread.joinable()) return STATUS_INVALID_DEVICE_STATE;
    state_->running = true;
    state_->name = name.empty() ? kDefaultThreadName : name;
    state_->priority.store(kDefaultThreadPriority);
    g_liveThreads.fetch_add(1);
    std::shared_ptr<State> state = state_;
    // Start holds state_->mutex while the thread is created, and the new thread's first step takes
    // that mutex. The thread therefore reads its name only after state_->thread has been assigned.
    try {
        state_->thread = std::thread([state, routine, context] {
            {
                // Under the mutex: a SetName made meanwhile has its name kept.
                std::lock_guard<std::mutex> named(state->mutex);
                NameCurrentThread(state->name);
            }
            t_self = state.get();
            routine(context);
            t_self = nullptr;
            std::lock_guard<std::mutex> hold(state->mutex);
            state->running = false;
            g_liveThreads.fetch_sub(1);
            state->ended.notify_all();
        });
    } catch (const std::system_error&) {
        state_->running = false;
        g_liveThreads.fetch_sub(1);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// A negative timeout waits without limit, and zero only checks whether the thread has ended.
NTSTATUS SystemThread::Wait(int64_t timeoutMicroseconds) {
    if (!CheckBelowDispatch("SystemThread::Wait")) return STATUS_UNSUCCESSFUL;
    std::unique_lock<std::mutex> hold(state_->mutex);
    if (!state_->thread.joinable()) return STATUS_SUCCESS;
    // A thread waiting for its own end would never wake.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        BugCheck(BugCheckCode::InvalidState, "a system thread waits for its own end");
        return STATUS_UNSUCCESSFUL;
    }
    auto ended = [this] { return !state_->running; };
    if (timeoutMicroseconds < 0) {
        state_->ended.wait(hold, ended);
    } else if (!state_->ended.wait_for(hold, std::chrono::microseconds(timeoutMicroseconds), ended)) {
        return STATUS_TIMEOUT;
    }
    // Moving the thread out under the mutex leaves it unjoinable. A second Wait then returns at
    // once and Start may run again, while the join happens unlocked.
    std::thread finished = std::move(state_->thread);
    hold.unlock();
    finished.join();
    return STATUS_SUCCESS;
}

NTSTATUS SystemThread::SetName(const std::string& name) {
    if (name.empty() || name.size() > kMaxThreadName) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (!state_->thread.joinable()) return STATUS_INVALID_DEVICE_STATE;
    // The name is stored first, so a thread that has not yet named itself uses this name instead
    // of the one given to Start.
    state_->name = name;
    return ::pthread_setname_np(state_->thread.native_handle(), name.c_str()) == 0 ? STATUS_SUCCESS
                                                                                    : STATUS_UNSUCCESSFUL;
}

bool SystemThread::IsRunning() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->running;
}

int32_t SystemThread::Priority() const { return state_->priority.load(); }

// Returns the calling thread's previous recorded value, which is kDefaultThreadPriority if it
// never set one.
int32_t SetCurrentThreadPriority(int32_t priority) {
    int32_t previous = t_priority;
    t_priority = priority;
    if (t_self != nullptr) t_self->priority.store(priority);
    return previous;
}

int32_t CurrentThreadPriority() { return t_priority; }

uint32_t LiveSystemThreadCount() { return g_liveThreads.load(); }

}  // namespace kx
