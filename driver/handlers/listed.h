// The listed-motion handlers: start, suspend, resume and end a list, its states,
// and the sequence id it reports. The start handler also serves IOCTL_TEST_LMXSTART,
// whose record has no request word: slot 0 is the list.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct ListedHandlers {
    static kx::NTSTATUS WDMKORD_ApiLmStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiLmEnd(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiLmGetStates(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiLmSetSeqId(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiLmGetSeqId(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the slot commands (handlers/slot_command.h).
    static const std::array<IdBinding, 7> kBindings;

private:
    // Empties a list before it is started or ended, with its trace lines when the
    // list held items.
    static void _ResetListedList(VexaKORDDevice& device, const char* fn, uint32_t lmIdx);
};

}  // namespace vexa
