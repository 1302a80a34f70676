#include "caller_memory.h"

#include <algorithm>
#include <cstring>

#include "device.h"

namespace vexa {
namespace {

// Bytes a request must carry for a shape of `slots` argument slots: the request word
// alone needs 4 bytes, every slot up to the last one needs its whole width.
uint64_t RequiredBytes(size_t slots) { return slots == 0 ? 4 : uint64_t(slots + 1) * DF_SLOT_SIZE; }

}  // namespace

CapturedRecord::~CapturedRecord() {
    for (size_t i = 0; i < blockCount_; ++i)
        if (blocks_[i].pooled) kx::FreePool(blocks_[i].data);
}

void CapturedRecord::Load(const void* input, uint32_t inputLength) {
    inputLength_ = inputLength;
    const size_t bytes = std::min<size_t>(inputLength, sizeof record_);
    if (input != nullptr && bytes > 0) std::memcpy(record_, input, bytes);
    slots_ = (bytes + DF_SLOT_SIZE - 1) / DF_SLOT_SIZE;
}

uint8_t* CapturedRecord::BufferFor(size_t index, uint32_t size, bool& pooled) {
    pooled = size > kInlineBytes;
    if (!pooled) return inline_[index];
    return static_cast<uint8_t*>(kx::AllocatePool(size, kVexaTag));
}

kx::NTSTATUS CapturedRecord::Capture(const RequestShape& shape) {
    uint64_t slots = shape.slots;
    if (shape.countSlot != 0) {
        if (RequiredBytes(shape.countSlot) > inputLength_) return kx::STATUS_INVALID_PARAMETER;
        const uint32_t count = static_cast<uint32_t>(record_[shape.countSlot]);
        if (count > shape.maxCount) return kx::STATUS_INVALID_PARAMETER;
        slots += uint64_t(count) * shape.elementSlots;
    }
    if (slots >= kMaxSlots || RequiredBytes(slots) > inputLength_) return kx::STATUS_INVALID_PARAMETER;

    for (const MemSlot& mem : shape.mem) {
        if (mem.slot == 0) continue;
        const kx::UserAddress caller = record_[mem.slot];
        if (caller == 0) continue;  // a null address is the handler's to refuse
        uint64_t size = mem.bytes;
        if (mem.sizeSlot != 0) {
            uint64_t count;
            if (mem.clamp != 0) {
                const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(record_[mem.sizeSlot]));
                count = std::clamp<int64_t>(value, 0, mem.clamp);
            } else {
                count = static_cast<uint32_t>(record_[mem.sizeSlot]);
            }
            size = count * mem.bytes;
            if (size > mem.maxBytes) return kx::STATUS_INVALID_PARAMETER;
        }
        Block& block = blocks_[blockCount_];
        block.access = mem.access;
        block.caller = caller;
        block.size = static_cast<uint32_t>(size);
        block.data = BufferFor(blockCount_, block.size, block.pooled);
        if (block.data == nullptr) return kx::STATUS_INSUFFICIENT_RESOURCES;
        ++blockCount_;
        // One read, and for a variable the handler writes one write of the same bytes
        // back: that is the writability check (nothing observable changes), and the
        // copy that the handler starts from. A pure query is checked by its write-back.
        if (kx::CopyFromCaller(block.data, caller, size) != kx::STATUS_SUCCESS) return kx::STATUS_ACCESS_VIOLATION;
        if (mem.access == MemAccess::kWrite && !shape.query &&
            kx::CopyToCaller(caller, block.data, size) != kx::STATUS_SUCCESS)
            return kx::STATUS_ACCESS_VIOLATION;
        record_[mem.slot] = reinterpret_cast<DF_SLOT>(block.data);
    }
    return kx::STATUS_SUCCESS;
}

kx::NTSTATUS CapturedRecord::CopyOut() {
    kx::NTSTATUS status = kx::STATUS_SUCCESS;
    for (size_t i = 0; i < blockCount_; ++i) {
        const Block& block = blocks_[i];
        if (block.access != MemAccess::kWrite) continue;
        if (kx::CopyToCaller(block.caller, block.data, block.size) != kx::STATUS_SUCCESS)
            status = kx::STATUS_ACCESS_VIOLATION;
    }
    return status;
}

}  // namespace vexa
