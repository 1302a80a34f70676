// The handlers that forward the slots of their request to one DSP command
// unchanged: one row an id in their family's table. The DSP record is slots 1 to
// `words` as 32-bit words (a single word 0 when `words` is 0); the request has
// `words` slots. SlotCommandBindings<kTable>() makes the table's binding rows.
#pragma once

#include <cstdint>

#include "device.h"
#include "id_shapes.h"

namespace vexa {

struct SlotCommandRow {
    uint32_t id;
    uint16_t code;  // DSP command
    uint8_t words;  // slots forwarded
};
constexpr uint8_t kMaxSlotCommandWords = 8;

NTSTATUS PostSlotCommand(VexaKORDDevice& device, DfCall& call, const SlotCommandRow& row);
constexpr RequestShape SlotCommandShape(const SlotCommandRow& row) { return shapes::Shape(row.words); }

template <const auto& Table>
constexpr auto SlotCommandBindings() {
    static_assert([] {
        for (const SlotCommandRow& row : Table)
            if (row.words > kMaxSlotCommandWords) return false;
        return true;
    }(), "a slot command forwards at most kMaxSlotCommandWords slots");
    return TableBindings<Table, &PostSlotCommand, &SlotCommandShape>();
}

}  // namespace vexa
