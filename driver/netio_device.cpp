// The network-node model on the device: the numberings over the device's copy of
// the node table and its DIO directions, the per-channel logic and direction bits,
// and the readers of a node's real-time input area in the FDPRAM.
//
// Requests name nodes, slots and channels; each is bounded here before it indexes a
// table, so no caller value reaches memory outside the node's own state.
#include "device.h"
#include "trace.h"

namespace vexa {

using netio::Family;

namespace {

// Bounds a slot before it indexes a node's per-slot arrays (logic words, direction words, module
// descriptors); a negative or too-large slot fails here instead of reading outside the node.
bool SlotInRange(int slot) { return slot >= 0 && slot < static_cast<int>(kModuleSlots); }
// Keeping `local` below the width also keeps every shift of `1u` below 32, since `kDigitalWidth`
// is 32 and `kDioWidth` 16.
bool BitInRange(int local, int width) { return local >= 0 && local < width; }

// The caller must pass a bit below 32; both callers here check it first with BitInRange.
void SetBit(uint32_t& word, int bit, bool on) {
    if (on) {
        word |= 1u << bit;
    } else {
        word &= ~(1u << bit);
    }
}

}  // namespace

// No bounds check here: each caller checks `node` first, because the view refers to the node's
// table entry and direction words directly.
netio::NodeView VexaKORDDevice::NetioNode(int node) const {
    return netio::NodeView{m_IoSlaveInfo[node], m_DioIomode[node]};
}

// Only traces a netio node whose entry is too small; the node is still used. Example: 2 PM
// channels (26 bytes), 32 DI/DIO bits (4 bytes), 3 AI channels (6 bytes) and one sign byte give 37
// bytes, so a DataSize of 32 is reported.
void VexaKORDDevice::_netioOnNodeTableLoaded() {
    for (int node = 0; node < static_cast<int>(kNodes); ++node) {
        const TNodeEntry& entry = m_IoSlaveInfo[node];
        if (entry.SlaveType != kSlaveNetio) continue;
        const uint32_t needed = netio::MakeInputArea(entry).Size();
        if (needed > entry.DataSize)
            VxTrace(kTraceLevel, "Node[%d]: input area of %u bytes exceeds its data size of %u bytes\n", node,
                    static_cast<unsigned>(needed), static_cast<unsigned>(entry.DataSize));
    }
}

// The node range is checked first so that an out-of-range node never indexes `m_IoSlaveInfo`; 0
// means a netio node.
int32_t VexaKORDDevice::_netioCheckNode(int node) {
    if (!_netioNodeInRange(node)) return DF_ERR_PARAM_RANGE;
    return netio::CheckNodeKind(m_IoSlaveInfo[node]);
}

// For an out-of-range node the total is 0, so every run with `first >= 0` fails with `total <
// first + 1`.
int32_t VexaKORDDevice::_netioCheckRun(Family family, int node, int first, int count) {
    return netio::CheckRun(_netioTotal(family, node), first, count);
}

// ---- numberings ---------------------------------------------------------------------

int VexaKORDDevice::_netioFindSlot(Family family, int node, int channel) {
    // These three lookups bound the node here, because NetioNode and the netio functions index the
    // node's arrays without checking.
    if (!_netioNodeInRange(node)) return netio::kModuleIndexError;
    return netio::FindSlot(family, NetioNode(node), channel);
}

int VexaKORDDevice::_netioFindLocal(Family family, int node, int channel) {
    if (!_netioNodeInRange(node)) return netio::kModuleIndexError;
    return netio::FindLocal(family, NetioNode(node), channel);
}

int VexaKORDDevice::_netioResolve(Family family, int node, int channel, int16_t* slot, int16_t* local) {
    if (!_netioNodeInRange(node)) return netio::kModuleIndexError;
    return netio::Resolve(family, NetioNode(node), channel, slot, local);
}

// An out-of-range node counts 0 channels, so callers that bound a channel by this total reject
// every channel of it.
int16_t VexaKORDDevice::_netioTotal(Family family, int node) {
    if (!_netioNodeInRange(node)) return 0;
    return static_cast<int16_t>(netio::Total(family, NetioNode(node)));
}

// Each family's slot, local-channel and combined lookups forward to the shared ones with the
// family fixed; `n` is the node and `c` the node-level channel.
int VexaKORDDevice::_diGetDevIdx(int n, int c) { return _netioFindSlot(Family::kDi, n, c); }
int VexaKORDDevice::_diGetLocChan(int n, int c) { return _netioFindLocal(Family::kDi, n, c); }
int VexaKORDDevice::_diGetLocalModuleInfo(int n, int c, int16_t* s, int16_t* l) { return _netioResolve(Family::kDi, n, c, s, l); }
int VexaKORDDevice::_doGetDevIdx(int n, int c) { return _netioFindSlot(Family::kDo, n, c); }
int VexaKORDDevice::_doGetLocChan(int n, int c) { return _netioFindLocal(Family::kDo, n, c); }
int VexaKORDDevice::_doGetLocalModuleInfo(int n, int c, int16_t* s, int16_t* l) { return _netioResolve(Family::kDo, n, c, s, l); }
int VexaKORDDevice::_dioGetDevIdx(int n, int c) { return _netioFindSlot(Family::kDio, n, c); }
int VexaKORDDevice::_dioGetLocChan(int n, int c) { return _netioFindLocal(Family::kDio, n, c); }
int VexaKORDDevice::_dioGetLocalModuleInfo(int n, int c, int16_t* s, int16_t* l) { return _netioResolve(Family::kDio, n, c, s, l); }
int VexaKORDDevice::_aiGetDevIdx(int n, int c) { return _netioFindSlot(Family::kAi, n, c); }
int VexaKORDDevice::_aiGetLocChan(int n, int c) { return _netioFindLocal(Family::kAi, n, c); }
int VexaKORDDevice::_aiGetLocalModuleInfo(int n, int c, int16_t* s, int16_t* l) { return _netioResolve(Family::kAi, n, c, s, l); }
int VexaKORDDevice::_aoGetDevIdx(int n, int c) { return _netioFindSlot(Family::kAo, n, c); }
int VexaKORDDevice::_aoGetLocChan(int n, int c) { return _netioFindLocal(Family::kAo, n, c); }
int VexaKORDDevice::_aoGetLocalModuleInfo(int n, int c, int16_t* s, int16_t* l) { return _netioResolve(Family::kAo, n, c, s, l); }
int VexaKORDDevice::_pmGetDevIdx(int n, int c) { return _netioFindSlot(Family::kPm, n, c); }
int VexaKORDDevice::_pmGetLocChan(int n, int c) { return _netioFindLocal(Family::kPm, n, c); }
int VexaKORDDevice::_pmGetLocalModuleInfo(int n, int c, int16_t* s, int16_t* l) { return _netioResolve(Family::kPm, n, c, s, l); }
// Family totals for a node, 0 for an out-of-range node.
int16_t VexaKORDDevice::_diGetNumChannels(int n) { return _netioTotal(Family::kDi, n); }
int16_t VexaKORDDevice::_doGetNumChannels(int n) { return _netioTotal(Family::kDo, n); }
int16_t VexaKORDDevice::_dioGetNumChannels(int n) { return _netioTotal(Family::kDio, n); }
int16_t VexaKORDDevice::_aiGetNumChannels(int n) { return _netioTotal(Family::kAi, n); }
int16_t VexaKORDDevice::_aoGetNumChannels(int n) { return _netioTotal(Family::kAo, n); }
int16_t VexaKORDDevice::_pmGetNumChannels(int n) { return _netioTotal(Family::kPm, n); }

// ---- per-channel state ------------------------------------------------------------

uint32_t VexaKORDDevice::_ioGetLogic(int node, int slot, int local) {
    // The local channel is bounded by the digital width (32) whatever the slot's module type. A
    // rejected request reads 0, the same as a cleared bit.
    if (!_netioNodeInRange(node) || !SlotInRange(slot) || !BitInRange(local, netio::kDigitalWidth)) return 0;
    return (m_IoLogic[node][slot] >> local) & 1u;
}

// Out-of-range requests are ignored without an error.
void VexaKORDDevice::_ioSetLogic(int node, int slot, int local, uint32_t value) {
    if (!_netioNodeInRange(node) || !SlotInRange(slot) || !BitInRange(local, netio::kDigitalWidth)) return;
    SetBit(m_IoLogic[node][slot], local, value != 0);
}

// Traces the request even when `_ioSetLogic` ignored it.
void VexaKORDDevice::_doSetLogic(int node, int slot, int local, uint32_t value) {
    _ioSetLogic(node, slot, local, value);
    VxTrace(kTraceLevel, "[%d]--[%d]--[%d]--[0x%x]\n", node, slot, local, static_cast<unsigned>(value));
}

// A DO slot reports 1 (output) for any local channel without checking it. A DIO slot reports its
// direction bit, 0 beyond 16 channels. Every other type, DI included, reports 0.
uint32_t VexaKORDDevice::_dioGetIomode(int node, int slot, int local) {
    if (!_netioNodeInRange(node) || !SlotInRange(slot)) return 0;
    switch (netio::ModuleTypeOf(m_IoSlaveInfo[node].ModuleInfo[slot])) {
        case NIO_MOD_DO: return 1;
        case NIO_MOD_DIO:
            return BitInRange(local, netio::kDioWidth) ? (m_DioIomode[node][slot] >> local) & 1u : 0;
        default: return 0;
    }
}

// Only a DIO slot's 16 direction bits change. A new direction moves channels between the DI and DO
// numberings, so later DIO channel numbers of both families shift.
void VexaKORDDevice::_dioSetIomode(int node, int slot, int local, uint32_t value) {
    if (!_netioNodeInRange(node) || !SlotInRange(slot) || !BitInRange(local, netio::kDioWidth)) return;
    if (netio::ModuleTypeOf(m_IoSlaveInfo[node].ModuleInfo[slot]) != NIO_MOD_DIO) return;
    uint32_t word = m_DioIomode[node][slot];
    SetBit(word, local, value != 0);
    // Narrowing back to 16 bits loses nothing, since `local` is below 16.
    m_DioIomode[node][slot] = static_cast<uint16_t>(word);
}

// ---- real-time input area -----------------------------------------------------------

// The input bit lies at its own place in the area whatever the directions of the
// other DIO channels: after the bits of every earlier DI and DIO module.
uint32_t VexaKORDDevice::diGetOne(int node, int nIniChan, int nNumChan) {
    int16_t slot = 0;
    int16_t local = 0;
    // The node-level DI channel is the sum of the two arguments; it skips DIO channels set to
    // output.
    const int channel = nIniChan + nNumChan;
    // Resolve also bounds the node, so `m_IoSlaveInfo[node]` below is in range. Any failure reads
    // as a cleared input.
    if (_netioResolve(Family::kDi, node, channel, &slot, &local) != netio::kResolved) return 0;
    const TNodeEntry& entry = m_IoSlaveInfo[node];
    // The bit position counts every channel of earlier DI and DIO slots whatever their directions.
    // Example: slot 0 is DIO with 16 channels and direction word 0x00FF, slot 1 is DI. DI channel
    // 10 is slot 1, local 2, so its bit is 16 + 2 = 18: byte DiStart + 2, bit 2.
    const int bit = netio::DiInputBit(entry, static_cast<unsigned>(slot), local);
    if (bit < 0) return 0;  // the module delivers fewer channels than its numbering counts
    const netio::InputArea area = netio::MakeInputArea(entry);
    const uint32_t byteOffset = area.DiStart() + static_cast<uint32_t>(bit) / 8;
    // The byte lies at the area base, plus the node's offset, plus the DI part's start after the
    // pulse-module data, plus bit / 8.
    const uint32_t address = netio::rtdpaddrRTS + entry.DPRAMoffset + byteOffset;
    const uint32_t nValue = _fdpRead8(address);
    const uint32_t result = (nValue >> (bit % 8)) & 1u;
    VxTrace(kTraceLevel,
            "diGetOne: nAxis[%d] nIniChan[%d] nNumChan[%d] nPmNumChannels[%d] nValue[0x%x] GETBIT(nValue, "
            "(nIniChan + nNumChan) %% 0x8)[0x%x]\n",
            node, nIniChan, nNumChan, static_cast<int>(area.pmChannels),
            static_cast<unsigned>(nValue), static_cast<unsigned>(result));
    VxTrace(kTraceLevel,
            "diGetOne: nAxis[%d] rtdpaddrRTS + m_IoSlaveInfo[nAxis].DPRAMoffset + (nPmNumChannels * "
            "NIO_RTDIN_PM_DATAS_SIZE_1CH) + ((nIniChan + nNumChan)/0x8)[0x%x]\n",
            node, static_cast<unsigned>(address));
    return result;
}

// Maps a slot and local channel back to the DI numbering; -1 for a bad node or slot, or for a
// channel that is not an input.
int VexaKORDDevice::diGetGlobChan(int node, int slot, int local) {
    if (!_netioNodeInRange(node) || !SlotInRange(slot)) return -1;
    return netio::DiGlobalChannel(NetioNode(node), static_cast<unsigned>(slot), local);
}

uint32_t VexaKORDDevice::_aiReadDigit(int node, int channel) {
    // `channel` is a node-level AI channel. An out-of-range node has 0 AI channels, so this check
    // also keeps `node` in range before it indexes `m_IoSlaveInfo`.
    if (channel < 0 || channel >= _aiGetNumChannels(node)) return 0;
    const TNodeEntry& entry = m_IoSlaveInfo[node];
    const netio::InputArea area = netio::MakeInputArea(entry);
    // Offset of the analogue values within the FDPRAM: the node's offset plus the pulse-module
    // bytes plus the DI bytes rounded up.
    const uint32_t fbRtsOffset = entry.DPRAMoffset + area.AiStart();
    const auto c = static_cast<uint32_t>(channel);
    VxTrace(kTraceLevel, "NumOfPM[%d(d)] NumOfDI[%d(d)] NumOfAI[%d(d)] fbRtsOffset[%d(d)]\n",
            static_cast<int>(area.pmChannels), static_cast<int>(area.diBits), static_cast<int>(area.aiChannels),
            static_cast<int>(fbRtsOffset));

    // Each pair of channels shares 3 bytes, read little-endian. Even channels take the low 12
    // bits, odd ones the high 12. Example: bytes 0x34, 0x12, 0xAB give 0xAB1234; channel 2 reads
    // 0x234, channel 3 reads 0xAB1.
    uint8_t group[3] = {};
    _fdpReadData(netio::rtdpaddrRTS + fbRtsOffset + (c / 2) * 3, sizeof group, group);
    const uint32_t packed = uint32_t(group[0]) | (uint32_t(group[1]) << 8) | (uint32_t(group[2]) << 16);
    uint32_t nValue = (c % 2 == 0 ? packed : packed >> 12) & 0xFFF;
    VxTrace(kTraceLevel, "nValue : 0x%x\n", static_cast<unsigned>(nValue));
    VxTrace(kTraceLevel, "nDiNumChannels[%d], nValue[%d] \n", static_cast<int>(area.diBits), static_cast<int>(nValue));

    // One sign bit per channel, at byte c / 8, bit c % 8; channel 9 is byte 1, bit 1.
    const uint32_t signByte = _fdpRead8(netio::rtdpaddrRTS + entry.DPRAMoffset + area.AiSignStart() + c / 8);
    const uint32_t nSignBit = (signByte >> (c % 8)) & 1u;
    // The sign goes to bit 12, so the result is a 13-bit value in `0..0x1FFF`, not sign-extended.
    nValue |= nSignBit << 12;
    VxTrace(kTraceLevel,
            "nAiNumChannels[%d], nSignBit[%d] nValue |=((nSignBit << (12- (nChannel%%8))) & 0x1000) [%d]\n",
            static_cast<int>(area.aiChannels), static_cast<int>(nSignBit), static_cast<int>(nValue));
    return nValue;
}

}  // namespace vexa
