// The status engine: every tick it reads the DSP's status block, reloads the node
// table when the DSP reports a change, copies the cyclic node data out of the FDPRAM
// window, writes the status block back when the DSP asks for it, completes the
// request waiting for a delayed DSP reply (or gives it up after too long) and ages
// the motion marks. A tick runs at dispatch level from the status timer (polling
// mode, status_timer.cpp) or the interrupt's deferred call (isr_dpc.cpp).
//
// The engine never waits for the mailbox lock, which a request holds through a post
// (up to about 200 ms). What it shares with the handlers (node table, axis map,
// total size, motion marks, the real-time image's inputs) is under the handler-state
// lock, which requests hold only while they run handler code, never while a post
// waits: the engine takes it with waiting, so the marks age, the node table applies
// and the image is rebuilt on time whatever requests are in flight. Only the
// judgement of a delayed reply that no waiting request matches, and the clearing of
// the command area on a give-up, need the mailbox itself: when a request holds it
// they are put off, counted and traced; so is the node report while a
// communication-state change is posted (it tells of the network before the change).
#include <algorithm>
#include <cstring>

#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

constexpr uint32_t kNodeInfoToDriver = DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER;
constexpr uint32_t kDelayedHeaderBytes = 4;

// The mailbox lock, held when it could be taken without waiting.
class MailboxTryHold {
public:
    explicit MailboxTryHold(kx::SpinLock& lock) : lock_(lock), held_(lock.TryAcquireAtDpcLevel()) {}
    ~MailboxTryHold() {
        if (held_) lock_.ReleaseFromDpcLevel();
    }
    MailboxTryHold(const MailboxTryHold&) = delete;
    MailboxTryHold& operator=(const MailboxTryHold&) = delete;
    bool Held() const { return held_; }

private:
    kx::SpinLock& lock_;
    bool held_;
};

uint32_t StatusWord(const uint8_t* block, unsigned k) {
    uint32_t word;
    std::memcpy(&word, block + 4 * k, sizeof word);
    return word;
}

void SetStatusWord(uint8_t* block, unsigned k, uint32_t word) { std::memcpy(block + 4 * k, &word, sizeof word); }

// Ages one mark and its age word; the mark is cleared when its age passes `maxAge`.
void AgeMark(uint32_t& mark, uint32_t& age, uint32_t maxAge) {
    if (mark == kMarkNone) return;
    if (++age > maxAge) {
        mark = kMarkNone;
        age = 0;
    }
}

}  // namespace

uint32_t ComputeDataOffsets(TNodeEntry (&table)[dpram::kNodeCount]) {
    uint32_t sum = 0;
    for (TNodeEntry& entry : table) {
        entry.DPRAMoffset = static_cast<uint16_t>(sum);
        sum += entry.DataSize;
    }
    return sum;
}

// ---- the two tick orders ------------------------------------------------------------
// The real-time status image is rebuilt between the reading steps and the reply
// steps in both orders.

void VexaKORDDevice::RunPollingTick() {
    AgeMotionMarks();
    StatusStepRead();
    _RtsImageStep();
    StatusStepReply("VexaKORDDevice::Dpc_Type3");
}

void VexaKORDDevice::RunInterruptTick() {
    StatusStepRead();
    AgeMotionMarks();
    _RtsImageStep();
    StatusStepReply("VexaKORDDevice::IsrDpc");
}

void VexaKORDDevice::StatusStepRead() {
    _dpReadData(dpram::kStatusBlock, dpram::kStatusBlockSize, m_StatusBlock);
    if ((StatusWord(m_StatusBlock, 1) & dpram::kStatusNodeTableValid) == 0) RefreshNodeTable();
    if (m_NodeStage.pending) ApplyStagedNodeTable();
    CopyCyclicData();
}

void VexaKORDDevice::StatusStepReply(const char* fn) {
    WriteBackStatusBlock();
    _dpReadData(dpram::kStatusBlock, dpram::kStatusBlockSize, m_StatusBlock);
    ServeDelayedReply(fn);
}

// ---- motion marks -----------------------------------------------------------------

void VexaKORDDevice::AgeMotionMarks() {
    DpcLockHold state(m_StateLock);
    for (uint32_t node = 0; node < kNodes; ++node) {
        uint32_t* marks = m_MotionMarks[node];
        AgeMark(marks[kMarkAxis], marks[kMarkAxisAge], kAxisMarkMaxAge);
        if (m_IoSlaveInfo[node].SlaveType != kSlaveNetio) continue;
        AgeMark(marks[kMarkCh0], marks[kMarkCh0Age], kChannelMarkMaxAge);
        AgeMark(marks[kMarkCh1], marks[kMarkCh1Age], kChannelMarkMaxAge);
    }
}

// ---- node table ---------------------------------------------------------------------

// The entries that the DSP flags in the node change mask are read into the stage;
// the mask is cleared, which tells the DSP that the change was seen.
void VexaKORDDevice::RefreshNodeTable() {
    if (kx::InterlockedRead(&m_bCommStatesPosting) != 0) {
        NoteEngineStepDeferred("VexaKORDDevice::RefreshNodeTable",
                               "the node report is read once the communication-state change is posted");
        return;
    }
    const uint32_t mask = _dpRead32(dpram::kNodeChangeMask);
    _dpWrite32(dpram::kNodeChangeMask, 0);
    if (mask == 0) return;
    for (uint32_t node = 0; node < kNodes; ++node) {
        if ((mask & (1u << node)) == 0) continue;
        _dpReadData(dpram::kNodeTable + dpram::kNodeEntrySize * node, dpram::kNodeEntrySize,
                    &m_NodeStage.entries[node]);
    }
    m_NodeStage.changed |= mask;
    m_NodeStage.axisMap = _dpRead32(dpram::kAxisMapMask);
    m_NodeStage.pending = true;
}

// The staged entries replace theirs in the copy and every data offset is computed
// again.
void VexaKORDDevice::ApplyStagedNodeTable() {
    DpcLockHold state(m_StateLock);
    for (uint32_t node = 0; node < kNodes; ++node) {
        if (m_NodeStage.changed & (1u << node)) m_IoSlaveInfo[node] = m_NodeStage.entries[node];
    }
    m_nAxisMapMask = m_NodeStage.axisMap;
    m_nTotalDataSize = ComputeDataOffsets(m_IoSlaveInfo);
    m_NodeStage.changed = 0;
    m_NodeStage.pending = false;
    _netioOnNodeTableLoaded();
}

// The firmware frame area lies over the node change mask, the axis map and the node
// table. While word 1 bit 0 is clear the table the DSP announced there (after a DSP
// restart, for one) is still unread; a frame written over it would be read as the
// node table by the next tick, and the DSP, seeing its change mask cleared, would
// never announce the real one again. The DSP announces only while it holds region
// "dpstNCSYS_STATUS", so the frame goes down only while the host holds it: word 1 is
// read under it, an announcement found there is taken first, as a tick takes it, and
// marked taken in word 1 as the DSP marks it once it sees the mask cleared, and only
// then are the `length` bytes of the frame buffer written. All of it is under the
// engine's lock, so that no tick reads the area half-way nor lets go of the region
// (a tick releases the region it finds granted and does not need). Without the grant
// within the wait the DSP may be announcing: nothing is written, and false.
// The caller holds the mailbox lock (no communication-state change is being posted)
// and lets go of the handler state, which the engine takes inside its own lock.
bool VexaKORDDevice::_WriteFirmwareFrame(uint32_t length) {
    StateReleased released(*this);
    DpcLockHold engine(m_StatusEngineLock);
    const bool granted = _dpLockRegion(dpstNCSYS_STATUS, 1, kStatusRegionWaitPasses) == 0;
    if (granted) {
        const uint32_t word1 = _dpRead32(dpram::kStatusWord1);
        if ((word1 & dpram::kStatusNodeTableValid) == 0) {
            RefreshNodeTable();
            _dpWrite32(dpram::kStatusWord1, word1 | dpram::kStatusNodeTableValid);
        }
        _dpWriteData(dpram::kFirmwareFrame, length, m_FwFrame);
    } else {
        VxTrace(kTraceLevel, "VexaKORDDevice::_WriteFirmwareFrame: status region not granted, frame not written\n");
    }
    _dpReleaseRegion(dpstNCSYS_STATUS);
    if (m_NodeStage.pending) ApplyStagedNodeTable();
    return granted;
}

// The node-information load: the whole table with the DSP's offsets, its total size
// and the axis map.
void VexaKORDDevice::LoadNodeTableFromDsp() {
    DpcLockHold state(m_StateLock);
    _dpReadData(dpram::kNodeTable, sizeof m_IoSlaveInfo, m_IoSlaveInfo);
    m_nTotalDataSize = _dpRead32(dpram::kCyclicDataSize);
    m_nAxisMapMask = _dpRead32(dpram::kAxisMapMask);
    m_NodeStage.changed = 0;  // the whole table supersedes what a refresh staged
    m_NodeStage.pending = false;
    VxTrace(kTraceLevel, "m_nTotalDataSize=[%d]\n", static_cast<int>(m_nTotalDataSize));
    VxTrace(kTraceLevel, "m_nAxisMapMask=[%x]\n", m_nAxisMapMask);
    for (uint32_t node = 0; node < kNodes; ++node) {
        VxTrace(kTraceLevel, "< Node[%d] > NumMod=%d, SlaveType=%d\n", static_cast<int>(node),
                m_IoSlaveInfo[node].NumMod, m_IoSlaveInfo[node].SlaveType);
    }
    _netioOnNodeTableLoaded();
}

// ---- cyclic data ------------------------------------------------------------------

// The copy never reads past the FDPRAM window nor writes past its own end.
void VexaKORDDevice::CopyCyclicData() {
    const uint32_t wanted = m_nTotalDataSize & 0xFFFF;
    const uint32_t start = regs::kFdpramBase + fdpram::kCyclicData;
    const uint32_t windowLength = m_MemRange[kMemBoardRegs].Length();
    const uint32_t room = windowLength > start ? windowLength - start : 0;
    const uint32_t length = std::min({wanted, room, kCyclicCopySize});
    if (length < wanted) {
        if (m_nCyclicClampTraced != wanted) {
            VxTrace(kTraceLevel, "VexaKORDDevice::CopyCyclicData: cyclic data size %u clamped to %u\n", wanted,
                    length);
            m_nCyclicClampTraced = wanted;
        }
    } else {
        m_nCyclicClampTraced = 0;
    }
    if (length > 0) _fdpReadData(fdpram::kCyclicData, length, m_CyclicData);
}

// ---- status block write-back ------------------------------------------------------

// The block goes back only while the region is the host's, read again under it, so
// the DSP's servo count and command counter are never overwritten with a stale copy.
// Without the grant within the wait the request is withdrawn and the next tick tries
// again.
void VexaKORDDevice::WriteBackStatusBlock() {
    if ((StatusWord(m_StatusBlock, 1) & dpram::kStatusWriteBack) == 0) {
        if (_dpTestRegion(dpstNCSYS_STATUS) == 0) _dpReleaseRegion(dpstNCSYS_STATUS);
        return;
    }
    bool granted = _dpLockRegion(dpstNCSYS_STATUS, 0, 0) == 0;
    const uint64_t deadline = kx::QueryInterruptTime() + kWriteBackGrantWaitUs * 10;
    while (!granted && kx::QueryInterruptTime() < deadline) {
        kx::StallExecution(1);
        granted = _dpTestRegion(dpstNCSYS_STATUS) == 0;
    }
    if (granted) {
        _dpReadData(dpram::kStatusBlock, dpram::kStatusBlockSize, m_StatusBlock);
        SetStatusWord(m_StatusBlock, 1, StatusWord(m_StatusBlock, 1) & ~dpram::kStatusWriteBack);
        _dpWriteData(dpram::kStatusBlock, dpram::kStatusBlockSize, m_StatusBlock);
    }
    _dpReleaseRegion(dpstNCSYS_STATUS);
}

// ---- delayed replies ----------------------------------------------------------------

void VexaKORDDevice::NoteEngineStepDeferred(const char* fn, const char* what) {
    const uint32_t count = kx::InterlockedIncrement(&m_nEngineDeferred);
    VxTrace(kTraceLevel, "%s:: mailbox held: %s (%u steps put off)\n", fn, what, count);
}

// The newest record of `request` (a request's address may come again after it ended).
bool VexaKORDDevice::FindPendingRecord(const kx::Request* request, PendingReply& record) {
    bool found = false;
    m_PendingReplies.ForEach([&](PendingReply* p) {
        if (p->request == request) {
            record = *p;
            found = true;
        }
    });
    return found;
}

void VexaKORDDevice::DropPendingRecords(const kx::Request* request) {
    m_PendingReplies.RemoveIf([request](PendingReply* p) { return p->request == request; },
                              [](PendingReply* p) { kx::PoolDelete(p); });
}

// Takes the current request of the DSP-reply queue when it is still `expected` with
// its record; nullptr when another request became current meanwhile (the expected
// one was cancelled: the new current one stays where it is, at the head). A taken
// request whose record went while it was out of the queue was withdrawn: its handle's
// clean-up (or the stop) found it no longer queued and removed the record, so no reply
// can reach it any more and it completes as cancelled here, as the clean-up completes
// the others.
kx::Request* VexaKORDDevice::TakeCurrentReply(kx::Request* expected) {
    PendingReply before{};
    const bool known = FindPendingRecord(expected, before);
    if (m_pfnReplyTakenTestHook != nullptr) m_pfnReplyTakenTestHook(m_pReplyTakenTestContext, false);
    // Being cancelled, or no longer current: the canceller completes it.
    kx::Request* taken = m_DspReplyQueue.TakeCurrent(expected);
    if (taken == nullptr) return nullptr;
    if (m_pfnReplyTakenTestHook != nullptr) m_pfnReplyTakenTestHook(m_pReplyTakenTestContext, true);
    PendingReply now{};
    const bool recorded = FindPendingRecord(taken, now);
    if (recorded == known && (!known || (now.code == before.code && now.counter == before.counter))) return taken;
    if (!recorded) {
        // Taken, so no cancel reaches it and it is ours alone to complete.
        taken->Complete(kx::STATUS_CANCELLED, 0);
        return nullptr;
    }
    m_DspReplyQueue.QueueRequest(*taken);
    return nullptr;
}

// Step 6 of the status step. A delayed reply is delivered only to the request whose
// record holds the reply's command code and counter; any other reply (to a request
// that was given up or cancelled) is dropped and counted.
void VexaKORDDevice::ServeDelayedReply(const char* fn) {
    const DelayedReplyHeader header = DelayedReplyHeader::FromWord(_dpRead32(dpram::kDelayedHeader));
    kx::Request* current = m_DspReplyQueue.CurrentRequest();  // compared, never touched before it is taken

    if (header.present == 0) {
        CountDelayedReplyWait(current, fn);
        return;
    }

    PendingReply record{};
    auto matchesCurrent = [&] {
        current = m_DspReplyQueue.CurrentRequest();
        return current != nullptr && FindPendingRecord(current, record) && record.code == header.code &&
               record.counter == header.counter;
    };
    if (!matchesCurrent()) {
        // The DSP may answer before the request that posted the command is queued; that
        // request holds the mailbox until it is, so the reply is judged only with the
        // mailbox free.
        {
            MailboxTryHold hold(m_MailboxLock);
            if (!hold.Held()) {
                NoteEngineStepDeferred(fn, "a delayed reply no waiting request matches is judged on a later tick");
            } else if (!matchesCurrent()) {
                DropDelayedReply(header, current, fn);
            }
        }
        // The current request got no reply of its own this tick, whatever became of
        // this one: its wait goes on counting, and its give-up comes on time however
        // long the mailbox stays held.
        CountDelayedReplyWait(current, fn);
        return;
    }
    if (record.functionId == kNodeInfoToDriver) LoadNodeTableFromDsp();
    kx::Request* taken = TakeCurrentReply(current);
    if (taken == nullptr) {
        DropDelayedReply(header, current, fn);  // its request was cancelled meanwhile
        m_errDSPCommandCnt = 0;
        return;
    }

    VxTrace(kTraceLevel, "%s:: Complete in command processing, [m_errDSPCommandCnt : %d], [pParam[0] : %d]\n", fn,
            static_cast<int>(m_errDSPCommandCnt), static_cast<int>(record.functionId));
    DropPendingRecords(taken);
    const uint32_t length = std::min<uint32_t>(taken->OutputLength(), DF_REPLY_MAX_BYTES);
    auto* out = static_cast<uint8_t*>(taken->SystemBuffer());
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(length, taken->SystemBufferLength()));
    if (record.functionId == kNodeInfoToDriver) {
        const int32_t zero = 0;
        if (out != nullptr) std::memcpy(out, &zero, std::min<uint32_t>(room, sizeof zero));
    } else if (room > 0) {
        _dpReadData(dpram::kDelayedReply, room, out);
    }
    _dpClearData(dpram::kDelayedHeader, kDelayedHeaderBytes);
    m_errDSPCommandCnt = 0;
    taken->Complete(kx::STATUS_SUCCESS, length);
    Count(kCntDelayedDone);
}

// A tick in which the current request (if any) got no reply: its wait is counted, and
// it is given up once the count before this tick is above the limit.
void VexaKORDDevice::CountDelayedReplyWait(kx::Request* current, const char* fn) {
    if (current == nullptr) {
        m_errDSPCommandCnt = 0;
        return;
    }
    const uint32_t waited = m_errDSPCommandCnt++;
    if (waited > m_nReplyTickLimit) GiveUpDelayedReply(current, fn);
}

// A reply that no waiting request posted (its request was given up or cancelled):
// cleared and counted. Records left by requests that ended without their reply go
// with it. The wait count is the caller's: the request still current goes on waiting.
void VexaKORDDevice::DropDelayedReply(const DelayedReplyHeader& header, const kx::Request* current, const char* fn) {
    m_PendingReplies.RemoveIf(
        [&](PendingReply* p) { return p->request != current && p->code == header.code && p->counter == header.counter; },
        [](PendingReply* p) { kx::PoolDelete(p); });
    VxTrace(kTraceLevel, "%s:: Delayed reply without request, code [%d], counter [%d]\n", fn, header.code,
            header.counter);
    _dpClearData(dpram::kDelayedHeader, kDelayedHeaderBytes);
    Count(kCntDelayedOrphan);
}

// A delayed reply that never came is a failure: the request completes with
// DSP_IMD_REPLY_TIMEOUT in word 0 and 4 bytes. The command area is cleared only when
// no request is posting (the mailbox lock is free at once); otherwise the next post
// rewrites it.
void VexaKORDDevice::GiveUpDelayedReply(kx::Request* current, const char* fn) {
    {
        MailboxTryHold hold(m_MailboxLock);
        if (hold.Held()) {
            _dpClearData(dpram::kCommandHeader, kCommandAreaClearBytes);
        } else {
            NoteEngineStepDeferred(fn, "the command area is left to the next post");
        }
    }
    VxTrace(kTraceLevel, "%s:: Error in command processing, %d", fn, static_cast<int>(m_errDSPCommandCnt));
    m_errDSPCommandCnt = 0;
    kx::Request* taken = TakeCurrentReply(current);
    if (taken == nullptr) return;
    DropPendingRecords(taken);
    const int32_t timeout = DSP_IMD_REPLY_TIMEOUT;
    const uint32_t bytes = static_cast<uint32_t>(
        std::min<size_t>({sizeof timeout, taken->OutputLength(), taken->SystemBufferLength()}));
    if (bytes > 0) std::memcpy(taken->SystemBuffer(), &timeout, bytes);
    taken->Complete(kx::STATUS_SUCCESS, bytes);
    Count(kCntDelayedGivenUp);
}

}  // namespace vexa
