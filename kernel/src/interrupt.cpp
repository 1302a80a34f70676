// Interrupt objects and the interrupt lines of bus devices.
//
// A bus device's sink only notes that its vector is asserted; the kernel's processor
// thread (processor.h) then calls the service routines connected on that vector, at
// their synchronisation level under their spin locks. So a bus device never runs
// driver code on its own threads, and an assertion made while the driver holds the
// interrupt lock is taken when the lock is free, as on a processor.
#include "kernel/interrupt.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "kernel/bugcheck.h"
#include "kernel/lasting.h"
#include "kernel/pi_mutex.h"
#include "interrupt_lines.h"
#include "processor.h"

namespace kx {

struct Interrupt::State {
    Interrupt* owner = nullptr;
    KIRQL level = DEVICE_LEVEL_LOW;
    uint32_t vector = 0;
    uint32_t affinity = 1;
    bool initialised = false;
    bool connected = false;
    int inService = 0;  // the processor offers it an assertion (under the processor's lock)
    InterruptServiceRoutine isr = nullptr;
    void* context = nullptr;
    InterruptSpinLock* lock = nullptr;
};

namespace {

class InterruptController {
public:
    static InterruptController& Get() { return Lasting<InterruptController>(); }  // lives as long as the process

    void RegisterLine(BusDevice* bus, uint32_t vector) {
        std::lock_guard<PiMutex> pnp(pnpMutex_);
        bool install;
        {
            std::lock_guard<PiMutex> hold(ProcessorLock());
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
            std::lock_guard<PiMutex> hold(ProcessorLock());
            Line& line = lines_[vector];
            auto it = std::find(line.buses.begin(), line.buses.end(), bus);
            if (it == line.buses.end()) return;
            line.buses.erase(it);
            clear = !line.connected.empty();
        }
        if (clear) bus->SetInterruptSink(nullptr);
    }

    // False when the processor thread cannot be started: nothing is connected then.
    bool Connect(const std::shared_ptr<Interrupt::State>& state) {
        std::lock_guard<PiMutex> pnp(pnpMutex_);
        if (!StartThread()) return false;
        std::vector<BusDevice*> install;
        {
            std::lock_guard<PiMutex> hold(ProcessorLock());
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
            std::unique_lock<PiMutex> hold(ProcessorLock());
            Line& line = lines_[state->vector];
            line.connected.erase(std::find(line.connected.begin(), line.connected.end(), state));
            state->connected = false;
            ++idleWaiters_;
            idle_.wait(hold, [&state] { return state->inService == 0; });
            --idleWaiters_;
            if (line.connected.empty()) clear = line.buses;
        }
        for (BusDevice* bus : clear) bus->SetInterruptSink(nullptr);
    }

    bool IsConnected(const Interrupt::State& state) {
        std::lock_guard<PiMutex> hold(ProcessorLock());
        return state.connected;
    }

private:
    // A line stays in the table once made, so its sink may keep its address.
    struct Line {
        std::vector<BusDevice*> buses;
        std::vector<std::shared_ptr<Interrupt::State>> connected;
        std::atomic<bool> asserted{false};
    };

    friend InterruptController& Lasting<InterruptController>();
    InterruptController() = default;

    // The processor, started with the first connection (under the PnP lock); tried
    // again at the next one when the system gave no thread.
    static bool StartThread() {
        try {
            StartProcessor();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void InstallSink(BusDevice* bus, uint32_t vector) {
        Line* line;
        {
            std::lock_guard<PiMutex> hold(ProcessorLock());
            line = &lines_[vector];
        }
        bus->SetInterruptSink([this, line] { Assert(*line); });
    }

    // The bus device's thread takes no lock: it marks the line and wakes the
    // processor (the controller lives as long as the process). A line asserted again
    // before it is served is served once.
    void Assert(Line& line) {
        if (line.asserted.exchange(true, std::memory_order_acq_rel)) return;
        pending_.fetch_add(1, std::memory_order_acq_rel);
        WakeProcessorForLine();
    }

public:
    // On the processor: offers an asserted line's assertion (the lowest vector first)
    // to the service routines connected on it, in turn, until one says it was its own.
    // The chain is kept in a vector that is reused, so that an interrupt allocates nothing.
    bool ServeOne(std::unique_lock<PiMutex>& hold) {
        if (pending_.load(std::memory_order_acquire) == 0) return false;
        Line* line = nullptr;
        for (auto& [vector, candidate] : lines_) {
            if (candidate.asserted.exchange(false, std::memory_order_acq_rel)) {
                line = &candidate;
                break;
            }
        }
        if (line == nullptr) return false;  // the count lags the marks for a moment
        pending_.fetch_sub(1, std::memory_order_acq_rel);
        chain_.clear();
        for (const auto& state : line->connected) chain_.push_back(state.get());
        if (chain_.empty()) return true;
        for (Interrupt::State* state : chain_) ++state->inService;
        hold.unlock();
        for (Interrupt::State* state : chain_) {
            InterruptSpinLock& lock = *state->lock;
            KIRQL old = lock.Acquire();
            bool mine = state->isr(*state->owner, state->context);
            lock.Release(old);
            if (mine) break;
        }
        hold.lock();
        for (Interrupt::State* state : chain_) --state->inService;
        if (idleWaiters_ != 0) idle_.notify_all();
        return true;
    }

private:
    PiMutex pnpMutex_;  // serialises line and connection changes (held across bus calls)
    // The tables below are guarded by the processor's lock, which is never held
    // across a bus call or a service routine.
    PiCondition idle_;
    int idleWaiters_ = 0;
    std::map<uint32_t, Line> lines_;
    std::atomic<int> pending_{0};           // lines asserted and not yet served
    std::vector<Interrupt::State*> chain_;  // the processor's, while it serves a line
};

}  // namespace

bool ServeAssertedLine(std::unique_lock<PiMutex>& hold) { return InterruptController::Get().ServeOne(hold); }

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
