// Interrupt objects and the interrupt lines of bus devices.
//
// A bus device's sink only notes that its vector is asserted; the kernel's interrupt
// thread (the processor taking interrupts) then calls the service routines connected
// on that vector, at their synchronisation level under their spin locks. So a bus
// device never runs driver code on its own threads, and an assertion made while the
// driver holds the interrupt lock is taken when the lock is free, as on a processor.
#include "kernel/interrupt.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/bugcheck.h"
#include "kernel/pi_mutex.h"
#include "kernel/real_time.h"
#include "kernel/thread_name.h"
#include "interrupt_lines.h"

namespace kx {

struct Interrupt::State {
    Interrupt* owner = nullptr;
    KIRQL level = DEVICE_LEVEL_LOW;
    uint32_t vector = 0;
    uint32_t affinity = 1;
    bool initialised = false;
    bool connected = false;
    InterruptServiceRoutine isr = nullptr;
    void* context = nullptr;
    InterruptSpinLock* lock = nullptr;
};

namespace {

class InterruptController {
public:
    static InterruptController& Get() {
        static InterruptController* controller = new InterruptController;  // lives as long as the process
        return *controller;
    }

    void RegisterLine(BusDevice* bus, uint32_t vector) {
        std::lock_guard<PiMutex> pnp(pnpMutex_);
        bool install;
        {
            std::lock_guard<PiMutex> hold(mutex_);
            Line& line = lines_[vector];
            line.buses.push_back(bus);
            install = !line.connected.empty();
        }
        if (install) InstallSink(bus, vector);
    }

    void UnregisterLine(BusDevice* bus, uint32_t vector) {
        std::lock_guard<PiMutex> pnp(pnpMutex_);
        bool clear;
        {
            std::lock_guard<PiMutex> hold(mutex_);
            Line& line = lines_[vector];
            auto it = std::find(line.buses.begin(), line.buses.end(), bus);
            if (it == line.buses.end()) return;
            line.buses.erase(it);
            clear = !line.connected.empty();
        }
        if (clear) bus->SetInterruptSink(nullptr);
    }

    // False when the interrupt thread cannot be started: nothing is connected then.
    bool Connect(const std::shared_ptr<Interrupt::State>& state) {
        std::lock_guard<PiMutex> pnp(pnpMutex_);
        if (!StartThread()) return false;
        std::vector<BusDevice*> install;
        {
            std::lock_guard<PiMutex> hold(mutex_);
            Line& line = lines_[state->vector];
            if (line.connected.empty()) install = line.buses;
            line.connected.push_back(state);
            state->connected = true;
        }
        for (BusDevice* bus : install) InstallSink(bus, state->vector);
        return true;
    }

    void Disconnect(const std::shared_ptr<Interrupt::State>& state) {
        std::lock_guard<PiMutex> pnp(pnpMutex_);
        std::vector<BusDevice*> clear;
        {
            std::unique_lock<PiMutex> hold(mutex_);
            Line& line = lines_[state->vector];
            line.connected.erase(std::find(line.connected.begin(), line.connected.end(), state));
            state->connected = false;
            idle_.wait(hold, [this, &state] { return !inService_.count(state.get()); });
            if (line.connected.empty()) clear = line.buses;
        }
        for (BusDevice* bus : clear) bus->SetInterruptSink(nullptr);
    }

    bool IsConnected(const Interrupt::State& state) {
        std::lock_guard<PiMutex> hold(mutex_);
        return state.connected;
    }

private:
    struct Line {
        std::vector<BusDevice*> buses;
        std::vector<std::shared_ptr<Interrupt::State>> connected;
    };

    InterruptController() = default;

    // The interrupt thread, started with the first connection (under the PnP lock);
    // tried again at the next one when the system gave none.
    bool StartThread() {
        if (started_) return true;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        thread_.detach();
        started_ = true;
        return true;
    }

    void InstallSink(BusDevice* bus, uint32_t vector) {
        bus->SetInterruptSink([this, vector] { Assert(vector); });
    }

    // The thread is woken once the table's lock is free, so that it does not wake
    // only to wait for that lock (the controller lives as long as the process).
    void Assert(uint32_t vector) {
        {
            std::lock_guard<PiMutex> hold(mutex_);
            asserted_.insert(vector);
        }
        wake_.notify_one();
    }

    // The processor taking interrupts: it runs with the host's real-time means where
    // the system grants them, as the board's cycle that raises them does, and sleeps
    // until a line is asserted.
    void Run() {
        NameCurrentThread("interrupts");
        UseRealTimeMeans();
        std::unique_lock<PiMutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return !asserted_.empty(); });
            uint32_t vector = *asserted_.begin();
            asserted_.erase(asserted_.begin());
            std::vector<std::shared_ptr<Interrupt::State>> chain = lines_[vector].connected;
            for (const auto& state : chain) inService_.insert(state.get());
            hold.unlock();
            for (const auto& state : chain) {
                InterruptSpinLock& lock = *state->lock;
                KIRQL old = lock.Acquire();
                bool mine = state->isr(*state->owner, state->context);
                lock.Release(old);
                if (mine) break;
            }
            hold.lock();
            for (const auto& state : chain) inService_.erase(state.get());
            idle_.notify_all();
        }
    }

    PiMutex pnpMutex_;  // serialises line and connection changes (held across bus calls)
    PiMutex mutex_;     // guards the tables; never held across a bus call or a service routine
    PiCondition wake_;
    PiCondition idle_;
    std::map<uint32_t, Line> lines_;
    std::set<uint32_t> asserted_;
    std::multiset<const Interrupt::State*> inService_;
    std::thread thread_;
    bool started_ = false;  // under pnpMutex_
};

}  // namespace

void RegisterInterruptLine(BusDevice& bus, uint32_t vector) { InterruptController::Get().RegisterLine(&bus, vector); }

void UnregisterInterruptLine(BusDevice& bus, uint32_t vector) {
    InterruptController::Get().UnregisterLine(&bus, vector);
}

Interrupt::Interrupt() : state_(std::make_shared<State>()) { state_->owner = this; }

Interrupt::~Interrupt() {
    if (IsConnected()) Disconnect();
}

NTSTATUS Interrupt::Initialize(uint32_t level, uint32_t vector, uint32_t affinity) {
    if (IsConnected()) return STATUS_INVALID_DEVICE_STATE;
    state_->level = DeviceLevelFor(level);
    state_->vector = vector;
    state_->affinity = affinity == 0 ? 1 : affinity;
    state_->initialised = true;
    return STATUS_SUCCESS;
}

NTSTATUS Interrupt::Connect(InterruptServiceRoutine isr, void* context, InterruptSpinLock* lock,
                            KIRQL synchronizeLevel) {
    if (!CheckBelowDispatch("Interrupt::Connect")) return STATUS_UNSUCCESSFUL;
    if (isr == nullptr || lock == nullptr) return STATUS_INVALID_PARAMETER;
    if (!state_->initialised || IsConnected()) return STATUS_INVALID_DEVICE_STATE;
    KIRQL level = std::max(synchronizeLevel, state_->level);
    state_->isr = isr;
    state_->context = context;
    state_->lock = lock;
    lock->SetLevel(level);
    if (!InterruptController::Get().Connect(state_)) return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

void Interrupt::Disconnect() {
    if (!CheckBelowDispatch("Interrupt::Disconnect")) return;
    if (!IsConnected()) return;
    InterruptController::Get().Disconnect(state_);
}

bool Interrupt::IsConnected() const { return InterruptController::Get().IsConnected(*state_); }

bool Interrupt::SynchronizeExecution(SynchronizeRoutine routine, void* context) {
    if (state_->lock == nullptr) {
        IrqlScope raised(state_->level);
        return routine(context);
    }
    InterruptSpinLock& lock = *state_->lock;
    KIRQL old = lock.Acquire();
    bool result = routine(context);
    lock.Release(old);
    return result;
}

KIRQL Interrupt::Level() const { return state_->level; }
uint32_t Interrupt::Vector() const { return state_->vector; }
uint32_t Interrupt::Affinity() const { return state_->affinity; }

}  // namespace kx
