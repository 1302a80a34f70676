// The firmware thread: boot, the wait for the doorbell or the next cycle, knobs.
#include "firmware.h"

#include "board/registers.h"
#include "node_table.h"

namespace board {

namespace {
constexpr auto kCyclePeriod = std::chrono::milliseconds(1);
constexpr auto kRegionRetry = std::chrono::microseconds(20);
}  // namespace

Firmware::Firmware(BoardState& hardware, const BoardConfig& config)
    : hw_(hardware), network_(config), knobs_(config.knobs) {}

Firmware::~Firmware() { Stop(); }

void Firmware::Start() {
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        stop_ = false;
        holdUntil_ = Clock::now() + std::chrono::milliseconds(knobs_.holdRegionMs);
    }
    handledRings_ = hw_.DoorbellRings();
    handledResets_ = hw_.ResetReleases();
    Boot();
    // The first cycle runs before Start returns, so the DPRAM is in place at once.
    Cycle(Clock::now());
    hw_.SetWake([this] {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    });
    std::lock_guard lock(mutex_);
    running_ = true;
    thread_ = std::thread(&Firmware::Run, this);
}

void Firmware::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    hw_.SetWake(nullptr);
    hw_.locks.Give(heldByKnob_);
    heldByKnob_ = 0;
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
}

void Firmware::Boot() {
    network_.Reset();
    delayed_.clear();
    takeCommandAt_.reset();
    pendingNodeChange_ = 0xFFFFFFFFu;
    nodeChangeSignalled_ = false;
    statusInitPending_ = true;
    ackMode_ = 0;
    std::lock_guard lock(mutex_);
    pendingAlarms_ = knobs_.raiseAlarmMask;  // drives that power up in alarm
    pendingAlarmError_ = knobs_.alarmError;
    pendingPmAlarms_ = {};
    pendingPmAlarms_[knobs_.pmAlarmNode] = knobs_.pmAlarmMask;
    pendingPmLatches_ = {};
    pendingPmLatches_[knobs_.pmLatchNode] = knobs_.pmLatchMask;
}

void Firmware::Run() {
    auto nextCycle = Clock::now() + kCyclePeriod;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        auto deadline = nextCycle;
        if (takeCommandAt_ && *takeCommandAt_ < deadline) deadline = *takeCommandAt_;
        changed_.wait_until(lock, deadline, [&] {
            return stop_ || knobsChanged_ || hw_.DoorbellRings() != handledRings_ ||
                   hw_.ResetReleases() != handledResets_;
        });
        if (stop_) break;
        knobsChanged_ = false;
        lock.unlock();
        const auto now = Clock::now();
        Step(now);
        if (now >= nextCycle) {
            if (!hw_.DspHalted()) Cycle(now);
            nextCycle += kCyclePeriod;
            if (nextCycle <= now) nextCycle = now + kCyclePeriod;
        }
        lock.lock();
    }
}

void Firmware::Step(Clock::time_point now) {
    if (hw_.DspHalted()) {
        // A DSP held in reset sees no doorbell.
        handledRings_ = hw_.DoorbellRings();
        takeCommandAt_.reset();
        return;
    }
    if (hw_.ResetReleases() != handledResets_) {
        handledResets_ = hw_.ResetReleases();
        Boot();
    }
    if (const uint64_t rings = hw_.DoorbellRings(); rings != handledRings_) {
        handledRings_ = rings;
        Knobs knobs;
        {
            std::lock_guard lock(mutex_);
            knobs = knobs_;
        }
        if (!knobs.ignoreDoorbell && !takeCommandAt_) {
            takeCommandAt_ = now + std::chrono::milliseconds(knobs.ackDelayMs);
        }
    }
    if (takeCommandAt_ && now >= *takeCommandAt_) {
        if (ServeMailbox()) takeCommandAt_.reset();
        else takeCommandAt_ = now + kRegionRetry;
    }
}

void Firmware::Cycle(Clock::time_point now) {
    ApplyRegionHold(now);
    PublishStatusBlock();
    StepNetwork();
    PostDelayedReply();
    PublishCyclicData();
    hw_.FireSource2();
    {
        std::lock_guard lock(mutex_);
        ++cycles_;
    }
    changed_.notify_all();
    hw_.SignalInterrupt();
}

void Firmware::StepNetwork() {
    NetworkConditions conditions;
    uint32_t alarms;
    int alarmError;
    std::array<uint32_t, kNodeCount> pmAlarms;
    std::array<uint32_t, kNodeCount> pmLatches;
    {
        std::lock_guard lock(mutex_);
        conditions.notReadyAxes = knobs_.notReadyMask;
        conditions.seconds = 0.001 * knobs_.motionSpeedup;
        conditions.inputs = {knobs_.inputLevels, knobs_.loopbacks, knobs_.aiDigits};
        alarms = pendingAlarms_;
        alarmError = pendingAlarmError_;
        pendingAlarms_ = 0;
        pmAlarms = pendingPmAlarms_;
        pendingPmAlarms_ = {};
        pmLatches = pendingPmLatches_;
        pendingPmLatches_ = {};
    }
    for (unsigned axis = 0; axis < kNodeCount; ++axis) {
        if ((alarms & (1u << axis)) && network_.IsServo(axis)) {
            network_.AxisOf(axis).RaiseAlarm(static_cast<int8_t>(alarmError));
        }
    }
    for (unsigned node = 0; node < kNodeCount; ++node) {
        for (unsigned channel = 0; channel < 32; ++channel) {
            PmChannel* pm = network_.PmChannelOf(node, channel);
            if (pm && ((pmAlarms[node] >> channel) & 1)) pm->RaiseAlarm();
            if (pm && ((pmLatches[node] >> channel) & 1)) pm->Latch();
        }
    }
    const uint32_t dealt = network_.Step(conditions);
    if (ackMode_ == 1 && dealt != 0) hw_.dpram.Merge32(kDpServoOnBusy, 0, dealt);
}

unsigned Firmware::ServoCycles() const {
    std::lock_guard lock(mutex_);
    return knobs_.servoOnCycles;
}

void Firmware::SignalNodeTableChange(uint32_t nodes) { pendingNodeChange_ |= nodes; }

void Firmware::RefreshNodeTable() { WriteNodeTable(hw_.dpram, network_.Config()); }

bool Firmware::SetKnob(const std::string& key, const std::string& value, std::string& error) {
    {
        std::lock_guard lock(mutex_);
        if (!ApplyKnob(knobs_, key, value, error)) return false;
        if (key == "hold_region") holdUntil_ = Clock::now() + std::chrono::milliseconds(knobs_.holdRegionMs);
        if (key == "raise_alarm") {
            pendingAlarms_ |= knobs_.raiseAlarmMask;
            pendingAlarmError_ = knobs_.alarmError;
        }
        if (key == "pm_alarm") pendingPmAlarms_[knobs_.pmAlarmNode] |= knobs_.pmAlarmMask;
        if (key == "pm_latch") pendingPmLatches_[knobs_.pmLatchNode] |= knobs_.pmLatchMask;
        knobsChanged_ = true;
    }
    changed_.notify_all();
    return true;
}

std::string Firmware::GetKnob(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return KnobText(knobs_, key);
}

std::vector<TakenCommand> Firmware::RecentCommands() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

uint64_t Firmware::CommandsTaken() const {
    std::lock_guard lock(mutex_);
    return commandsTaken_;
}

NodeOutputs Firmware::Outputs(unsigned node) const {
    std::lock_guard lock(mutex_);
    return node < kNodeCount ? outputs_[node] : NodeOutputs{};
}

uint64_t Firmware::CycleCount() const {
    std::lock_guard lock(mutex_);
    return cycles_;
}

bool Firmware::WaitCycles(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    const uint64_t target = cycles_ + count;
    return changed_.wait_for(lock, timeout, [&] { return cycles_ >= target || !running_; }) && cycles_ >= target;
}

bool Firmware::WaitCommandsTaken(uint64_t total, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commandsTaken_ >= total; });
}

void Firmware::RequestStatusWriteBack() {
    std::lock_guard lock(mutex_);
    writeBackRequested_ = true;
}

}  // namespace board
