// The firmware thread: boot, the wait for the doorbell or the next cycle, knobs.
#include "firmware.h"

#include <algorithm>
#include <system_error>

#include "board/registers.h"
#include "kernel/real_time.h"
#include "kernel/thread_name.h"
#include "node_table.h"
#include "../config/text.h"

namespace board {

namespace {
constexpr auto kCyclePeriod = std::chrono::milliseconds(1);
// The board's cycles run this far ahead of the host's whole milliseconds, where the
// status ticks fall: the cyclic interrupt comes a little before the tick, and the
// host's processor takes both in one wake.
constexpr auto kCycleLead = std::chrono::microseconds(250);
constexpr auto kRegionRetry = std::chrono::microseconds(20);
}  // namespace

// On a grid of whole periods of the clock, shifted by the lead: every board's cycles
// fall on the same instants, so that the system wakes once for all of them.
Firmware::Clock::time_point Firmware::NextCycleAfter(Clock::time_point t) {
    const auto since = t.time_since_epoch() + kCycleLead;
    return Clock::time_point(since - since % kCyclePeriod + kCyclePeriod - kCycleLead);
}

Firmware::Firmware(BoardState& hardware, const BoardConfig& config)
    : hw_(hardware),
      network_(config),
      knobs_(config.knobs),
      scratch_(std::max<uint32_t>(kFdStatusAreaBytes, kMaxNodeDataBytes)) {}

Firmware::~Firmware() { Stop(); }

bool Firmware::Start() {
    {
        std::lock_guard lock(mutex_);
        if (running_) return true;
        stop_ = false;
        holdUntil_ = NowLocked() + std::chrono::milliseconds(knobs_.holdRegionMs);
    }
    // Read while no other thread touches the network model (Boot resets it).
    std::string name = "dsp b" + std::to_string(network_.Config().boardId);
    handledRings_ = hw_.DoorbellRings();
    handledResets_ = hw_.ResetReleases();
    Boot();
    // The first cycle runs before Start returns, so the DPRAM is in place at once.
    Clock::time_point now;
    {
        std::lock_guard lock(mutex_);
        now = NowLocked();
    }
    Cycle(now);
    hw_.SignalInterrupt();
    hw_.SetWake(
        [this] {
            { std::lock_guard lock(mutex_); }
            wakeThread_.notify_all();
        },
        [this] { return AnswerDoorbell(); });
    std::unique_lock lock(mutex_);
    running_ = true;
    try {
        thread_ = std::thread([this, name = std::move(name)] {
            kx::NameCurrentThread(name);
            Run();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the board stays as a stopped one is.
        running_ = false;
        lock.unlock();
        hw_.SetWake(nullptr);
        return false;
    }
    return true;
}

void Firmware::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        stop_ = true;
    }
    wakeThread_.notify_all();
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
    retryTakeAt_.reset();
    pendingNodeChange_ = 0xFFFFFFFFu;
    nodeChangeSignalled_ = false;
    statusInitPending_ = true;
    ackMode_ = 0;
    inputsGiven_ = 0;  // the network's reset cleared the levels it was given
    service_.OnRestart();
    std::lock_guard lock(mutex_);
    pendingAlarms_ = knobs_.raiseAlarmMask;  // drives that power up in alarm
    pendingAlarmError_ = knobs_.alarmError;
    pendingLatch_ = knobs_.latchMask;
    latchCountdown_ = knobs_.latchCycles;
    pendingPmAlarms_ = knobs_.pmAlarmMasks;
    pendingPmLatches_ = knobs_.pmLatchMasks;
}

// The thread: it wakes for the doorbell, a DSP reset, a knob, a command that is due
// and the next cycle (with manual cycles: a cycle asked for), and does what is due.
// It plays hardware, which no load on the host slows down, so it runs with the
// host's real-time means where the system grants them; it never spins: a cycle it
// is late for runs at once, once, and the next one comes at the next whole period
// (cycles missed are not made up in a burst).
void Firmware::Run() {
    const kx::RealTimeMeans means = kx::UseRealTimeMeans();
    auto nextCycle = NextCycleAfter(Clock::now());
    std::unique_lock lock(mutex_);
    means_ = means;
    while (!stop_) {
        ++wakes_;
        std::optional<Clock::time_point> wakeAt;  // on the wall clock
        auto earliest = [&wakeAt](Clock::time_point t) {
            if (!wakeAt || t < *wakeAt) wakeAt = t;
        };
        if (!manual_) earliest(nextCycle);
        if (takeCommandAt_) {
            if (retryTakeAt_) earliest(*retryTakeAt_);
            else if (!manual_) earliest(*takeCommandAt_);  // with manual cycles the cycles bring it
        }
        const auto woken = [&] {
            return stop_ || knobsChanged_ || hw_.DoorbellRings() != handledRings_ ||
                   hw_.ResetReleases() != handledResets_ || (manual_ && manualWanted_ > manualDone_);
        };
        if (wakeAt) wakeThread_.wait_until(lock, *wakeAt, woken);
        else wakeThread_.wait(lock, woken);
        if (stop_) break;
        knobsChanged_ = false;
        const bool manual = manual_;
        bool cycle;
        if (manual) {
            cycle = manualWanted_ > manualDone_;
            if (cycle) manualNow_ += kCyclePeriod;
        } else {
            cycle = Clock::now() >= nextCycle;
        }
        const auto now = NowLocked();
        lock.unlock();
        bool cycled = false;
        {
            std::lock_guard dsp(dsp_);
            Step(now);
            if (cycle && !hw_.DspHalted()) {
                Cycle(now);
                cycled = true;
            }
        }
        if (cycled) hw_.SignalInterrupt();  // outside dsp_: the sink runs the host's interrupt
        if (cycle && !manual) {
            nextCycle += kCyclePeriod;
            if (nextCycle <= now) nextCycle = NextCycleAfter(now);
        }
        lock.lock();
        if (cycle && manual) {
            ++manualDone_;
            changed_.notify_all();
        }
    }
}

Firmware::Clock::time_point Firmware::NowLocked() const { return manual_ ? manualNow_ : Clock::now(); }

void Firmware::SetManualCycles(bool manual) {
    {
        std::lock_guard lock(mutex_);
        if (manual_ == manual) return;
        if (manual) manualNow_ = Clock::now();
        manual_ = manual;
        manualWanted_ = manualDone_;
        knobsChanged_ = true;  // wakes the thread to take up the other clock
    }
    wakeThread_.notify_all();
    changed_.notify_all();
}

bool Firmware::ManualCycles() const {
    std::lock_guard lock(mutex_);
    return manual_;
}

bool Firmware::RunCycles(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!manual_ || !running_) return false;
    manualWanted_ = std::max(manualWanted_, manualDone_) + count;
    const uint64_t target = manualWanted_;
    wakeThread_.notify_all();
    return changed_.wait_for(lock, timeout, [&] { return manualDone_ >= target || !running_ || !manual_; }) &&
           manualDone_ >= target;
}

void Firmware::Step(Clock::time_point now) {
    if (hw_.DspHalted()) {
        // A DSP held in reset sees no doorbell, nor a release that it was put back in
        // reset after: it boots at its next release.
        handledRings_ = hw_.DoorbellRings();
        handledResets_ = hw_.ResetReleases();
        takeCommandAt_.reset();
        retryTakeAt_.reset();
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
    if (takeCommandAt_ && now >= *takeCommandAt_ && (!retryTakeAt_ || Clock::now() >= *retryTakeAt_)) {
        if (ServeMailbox()) {
            takeCommandAt_.reset();
            retryTakeAt_.reset();
        } else {
            retryTakeAt_ = Clock::now() + kRegionRetry;
        }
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
}

bool Firmware::AnswerDoorbell() {
    std::lock_guard dsp(dsp_);
    {
        std::lock_guard lock(mutex_);
        if (!running_ || stop_ || knobs_.ignoreDoorbell || knobs_.ackDelayMs != 0) return false;
    }
    if (hw_.DspHalted() || hw_.ResetReleases() != handledResets_ || takeCommandAt_) return false;
    const uint64_t rings = hw_.DoorbellRings();
    if (!ServeMailbox()) return false;
    handledRings_ = rings;
    return true;
}

void Firmware::StepNetwork() {
    NetworkConditions conditions;
    uint32_t alarms;
    int alarmError;
    std::array<uint32_t, kNodeCount> pmAlarms;
    uint32_t latches = 0;
    std::array<uint32_t, kNodeCount> pmLatches;
    uint32_t pmAny = 0;
    {
        std::lock_guard lock(mutex_);
        conditions.notReadyAxes = knobs_.notReadyMask;
        conditions.seconds = 0.001 * knobs_.motionSpeedup;
        if (inputsGiven_ != knobChanges_) {
            // The levels change only with a knob: the network keeps those it was given.
            inputs_.levels = knobs_.inputLevels;
            inputs_.loopbacks = knobs_.loopbacks;
            inputs_.aiDigits = knobs_.aiDigits;
            inputs_.analogueWires = knobs_.analogueWires;
            inputsGiven_ = knobChanges_;
            conditions.inputs = &inputs_;
        }
        alarms = pendingAlarms_;
        alarmError = pendingAlarmError_;
        pendingAlarms_ = 0;
        pmAlarms = pendingPmAlarms_;
        pendingPmAlarms_ = {};
        if (latchCountdown_ > 0) {
            --latchCountdown_;
        } else {
            latches = pendingLatch_;
            pendingLatch_ = 0;
        }
        pmLatches = pendingPmLatches_;
        pendingPmLatches_ = {};
        for (unsigned node = 0; node < kNodeCount; ++node) pmAny |= pmAlarms[node] | pmLatches[node];
    }
    for (unsigned axis = 0; alarms != 0 && axis < kNodeCount; ++axis) {
        if ((alarms & (1u << axis)) && network_.IsServo(axis)) {
            network_.AxisOf(axis).RaiseAlarm(static_cast<int8_t>(alarmError));
        }
    }
    for (unsigned node = 0; pmAny != 0 && node < kNodeCount; ++node) {
        for (unsigned channel = 0; channel < 32; ++channel) {
            PmChannel* pm = network_.PmChannelOf(node, channel);
            if (pm && ((pmAlarms[node] >> channel) & 1)) pm->RaiseAlarm();
            if (pm && ((pmLatches[node] >> channel) & 1)) pm->Latch();
        }
    }
    const uint32_t dealt = network_.Step(conditions);
    if (latches != 0) network_.Latch(latches);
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
        if (!ApplyKnob(knobs_, key, value, error, &network_.Board())) return false;
        if (key == "hold_region") holdUntil_ = NowLocked() + std::chrono::milliseconds(knobs_.holdRegionMs);
        if (key == "raise_alarm") {
            pendingAlarms_ |= knobs_.raiseAlarmMask;
            pendingAlarmError_ = knobs_.alarmError;
        }
        if (key == "latch") {
            pendingLatch_ |= knobs_.latchMask;
            latchCountdown_ = knobs_.latchCycles;
        }
        if (key == "pm_alarm") pendingPmAlarms_[knobs_.pmAlarmNode] |= knobs_.pmAlarmMask;
        if (key == "pm_latch") pendingPmLatches_[knobs_.pmLatchNode] |= knobs_.pmLatchMask;
        knobsChanged_ = true;
        ++knobChanges_;
    }
    wakeThread_.notify_all();
    return true;
}

bool Firmware::GetKnob(const std::string& key, std::string& value, std::string& error) const {
    std::lock_guard lock(mutex_);
    if (key == "ao" || key.starts_with("ao ")) return AnalogueOutputText(Trim(key.substr(2)), value, error);
    if (!IsKnobKey(key)) {
        error = "unknown key '" + key + "'";
        return false;
    }
    value = KnobText(knobs_, key);
    return true;
}

// "ao": "NODE CHANNEL DIGIT" of every output that holds a digit other than 0;
// "ao NODE CHANNEL": the digit that output last received (0 at power-up); an
// output the board does not have is refused. Called with the lock held.
bool Firmware::AnalogueOutputText(const std::string& args, std::string& value, std::string& error) const {
    if (!args.empty()) {
        unsigned node = 0, channel = 0;
        if (!ParseAnalogueOutputQuery(args, network_.Board(), node, channel, error)) return false;
        const std::vector<int32_t>& analogue = outputs_[node].analogue;
        value = std::to_string(channel < analogue.size() ? analogue[channel] : 0);
        return true;
    }
    value.clear();
    for (unsigned n = 0; n < kNodeCount; ++n) {
        for (size_t c = 0; c < outputs_[n].analogue.size(); ++c) {
            if (outputs_[n].analogue[c] == 0) continue;
            value += (value.empty() ? "" : ", ") + std::to_string(n) + " " + std::to_string(c) + " " +
                     std::to_string(outputs_[n].analogue[c]);
        }
    }
    return true;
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

uint64_t Firmware::ThreadWakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
}

kx::RealTimeMeans Firmware::ThreadMeans() const {
    std::lock_guard lock(mutex_);
    return means_;
}

bool Firmware::WaitCycles(uint64_t count, std::chrono::milliseconds timeout) const {
    if (ManualCycles()) return RunCycles(count, timeout);  // nobody else would run them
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
