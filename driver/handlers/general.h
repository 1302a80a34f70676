// The general handlers of the servo network: servo on and its query, alarm reset,
// simulation mode, communication period, status update interval, the axis map, the
// board number, the servo-axis count, the device reset and parameter 540.
#pragma once

#include "id_table.h"

namespace vexa {

struct GeneralHandlers {
    static kx::NTSTATUS WDMKORD_ApiGnSetServoOn(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetServoOn(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnSetAlarmRes(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnSetSimulMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetSimulMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnSetCommPeriod(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetCommPeriod(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnSetUpdateInterval(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetUpdateInterval(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetAxisMap(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnResetDevice(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetServoCount(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnSetParam540(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetParam540(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetBoardId(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[15];
};

}  // namespace vexa
