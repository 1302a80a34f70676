// A small in-process harness: the Trovan driver with one device over a simulated
// board, started with the board's resource lists, and requests sent to it as the
// I/O manager would, from this process as the caller.
//
// By default the harness is stepped: the board's cycles are manual, and neither the
// status timer, the interrupt's deferred call nor the listed-motion thread does any
// work by itself. The test moves the system on with Step (one firmware cycle, one
// status tick, one listed pass) or Until, so what it reads holds until it steps
// again, whatever the machine's speed. Tests of the automatic tick paths and of the
// lifecycle ask for Clocking::kWallTime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "device.h"
#include "kernel/kernel.h"

namespace vexa {

// Reaches the device's inside for the checks that only show there.
class VexaKORDDeviceTestPeer {
public:
    explicit VexaKORDDeviceTestPeer(VexaKORDDevice& device) : d_(device) {}
    int LockRegion(uint32_t mask) { return d_._dpLockRegion(mask, 0, 0); }
    void ReleaseRegion(uint32_t mask) { d_._dpReleaseRegion(mask); }
    uint32_t MotionMark(uint32_t node, unsigned word) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        return d_.m_MotionMarks[node][word];
    }
    void SetMotionMark(uint32_t node, unsigned word, uint32_t value) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        d_.m_MotionMarks[node][word] = value;
    }
    void SetIxMapMask(uint32_t map, uint32_t mask) { d_.m_IxMapMask[map] = mask; }
    void SetMotionMarks(uint16_t code, const std::vector<uint32_t>& params) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        d_.SetMotionMarks(code, params.data(), static_cast<uint32_t>(params.size() * 4));
    }
    // The status word of servo axis `axis` as the DSP publishes it now.
    uint32_t ServoStatusWord(uint32_t axis) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_MailboxLock);
        return d_._ServoDataWord(axis, 4);
    }
    TNodeEntry Node(uint32_t n) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        return d_.m_IoSlaveInfo[n];
    }
    // Replaces the copy's entry (until the next node-table load).
    void SetNode(uint32_t n, const TNodeEntry& entry) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        d_.m_IoSlaveInfo[n] = entry;
    }
    uint32_t IoLogic(uint32_t n, uint32_t slot) const { return d_.m_IoLogic[n][slot]; }
    void SetIoLogic(uint32_t n, uint32_t slot, uint32_t value) { d_.m_IoLogic[n][slot] = value; }
    size_t PendingReplyRecords() const { return d_.m_PendingReplies.Count(); }
    size_t DspReplyQueueCount() const { return d_.m_DspReplyQueue.Count(); }

    // ---- status engine ----
    uint32_t Counter(CounterIndex index) const { return d_.Counter(index); }
    void SetPollingMode(bool polling) { d_.SetPollingMode(polling); }
    void SetCmdAckMode(uint32_t mode) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_MailboxLock);
        d_.m_nCmdAckMode = mode;
    }
    uint32_t CmdAckMode() {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_MailboxLock);
        return d_.m_nCmdAckMode;
    }
    void SetReplyTickLimit(uint32_t limit) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StatusEngineLock);
        d_.m_nReplyTickLimit = limit;
    }
    // Runs `hook` in the engine just before its take of the DSP-reply queue's current
    // request (taken false) and between the take and the check against the request's
    // record (taken true); nullptr: none.
    void SetReplyTakenTestHook(void (*hook)(void* context, bool taken), void* context) {
        kx::SpinLockGuard<kx::SpinLock> engine(d_.m_StatusEngineLock);
        d_.m_pfnReplyTakenTestHook = hook;
        d_.m_pReplyTakenTestContext = context;
    }
    // The interrupt service routine once, in this thread, under the interrupt lock
    // (`first` runs under it just before); true when it claimed the interrupt.
    bool RunIsr(const std::function<void()>& first = nullptr) {
        const kx::KIRQL old = d_.m_InterruptLock.Acquire();
        if (first) first();
        const bool mine = d_.Isr();
        d_.m_InterruptLock.Release(old);
        return mine;
    }
    // No tick and no listed pass does work by itself any more (the timer and the
    // deferred call still run, and do nothing); once this returns none is under way.
    void StopAutomaticTicks() { SetSteppedByTest(true); }
    void SetSteppedByTest(bool stepped) {
        kx::SpinLockGuard<kx::SpinLock> engine(d_.m_StatusEngineLock);
        kx::InterlockedExchange(&d_.m_bSteppedByTest, stepped ? 1u : 0u);
    }
    bool PollingMode() const { return kx::InterlockedRead(&d_.m_bPollingMode) != 0; }
    // One pass of the listed-motion thread, in this thread; `ready` as the pass read
    // the DSP's ready mask (by default the mask now).
    void RunListedPass() { d_._ListedMotionPass(d_._fdpRead32(fdpram::kLmReadyMask)); }
    void RunListedPass(uint32_t ready) { d_._ListedMotionPass(ready); }
    // The halves of a pass over one list: the head item taken out, then its replay.
    LmItem* TakeListedHead(uint32_t list, uint32_t& flushes) { return d_.m_LmQueues.TakeHead(list, flushes); }
    void ReplayListedItem(LmItem* item, uint32_t flushes) { d_._ReplayListedItem(item, flushes); }
    // Runs `count` ticks in this thread, in the order of polling or interrupt mode.
    void RunTicks(unsigned count, bool interruptOrder = false) {
        kx::IrqlScope raised(kx::DISPATCH_LEVEL);
        for (unsigned i = 0; i < count; ++i) {
            d_.m_StatusEngineLock.AcquireAtDpcLevel();
            if (interruptOrder) d_.RunInterruptTick(); else d_.RunPollingTick();
            d_.m_StatusEngineLock.ReleaseFromDpcLevel();
        }
    }
    kx::SpinLock& MailboxLock() { return d_.m_MailboxLock; }
    size_t WaitingForTheMailbox() const { return d_.m_MailboxLock.Sleepers(); }
    kx::SpinLock& StateLock() { return d_.m_StateLock; }
    uint32_t EngineStepsDeferred() const { return d_.EngineStepsDeferred(); }
    uint32_t AxisMapMask() {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        return d_.m_nAxisMapMask;
    }
    uint32_t TotalDataSize() {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        return d_.m_nTotalDataSize;
    }
    void SetTotalDataSize(uint32_t size) {
        kx::SpinLockGuard<kx::SpinLock> engine(d_.m_StatusEngineLock);
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        d_.m_nTotalDataSize = size;
    }
    std::vector<uint8_t> CyclicCopy(uint32_t offset, uint32_t length) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StatusEngineLock);
        return {d_.m_CyclicData + offset, d_.m_CyclicData + offset + length};
    }
    // Shadows (only requests of this thread touch them).
    uint32_t* SpeedPattern(uint32_t axis) { return d_.m_SpeedPattern[axis]; }
    uint32_t* MioProperty(uint32_t axis) { return d_.m_MioProperty[axis]; }
    uint32_t* HomeSpeedPattern(uint32_t axis, unsigned step) { return d_.m_HomeSpeedPattern[axis][step]; }
    uint32_t* HomeConfig(uint32_t axis) { return d_.m_HomeConfig[axis]; }
    uint32_t* IxSpeedPattern(uint32_t map) { return d_.m_IxSpeedPattern[map]; }

private:
    VexaKORDDevice& d_;
};

// One request and what became of it.
struct Outcome {
    kx::NTSTATUS dispatch = 0;
    bool completed = false;
    kx::NTSTATUS status = 0;
    uintptr_t information = 0;
    std::vector<uint8_t> out;  // the first `information` bytes of the buffer at completion

    int32_t Word(size_t k) const;
};

class PendingCall;

enum class Clocking {
    kStepped,   // the test steps the firmware's cycle, the status tick and the listed pass
    kWallTime,  // they run by themselves, every millisecond and every 100 µs
};

class DriverHarness {
public:
    explicit DriverHarness(std::unique_ptr<board::SimBoard> board = board::SimBoard::MakeDefault(),
                           Clocking clocking = Clocking::kStepped);
    explicit DriverHarness(Clocking clocking) : DriverHarness(board::SimBoard::MakeDefault(), clocking) {}
    ~DriverHarness();

    bool Stepped() const { return clocking_ == Clocking::kStepped; }
    // One step of the system (stepped harness only): one firmware cycle, then, while
    // the device is started, one status tick in the order of its mode and one pass of
    // the listed-motion thread.
    void Step(unsigned count = 1);
    // Until `done` holds: stepped, at most `steps` steps (a minute of the firmware's
    // time by default); on wall time, polled every millisecond for at most a minute.
    // False when it never held.
    bool Until(const std::function<bool()>& done, unsigned steps = 60000);
    // Until the device's copy of the axis map reads `axisMap` (the node table the DSP
    // reports at start has loaded); false when it never did.
    bool AwaitAxisMap(uint32_t axisMap = 0xF) {
        return Until([this, axisMap] { return Peer().AxisMapMask() == axisMap; });
    }

    board::SimBoard& Board() { return *board_; }
    VexaKORDDevice& Device() { return *device_; }
    VexaKORDDeviceTestPeer Peer() { return VexaKORDDeviceTestPeer(*device_); }
    kx::FileObject& File() { return *file_; }
    std::unique_ptr<kx::FileObject> OpenFile();

    kx::NTSTATUS Start();
    kx::NTSTATUS StartWith(const kx::ResourceList& raw, const kx::ResourceList& translated);
    kx::NTSTATUS Stop();
    kx::NTSTATUS Remove();
    // The query that comes before a stop, as the host sends it.
    kx::NTSTATUS QueryStop() { return Notice(kx::PNP_QUERY_STOP_DEVICE); }
    // A Plug and Play request without resources: a query or a cancel of a stop or removal.
    kx::NTSTATUS Notice(uint8_t minor) { return Pnp(minor, nullptr, nullptr); }

    // A device I/O control request; completed or not, its outcome as it stands when
    // the dispatch routine returns.
    Outcome Ioctl(uint32_t code, const std::vector<DF_SLOT>& slots, uint32_t outLength);
    Outcome Request(const std::vector<DF_SLOT>& slots, uint32_t outLength = 4) {
        return Ioctl(IOCTL_VEXAKORD_REQUEST, slots, outLength);
    }
    Outcome RawIoctl(uint32_t code, const void* input, uint32_t inLength, uint32_t outLength);
    // A request that may stay pending; the returned call follows it.
    std::unique_ptr<PendingCall> Begin(const std::vector<DF_SLOT>& slots, uint32_t outLength, kx::FileObject& file);
    Outcome ReadWrite(kx::MajorFunction major, uint32_t length);
    void CleanUp(kx::FileObject& file);

    // Bus address of memory window `index`.
    uint32_t BusAddress(unsigned index) const;

private:
    kx::NTSTATUS Pnp(uint8_t minor, const kx::ResourceList* raw, const kx::ResourceList* translated);

    std::unique_ptr<board::SimBoard> board_;
    std::unique_ptr<kx::PhysicalDevice> physical_;
    std::unique_ptr<kx::DriverBase> driver_;
    VexaKORDDevice* device_ = nullptr;
    kx::InProcessContext process_;
    kx::ProcessContextScope scope_;
    std::unique_ptr<kx::FileObject> file_;
    bool removed_ = false;
    Clocking clocking_;
    bool started_ = false;
};

// A request that may be completed later (by the status engine) or cancelled.
class PendingCall {
public:
    PendingCall(kx::MajorFunction major) : request(major) {}
    kx::Request request;
    kx::NTSTATUS dispatch = 0;
    std::atomic<bool> completed{false};
    DriverHarness* harness = nullptr;  // the harness that began it
};

// Until the call has completed: the harness steps, or waits on wall time (false when
// it never completed).
inline bool WaitCompleted(const PendingCall& call) {
    return call.harness->Until([&call] { return call.completed.load(); });
}

// Request word and slots of an id: {id, args...}.
inline std::vector<DF_SLOT> Slots(std::initializer_list<DF_SLOT> values) { return values; }
inline DF_SLOT Addr(const void* p) { return reinterpret_cast<DF_SLOT>(p); }

// Switches the servo of `axis` on and waits until the DSP shows it on; false when
// the request failed or the servo never came on.
inline bool SwitchServoOn(DriverHarness& h, uint32_t axis) {
    if (h.Request({DF_GN_SET_SERVO_ON, axis, 1}).dispatch != kx::STATUS_SUCCESS) return false;
    return h.Until([&] {
        uint32_t on = 0;
        h.Request({DF_GN_GET_SERVO_ON, axis, Addr(&on)});
        return on == 1;
    });
}

// Trace lines captured since the last clear that contain `fragment`.
size_t CountTrace(const std::string& fragment);

}  // namespace vexa
