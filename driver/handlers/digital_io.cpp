// The digital I/O handlers: inversion logic, directions and values of the digital
// channels of network I/O nodes, one channel or a run of channels given as a mask.
//
// Values are logical: an input reads as its raw bit XOR the channel's logic, and an
// output's image holds the written value XOR the logic, so that a write reads back
// unchanged. The DSP receives the values as the application gave them. A command
// that the DSP does not accept (its status word neither 0 nor DSP_IMD_REPLY_OK, a
// full queue, no acknowledge) gives back the image or direction bits that the
// handler changed before posting it, whatever reply the caller reads.
#include <cstring>

#include "handlers/digital_io.h"

#include "device.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {

using netio::Family;

namespace {

// Command codes posted to the DSP: the single-channel codes carry the record {node, channel,
// value} built by PostOne, and the multi codes carry {node, first, count, mask} built by PostRun.
constexpr uint16_t kDspDoPutOne = 226;
constexpr uint16_t kDspDoPutMulti = 230;
constexpr uint16_t kDspDioSetIomode = 236;
constexpr uint16_t kDspDioSetIomodeMulti = 240;
constexpr uint16_t kDspDioPutOne = 250;
constexpr uint16_t kDspDioPutMulti = 254;

// What ReadRun returns by default when a channel of the run fails to resolve, so a failed run read
// gives every bit set rather than the bits found so far.
constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// The mask bit of the i-th channel of a run.
uint32_t RunBit(int i) { return 1u << (static_cast<unsigned>(i) % 32u); }

// Only kLocalChannelError gets its own message; every other code from _netioResolve is traced as a
// module index error.
void TraceResolveFailure(const char* fn, int code) {
    VxTrace(kTraceLevel, code == netio::kLocalChannelError ? "%s : (Local channel error)\n" : "%s : (Module index error)\n",
            fn);
}

// A channel resolved into its slot and local channel.
struct Channel {
    // The node is kept next to slot and local because every ChannelReader and ChannelWriter takes
    // all three.
    int node = 0;
    int16_t slot = 0;
    int16_t local = 0;
};

// out.node is set before resolving, so it holds the node even on failure; success is only
// netio::kResolved, and any other code is traced under the caller's name `fn` and gives false.
bool Resolve(VexaKORDDevice& d, Family family, int node, int channel, const char* fn, Channel& out) {
    out.node = node;
    const int code = d._netioResolve(family, node, channel, &out.slot, &out.local);
    if (code == netio::kResolved) return true;
    TraceResolveFailure(fn, code);
    return false;
}

// Runs: each channel of the run resolved in turn and handed to `perChannel`.
using ChannelReader = uint32_t (VexaKORDDevice::*)(int node, int slot, int local);
using ChannelWriter = void (VexaKORDDevice::*)(int node, int slot, int local, uint32_t bit);

// kAllOnes makes a failed run read return kAllBits; kGathered returns the bits gathered from the
// channels before the one that failed.
enum class OnFailure { kAllOnes, kGathered };

// Bit i of the mask is channel first + i, counted from the run's start rather than from channel 0;
// e.g. first 4, count 3, with channels 4 and 6 reading non-zero, gives 0b101 = 5.
uint32_t ReadRun(VexaKORDDevice& d, Family family, int node, int first, int count, const char* fn,
                 ChannelReader read, OnFailure onFailure = OnFailure::kAllOnes) {
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        Channel ch;
        if (!Resolve(d, family, node, first + i, fn, ch)) return onFailure == OnFailure::kAllOnes ? kAllBits : mask;
        if ((d.*read)(node, ch.slot, ch.local) != 0) mask |= RunBit(i);
    }
    return mask;
}

// Each channel gets bit i of the mask normalised to 0 or 1; at the first channel that fails to
// resolve the loop stops and returns that code, with the earlier channels already written, and 0
// means the whole run was written.
int WriteRun(VexaKORDDevice& d, Family family, int node, int first, int count, uint32_t mask, const char* fn,
             ChannelWriter write) {
    for (int i = 0; i < count; ++i) {
        int16_t slot = 0;
        int16_t local = 0;
        const int code = d._netioResolve(family, node, first + i, &slot, &local);
        if (code != netio::kResolved) {
            TraceResolveFailure(fn, code);
            return code;
        }
        (d.*write)(node, slot, local, (mask & RunBit(i)) != 0 ? 1u : 0u);
    }
    return 0;
}

// ---- handler bodies -------------------------------------------------------------------

int NodeOf(const DfCall& call) { return call.I32(1); }

// memcpy writes the four bytes with no alignment demand on the caller's buffer; callers test the
// slot's pointer for null first, and the bindings declare that slot as a 4-byte write buffer.
void WriteVariable(DfCall& call, size_t slot, uint32_t value) { std::memcpy(call.Ptr<uint8_t>(slot), &value, sizeof value); }

// Node-kind check and the channel of slot 2 resolved; 0 or the word to refuse with.
int32_t CheckChannel(VexaKORDDevice& d, const DfCall& call, Family family, const char* fn, Channel& ch) {
    // A non-zero word from the node check is returned as it is, so the channel is not resolved for
    // a node that fails it.
    if (const int32_t error = d._netioCheckNode(NodeOf(call))) return error;
    // A channel that does not resolve is refused as DF_ERR_INVALID_CHANNEL whatever code the
    // resolver gave; the resolver's code only reaches the trace.
    return Resolve(d, family, NodeOf(call), call.I32(2), fn, ch) ? 0 : DF_ERR_INVALID_CHANNEL;
}

// Node-kind check and run check of slots 2 and 3; with `resolveFirst` the first
// channel is resolved before the run is checked.
int32_t CheckRun(VexaKORDDevice& d, const DfCall& call, Family family, const char* fn, bool resolveFirst = false) {
    const int node = NodeOf(call);
    if (const int32_t error = d._netioCheckNode(node)) return error;
    Channel first;
    // With resolveFirst an unresolvable first channel is refused as DF_ERR_INVALID_CHANNEL before
    // _netioCheckRun can answer with its own word; the resolved channel itself is not used
    // further.
    if (resolveFirst && !Resolve(d, family, node, call.I32(2), fn, first)) return DF_ERR_INVALID_CHANNEL;
    // The run check's word is returned directly, 0 meaning the run of slot 3's count from slot 2's
    // first channel passed.
    return d._netioCheckRun(family, node, call.I32(2), call.I32(3));
}

// One channel's value (logic, direction or level) into the variable of slot 3.
NTSTATUS GetOne(VexaKORDDevice& d, DfCall& call, Family family, const char* fn, ChannelReader read) {
    Channel ch;
    // The channel is checked before the variable, so a bad node or channel is refused even when
    // the variable pointer is null.
    if (const int32_t error = CheckChannel(d, call, family, fn, ch)) return call.Refuse(error);
    if (call.Ptr<uint8_t>(3) == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    // The reader's value is stored unchanged, so a logic or direction reads back as whatever the
    // accessor returns and a value as the logical level from _ioGetValue.
    WriteVariable(call, 3, (d.*read)(ch.node, ch.slot, ch.local));
    return kx::STATUS_SUCCESS;
}

// One channel's logic := slot 3 non-zero.
NTSTATUS SetOne(VexaKORDDevice& d, DfCall& call, Family family, const char* fn, ChannelWriter write) {
    // Logic changes stay in the driver's shadow: neither SetOne nor SetRun posts anything to the
    // DSP.
    Channel ch;
    if (const int32_t error = CheckChannel(d, call, family, fn, ch)) return call.Refuse(error);
    (d.*write)(ch.node, ch.slot, ch.local, call.U32(3) != 0 ? 1u : 0u);
    return kx::STATUS_SUCCESS;
}

using RunReader = uint32_t (VexaKORDDevice::*)(int node, int first, int count);
using RunWriter = int (VexaKORDDevice::*)(int node, int first, int count, uint32_t mask);

// A run's mask into the variable of slot 4.
NTSTATUS GetRun(VexaKORDDevice& d, DfCall& call, Family family, const char* fn, RunReader read,
                bool resolveFirst = false) {
    if (const int32_t error = CheckRun(d, call, family, fn, resolveFirst)) return call.Refuse(error);
    // As in GetOne, the run is checked before the variable of slot 4 is tested for null.
    if (call.Ptr<uint8_t>(4) == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    WriteVariable(call, 4, (d.*read)(NodeOf(call), call.I32(2), call.I32(3)));
    return kx::STATUS_SUCCESS;
}

// A run set from the mask of slot 4.
NTSTATUS SetRun(VexaKORDDevice& d, DfCall& call, Family family, const char* fn, RunWriter write) {
    // Runs are checked without resolving the first channel; the word returned by the run writer is
    // not passed on, and the handler answers success once the checks pass.
    if (const int32_t error = CheckRun(d, call, family, fn)) return call.Refuse(error);
    (d.*write)(NodeOf(call), call.I32(2), call.I32(3), call.U32(4));
    return kx::STATUS_SUCCESS;
}

// Posts a single-channel record {node, channel, value}.
PostResult PostOne(VexaKORDDevice& d, DfCall& call, uint16_t code) {
    // The value of slot 3 is sent raw, not reduced to 0 or 1 and not XORed with the logic, whereas
    // the image receives the logical value after normalising.
    const uint32_t params[3] = {static_cast<uint32_t>(NodeOf(call)), call.U32(2), call.U32(3)};
    return d.PostRecord(call, code, params);
}

// Posts a run record {node, first, count, mask}.
PostResult PostRun(VexaKORDDevice& d, DfCall& call, uint16_t code) {
    // The mask of slot 4 goes to the DSP whole, including bits of channels that the run writer
    // skipped.
    const uint32_t params[4] = {static_cast<uint32_t>(NodeOf(call)), call.U32(2), call.U32(3), call.U32(4)};
    return d.PostRecord(call, code, params);
}

// A resolved channel changed by `write` with slot 3's value and posted with `code`;
// when the DSP refuses it, `restore` puts back the state `read` gave beforehand.
NTSTATUS PutOne(VexaKORDDevice& d, DfCall& call, const Channel& ch, uint16_t code, ChannelReader read,
                ChannelWriter write, ChannelWriter restore) {
    // The state is read before the write so a refused post can put it back; with _doGetOne this is
    // the raw image bit, already XORed with the logic.
    const uint32_t kept = (d.*read)(ch.node, ch.slot, ch.local);
    (d.*write)(ch.node, ch.slot, ch.local, call.U32(3));
    const PostResult posted = PostOne(d, call, code);
    // `restore` differs from `write` because `kept` is raw: restoring through _doPutOne would XOR
    // the logic a second time. E.g. logic 1, image 0: writing value 0 makes the image 0^1 = 1; on
    // refusal _dioPutOne(kept = 0) makes it 0 again.
    if (!posted.Accepted()) (d.*restore)(ch.node, ch.slot, ch.local, kept);
    // The post's status is returned whether or not the command was accepted, so a refused command
    // can still answer success.
    return posted.status;
}

// A run changed by `write` with the mask of slot 4 and posted with `code`; when the
// DSP refuses it, `write` again with the run's values read by `read` beforehand.
NTSTATUS PutRun(VexaKORDDevice& d, DfCall& call, Family family, const char* fn, RunReader read, RunWriter write,
                uint16_t code, bool resolveFirst = false) {
    if (const int32_t error = CheckRun(d, call, family, fn, resolveFirst)) return call.Refuse(error);
    const int node = NodeOf(call);
    const int first = call.I32(2);
    const int count = call.I32(3);
    // Here `kept` comes through the same kind of accessor that `write` feeds (logical values, or
    // directions), so writing it back with `write` restores the run without a separate restore
    // function.
    const uint32_t kept = (d.*read)(node, first, count);
    (d.*write)(node, first, count, call.U32(4));
    const PostResult posted = PostRun(d, call, code);
    // The restore write covers the whole run again with the mask gathered beforehand.
    if (!posted.Accepted()) (d.*write)(node, first, count, kept);
    return posted.status;
}

}  // namespace

// ---- image accessors and channel values --------------------------------------------------

void VexaKORDDevice::_doPutOne(int node, int slot, int local, uint32_t value) {
    // The value is reduced to 0 or 1 and XORed with the channel's logic before it reaches the
    // image, so the image holds the written level XOR logic; e.g. value 1 with logic 1 stores 0,
    // and _ioGetValue then reads 0 ^ 1 = 1.
    _dioPutOne(node, slot, local, (value != 0 ? 1u : 0u) ^ _ioGetLogic(node, slot, local));
    VxTrace(kTraceLevel, "%s : nAxis[%d], nModule[%d], nChannel[%d], bState[%d]\n", "VexaKORDDevice::_doPutOne", node,
            slot, local, static_cast<int>(value));
}

uint32_t VexaKORDDevice::_doGetOne(int node, int slot, int local) {
    VxTrace(kTraceLevel, "%s : nAxis[%d], nModule[%d], nChannel[%d]\n", "VexaKORDDevice::_doGetOne", node, slot, local);
    // Out-of-range node or slot reads as 0 rather than failing.
    if (!_netioNodeInRange(node) || slot < 0 || slot >= static_cast<int>(kModuleSlots)) return 0;
    // The bit limit here is netio::kDigitalWidth for every module type, while _dioPutOne narrows
    // it to kDioWidth on DIO modules.
    if (local < 0 || local >= netio::kDigitalWidth) return 0;
    // The raw image bit is returned without the logic applied; _ioGetValue is the reader that
    // applies it.
    return (m_IoOutput[node][slot] >> local) & 1u;
}

void VexaKORDDevice::_dioPutOne(int node, int slot, int local, uint32_t bit) {
    VxTrace(kTraceLevel, "%s : nAxis[%d], nModule[%d], nChannel[%d], bState[%d]\n", "VexaKORDDevice::_dioPutOne", node,
            slot, local, static_cast<int>(bit));
    // Writes to an out-of-range node or slot are dropped silently with nothing returned to the
    // caller.
    if (!_netioNodeInRange(node) || slot < 0 || slot >= static_cast<int>(kModuleSlots)) return;
    const uint32_t type = netio::ModuleTypeOf(m_IoSlaveInfo[node].ModuleInfo[slot]);
    // Only DO and DIO modules have writable output bits; any other module type gets width 0, so
    // every local channel is rejected and the image stays as it was.
    const int width = type == NIO_MOD_DO ? netio::kDigitalWidth : type == NIO_MOD_DIO ? netio::kDioWidth : 0;
    if (local < 0 || local >= width) return;
    if (bit != 0) {
        m_IoOutput[node][slot] |= 1u << local;
    } else {
        m_IoOutput[node][slot] &= ~(1u << local);
    }
}

void VexaKORDDevice::_dioPutOutput(int node, int slot, int local, uint32_t value) {
    // Only channels whose direction reads non-zero are written, so input channels of a DIO run
    // keep their image while the rest of the mask is applied.
    if (_dioGetIomode(node, slot, local) != 0) _doPutOne(node, slot, local, value);
}

uint32_t VexaKORDDevice::_ioGetValue(int node, int slot, int local) {
    const uint32_t logic = _ioGetLogic(node, slot, local);
    // A channel with direction 0 reads the input through its global digital-input number from
    // diGetGlobChan; any other direction reads the output image. Both results are XORed with the
    // logic.
    if (_dioGetIomode(node, slot, local) == 0) return diGetOne(node, diGetGlobChan(node, slot, local), 0) ^ logic;
    return _doGetOne(node, slot, local) ^ logic;
}

// ---- run functions ----------------------------------------------------------------------

uint32_t VexaKORDDevice::_diGetLogicMulti(int node, int first, int count) {
    // The run functions below only pair a channel family and a per-channel accessor with ReadRun
    // or WriteRun; the family decides how each channel number resolves.
    return ReadRun(*this, Family::kDi, node, first, count, "VexaKORDDevice::_diGetLogicMulti", &VexaKORDDevice::_ioGetLogic);
}
uint32_t VexaKORDDevice::_doGetLogicMulti(int node, int first, int count) {
    return ReadRun(*this, Family::kDo, node, first, count, "VexaKORDDevice::_doGetLogicMulti", &VexaKORDDevice::_ioGetLogic);
}
uint32_t VexaKORDDevice::_dioGetLogicMulti(int node, int first, int count) {
    return ReadRun(*this, Family::kDio, node, first, count, "VexaKORDDevice::_dioGetLogicMulti", &VexaKORDDevice::_ioGetLogic);
}
int VexaKORDDevice::_diSetLogicMulti(int node, int first, int count, uint32_t mask) {
    return WriteRun(*this, Family::kDi, node, first, count, mask, "VexaKORDDevice::_diSetLogicMulti", &VexaKORDDevice::_ioSetLogic);
}
int VexaKORDDevice::_doSetLogicMulti(int node, int first, int count, uint32_t mask) {
    // Outputs set their logic per channel through _doSetLogic, the same setter the single-channel
    // DO handler uses, where inputs and DIO channels use _ioSetLogic.
    return WriteRun(*this, Family::kDo, node, first, count, mask, "VexaKORDDevice::_doSetLogicMulti", &VexaKORDDevice::_doSetLogic);
}
int VexaKORDDevice::_dioSetLogicMulti(int node, int first, int count, uint32_t mask) {
    return WriteRun(*this, Family::kDio, node, first, count, mask, "VexaKORDDevice::_dioSetLogicMulti", &VexaKORDDevice::_ioSetLogic);
}
uint32_t VexaKORDDevice::_diGetMulti(int node, int first, int count) {
    return ReadRun(*this, Family::kDi, node, first, count, "VexaKORDDevice::_diGetMulti", &VexaKORDDevice::_ioGetValue);
}
uint32_t VexaKORDDevice::_doGetMulti(int node, int first, int count) {
    return ReadRun(*this, Family::kDo, node, first, count, "VexaKORDDevice::_doGetMulti", &VexaKORDDevice::_ioGetValue);
}
int VexaKORDDevice::_doPutMulti(int node, int first, int count, uint32_t mask) {
    // Each channel goes through _doPutOne, so the mask is taken as logical values and stored XORed
    // with each channel's logic.
    return WriteRun(*this, Family::kDo, node, first, count, mask, "VexaKORDDevice::_doPutMulti", &VexaKORDDevice::_doPutOne);
}
uint32_t VexaKORDDevice::_dioGetIomodeMulti(int node, int first, int count) {
    return ReadRun(*this, Family::kDio, node, first, count, "VexaKORDDevice::_dioGetIomodeMulti", &VexaKORDDevice::_dioGetIomode);
}
int VexaKORDDevice::_dioSetIomodeMulti(int node, int first, int count, uint32_t mask) {
    return WriteRun(*this, Family::kDio, node, first, count, mask, "VexaKORDDevice::_dioSetIomodeMulti", &VexaKORDDevice::_dioSetIomode);
}
int VexaKORDDevice::_dioPutMulti(int node, int first, int count, uint32_t mask) {
    // Through _dioPutOutput only output channels of the run change.
    return WriteRun(*this, Family::kDio, node, first, count, mask, "VexaKORDDevice::_dioPutMulti", &VexaKORDDevice::_dioPutOutput);
}
uint32_t VexaKORDDevice::_dioGetMulti(int node, int first, int count) {
    // kGathered makes a DIO run read that stops at an unresolved channel return the bits gathered
    // so far; this is also the value PutRun keeps for the DIO put.
    return ReadRun(*this, Family::kDio, node, first, count, "VexaKORDDevice::_dioGetMulti", &VexaKORDDevice::_ioGetValue,
                   OnFailure::kGathered);
}

// ---- digital inputs ----------------------------------------------------------------------

NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDiGetLogic(VexaKORDDevice& device, DfCall& call) {
    // GetOne with _ioGetLogic answers the channel's logic setting itself, not its level.
    return GetOne(device, call, Family::kDi, "VexaKORDDevice::WDMKORD_ApiNetioDiGetLogic", &VexaKORDDevice::_ioGetLogic);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDiSetLogic(VexaKORDDevice& device, DfCall& call) {
    return SetOne(device, call, Family::kDi, "VexaKORDDevice::WDMKORD_ApiNetioDiSetLogic", &VexaKORDDevice::_ioSetLogic);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDiGetLogicMulti(VexaKORDDevice& device, DfCall& call) {
    // The mask of the run's logic settings lands in the variable of slot 4.
    return GetRun(device, call, Family::kDi, "VexaKORDDevice::WDMKORD_ApiNetioDiGetLogicMulti", &VexaKORDDevice::_diGetLogicMulti);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDiSetLogicMulti(VexaKORDDevice& device, DfCall& call) {
    return SetRun(device, call, Family::kDi, "VexaKORDDevice::WDMKORD_ApiNetioDiSetLogicMulti", &VexaKORDDevice::_diSetLogicMulti);
}
// A channel below the digital-input total is exactly one that resolves.
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDiGetOne(VexaKORDDevice& device, DfCall& call) {
    // Input values come through _ioGetValue, so they are raw bits XOR logic.
    return GetOne(device, call, Family::kDi, "VexaKORDDevice::WDMKORD_ApiNetioDiGetOne", &VexaKORDDevice::_ioGetValue);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDiGetMulti(VexaKORDDevice& device, DfCall& call) {
    return GetRun(device, call, Family::kDi, "VexaKORDDevice::WDMKORD_ApiNetioDiGetMulti", &VexaKORDDevice::_diGetMulti);
}

// ---- digital outputs ---------------------------------------------------------------------

NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoGetLogic(VexaKORDDevice& device, DfCall& call) {
    // The DO handlers mirror the DI ones, resolving the channel number in the DO family.
    return GetOne(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoGetLogic", &VexaKORDDevice::_ioGetLogic);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoSetLogic(VexaKORDDevice& device, DfCall& call) {
    return SetOne(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoSetLogic", &VexaKORDDevice::_doSetLogic);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoGetLogicMulti(VexaKORDDevice& device, DfCall& call) {
    return GetRun(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoGetLogicMulti", &VexaKORDDevice::_doGetLogicMulti);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoSetLogicMulti(VexaKORDDevice& device, DfCall& call) {
    return SetRun(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoSetLogicMulti", &VexaKORDDevice::_doSetLogicMulti);
}

// Only the node check and channel resolve guard the put; no direction is checked for DO channels.
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoPutOne(VexaKORDDevice& device, DfCall& call) {
    Channel ch;
    if (const int32_t error = CheckChannel(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoPutOne", ch))
        return call.Refuse(error);
    // _doGetOne keeps the raw image bit and _dioPutOne restores it raw, while _doPutOne applies
    // the logic to the new value.
    return PutOne(device, call, ch, kDspDoPutOne, &VexaKORDDevice::_doGetOne, &VexaKORDDevice::_doPutOne,
                  &VexaKORDDevice::_dioPutOne);
}

NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoGetOne(VexaKORDDevice& device, DfCall& call) {
    // Reads the logical level, so a value written with DoPutOne reads back unchanged.
    return GetOne(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoGetOne", &VexaKORDDevice::_ioGetValue);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoPutMulti(VexaKORDDevice& device, DfCall& call) {
    // `kept` is read as logical values and written back through _doPutMulti, so a refused command
    // leaves each channel's image as it was.
    return PutRun(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoPutMulti", &VexaKORDDevice::_doGetMulti,
                  &VexaKORDDevice::_doPutMulti, kDspDoPutMulti);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDoGetMulti(VexaKORDDevice& device, DfCall& call) {
    return GetRun(device, call, Family::kDo, "VexaKORDDevice::WDMKORD_ApiNetioDoGetMulti", &VexaKORDDevice::_doGetMulti);
}

// ---- all digital channels -------------------------------------------------------------------

NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioGetIomode(VexaKORDDevice& device, DfCall& call) {
    // Answers the direction value that _dioGetIomode gives for the resolved channel.
    return GetOne(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioGetIomode", &VexaKORDDevice::_dioGetIomode);
}

// The direction changes only on a DIO module; the command goes to the DSP for any.
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioSetIomode(VexaKORDDevice& device, DfCall& call) {
    Channel ch;
    if (const int32_t error = CheckChannel(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioSetIomode", ch))
        return call.Refuse(error);
    // One accessor serves as both writer and restorer because the kept value is a direction,
    // stored as it is with no logic involved.
    return PutOne(device, call, ch, kDspDioSetIomode, &VexaKORDDevice::_dioGetIomode, &VexaKORDDevice::_dioSetIomode,
                  &VexaKORDDevice::_dioSetIomode);
}

NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioGetIomodeMulti(VexaKORDDevice& device, DfCall& call) {
    // resolveFirst makes an unresolvable first channel answer DF_ERR_INVALID_CHANNEL instead of
    // the run check's word.
    return GetRun(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioGetIomodeMulti",
                  &VexaKORDDevice::_dioGetIomodeMulti, true);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioSetIomodeMulti(VexaKORDDevice& device, DfCall& call) {
    // The run's directions are kept before the change and written back with the same setter if the
    // DSP refuses the command.
    return PutRun(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioSetIomodeMulti",
                  &VexaKORDDevice::_dioGetIomodeMulti, &VexaKORDDevice::_dioSetIomodeMulti, kDspDioSetIomodeMulti, true);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioGetLogic(VexaKORDDevice& device, DfCall& call) {
    return GetOne(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioGetLogic", &VexaKORDDevice::_ioGetLogic);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioSetLogic(VexaKORDDevice& device, DfCall& call) {
    return SetOne(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioSetLogic", &VexaKORDDevice::_ioSetLogic);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioGetLogicMulti(VexaKORDDevice& device, DfCall& call) {
    return GetRun(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioGetLogicMulti", &VexaKORDDevice::_dioGetLogicMulti);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioSetLogicMulti(VexaKORDDevice& device, DfCall& call) {
    return SetRun(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioSetLogicMulti", &VexaKORDDevice::_dioSetLogicMulti);
}

NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioPutOne(VexaKORDDevice& device, DfCall& call) {
    Channel ch;
    if (const int32_t error = CheckChannel(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioPutOne", ch))
        return call.Refuse(error);
    // A channel whose direction is 0 (input) is refused before any image bit changes or anything
    // is posted.
    if (device._dioGetIomode(ch.node, ch.slot, ch.local) == 0) return call.Refuse(DF_ERR_DIO_NOT_OUTPUT);
    // After the direction check the put is handled exactly like DoPutOne: same accessors, a
    // different command code.
    return PutOne(device, call, ch, kDspDioPutOne, &VexaKORDDevice::_doGetOne, &VexaKORDDevice::_doPutOne,
                  &VexaKORDDevice::_dioPutOne);
}

NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioGetOne(VexaKORDDevice& device, DfCall& call) {
    return GetOne(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioGetOne", &VexaKORDDevice::_ioGetValue);
}
// Input channels of the run keep their image; the whole mask goes to the DSP.
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioPutMulti(VexaKORDDevice& device, DfCall& call) {
    // The kept mask comes from _dioGetMulti, which reads inputs through diGetOne, but writing it
    // back through _dioPutMulti skips those inputs again.
    return PutRun(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioPutMulti", &VexaKORDDevice::_dioGetMulti,
                  &VexaKORDDevice::_dioPutMulti, kDspDioPutMulti);
}
NTSTATUS DigitalIoHandlers::WDMKORD_ApiNetioDioGetMulti(VexaKORDDevice& device, DfCall& call) {
    // Unlike the other run reads, this one returns the gathered bits rather than all ones when a
    // channel fails to resolve.
    return GetRun(device, call, Family::kDio, "VexaKORDDevice::WDMKORD_ApiNetioDioGetMulti", &VexaKORDDevice::_dioGetMulti);
}

using namespace shapes;

// Each entry binds an ID to its handler and argument shape; every getter declares a 4-byte write
// buffer in its last slot (3 for one channel, 4 for a run), the slot WriteVariable fills, while
// setters and puts declare no buffer.
const IdBinding DigitalIoHandlers::kBindings[26] = {
    {DF_NETIO_DI_GET_LOGIC, &WDMKORD_ApiNetioDiGetLogic, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_DI_SET_LOGIC, &WDMKORD_ApiNetioDiSetLogic, Shape(3)},
    {DF_NETIO_DI_GET_LOGIC_MULTI, &WDMKORD_ApiNetioDiGetLogicMulti, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_DI_SET_LOGIC_MULTI, &WDMKORD_ApiNetioDiSetLogicMulti, Shape(4)},
    {DF_NETIO_DI_GET_ONE, &WDMKORD_ApiNetioDiGetOne, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_DI_GET_MULTI, &WDMKORD_ApiNetioDiGetMulti, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_DO_GET_LOGIC, &WDMKORD_ApiNetioDoGetLogic, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_DO_SET_LOGIC, &WDMKORD_ApiNetioDoSetLogic, Shape(3)},
    {DF_NETIO_DO_GET_LOGIC_MULTI, &WDMKORD_ApiNetioDoGetLogicMulti, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_DO_SET_LOGIC_MULTI, &WDMKORD_ApiNetioDoSetLogicMulti, Shape(4)},
    {DF_NETIO_DO_PUT_ONE, &WDMKORD_ApiNetioDoPutOne, Shape(3)},
    {DF_NETIO_DO_GET_ONE, &WDMKORD_ApiNetioDoGetOne, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_DO_PUT_MULTI, &WDMKORD_ApiNetioDoPutMulti, Shape(4)},
    {DF_NETIO_DO_GET_MULTI, &WDMKORD_ApiNetioDoGetMulti, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_DIO_GET_IOMODE, &WDMKORD_ApiNetioDioGetIomode, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_DIO_SET_IOMODE, &WDMKORD_ApiNetioDioSetIomode, Shape(3)},
    {DF_NETIO_DIO_GET_IOMODE_MULTI, &WDMKORD_ApiNetioDioGetIomodeMulti, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_DIO_SET_IOMODE_MULTI, &WDMKORD_ApiNetioDioSetIomodeMulti, Shape(4)},
    {DF_NETIO_DIO_GET_LOGIC, &WDMKORD_ApiNetioDioGetLogic, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_DIO_SET_LOGIC, &WDMKORD_ApiNetioDioSetLogic, Shape(3)},
    {DF_NETIO_DIO_GET_LOGIC_MULTI, &WDMKORD_ApiNetioDioGetLogicMulti, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_DIO_SET_LOGIC_MULTI, &WDMKORD_ApiNetioDioSetLogicMulti, Shape(4)},
    {DF_NETIO_DIO_PUT_ONE, &WDMKORD_ApiNetioDioPutOne, Shape(3)},
    {DF_NETIO_DIO_GET_ONE, &WDMKORD_ApiNetioDioGetOne, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_DIO_PUT_MULTI, &WDMKORD_ApiNetioDioPutMulti, Shape(4)},
    {DF_NETIO_DIO_GET_MULTI, &WDMKORD_ApiNetioDioGetMulti, Shape(4, {Mem(4, kWrite, 4)})},
};


}  // namespace vexa
