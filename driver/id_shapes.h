// The building blocks of request shapes, for the id table and the families' own
// binding rows (handlers/<family>.h).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "id_table.h"

namespace vexa::shapes {

constexpr MemAccess kRead = MemAccess::kRead;
constexpr MemAccess kWrite = MemAccess::kWrite;
// DPRAM offsets and lengths are 16-bit: a raw block never exceeds 64 KiB.
constexpr uint32_t kMaxRawBlock = 0x10000;
// Resource arrays hold at most five entries.
constexpr uint32_t kMaxBases = 5;

// A caller variable or block of fixed size.
constexpr MemSlot Mem(uint8_t slot, MemAccess access, uint32_t bytes) {
    return MemSlot{slot, access, 0, bytes, 0, 0};
}
// A caller buffer whose length in bytes is the value of `sizeSlot`.
constexpr MemSlot MemSized(uint8_t slot, MemAccess access, uint8_t sizeSlot) {
    return MemSlot{slot, access, sizeSlot, 1, 0, kMaxRawBlock};
}
// A caller array of min(count, clamp) elements, the count in `sizeSlot`.
constexpr MemSlot MemCounted(uint8_t slot, MemAccess access, uint8_t sizeSlot, uint32_t element,
                             uint32_t clamp) {
    return MemSlot{slot, access, sizeSlot, element, clamp, clamp * element};
}

constexpr RequestShape Shape(uint8_t slots, std::initializer_list<MemSlot> mem = {}) {
    RequestShape shape{};
    shape.slots = slots;
    size_t i = 0;
    for (const MemSlot& m : mem) shape.mem[i++] = m;
    return shape;
}

// The shape of a pure query (see RequestShape::query).
constexpr RequestShape Query(RequestShape shape) {
    shape.query = true;
    return shape;
}
// A record carrying `count` inline elements of `elementSlots` slots each after its
// `slots` fixed slots, the count (at most `maxCount`) in `countSlot`.
constexpr RequestShape ShapeCounted(uint8_t slots, uint8_t countSlot, uint8_t elementSlots, uint8_t maxCount) {
    RequestShape shape = Shape(slots);
    shape.countSlot = countSlot;
    shape.elementSlots = elementSlots;
    shape.maxCount = maxCount;
    return shape;
}
// Positions of a multi-axis move: one per axis.
constexpr uint8_t kMaxMxPositions = 32;

}  // namespace vexa::shapes
