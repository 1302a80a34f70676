// A request record captured from the caller before the mailbox lock is taken.
//
// The record is copied into driver memory and checked against the id's shape; each
// caller address that the shape names is validated, what the handler reads is copied
// in, what it writes gets a driver buffer (holding the caller's present bytes, so
// bytes the handler leaves alone keep their values), and the address in the record
// is replaced by that buffer's. After the lock is released the write buffers are
// copied back to the caller.
#pragma once

#include <cstdint>

#include "id_table.h"
#include "kernel/kernel.h"

namespace vexa {

class CapturedRecord {
public:
    // The longest record: a firmware verification frame, 1,028 words after its three slots.
    static constexpr size_t kMaxSlots = 1032;

    CapturedRecord() = default;
    ~CapturedRecord();
    CapturedRecord(const CapturedRecord&) = delete;
    CapturedRecord& operator=(const CapturedRecord&) = delete;

    // Copies the record out of `input` (at most kMaxSlots slots; a partial last slot
    // is zero-filled).
    void Load(const void* input, uint32_t inputLength);

    // Checks the record against `shape` and captures its caller memory.
    // STATUS_SUCCESS; STATUS_INVALID_PARAMETER when the input is shorter than the
    // shape's slots or a size is out of range (DF_ERR_PARAM_RANGE is the refusal's
    // word); STATUS_ACCESS_VIOLATION when a caller range is not readable or writable;
    // STATUS_INSUFFICIENT_RESOURCES when no driver buffer can be had.
    kx::NTSTATUS Capture(const RequestShape& shape);

    // Copies the write buffers back to the caller: STATUS_SUCCESS or STATUS_ACCESS_VIOLATION.
    kx::NTSTATUS CopyOut();

    DF_SLOT* Slots() { return record_; }
    size_t SlotCount() const { return slots_; }
    uint32_t InputLength() const { return inputLength_; }

private:
    struct Block {
        MemAccess access = MemAccess::kWrite;
        kx::UserAddress caller = 0;
        uint8_t* data = nullptr;
        uint32_t size = 0;
        bool pooled = false;
    };
    static constexpr uint32_t kInlineBytes = 64;

    uint8_t* BufferFor(size_t index, uint32_t size, bool& pooled);

    DF_SLOT record_[kMaxSlots] = {};
    size_t slots_ = 0;
    uint32_t inputLength_ = 0;
    Block blocks_[RequestShape::kMaxMemSlots];
    size_t blockCount_ = 0;
    uint8_t inline_[RequestShape::kMaxMemSlots][kInlineBytes];
};

}  // namespace vexa
