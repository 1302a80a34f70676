// The pulse-module motion handlers: single-channel moves, stops, options and the
// done query; two-channel moves and stops.
#pragma once

#include "id_table.h"

namespace vexa {

struct PmMotionHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxSetSpeedRatio(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxGetSpeedRatio(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxMoveToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxVMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxStop(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxStopEmg(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxIsDone(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxGetTargetPos(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxSetOptIniSpeed(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxGetOptIniSpeed(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxSetOptRdpOffset(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxGetOptRdpOffset(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxSetCorrection(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxGetCorrection(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxSetOptSyncMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxGetOptSyncMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxSetOptSyncOut(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxGetOptSyncOut(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxMoveToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxVMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxStop(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxStopEmg(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[24];
};

}  // namespace vexa
