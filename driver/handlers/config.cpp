// The axis configuration handlers. The MIO property words and the speed pattern
// shadows hold what the driver last forwarded for each axis, whatever the DSP
// answered; a device reset restores them by group. The handlers check nothing but
// the shadow ranges: an axis outside 0 to 31 changes no shadow, its commands are
// still posted, and its shadow queries succeed without writing anything.
#include "handlers/config.h"

#include "device.h"
#include "id_shapes.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspSetMioProperty = 38;
constexpr uint16_t kDspSetSpeedPattern = 42;
constexpr uint16_t kDspSetSoftLimit = 46;
constexpr uint16_t kDspGetSoftLimit = 48;
constexpr uint16_t kDspSetVelCorrRatio = 50;
constexpr uint16_t kDspGetVelCorrRatio = 52;
constexpr uint16_t kDspSetSvonDevRange = 54;
constexpr uint16_t kDspGetSvonDevRange = 56;

// Where a MIO property lives in the axis's four words: properties 0 to 5 are bits
// 0 to 5 of word 0, property 6 is bits 6 and 7, property 10 bit 8; properties 7
// to 9 are words 1 to 3.
struct PropertyPlace {
    unsigned word;
    unsigned shift;
    uint32_t mask;  // of the value, before the shift
};
constexpr unsigned kMioProperties = 11;

PropertyPlace PlaceOf(uint32_t property) {
    if (property <= 5) return {0, property, 1};
    if (property == 6) return {0, 6, 3};
    if (property == 10) return {0, 8, 1};
    return {property - 6, 0, 0xFFFFFFFFu};
}

template <size_t N>
NTSTATUS Post(VexaKORDDevice& device, DfCall& call, uint16_t code, const uint32_t (&record)[N]) {
    return device.PostCommand(call, code, record, sizeof record).status;
}

NTSTATUS PostAxis(VexaKORDDevice& device, DfCall& call, uint16_t code) {
    const uint32_t record[1] = {call.U32(1)};
    return Post(device, call, code, record);
}

}  // namespace

// Slots {id, axis, property, value}.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgSetMioProperty(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    const uint32_t property = call.U32(2);
    const uint32_t value = call.U32(3);
    if (axis < kAxes && property < kMioProperties) {
        const PropertyPlace place = PlaceOf(property);
        uint32_t& word = device.m_MioProperty[axis][place.word];
        word = (word & ~(place.mask << place.shift)) | ((value & place.mask) << place.shift);
    }
    const uint32_t record[3] = {axis, property, value};
    return Post(device, call, kDspSetMioProperty, record);
}

// Slots {id, axis, property, address of the caller's variable}; answered at once.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgGetMioProperty(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    const uint32_t property = call.U32(2);
    auto* var = call.Ptr<uint32_t>(3);
    if (axis >= kAxes) return kx::STATUS_SUCCESS;
    uint32_t value = 0;
    if (property < kMioProperties) {
        const PropertyPlace place = PlaceOf(property);
        value = (device.m_MioProperty[axis][place.word] >> place.shift) & place.mask;
    }
    if (var != nullptr) *var = value;
    return kx::STATUS_SUCCESS;
}

// Slots {id, axis, mode, work, acc, dec, ini, end}; the DSP record puts the ramps
// ahead of the working speed.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgSetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    if (axis < kAxes)
        for (unsigned k = 0; k < 6; ++k) device.m_SpeedPattern[axis][k] = call.U32(2 + k);
    const uint32_t record[7] = {axis, call.U32(2), call.U32(4), call.U32(5), call.U32(3), call.U32(6), call.U32(7)};
    return Post(device, call, kDspSetSpeedPattern, record);
}

// Slots {id, axis, six addresses in the order of the set}; answered at once.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgGetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    if (axis >= kAxes) return kx::STATUS_SUCCESS;
    for (unsigned k = 0; k < 6; ++k) {
        auto* var = call.Ptr<uint32_t>(2 + k);
        if (var != nullptr) *var = device.m_SpeedPattern[axis][k];
    }
    return kx::STATUS_SUCCESS;
}

// Slots {id, axis, enable, negative limit, positive limit}.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgSetSoftLimit(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[4] = {call.U32(1), call.U32(2), call.U32(3), call.U32(4)};
    return Post(device, call, kDspSetSoftLimit, record);
}

// Slots {id, axis}; the reply carries enable and the two limits.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgGetSoftLimit(VexaKORDDevice& device, DfCall& call) {
    return PostAxis(device, call, kDspGetSoftLimit);
}

// Slots {id, axis, first, second}.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgSetSvonDevRange(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[3] = {call.U32(1), call.U32(2), call.U32(3)};
    return Post(device, call, kDspSetSvonDevRange, record);
}

// Slots {id, axis}; the reply carries the two values.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgGetSvonDevRange(VexaKORDDevice& device, DfCall& call) {
    return PostAxis(device, call, kDspGetSvonDevRange);
}

// Slots {id, axis, ratio}.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgSetVelCorrRatio(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[2] = {call.U32(1), call.U32(2)};
    return Post(device, call, kDspSetVelCorrRatio, record);
}

// Slots {id, axis}; the reply carries the ratio.
NTSTATUS ConfigHandlers::WDMKORD_ApiCfgGetVelCorrRatio(VexaKORDDevice& device, DfCall& call) {
    return PostAxis(device, call, kDspGetVelCorrRatio);
}

using namespace shapes;

const IdBinding ConfigHandlers::kBindings[10] = {
    {DF_CFG_SET_MIOPROPERTY, &WDMKORD_ApiCfgSetMioProperty, Shape(3)},
    {DF_CFG_GET_MIOPROPERTY, &WDMKORD_ApiCfgGetMioProperty, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_CFG_SET_SPEEDPATTERN, &WDMKORD_ApiCfgSetSpeedPattern, Shape(7)},
    {DF_CFG_GET_SPEEDPATTERN, &WDMKORD_ApiCfgGetSpeedPattern,
     Shape(7, {Mem(2, kWrite, 4), Mem(3, kWrite, 4), Mem(4, kWrite, 4), Mem(5, kWrite, 4), Mem(6, kWrite, 4),
               Mem(7, kWrite, 4)})},
    {DF_CFG_SET_SOFTLIMIT, &WDMKORD_ApiCfgSetSoftLimit, Shape(4)},
    {DF_CFG_GET_SOFTLIMIT, &WDMKORD_ApiCfgGetSoftLimit, Shape(1)},
    {DF_CFG_SET_SVON_DEV_RANGE, &WDMKORD_ApiCfgSetSvonDevRange, Shape(3)},
    {DF_CFG_GET_SVON_DEV_RANGE, &WDMKORD_ApiCfgGetSvonDevRange, Shape(1)},
    {DF_CFG_SET_VEL_CORR_RATIO, &WDMKORD_ApiCfgSetVelCorrRatio, Shape(2)},
    {DF_CFG_GET_VEL_CORR_RATIO, &WDMKORD_ApiCfgGetVelCorrRatio, Shape(1)},
};

}  // namespace vexa
