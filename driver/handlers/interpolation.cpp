// The interpolation handlers. The driver keeps each map's axis mask and speed
// pattern; the masks let a move refuse a map whose axes are busy, let the mailbox
// mark the map's axes moving once the DSP accepts the move, and let the done query
// wait for those marks.
//
// The library checks the map number; the driver still refuses a map outside 0 to
// 15 with DF_ERR_PARAM_RANGE wherever it would index its masks or patterns, and a
// spline of more than 20 points, before anything is read or posted.
#include <algorithm>
#include <cstring>

#include "handlers/interpolation.h"

#include "device.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspIxMapAxes = 86;
constexpr uint16_t kDspIxUnmapAxes = 88;
constexpr uint16_t kDspIxSetSpeedPattern = 90;
constexpr uint16_t kDspIxLine = 94;
constexpr uint16_t kDspIxLineTo = 96;
constexpr uint16_t kDspIxArcA = 98;
constexpr uint16_t kDspIxArcATo = 100;
constexpr uint16_t kDspIxArcP = 102;
constexpr uint16_t kDspIxArcPTo = 104;
constexpr uint16_t kDspIxArc3P = 106;
constexpr uint16_t kDspIxArc3PTo = 108;
constexpr uint16_t kDspIxHelonce = 110;
constexpr uint16_t kDspIxSpline = 112;
constexpr uint16_t kDspIxStop = 114;
constexpr uint16_t kDspIxStopEmg = 116;

constexpr uint32_t kSpeedPatternWords = 7;
constexpr uint32_t kLinePositionWords = 32;
constexpr uint32_t kSplineMaxPoints = 20;
constexpr uint32_t kSplinePointWords = 2 * kSplineMaxPoints;
constexpr uint32_t kSplineRecordWords = 1 + kSplinePointWords + 2;  // map, points, count, last value

bool MapInRange(uint32_t map) { return map < kIxMaps; }

template <size_t N>
NTSTATUS Post(VexaKORDDevice& device, DfCall& call, const uint32_t (&record)[N], uint16_t code) {
    return device.PostCommand(call, code, record, sizeof record).status;
}

}  // namespace

bool InterpolationHandlers::MapBusy(VexaKORDDevice& device, const char* fn, uint32_t map) {
    const uint32_t mask = device.m_IxMapMask[map];
    for (uint32_t axis = 0; axis < kAxes; ++axis)
        if ((mask & (1u << axis)) && device._SxBusyCheck(fn, axis)) return true;
    return false;
}

NTSTATUS InterpolationHandlers::PostMove(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code,
                                         const uint32_t* record, uint32_t words, bool checkBusy) {
    if (!MapInRange(record[0])) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (checkBusy && MapBusy(device, fn, record[0])) return kx::STATUS_CANCELLED;
    return device.PostCommand(call, code, record, words * sizeof(uint32_t)).status;
}

// ---- maps and speed patterns -------------------------------------------------------------

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxMapAxes(VexaKORDDevice& device, DfCall& call) {
    const uint32_t map = call.U32(1);
    const uint32_t mask = call.U32(2);
    VxTrace(kTraceLevel, "MapAxes : MapIndex=0x%x, MapMask=0x%x", map, mask);
    if (!MapInRange(map)) return call.Refuse(DF_ERR_PARAM_RANGE);
    device.m_IxMapMask[map] = mask;
    const uint32_t record[3] = {map, mask, call.U32(3)};
    return Post(device, call, record, kDspIxMapAxes);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxUnmapAxes(VexaKORDDevice& device, DfCall& call) {
    const uint32_t map = call.U32(1);
    if (!MapInRange(map)) return call.Refuse(DF_ERR_PARAM_RANGE);
    device.m_IxMapMask[map] = 0;
    const uint32_t record[1] = {map};
    return Post(device, call, record, kDspIxUnmapAxes);
}

// The shadow keeps maps 0 to 15; the DSP is told of any map.
NTSTATUS InterpolationHandlers::WDMKORD_ApiIxSetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    const uint32_t map = call.U32(1);
    uint32_t record[1 + kSpeedPatternWords] = {map};
    for (uint32_t k = 0; k < kSpeedPatternWords; ++k) record[1 + k] = call.U32(2 + k);
    if (MapInRange(map)) std::copy(record + 1, std::end(record), device.m_IxSpeedPattern[map]);
    return Post(device, call, record, kDspIxSetSpeedPattern);
}

// A map of 16 or more writes nothing.
NTSTATUS InterpolationHandlers::WDMKORD_ApiIxGetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    const uint32_t map = call.U32(1);
    for (uint32_t k = 0; k < kSpeedPatternWords; ++k)
        if (call.Ptr<uint32_t>(2 + k) == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (!MapInRange(map)) return kx::STATUS_SUCCESS;
    for (uint32_t k = 0; k < kSpeedPatternWords; ++k) *call.Ptr<uint32_t>(2 + k) = device.m_IxSpeedPattern[map][k];
    return kx::STATUS_SUCCESS;
}

// ---- lines and arcs ----------------------------------------------------------------------
// The move handlers read the listed layout and skip the busy check when the
// listed-motion thread replays them; the last record word is then the item's seq.

// Slots {id, map, 32 positions} inline, or listed {id, map, address of the item's
// 32 position words, seq}.
NTSTATUS InterpolationHandlers::Line(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code) {
    uint32_t record[1 + kLinePositionWords + 1] = {call.U32(1)};
    if (call.listed) {
        const auto* positions = call.Ptr<const uint32_t>(2);
        if (positions == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
        std::memcpy(record + 1, positions, kLinePositionWords * sizeof(uint32_t));
        record[1 + kLinePositionWords] = call.U32(3);
    } else {
        for (uint32_t i = 0; i < kLinePositionWords; ++i) record[1 + i] = call.U32(2 + i);
    }
    return PostMove(device, call, fn, code, record, std::size(record), !call.listed);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxLineStart(VexaKORDDevice& device, DfCall& call) {
    return Line(device, call, "VexaKORDDevice::WDMKORD_ApiIxLineStart", kDspIxLine);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxLineToStart(VexaKORDDevice& device, DfCall& call) {
    return Line(device, call, "VexaKORDDevice::WDMKORD_ApiIxLineToStart", kDspIxLineTo);
}

// Slots {id, map, centre x, centre y, end angle (, seq)}.
NTSTATUS InterpolationHandlers::ArcA(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code) {
    const uint32_t record[5] = {call.U32(1), call.U32(2), call.U32(3), call.U32(4), call.listed ? call.U32(5) : 0};
    return PostMove(device, call, fn, code, record, std::size(record), !call.listed);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxArcAStart(VexaKORDDevice& device, DfCall& call) {
    return ArcA(device, call, "VexaKORDDevice::WDMKORD_ApiIxArcAStart", kDspIxArcA);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxArcAToStart(VexaKORDDevice& device, DfCall& call) {
    return ArcA(device, call, "VexaKORDDevice::WDMKORD_ApiIxArcAToStart", kDspIxArcATo);
}

// Slots {id, map, centre x, centre y, end x, end y, direction (, seq)}.
NTSTATUS InterpolationHandlers::ArcP(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code) {
    const uint32_t record[7] = {call.U32(1), call.U32(2), call.U32(3), call.U32(4),
                                call.U32(5), call.U32(6), call.listed ? call.U32(7) : 0};
    return PostMove(device, call, fn, code, record, std::size(record), !call.listed);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxArcPStart(VexaKORDDevice& device, DfCall& call) {
    return ArcP(device, call, "VexaKORDDevice::WDMKORD_ApiIxArcPStart", kDspIxArcP);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxArcPToStart(VexaKORDDevice& device, DfCall& call) {
    return ArcP(device, call, "VexaKORDDevice::WDMKORD_ApiIxArcPToStart", kDspIxArcPTo);
}

// Slots {id, map, address of {P2X, P2Y}, address of {P3X, P3Y}, end angle}, or listed
// {id, map, P2X, P2Y, P3X, P3Y, end angle, seq}. Both points are checked before
// either is read.
NTSTATUS InterpolationHandlers::Arc3P(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code) {
    uint32_t record[7] = {call.U32(1)};
    if (call.listed) {
        for (uint32_t k = 0; k < 6; ++k) record[1 + k] = call.U32(2 + k);
    } else {
        const auto* p2 = call.Ptr<const int32_t>(2);
        const auto* p3 = call.Ptr<const int32_t>(3);
        if (p2 == nullptr || p3 == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
        record[1] = static_cast<uint32_t>(p2[0]);
        record[2] = static_cast<uint32_t>(p2[1]);
        record[3] = static_cast<uint32_t>(p3[0]);
        record[4] = static_cast<uint32_t>(p3[1]);
        record[5] = call.U32(4);
    }
    VxTrace(kTraceLevel, "P2X = [%d], P2Y = [%d], P3X = [%d], P3Y = [%d]", static_cast<int>(record[1]),
            static_cast<int>(record[2]), static_cast<int>(record[3]), static_cast<int>(record[4]));
    return PostMove(device, call, fn, code, record, std::size(record), !call.listed);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxArc3PStart(VexaKORDDevice& device, DfCall& call) {
    return Arc3P(device, call, "VexaKORDDevice::WDMKORD_ApiIxArc3PStart", kDspIxArc3P);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxArc3PToStart(VexaKORDDevice& device, DfCall& call) {
    return Arc3P(device, call, "VexaKORDDevice::WDMKORD_ApiIxArc3PToStart", kDspIxArc3PTo);
}

// ---- helical and spline moves ------------------------------------------------------------

// Word 0 is the map (through IOCTL_TEST_HELICALONCE); a request with the function id
// carries its request word there, which is no map and is refused.
NTSTATUS InterpolationHandlers::WDMKORD_ApiIxHelonce(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[5] = {call.U32(0), call.U32(1), call.U32(2), call.U32(3), call.U32(4)};
    return PostMove(device, call, "VexaKORDDevice::WDMKORD_ApiIxHelonce", kDspIxHelonce, record, std::size(record),
                    true);
}

// Slots {id, map, address of 2n point words, n, last value}.
NTSTATUS InterpolationHandlers::WDMKORD_ApiIxSpline(VexaKORDDevice& device, DfCall& call) {
    const uint32_t count = call.U32(3);
    if (count > kSplineMaxPoints) return call.Refuse(DF_ERR_PARAM_RANGE);
    const auto* points = call.Ptr<const uint32_t>(2);
    if (points == nullptr && count != 0) return call.Refuse(DF_ERR_NULL_POINTER);
    uint32_t record[kSplineRecordWords] = {call.U32(1)};
    if (count != 0) std::memcpy(record + 1, points, 2 * count * sizeof(uint32_t));
    record[1 + kSplinePointWords] = count;
    record[2 + kSplinePointWords] = call.U32(4);
    return PostMove(device, call, "VexaKORDDevice::WDMKORD_ApiIxSpline", kDspIxSpline, record, std::size(record),
                    true);
}

// ---- stops and the done query ------------------------------------------------------------

NTSTATUS InterpolationHandlers::MapCommand(VexaKORDDevice& device, DfCall& call, uint16_t code) {
    const uint32_t record[1] = {call.U32(1)};
    if (!MapInRange(record[0])) return call.Refuse(DF_ERR_PARAM_RANGE);
    return Post(device, call, record, code);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxStop(VexaKORDDevice& device, DfCall& call) {
    return MapCommand(device, call, kDspIxStop);
}

NTSTATUS InterpolationHandlers::WDMKORD_ApiIxStopEmg(VexaKORDDevice& device, DfCall& call) {
    return MapCommand(device, call, kDspIxStopEmg);
}

// Done when the DSP shows the map idle and no axis of the map carries a motion
// mark. A map of 16 or more writes nothing.
NTSTATUS InterpolationHandlers::WDMKORD_ApiIxIsDone(VexaKORDDevice& device, DfCall& call) {
    const uint32_t map = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    uint8_t area[fdpram::kStatusAreaSize];
    device._fdpReadData(fdpram::kStatusArea, sizeof area, area);
    if (!MapInRange(map)) return kx::STATUS_SUCCESS;
    const uint32_t state = (area[fdpram::kIxMotionState + map / 2] >> (4 * (map % 2))) & 0xF;
    *var = state == 0 ? 1 : 0;
    if (*var == 1) {
        const uint32_t mask = device.m_IxMapMask[map];
        for (uint32_t axis = 0; axis < kAxes; ++axis)
            if ((mask & (1u << axis)) && device.m_MotionMarks[axis][kMarkAxis] != kMarkNone) *var = 0;
    }
    return kx::STATUS_SUCCESS;
}

namespace {
using shapes::Mem;
using shapes::Shape;
using shapes::kRead;
using shapes::kWrite;

constexpr RequestShape kLineShape = Shape(1 + kLinePositionWords);
constexpr RequestShape kArc3PShape = Shape(4, {Mem(2, kRead, 8), Mem(3, kRead, 8)});
// The spline's points: 8 bytes each, at most 20 (a larger count is refused before
// the points are read).
constexpr MemSlot kSplinePoints{2, kRead, 3, 8, 0, 8 * kSplineMaxPoints};
}  // namespace

const IdBinding InterpolationHandlers::kBindings[25] = {
    {DF_IX_MAP_AXES, &WDMKORD_ApiIxMapAxes, Shape(3)},
    {DF_IX_UNMAP_AXES, &WDMKORD_ApiIxUnmapAxes, Shape(1)},
    {DF_IX_SET_SPEEDPATTERN, &WDMKORD_ApiIxSetSpeedPattern, Shape(8)},
    {DF_IX_GET_SPEEDPATTERN, &WDMKORD_ApiIxGetSpeedPattern,
     Shape(8, {Mem(2, kWrite, 4), Mem(3, kWrite, 4), Mem(4, kWrite, 4), Mem(5, kWrite, 4), Mem(6, kWrite, 4),
               Mem(7, kWrite, 4), Mem(8, kWrite, 4)})},
    {DF_IX_LINE, &WDMKORD_ApiIxLineStart, kLineShape},
    {DF_IX_LINE_START, &WDMKORD_ApiIxLineStart, kLineShape},
    {DF_IX_LINE_TO, &WDMKORD_ApiIxLineToStart, kLineShape},
    {DF_IX_LINE_TO_START, &WDMKORD_ApiIxLineToStart, kLineShape},
    {DF_IX_ARCA, &WDMKORD_ApiIxArcAStart, Shape(4)},
    {DF_IX_ARCA_START, &WDMKORD_ApiIxArcAStart, Shape(4)},
    {DF_IX_ARCA_TO, &WDMKORD_ApiIxArcAToStart, Shape(4)},
    {DF_IX_ARCA_TO_START, &WDMKORD_ApiIxArcAToStart, Shape(4)},
    {DF_IX_ARCP, &WDMKORD_ApiIxArcPStart, Shape(6)},
    {DF_IX_ARCP_START, &WDMKORD_ApiIxArcPStart, Shape(6)},
    {DF_IX_ARCP_TO, &WDMKORD_ApiIxArcPToStart, Shape(6)},
    {DF_IX_ARCP_TO_START, &WDMKORD_ApiIxArcPToStart, Shape(6)},
    {DF_IX_HELONCE, &WDMKORD_ApiIxHelonce, Shape(4)},
    {DF_IX_SPLINE, &WDMKORD_ApiIxSpline, Shape(4, {kSplinePoints})},
    {DF_IX_STOP, &WDMKORD_ApiIxStop, Shape(1)},
    {DF_IX_STOP_EMG, &WDMKORD_ApiIxStopEmg, Shape(1)},
    {DF_IX_IS_DONE, &WDMKORD_ApiIxIsDone, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_IX_ARC3P, &WDMKORD_ApiIxArc3PStart, kArc3PShape},
    {DF_IX_ARC3P_START, &WDMKORD_ApiIxArc3PStart, kArc3PShape},
    {DF_IX_ARC3P_TO, &WDMKORD_ApiIxArc3PToStart, kArc3PShape},
    {DF_IX_ARC3P_TO_START, &WDMKORD_ApiIxArc3PToStart, kArc3PShape},
};

}  // namespace vexa
