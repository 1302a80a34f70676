// The common posting path of the handlers that forward their slots unchanged.
#include "handlers/slot_command.h"

#include <algorithm>

namespace vexa {

NTSTATUS PostSlotCommand(VexaKORDDevice& device, DfCall& call, const SlotCommandRow& row) {
    uint32_t record[kMaxSlotCommandWords] = {};
    for (uint8_t k = 0; k < row.words; ++k) record[k] = call.U32(1 + k);
    return device.PostCommand(call, row.code, record, 4u * std::max<uint32_t>(row.words, 1)).status;
}

}  // namespace vexa
