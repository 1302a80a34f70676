// The DSP reset through bit 4 of the interrupt and reset control register. Slot 1
// is 1 to hold the DSP in reset, 0 to release it; any other value changes nothing.
// Holding it in reset also ends the command-acknowledge mode: the DSP forgets it,
// and so does the driver.
#include "handlers/system_reset.h"

#include "device.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {

NTSTATUS SystemResetHandlers::WDMKORD_ApiFwSystemReset(VexaKORDDevice& device, DfCall& call) {
    kx::MemoryRange& board = device.m_MemRange[kMemBoardRegs];
    const uint32_t isReset = call.U32(1);
    const uint32_t bPrevReg = board.Read32(regs::kIntControl) & 0xFF;
    VxTrace(kTraceLevel, "IsReset = %d , bPrevReg= 0x%x", static_cast<int>(isReset), bPrevReg);
    if (isReset == 1) {
        board.Write32(regs::kIntControl, bPrevReg | regs::kDspReset);
        VxTrace(kTraceLevel, "Setting IsReset = %d , bPrevReg= 0x%x", static_cast<int>(isReset),
                board.Read32(regs::kIntControl) & 0xFF);
        device.m_nCmdAckMode = 0;
    } else if (isReset == 0) {
        board.Write32(regs::kIntControl, bPrevReg & ~regs::kDspReset);
    }
    return kx::STATUS_SUCCESS;
}

const IdBinding SystemResetHandlers::kBindings[1] = {
    {DF_AV_FW_SYSTEM_RESET, &WDMKORD_ApiFwSystemReset, shapes::Shape(1)},
};

}  // namespace vexa
