// The device of one board: everything that belongs to the board lives here — its
// mapped ranges and interrupt, the DSP mailbox, the status engine's copies, the
// real-time status image, the listed-motion queues and thread, and the shadows the
// handlers keep. The operations are spread over one file per concern:
//   device.cpp          construction and destruction, start values
//   start_stop.cpp      OnStartDevice, OnStopDevice, OnRemoveDevice, release
//   create_close.cpp    Create, Close, CleanUp
//   read_write.cpp      Read, Write and the start routines of the three queues
//   power.cpp           power, Plug and Play defaults, system control
//   device_control.cpp  the request router
//   caller_memory.cpp   validation and capture of caller memory
//   dispatcher.cpp      the function-id dispatcher (id_table.cpp holds the table)
//   mailbox.cpp         PostCommand, doorbell, acknowledge, motion marks
//   dpram.cpp           block access to DPRAM and FDPRAM
//   board_regs.cpp      region locks, interrupt enable, GPIO and board number
//   isr_dpc.cpp         interrupt service routine and its deferred call
//   status_timer.cpp    the status timer's callback
//   listed.cpp          the listed-motion thread and enqueue
//   handlers/<family>.h/.cpp  the handlers of each family of function ids: free
//                       functions taking the device, bound to their ids by the
//                       family's own rows (handlers/families.h joins them)
#pragma once

#include <cstdint>

#include "dpram.h"
#include "id_table.h"
#include "kernel/kernel.h"
#include "listed.h"
#include "netio_model.h"
#include "registers.h"
#include "rts_image.h"
#include "status_engine.h"
#include "trovan/protocol.h"

namespace vexa {

using kx::NTSTATUS;

constexpr kx::PoolTag kVexaTag = kx::MakePoolTag("Vexa");
constexpr uint32_t kNodes = 32;
constexpr uint32_t kAxes = 32;
constexpr uint32_t kModuleSlots = 9;
constexpr uint32_t kIxMaps = 16;
constexpr uint32_t kRtsMemorySize = 14604;
constexpr uint32_t kCyclicCopySize = 32 * 255;  // every node's data at its largest
constexpr int kDpNoAccessor = 2;                // DPRAM operation without an accessor
constexpr uint32_t kFwFrameWords = 1028;         // the largest firmware frame (4,112 bytes)

// Indexes of the twelve event counters.
enum CounterIndex : unsigned {
    kCntIsr = 0,            // interrupts seen by the interrupt service routine
    kCntIsrDpcQueued,       // deferred calls queued by it
    kCntDpcEntry,           // entries into the interrupt deferred call
    kCntDpcDone,            // completed runs of it
    kCntTimerRun,           // runs of the status timer callback
    kCntTimerRearm,         // polling ticks done (timer re-arms)
    kCntIoctlEntry,         // entries into DeviceControl
    kCntIoctlExit,          // exits from DeviceControl
    kCntIoctlPending,       // requests left pending by DeviceControl
    kCntDelayedDone,        // delayed DSP replies completed
    kCntDelayedOrphan,      // delayed DSP replies that found no waiting request
    kCntDelayedGivenUp,     // delayed-reply requests given up after the tick limit
    kCounterCount,
};

// Motion marks: six words per node.
enum MotionMarkWord : unsigned {
    kMarkAxis = 0, kMarkAxisAge, kMarkCh0, kMarkCh1, kMarkCh0Age, kMarkCh1Age, kMarkWords,
};
enum MotionMark : uint32_t { kMarkNone = 0, kMarkMoving = 1, kMarkHoming = 2 };

// The resource block: what the translated resource list gave at start.
struct ResourceBlock {
    uint8_t irqLevel = 0;
    uint32_t irqVector = 0;
    uint32_t irqAffinity = 1;
    uint32_t portBases[kMaxPortBases] = {};
    unsigned portCount = 0;
    volatile uint32_t* memBases[kMemoryWindowCount] = {};
};

// A request waiting for a delayed DSP reply, kept with what identifies its reply.
struct PendingReply {
    kx::Request* request;
    const kx::FileObject* file;
    uint32_t functionId;  // request word of the request
    uint16_t code;        // DSP command code it posted
    uint8_t counter;      // DSP command counter after the DSP took it
};

// Region-lock request bits that one handle set through DF_DPRAM_BUSY_ENABLE and has
// not released: released when that handle is cleaned up (under the mailbox lock).
struct RawRegionHold {
    const kx::FileObject* file;
    uint32_t mask;
};

// The real-time status buffer object: the block, its descriptor list (views are
// recorded there).
struct RtsBuffer {
    void* block = nullptr;
    kx::Mdl* mdl = nullptr;
};

// The driver-managed request queue: its start routine sends each request to the
// device operation that serves its kind.
class VexaKORDQueue : public kx::DriverManagedQueue {
public:
    using kx::DriverManagedQueue::DriverManagedQueue;
};

// Records its instance in a global while it lives; nothing else uses it.
class VexaKORDDeviceResMgr {
public:
    VexaKORDDeviceResMgr();
    ~VexaKORDDeviceResMgr();
    VexaKORDDeviceResMgr(const VexaKORDDeviceResMgr&) = delete;
    VexaKORDDeviceResMgr& operator=(const VexaKORDDeviceResMgr&) = delete;
    const char* Name() const { return "VexaKORDDeviceResMgr"; }
    static VexaKORDDeviceResMgr* Instance();
};

class VexaKORDDevice : public kx::PnpDevice {
    // Handler families (handlers/<family>.h): one line each.
    friend struct CommStatesHandlers;
    friend struct DigitalIoHandlers;
    friend struct GeneralHandlers;
    friend struct ListedHandlers;
    friend struct MotionHandlers;
    friend struct NodeInfoHandlers;
    friend struct PmServoConfigHomingHandlers;
    friend struct PmStatusHandlers;
    friend struct RawAccessHandlers;
    friend struct RtsHandlers;
    friend struct StatusHandlers;
    friend struct ConfigHandlers;
    friend struct PmMotionHandlers;
    friend struct PmInterpolationHandlers;
    friend struct AnalogIoHandlers;
    friend struct SystemResetHandlers;
    friend struct InterpolationHandlers;
    friend struct ExtensionsHandlers;
    friend struct BoardServiceHandlers;
    friend struct DiagnosticsHandlers;
    friend struct HomingHandlers;

public:
    VexaKORDDevice(kx::PhysicalDevice& physical, uint32_t unit);
    ~VexaKORDDevice() override;

    uint32_t Unit() const { return m_Unit; }
    uint32_t BoardId() const { return m_BoardId; }

    // ---- the mailbox (mailbox.cpp) ---------------------------------------------------
    // Posts a DSP command; `call.request` null for a listed replay. Called under the
    // mailbox lock. The result tells what happened (and is kept in call.lastPost);
    // a handler returns its status and acts on Accepted().
    PostResult PostCommand(DfCall& call, uint16_t code, const void* params, uint32_t length);
    // The same for a record of 32-bit words.
    template <size_t N>
    PostResult PostRecord(DfCall& call, uint16_t code, const uint32_t (&record)[N]) {
        return PostCommand(call, code, record, sizeof record);
    }
    // What a request gets when the DSP could not be reached in time (it never took
    // the command, or kept a region the request needs): DSP_IMD_REPLY_TIMEOUT in word
    // 0 of its reply, the whole reply returned, the request itself a success.
    static kx::NTSTATUS ReplyDspTimeout(DfCall& call);
    // Reply class of a command code: 3 delayed, 1 or 2 immediate.
    static int ReplyClass(uint16_t code);

    // ---- dispatcher (dispatcher.cpp) -------------------------------------------------
    NTSTATUS RunDispatcher(DfCall& call);

    // ---- DPRAM and board registers (dpram.cpp, board_regs.cpp) ----------------------
    int _dpReadData(uint32_t offset, uint32_t length, void* dest);
    int _dpWriteData(uint32_t offset, uint32_t length, const void* src);
    int _dpClearData(uint32_t offset, uint32_t length);
    int _fdpReadData(uint32_t offset, uint32_t length, void* dest);
    uint32_t _dpRead32(uint32_t offset);
    void _dpWrite32(uint32_t offset, uint32_t value);
    uint8_t _dpRead8(uint32_t offset);
    uint8_t _fdpRead8(uint32_t offset);
    uint32_t _fdpRead32(uint32_t offset);

    // Region locks: 0 when granted, 1 when not (the request bits stay set). A wait
    // for the grant is bounded: at most kRegionWaitMaxPasses polls and
    // kRegionWaitMaxUs, whatever `timeout` asks.
    static constexpr uint32_t kRegionWaitMaxPasses = 500;
    static constexpr uint32_t kRegionWaitMaxUs = 2000;
    int _dpLockRegion(uint32_t mask, int wait, uint32_t timeout);
    void _dpReleaseRegion(uint32_t mask);
    int _dpTestRegion(uint32_t mask);  // 0 when granted
    void _EnableBoardInterrupt(bool on);
    void _ClearBoardSource2();
    void _SetupGpio();
    uint32_t _ReadBoardNumber();

    // ---- listed motion (listed.cpp) ----------------------------------------------------
    NTSTATUS _EnqueueListedCommand(DF_SLOT* record, uint32_t lmIdx, uint32_t inputSize, uint32_t outputSize);

    // ======== motion state and the listed-motion engine (handlers/motion.cpp, listed.cpp) ========
    // The axis busy checks, for every handler that must not start a busy servo axis
    // (under the mailbox lock, axes 0 to 31). The busy code of an axis: 0 when it is
    // not a servo node; else its motion state when non-zero; else 5 while the driver
    // marks it; else 0. The checks trace the code and return true when it is not 0;
    // the mask check stops at the first busy axis in ascending order.
    uint32_t _AxisBusyCode(uint32_t axis);
    bool _SxBusyCheck(const char* fn, uint32_t axis);
    bool _MxBusyCheck(const char* fn, uint32_t mask);
    // Idle in the DSP's status and not marked.
    bool _AxisDone(uint32_t axis);

    // The command-counter test of a listed replay (8-bit values): advanced on any
    // change, so that it holds across the wrap.
    static bool _CommandCounterAdvanced(uint8_t current, uint8_t previous);
    // ======== end of the motion state and the listed-motion engine ========

    // ======== network-node model (netio_device.cpp) ========
    // The walks themselves are in netio_model.h. Every function takes the node from
    // its caller and bounds it: a node outside 0 to 31 resolves nothing, totals 0
    // and reads 0. Slot and local indexes are bounded the same way.

    // Called by the status engine after it reloaded any entry of the node table. The
    // numberings read the table as it stands, and the per-node I/O state survives a
    // reload, so nothing is rebuilt; a network I/O node whose input area does not fit
    // the data size the DSP reports is traced.
    void _netioOnNodeTableLoaded();

    static bool _netioNodeInRange(int node) { return node >= 0 && node < static_cast<int>(kNodes); }
    // The check every network I/O handler runs first: 0, or the word to refuse with:
    // DF_ERR_PARAM_RANGE (node outside 0 to 31), DF_ERR_NODE_NOT_PRESENT,
    // DF_ERR_NOT_NETIO_NODE.
    int32_t _netioCheckNode(int node);
    // 0 when the run (first, count) lies inside the family's channels of the node and
    // fits a 32-bit mask, else DF_ERR_INVALID_CHANNEL.
    int32_t _netioCheckRun(netio::Family family, int node, int first, int count);

    // Resolvers by family: slot finder and local finder (-1 outside the family), and
    // the resolver with checks (0, -1 module index error, -2 local channel error).
    int _netioFindSlot(netio::Family family, int node, int channel);
    int _netioFindLocal(netio::Family family, int node, int channel);
    int _netioResolve(netio::Family family, int node, int channel, int16_t* slot, int16_t* local);
    int16_t _netioTotal(netio::Family family, int node);
    // The same under the names of each family.
    int _diGetDevIdx(int node, int channel);
    int _diGetLocChan(int node, int channel);
    int _diGetLocalModuleInfo(int node, int channel, int16_t* slot, int16_t* local);
    int _doGetDevIdx(int node, int channel);
    int _doGetLocChan(int node, int channel);
    int _doGetLocalModuleInfo(int node, int channel, int16_t* slot, int16_t* local);
    int _dioGetDevIdx(int node, int channel);
    int _dioGetLocChan(int node, int channel);
    int _dioGetLocalModuleInfo(int node, int channel, int16_t* slot, int16_t* local);
    int _aiGetDevIdx(int node, int channel);
    int _aiGetLocChan(int node, int channel);
    int _aiGetLocalModuleInfo(int node, int channel, int16_t* slot, int16_t* local);
    int _aoGetDevIdx(int node, int channel);
    int _aoGetLocChan(int node, int channel);
    int _aoGetLocalModuleInfo(int node, int channel, int16_t* slot, int16_t* local);
    int _pmGetDevIdx(int node, int channel);
    int _pmGetLocChan(int node, int channel);
    int _pmGetLocalModuleInfo(int node, int channel, int16_t* slot, int16_t* local);
    int16_t _diGetNumChannels(int node);
    int16_t _doGetNumChannels(int node);
    int16_t _dioGetNumChannels(int node);
    int16_t _aiGetNumChannels(int node);
    int16_t _aoGetNumChannels(int node);
    int16_t _pmGetNumChannels(int node);

    // Per-channel state of a node's slot: inversion logic (DI, DO and DIO modules) and
    // the direction of a DIO channel (0 input, 1 output; a DI module reads 0, a DO
    // module 1, any other type 0). Setting a direction changes only a DIO module.
    uint32_t _ioGetLogic(int node, int slot, int local);
    void _ioSetLogic(int node, int slot, int local, uint32_t value);
    void _doSetLogic(int node, int slot, int local, uint32_t value);  // also traces
    uint32_t _dioGetIomode(int node, int slot, int local);
    void _dioSetIomode(int node, int slot, int local, uint32_t value);

    // Readers of the node's real-time input area in the FDPRAM. diGetOne gives the
    // raw bit of digital-input channel nIniChan + nNumChan (0 when it does not
    // resolve); diGetGlobChan the digital-input channel of a DI channel or of a DIO
    // channel set to input (else -1); _aiReadDigit the 13-bit digit of an
    // analogue-input channel (bit 12 the sign; 0 outside the family).
    uint32_t diGetOne(int node, int nIniChan, int nNumChan);
    int diGetGlobChan(int node, int slot, int local);
    uint32_t _aiReadDigit(int node, int channel);
    // ======== end of the network-node model ========

    // ======== digital I/O images and runs (handlers/digital_io.cpp) ========
    friend class DigitalIoTestPeer;  // digital I/O handler tests

    // Output image of a DO or DIO channel. _doPutOne stores value XOR the channel's
    // logic; _doGetOne gives the image bit as it is; _dioPutOne stores the bit as it
    // is (a slot of another type keeps nothing).
    void _doPutOne(int node, int slot, int local, uint32_t value);
    uint32_t _doGetOne(int node, int slot, int local);
    void _dioPutOne(int node, int slot, int local, uint32_t bit);
    // The logical value of a digital channel: an input (a DI channel or a DIO channel
    // set to input) its raw bit in the node's input area, an output its image bit,
    // either XOR the channel's logic.
    uint32_t _ioGetValue(int node, int slot, int local);
    // _doPutOne on an output channel; an input channel keeps its image.
    void _dioPutOutput(int node, int slot, int local, uint32_t value);

    // Runs (first, count): bit i of the mask is channel first + i of the family.
    // Getters give -1 when a channel does not resolve (_dioGetMulti: the bits
    // gathered so far); setters stop there and give the resolver's code, else 0.
    uint32_t _diGetLogicMulti(int node, int first, int count);
    uint32_t _doGetLogicMulti(int node, int first, int count);
    uint32_t _dioGetLogicMulti(int node, int first, int count);
    int _diSetLogicMulti(int node, int first, int count, uint32_t mask);
    int _doSetLogicMulti(int node, int first, int count, uint32_t mask);
    int _dioSetLogicMulti(int node, int first, int count, uint32_t mask);
    uint32_t _diGetMulti(int node, int first, int count);
    uint32_t _doGetMulti(int node, int first, int count);
    int _doPutMulti(int node, int first, int count, uint32_t mask);
    uint32_t _dioGetIomodeMulti(int node, int first, int count);
    int _dioSetIomodeMulti(int node, int first, int count, uint32_t mask);
    int _dioPutMulti(int node, int first, int count, uint32_t mask);  // outputs only
    uint32_t _dioGetMulti(int node, int first, int count);
    // ======== end of the digital I/O images and runs ========

    // ======== pulse-module checks and real-time readers ("pm") ========
    // The checks every pulse-module handler runs first (handlers/pm_command.cpp): 0,
    // or the word to refuse with: the node check of _netioCheckNode, then
    // DF_ERR_INVALID_CHANNEL for a channel outside the node's pulse-module channels.
    // A non-null `fn` writes "<fn> : error [channel range]" before that refusal.
    int32_t _pmCheckChannel(int node, int channel, const char* fn);

    // Real-time readers of a channel's share of the node's pulse-module block
    // (pm_readers.cpp): 0 and the value in *result, or -1 when the channel does not
    // resolve to position 0 or 1 of a module. They read the status window as it
    // stands and the motion marks of node-level channels 0 and 1 (other channels
    // have none). Sources outside a reader's set read 0.
    int _pmGnGetServoOn(int node, int channel, uint32_t* result);
    int _pmStGetCount(int node, int channel, int source, int32_t* result);
    int _pmStGetPosition(int node, int channel, int source, int32_t* result);
    int _pmStGetSpeed(int node, int channel, int source, uint32_t* result);
    int _pmStReadMioStatus(int node, int channel, uint32_t* result);
    int _pmStReadMotionState(int node, int channel, uint32_t* result);
    int _pmHomeGetSuccess(int node, int channel, uint32_t* result);
    // The first digital channel and the channel count of module slot `slot` of a
    // network I/O node (the real-time status image places digital values with it).
    // Nothing is written for a node outside 0 to 31, another node kind or a slot
    // outside 0 to 8; the count is left alone for a slot that is not DO, DI or DIO.
    void _dioGetSlotChannels(int node, int slot, int* first, int* count);
    // ======== end of the pulse-module checks and real-time readers ========

    // ==== Status engine and the servo-data access of handlers ===========================
    // For handlers, under the mailbox lock (handlers/status.cpp). A word of servo node
    // `axis`'s cyclic data, read from the FDPRAM window at its data offset.
    uint32_t _ServoDataWord(uint32_t axis, uint32_t offset);
    // The checks that a servo query makes of a present servo axis (0 to 31): an empty
    // slot is refused with DF_ERR_NODE_NOT_PRESENT (variable untouched); another node
    // kind, or an axis whose bit is clear in the axis map (re-read from DPRAM into
    // m_nAxisMapMask), with DF_ERR_NOT_SERVO_AXIS and the variable set to 0.
    // STATUS_SUCCESS when the axis passes.
    NTSTATUS _CheckServoAxisPresent(DfCall& call, uint32_t axis, uint32_t* var);

    // Polling (the status timer, 1 ms) or interrupt mode (the ISR's deferred call).
    // Switching polling on arms the timer for 1 ms; switching it off lets the
    // running timer lapse at its next run.
    void SetPollingMode(bool polling);

    // Counter update (interlocked).
    void Count(CounterIndex index) { kx::InterlockedIncrement(&m_Counters[index]); }
    uint32_t Counter(CounterIndex index) const { return kx::InterlockedRead(&m_Counters[index]); }
    // Steps of the status engine put off to a later tick because a request held the
    // mailbox, or because a communication-state change was being posted (each one
    // also traced). The image and the marks are never put off.
    uint32_t EngineStepsDeferred() const { return kx::InterlockedRead(&m_nEngineDeferred); }

    // While it lives, a request that holds the handler state (m_StateLock) lets go
    // of it: around a wait on the board, during which it touches none of that state,
    // so that the status engine is not kept waiting.
    class StateReleased {
    public:
        explicit StateReleased(VexaKORDDevice& device)
            : lock_(device.m_StateLock), held_(lock_.IsOwnedByCurrentThread()) {
            if (held_) lock_.ReleaseFromDpcLevel();
        }
        ~StateReleased() {
            if (held_) lock_.AcquireAtDpcLevel();
        }
        StateReleased(const StateReleased&) = delete;
        StateReleased& operator=(const StateReleased&) = delete;

    private:
        kx::SpinLock& lock_;
        bool held_;
    };

    // ======== real-time status image ("rts") ========
    // A handle of `process` was opened (Create); one was cleaned up (CleanUp): the
    // process's view is unmapped with its last handle (passive level).
    void _RtsOnHandleOpened(kx::ProcessContext* process);
    void _RtsUnmapProcess(kx::ProcessContext* process);
    // At remove: the block goes now, or with the last view.
    void _RtsReleaseAtRemove();

private:
    // The image step of a status tick (rts_image.cpp), at dispatch level in the
    // engine, under the handler-state lock: never skipped.
    void _RtsImageStep();
    void _RtsRebuild(TRtsMemory& image);
    // Clears the bits of the nodes in `nodes` in the block's three masks (under the
    // handler state).
    void _RtsClearMaskBits(uint32_t nodes);
    // The entry of `process`, or null; under m_RtsViewLock.
    RtsView* _RtsFindView(const kx::ProcessContext* process);
    // The processes with handles and their views, one entry per process; guarded by
    // m_RtsViewLock.
    RtsView m_RtsViews[kRtsMaxViews] = {};
    kx::SpinLock m_RtsViewLock;
    bool m_bRtsRemoved = false;  // the device was removed; the last unmap frees the block
public:
    // ======== end of the real-time status image ========

protected:
    NTSTATUS Create(kx::Request& request) override;
    NTSTATUS Close(kx::Request& request) override;
    NTSTATUS Read(kx::Request& request) override;
    NTSTATUS Write(kx::Request& request) override;
    NTSTATUS DeviceControl(kx::Request& request) override;
    NTSTATUS CleanUp(kx::Request& request) override;
    NTSTATUS SystemControl(kx::Request& request) override;
    NTSTATUS OnStartDevice(kx::Request& request) override;
    NTSTATUS OnStopDevice(kx::Request& request) override;
    NTSTATUS OnRemoveDevice(kx::Request& request) override;
    NTSTATUS DefaultPnp(kx::Request& request) override;
    NTSTATUS DefaultPower(kx::Request& request) override;
    NTSTATUS OnDevicePowerUp(kx::Request& request) override;
    NTSTATUS OnDeviceSleep(kx::Request& request) override;

private:
    friend class VexaKORDDeviceTestPeer;
    friend class NetioTestPeer;  // network-node model tests

    // Lifecycle (start_stop.cpp).
    NTSTATUS InitializeRanges(kx::Request& request);
    void FillResourceBlock(const kx::ResourceList& translated);
    NTSTATUS ConnectInterrupt();
    void ReleaseStaleRegions();
    NTSTATUS AllocateRtsBuffer();
    void FreeRtsBuffer();
    void StopConcurrentWork();
    void ReleaseResources();

    // Queue start routines (read_write.cpp).
    void SerialRead(kx::Request& request);
    void SerialWrite(kx::Request& request);
    void Serial_IOCTL_VEXAKORD_Handler(kx::Request& request);

    // Router (device_control.cpp).
    NTSTATUS RunDirect(const IdEntry& entry, DfCall& call);
    NTSTATUS RunListedWord(DfCall& call, uint32_t word, uint32_t inputSize, uint32_t outputSize);
    NTSTATUS RunTestCode(uint32_t functionId, DfCall& call);

    // Mailbox steps (mailbox.cpp).
    enum class HeaderState { Taken, StillPosted, Replaced };
    void WriteCommand(uint16_t code, const void* params, uint32_t length);
    void RingDoorbell();
    void RingDoorbellListed();
    bool PollAcknowledge();
    HeaderState RecheckHeader(uint16_t code);
    bool PostAndAwaitAcknowledge(uint16_t code, const void* params, uint32_t length, bool listed);
    NTSTATUS QueueDelayedReply(DfCall& call, uint16_t code);
    void SetMotionMarks(uint16_t code, const void* params, uint32_t length);
    void CancelPendingReplies(const kx::FileObject* file);

    // Interrupt and timer (isr_dpc.cpp, status_timer.cpp).
    static bool IsrEntry(kx::Interrupt& interrupt, void* context);
    static void IsrDpcEntry(kx::Dpc& dpc, void* context, void*, void*);
    static void StatusTimerEntry(kx::Timer& timer, void* context);
    bool Isr();
    void IsrDpc();
    void StatusTimerTick(kx::Timer& timer);

    // Listed-motion thread (listed.cpp).
    static void ListedThreadEntry(void* context);
    void _ListedMotionThread();
    // One pass of the thread over the lists, with the ready mask it read; the thread
    // makes none while m_bSteppedByTest is set (the tests run them).
    bool _ListedMotionPass(uint32_t ready);  // true: an item was replayed
    // Replays an item taken out of its list and puts it back or disposes of it.
    void _ReplayListedItem(LmItem* item, uint32_t flushes);

    // ======== motion handlers and the listed-motion engine (private) ========
    friend class MotionTestPeer;  // motion and listed-engine tests
    enum class ListedReplay { kDone, kQueueFull, kNotReady };
    // Replays an item taken out of its list when the list's flush count was
    // `flushes`; kQueueFull when the DSP answered DSP_QUE_FULL, kNotReady when the
    // list's ready bit was clear at the post (the item goes back in both cases).
    ListedReplay _DoListedCommandProcess(LmItem* item, uint32_t flushes);
    // The request record of an item's id from its block, by the layout of the id's
    // row; null (nothing built) for an id that is not queueable.
    const ListedLayout* _BuildListedRecord(const LmItem& item, DF_SLOT* record, size_t capacity);
    void _AwaitCommandCounter(const ListedLayout& layout, uint32_t id, uint32_t seqId, uint8_t previous);
    // Frees an item that has left its list for good and takes it off the total,
    // unless a flush of its list already did.
    void _DisposeListedItem(LmItem* item);
    // Empties one list (all lists) and takes what it held off the pending-item total.
    uint32_t _FlushListedList(uint32_t lmIdx);
    void _FlushAllListedLists();
    // ======== end of the motion handlers and the listed-motion engine (private) ========

    // The node as the numberings see it; `node` must be in range (netio_device.cpp).
    netio::NodeView NetioNode(int node) const;

    // Node table and caches (handlers/comm_states.cpp).
    void ClearNodeTableCopy();
    void ClearIoCaches();

    // ---- the status engine (status_engine.cpp) ---------------------------------------
    // One tick; the tick paths call these under m_StatusEngineLock, at dispatch level.
    void RunPollingTick();
    void RunInterruptTick();
    // Steps 1 to 3 of the status step: status block, node refresh, cyclic data.
    void StatusStepRead();
    // Steps 4 to 6: write-back, status block again, delayed reply.
    void StatusStepReply(const char* fn);
    void AgeMotionMarks();
    void RefreshNodeTable();
    void ApplyStagedNodeTable();
    // The frame handlers' write of the first `length` bytes of m_FwFrame to DPRAM
    // 3000, over the node change mask, axis map and node table: under region
    // "dpstNCSYS_STATUS", a node table the DSP announced there and no tick has taken
    // yet taken first. False, nothing written, when the region was not granted.
    bool _WriteFirmwareFrame(uint32_t length);
    void LoadNodeTableFromDsp();
    // Counts and traces a step put off to a later tick.
    void NoteEngineStepDeferred(const char* fn, const char* what);
    void CopyCyclicData();
    void WriteBackStatusBlock();
    void ServeDelayedReply(const char* fn);
    void CountDelayedReplyWait(kx::Request* current, const char* fn);
    void GiveUpDelayedReply(kx::Request* current, const char* fn);
    void DropDelayedReply(const DelayedReplyHeader& header, const kx::Request* current, const char* fn);
    bool FindPendingRecord(const kx::Request* request, PendingReply& record);
    void DropPendingRecords(const kx::Request* request);
    kx::Request* TakeCurrentReply(kx::Request* expected);

    // ======== members, in order ========
    kx::Timer* m_pStatusTimer = nullptr;  // created at start, deleted at stop and remove
    // Lower device: kx::PnpDevice::LowerDevice().
    kx::MemoryRange m_MemRange[kMemoryWindowCount];  // "PciMemory0", "PciMemory2", ..3, ..4, ..5
    kx::IoRange m_IoRange;                           // "PciPort1"
    kx::Interrupt m_VexaKORDInterrupt;
    kx::Dpc m_IsrDpc;
    VexaKORDQueue m_ReadQueue;
    VexaKORDQueue m_WriteQueue;
    VexaKORDQueue m_DspReplyQueue;  // requests waiting for a delayed DSP reply
    kx::Event m_ExitEvent;          // tells the listed-motion thread to leave

    // Status engine copies.
    uint8_t m_StatusBlock[dpram::kStatusBlockSize] = {};
    uint32_t m_nTotalDataSize = 0;
    uint32_t m_nAxisMapMask = 0;
    uint8_t m_CyclicData[kCyclicCopySize] = {};
    TNodeEntry m_IoSlaveInfo[kNodes] = {};

    uint32_t m_MotionMarks[kNodes][kMarkWords] = {};

    // Real-time status state.
    uint32_t m_bRtsEnable = 0;
    uint32_t m_RtsNodeFlag[kNodes] = {};
    uint32_t m_nRtsUpdateInterval = 1;
    uint32_t m_nRtsTickCount = 0;

    uint32_t m_nCmdAckMode = 0;

    uint32_t m_BoardId = 0;
    uint32_t m_Unit = 0;
    volatile int32_t m_DpcGuard = 0;  // the status engine's re-entry guard

    // Per-node network-I/O caches.
    uint32_t m_IoLogic[kNodes][kModuleSlots] = {};
    uint16_t m_DioIomode[kNodes][kModuleSlots] = {};
    uint32_t m_IoOutput[kNodes][kModuleSlots] = {};
    uint8_t m_AiRangemode[kNodes][kModuleSlots][8] = {};

    ResourceBlock m_Res;

    kx::SystemThread m_ListedThread;
    uint32_t m_errDSPCommandCnt = 0;

    // Per-axis shadows.
    uint32_t m_SpeedPattern[kAxes][6] = {};
    uint32_t m_MioProperty[kAxes][4] = {};
    uint32_t m_HomeSpeedPattern[kAxes][3][4] = {};
    uint32_t m_HomeConfig[kAxes][4] = {};
    int32_t m_MasterAxis[kAxes] = {};
    // Per interpolation map.
    uint32_t m_IxSpeedPattern[kIxMaps][7] = {};
    uint32_t m_IxMapMask[kIxMaps] = {};

    RtsBuffer m_RtsBuffer;
    uint8_t m_bFwUpdate = 0;
    uint32_t m_FwFrame[kFwFrameWords] = {};  // the firmware frame on its way to DPRAM 3000

    DpramAccessor m_Dpram{m_MemRange[kMemDpram], 0};
    DpramAccessor m_Fdpram{m_MemRange[kMemBoardRegs], regs::kFdpramBase};

    VexaKORDLmQueueSet m_LmQueues;
    volatile int32_t m_nLmTotalCount = 0;

    kx::InterruptSpinLock m_InterruptLock;
    // Held by a request from its handler's start to its end (through its posts), by
    // the listed thread's replay of an item, and by a handle's region release. A device
    // that begins to stop closes it to the requests, which are turned away, waiting or
    // later; it opens again when the device starts.
    kx::SpinLock m_MailboxLock;
    // The handler state: what the handlers and the status engine share (the
    // node-table copy, axis map and total size, the motion marks, the real-time
    // flags and block, the per-node I/O caches). The router and the listed thread
    // hold it around every handler, inside the mailbox lock; PostCommand lets go of
    // it while the DSP keeps a post waiting. The engine takes it with waiting, so a
    // request in flight never stalls the engine's work.
    kx::SpinLock m_StateLock;

    uint32_t m_bPollingMode = 1;
    volatile uint32_t m_Counters[kCounterCount] = {};

    // Teardown and bookkeeping added by this driver.
    volatile uint32_t m_bStopping = 0;  // checked before the timer re-arms itself
    VexaKORDDeviceResMgr m_ResMgr;
    kx::LockedList<PendingReply> m_PendingReplies;  // one record per request on the DSP-reply queue
    kx::LockedList<RawRegionHold> m_RawRegionHolds;  // changed under the mailbox lock
    // CleanUp: releases the region bits `file` requested through the raw id and still
    // holds (bits another live handle also holds stay).
    void _ReleaseRawRegions(const kx::FileObject* file);

    // ---- status engine state ----------------------------------------------------------
    // Serialises the two tick paths (a mode switch can make them overlap once). The
    // copies that handlers read (node table, axis map, total size, motion marks) are
    // changed by the engine only under m_StateLock.
    kx::SpinLock m_StatusEngineLock;
    volatile uint32_t m_nEngineDeferred = 0;  // see EngineStepsDeferred
    // Set while a communication-state change is posted: the node reports the engine
    // would read describe the network before it (handlers/comm_states.cpp).
    volatile uint32_t m_bCommStatesPosting = 0;
    NodeTableStage m_NodeStage;              // node-table entries read, not yet in the copy
    uint32_t m_nCyclicClampTraced = 0;       // the clamped size last traced (0: none)
    uint32_t m_nReplyTickLimit = kDelayedReplyTickLimit;  // test seam; never changed in the product
    // Test seam, never set in the product: the status ticks (timer and deferred call)
    // and the listed thread's passes do no work; the test runs them. Changed under
    // m_StatusEngineLock, so that once set no automatic tick is under way.
    volatile uint32_t m_bSteppedByTest = 0;
    // Test seam, never set in the product: run by TakeCurrentReply on the engine's
    // thread just before it takes the DSP-reply queue's current request (taken false)
    // and between the take and the check against the request's record (taken true).
    // Set under m_StatusEngineLock while no tick is under way.
    void (*m_pfnReplyTakenTestHook)(void* context, bool taken) = nullptr;
    void* m_pReplyTakenTestContext = nullptr;
};

}  // namespace vexa
