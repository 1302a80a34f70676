// The DSP command mailbox: the one way the driver gives the DSP a command.
//
// A command is written (parameters at 0x10, header at 0x0C with flag 1), the doorbell
// is rung, and the header is polled under region "dpstPC_TO_DSP" until the DSP
// clears the flag. A command never runs twice: after an attempt times out the header
// is read again, and the record is rewritten only when the header no longer holds it.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

constexpr int kAttempts = 4;
constexpr int kAckPolls = 2000;
constexpr uint32_t kAckPollStallUs = 25;
constexpr uint32_t kDoorbellStallUs = 5;
constexpr int kListedDoorbellPasses = 20;
constexpr const char* kFn = "VexaKORDDevice::ProcessCommandToDSP";

constexpr uint16_t kDelayedCodes[] = {2,   16,  182, 184, 186, 198, 280, 284, 324, 328, 370,
                                      382, 386, 390, 408, 412, 438, 440, 456, 458, 464, 466,
                                      468, 470, 472, 478, 480, 484, 500, 502, 504};
constexpr uint16_t kClass1Codes[] = {14,  36,  40,  42,  44,  48,  52,  56,  72,  122, 126, 130, 178, 180, 190,
                                     192, 194, 264, 276, 288, 290, 291, 292, 296, 300, 304, 308, 312, 316, 320,
                                     332, 336, 340, 344, 350, 356, 374, 378, 462, 476, 490, 492, 494, 496};

template <size_t N>
bool Contains(const uint16_t (&codes)[N], uint16_t code) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

uint32_t ParamWord(const void* params, uint32_t length, unsigned k) {
    uint32_t word = 0;
    if (params != nullptr && length >= 4 * (k + 1)) std::memcpy(&word, static_cast<const uint8_t*>(params) + 4 * k, 4);
    return word;
}

}  // namespace

int VexaKORDDevice::ReplyClass(uint16_t code) {
    if (Contains(kDelayedCodes, code)) return 3;
    if (Contains(kClass1Codes, code)) return 1;
    return 2;
}

void VexaKORDDevice::WriteCommand(uint16_t code, const void* params, uint32_t length) {
    if (length > 0) _dpWriteData(dpram::kCommandParams, length, params);
    const CommandHeader header{code, static_cast<uint8_t>(length), 1};
    _dpWrite32(dpram::kCommandHeader, header.ToWord());
}

void VexaKORDDevice::RingDoorbell() {
    kx::MemoryRange& board = m_MemRange[kMemBoardRegs];
    if (!board.IsValid()) return;
    board.Write32(regs::kDoorbell, 0);
    kx::StallExecution(kDoorbellStallUs);
    board.Write32(regs::kDoorbell, regs::kDoorbellBit);
    kx::StallExecution(kDoorbellStallUs);
    board.Write32(regs::kDoorbell, 0);
}

// The listed replay's doorbell: raised until it reads back set, and left at 1.
void VexaKORDDevice::RingDoorbellListed() {
    kx::MemoryRange& board = m_MemRange[kMemBoardRegs];
    if (!board.IsValid()) return;
    for (int pass = 0; pass < kListedDoorbellPasses; ++pass) {
        board.Write32(regs::kDoorbell, 0);
        kx::StallExecution(kDoorbellStallUs);
        board.Write32(regs::kDoorbell, regs::kDoorbellBit);
        if (board.Read32(regs::kDoorbell) & regs::kDoorbellBit) break;
        kx::StallExecution(1);
    }
}

// The header is read only while the command region is granted, and the region is
// released at once after the read.
bool VexaKORDDevice::PollAcknowledge() {
    for (int pass = 0; pass < kAckPolls; ++pass) {
        if (_dpLockRegion(dpstPC_TO_DSP, 0, 0) == 0) {
            const CommandHeader header = CommandHeader::FromWord(_dpRead32(dpram::kCommandHeader));
            _dpReleaseRegion(dpstPC_TO_DSP);
            if (header.flag == 0) return true;
        }
        kx::StallExecution(kAckPollStallUs);
    }
    return false;
}

// After a timed-out attempt: flag 0 means the DSP took the command after all; flag 1
// with the same code means the command is still posted (ring again, do not rewrite);
// anything else means the header no longer holds it. When the region cannot be had,
// the command is taken to be still posted: rewriting could make it run twice.
VexaKORDDevice::HeaderState VexaKORDDevice::RecheckHeader(uint16_t code) {
    if (_dpLockRegion(dpstPC_TO_DSP, 0, 0) != 0) return HeaderState::StillPosted;
    const CommandHeader header = CommandHeader::FromWord(_dpRead32(dpram::kCommandHeader));
    _dpReleaseRegion(dpstPC_TO_DSP);
    if (header.flag == 0) return HeaderState::Taken;
    return header.code == code ? HeaderState::StillPosted : HeaderState::Replaced;
}

bool VexaKORDDevice::PostAndAwaitAcknowledge(uint16_t code, const void* params, uint32_t length, bool listed) {
    bool posted = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!posted) {
            WriteCommand(code, params, length);
            posted = true;
        }
        if (listed) {
            RingDoorbellListed();
        } else {
            RingDoorbell();
        }
        if (PollAcknowledge()) return true;
        VxTrace(kTraceLevel,
                listed ? "[ERROR] List Motion DSP Imd Reply Timeout in %s()" : "[ERROR] DSP Imd Reply Timeout in %s()",
                kFn);
        switch (RecheckHeader(code)) {
            case HeaderState::Taken:
                return true;
            case HeaderState::StillPosted:
                break;
            case HeaderState::Replaced:
                posted = false;
                break;
        }
    }
    return false;
}

NTSTATUS VexaKORDDevice::ReplyDspTimeout(DfCall& call) {
    const int32_t word = DSP_IMD_REPLY_TIMEOUT;
    if (call.out != nullptr) std::memcpy(call.out, &word, sizeof word);
    if (call.request != nullptr) call.request->IoStatus.Information = call.outLength;
    return kx::STATUS_SUCCESS;
}

PostResult VexaKORDDevice::PostCommand(DfCall& call, uint16_t code, const void* params, uint32_t length) {
    length = std::min(length, dpram::kCommandAreaSize);
    const bool listed = call.request == nullptr;
    const uint32_t L = call.outLength;
    auto setWord0 = [&call](int32_t value) {
        if (call.out != nullptr) std::memcpy(call.out, &value, sizeof value);
    };
    PostResult& result = call.lastPost;
    result = PostResult{};

    bool acknowledged;
    {
        // The DSP may keep the post waiting for up to about 200 ms: the status engine
        // has the handler state meanwhile.
        StateReleased released(*this);
        acknowledged = PostAndAwaitAcknowledge(code, params, length, listed);
    }
    if (!acknowledged) {
        ReplyDspTimeout(call);
        result.dspWord = DSP_IMD_REPLY_TIMEOUT;
        return result;
    }
    result.taken = true;

    const int32_t status = static_cast<int32_t>(_dpRead32(dpram::kCommandParams));
    result.dspWord = status;
    if (status == DSP_QUE_FULL) {
        setWord0(DSP_QUE_FULL);
        if (listed) {
            VxTrace(kTraceLevel, "[ERROR] List Motion DSP QUE FULLE ERROR in %s()", kFn);
        } else {
            call.request->IoStatus.Information = L;
            VxTrace(kTraceLevel, "[ERROR] DSP QUE FULLE ERROR in %s()", kFn);
        }
        return result;
    }

    if (ReplyClass(code) == 3) {
        result.pending = true;
        result.status = listed ? kx::STATUS_PENDING : QueueDelayedReply(call, code);
        return result;
    }

    // Only a move the DSP accepted marks its axes or channels.
    if (result.Accepted()) SetMotionMarks(code, params, length);
    if (listed) {
        setWord0(status);
        VxTrace(kTraceLevel, "List Motion DSP Imd Reply OK~^^");
        return result;
    }
    if (call.out != nullptr && L > 0) _dpReadData(dpram::kCommandParams, L, call.out);
    VxTrace(kTraceLevel, "%s : IMDRpl outputBuf  = [0x%x]\n", kFn, static_cast<uint32_t>(status));
    call.request->IoStatus.Information = L;
    VxTrace(kTraceLevel, "DSP Imd Reply OK~^^");
    return result;
}

// The request waits on the DSP-reply queue; its record keeps the code and the
// command counter at which the DSP took the command, so the delayed reply that the
// status engine finds can be matched to it.
NTSTATUS VexaKORDDevice::QueueDelayedReply(DfCall& call, uint16_t code) {
    auto* pending = kx::PoolNew<PendingReply>(kVexaTag);
    if (pending == nullptr) {
        call.request->IoStatus.Information = 0;
        return kx::STATUS_INSUFFICIENT_RESOURCES;
    }
    *pending = PendingReply{call.request, call.request->File(), call.U32(0), code,
                            _dpRead8(dpram::kCommandCounter)};
    m_PendingReplies.InsertTail(pending);
    return m_DspReplyQueue.QueueRequest(*call.request);
}

// Cancels the delayed-reply requests of one handle (`file`), or all of them.
void VexaKORDDevice::CancelPendingReplies(const kx::FileObject* file) {
    if (file == nullptr) {
        m_DspReplyQueue.CancelAll();
    } else {
        m_DspReplyQueue.CancelFileRequests(file);
    }
    m_PendingReplies.RemoveIf([file](PendingReply* p) { return file == nullptr || p->file == file; },
                              [](PendingReply* p) { kx::PoolDelete(p); });
}

void VexaKORDDevice::SetMotionMarks(uint16_t code, const void* params, uint32_t length) {
    auto markAxis = [this](uint32_t axis, uint32_t mark) {
        if (axis >= kNodes) return;
        m_MotionMarks[axis][kMarkAxis] = mark;
        m_MotionMarks[axis][kMarkAxisAge] = 0;
    };
    auto markAxes = [&markAxis](uint32_t mask, uint32_t mark) {
        for (uint32_t axis = 0; axis < kNodes; ++axis)
            if (mask & (1u << axis)) markAxis(axis, mark);
    };
    auto markChannel = [this](uint32_t node, uint32_t channel, uint32_t mark) {
        if (node < kNodes && channel > 1)
            VxTrace(kTraceLevel, "%s : no motion mark for channel %u of node %u\n", kFn, channel, node);
        if (node >= kNodes || channel > 1) return;
        m_MotionMarks[node][kMarkCh0 + channel] = mark;
        m_MotionMarks[node][kMarkCh0Age + channel] = 0;
    };
    const uint32_t w0 = ParamWord(params, length, 0);
    const uint32_t w1 = ParamWord(params, length, 1);
    if (code >= 58 && code <= 62) {
        markAxis(w0, kMarkMoving);
    } else if (code == 132) {
        markAxis(w0, kMarkHoming);
    } else if (code >= 74 && code <= 78) {
        markAxes(w1, kMarkMoving);
    } else if (code >= 94 && code <= 112) {
        if (w0 >= kIxMaps) return;
        VxTrace(kTraceLevel, "[Ix] MoveStart in %s()\n", kFn);
        VxTrace(kTraceLevel, "IxMapIndex[%d]   IxMapMask[0x%x]\n", static_cast<int>(w0), m_IxMapMask[w0]);
        markAxes(m_IxMapMask[w0], kMarkMoving);
    } else if (code == 134) {
        markAxes(w1, kMarkHoming);
    } else if (code >= 358 && code <= 362) {
        markChannel(w0, w1, kMarkMoving);
    } else if (code == 346) {
        markChannel(w0, w1, kMarkHoming);
    } else if (code == 506 || code == 508 || code == 510) {
        markAxis(w0, kMarkMoving);
    }
}

}  // namespace vexa
