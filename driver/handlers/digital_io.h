// The digital I/O handlers: inversion logic, directions and values of the digital
// channels of network I/O nodes, one channel or a run of channels given as a mask.
// Slot 1 the node, slot 2 the channel or first channel, then a value or the
// caller's variable, or a count and a mask or the caller's mask variable. The Di
// ids use the digital-input numbering, the Do ids the digital-output numbering,
// the Dio ids the all-digital numbering.
#pragma once

#include "id_table.h"

namespace vexa {

struct DigitalIoHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioDiGetLogic(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDiSetLogic(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDiGetLogicMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDiSetLogicMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDiGetOne(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDiGetMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoGetLogic(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoSetLogic(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoGetLogicMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoSetLogicMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoPutOne(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoGetOne(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoPutMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDoGetMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioGetIomode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioSetIomode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioGetIomodeMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioSetIomodeMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioGetLogic(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioSetLogic(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioGetLogicMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioSetLogicMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioPutOne(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioGetOne(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioPutMulti(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioDioGetMulti(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[26];
};

}  // namespace vexa
