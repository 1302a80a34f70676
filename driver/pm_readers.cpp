// The real-time readers of the pulse-module block (layout in pm_readers.h) and the
// digital slot range of the real-time status image. A reader resolves the
// node-level channel through the node's modules first, so that only a channel at
// position 0 or 1 of a pulse-motion module reaches the status window; every field
// is then read on its own, as the DSP may be writing the block meanwhile.
#include "pm_readers.h"

#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

// Where one resolved channel's block lies in the status window.
struct PmPlace {
    uint32_t block = 0;  // status-window offset of the channel's block
    int pos = 0;         // 0 or 1
};

// The place of (node, channel), or false with the resolver's trace line.
bool ResolvePm(VexaKORDDevice& device, const TNodeEntry (&table)[kNodes], const char* fn, int node,
                      int channel, PmPlace* place) {
    int16_t slot = 0;
    int16_t local = 0;
    const int rc = device._pmGetLocalModuleInfo(node, channel, &slot, &local);
    if (rc == netio::kModuleIndexError) {
        VxTrace(kTraceLevel, "%s : (Module index error)\n", fn);
        return false;
    }
    if (rc != netio::kResolved) {
        VxTrace(kTraceLevel, "%s : (Local channel error)\n", fn);
        return false;
    }
    place->block = netio::rtdpaddrRTS + table[node].DPRAMoffset + pmblock::BlockOf(channel) * pmblock::kBlockSize;
    place->pos = pmblock::PositionOf(channel);
    return true;
}

uint32_t Read16(VexaKORDDevice& device, uint32_t offset) {
    uint8_t bytes[2] = {};
    device._fdpReadData(offset, sizeof bytes, bytes);
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8);
}

int32_t Read32(VexaKORDDevice& device, uint32_t offset) {
    uint8_t bytes[4] = {};
    device._fdpReadData(offset, sizeof bytes, bytes);
    return static_cast<int32_t>(uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                                (uint32_t(bytes[3]) << 24));
}

// Counters and positions: sources 0 and 1; 2 and 3 read 0.
bool CounterSource(int source) { return source == 0 || source == 1; }

}  // namespace

int VexaKORDDevice::_pmGnGetServoOn(int node, int channel, uint32_t* result) {
    PmPlace at;
    if (!ResolvePm(*this, m_IoSlaveInfo, __func__, node, channel, &at)) return -1;
    const uint32_t status = Read16(*this, at.block + pmblock::kStatusWord);
    VxTrace(kTraceLevel, "%s : m_IoSlaveInfo[%d].DPRAMoffset[0x%x] nValue[0x%x]\n", __func__, node,
            static_cast<unsigned>(m_IoSlaveInfo[node].DPRAMoffset), static_cast<unsigned>(status));
    *result = pmblock::ServoBit(status, at.pos);
    return 0;
}

int VexaKORDDevice::_pmStGetCount(int node, int channel, int source, int32_t* result) {
    PmPlace at;
    if (!ResolvePm(*this, m_IoSlaveInfo, __func__, node, channel, &at)) return -1;
    *result = CounterSource(source) ? Read32(*this, at.block + pmblock::CounterOffset(at.pos, source)) : 0;
    VxTrace(kTraceLevel, "%s : [Ch : %d] [Source : %d] [Count : %d]\n", __func__, at.pos, source,
            static_cast<int>(*result));
    return 0;
}

int VexaKORDDevice::_pmStGetPosition(int node, int channel, int source, int32_t* result) {
    PmPlace at;
    if (!ResolvePm(*this, m_IoSlaveInfo, __func__, node, channel, &at)) return -1;
    *result = CounterSource(source) ? Read32(*this, at.block + pmblock::CounterOffset(at.pos, source)) : 0;
    return 0;
}

int VexaKORDDevice::_pmStGetSpeed(int node, int channel, int source, uint32_t* result) {
    PmPlace at;
    if (!ResolvePm(*this, m_IoSlaveInfo, __func__, node, channel, &at)) return -1;
    uint32_t speed = 0;
    // While the channel is in the error state the speed field holds that state, not
    // a speed: the channel stands still.
    const bool errorState =
        pmblock::MotionNibble(Read16(*this, at.block + pmblock::kStatusWord), at.pos) == pmblock::kStateError;
    if (source == 0 && !errorState) {
        speed = Read16(*this, at.block + pmblock::SpeedOffset(at.pos));
        if (Read16(*this, at.block + pmblock::MioOffset(at.pos)) & pmblock::kMioSpeedScaled)
            speed *= pmblock::kSpeedScale;
    }
    *result = speed;
    VxTrace(kTraceLevel, "%s : [Ch : %d] [Source : %d] [Speed : %d]\n", __func__, at.pos, source,
            static_cast<int>(speed));
    return 0;
}

int VexaKORDDevice::_pmStReadMioStatus(int node, int channel, uint32_t* result) {
    PmPlace at;
    if (!ResolvePm(*this, m_IoSlaveInfo, __func__, node, channel, &at)) return -1;
    *result = Read16(*this, at.block + pmblock::MioOffset(at.pos));
    return 0;
}

// 0 only when the DSP shows the channel idle and no start is pending in the marks;
// the full error state (low nibble 0xF) when it stopped in an error.
int VexaKORDDevice::_pmStReadMotionState(int node, int channel, uint32_t* result) {
    PmPlace at;
    if (!ResolvePm(*this, m_IoSlaveInfo, __func__, node, channel, &at)) return -1;
    const uint32_t nibble = pmblock::MotionNibble(Read16(*this, at.block + pmblock::kStatusWord), at.pos);
    uint32_t state = nibble;
    if (nibble == pmblock::kStateError) {
        state = Read16(*this, at.block + pmblock::SpeedOffset(at.pos));
    } else if (nibble == 0 && pmblock::HasMotionMark(channel) &&
               m_MotionMarks[node][kMarkCh0 + at.pos] != kMarkNone) {
        state = pmblock::kStateStartPending;
    }
    if (state != 0) VxTrace(kTraceLevel, "%d : %d / pnMotState", at.pos, static_cast<int>(state));
    *result = state;
    return 0;
}

int VexaKORDDevice::_pmHomeGetSuccess(int node, int channel, uint32_t* result) {
    PmPlace at;
    if (!ResolvePm(*this, m_IoSlaveInfo, __func__, node, channel, &at)) return -1;
    const uint32_t status = Read16(*this, at.block + pmblock::kStatusWord);
    VxTrace(kTraceLevel, "%s : m_IoSlaveInfo[nNodeId].DPRAMoffset[0x%x] nValue[0x%x]\n", __func__,
            static_cast<unsigned>(m_IoSlaveInfo[node].DPRAMoffset), static_cast<unsigned>(status));
    const bool homing = pmblock::HasMotionMark(channel) && m_MotionMarks[node][kMarkCh0 + at.pos] == kMarkHoming;
    *result = homing ? 0 : pmblock::HomedBit(status, at.pos);
    return 0;
}

void VexaKORDDevice::_dioGetSlotChannels(int node, int slot, int* first, int* count) {
    if (!_netioNodeInRange(node) || slot < 0 || slot >= static_cast<int>(kModuleSlots)) return;
    const TNodeEntry& entry = m_IoSlaveInfo[node];
    if (entry.SlaveType != kSlaveNetio) return;
    auto width = [&entry](int s) {
        switch (netio::ModuleTypeOf(entry.ModuleInfo[s])) {
            case NIO_MOD_DO:
            case NIO_MOD_DI: return netio::kDigitalWidth;
            case NIO_MOD_DIO: return netio::kDioWidth;
            default: return 0;
        }
    };
    int start = 0;
    for (int s = 0; s < slot; ++s) start += width(s);
    *first = start;
    if (const int w = width(slot); w != 0) *count = w;
}

}  // namespace vexa
