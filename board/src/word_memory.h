// A block of board memory kept as 32-bit words, so that the host's register
// accesses and the DSP's updates never race. Byte-level updates merge into their
// words atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace board {

class WordMemory {
public:
    explicit WordMemory(uint32_t bytes);

    uint32_t Length() const { return length_; }
    bool Contains(uint32_t offset, uint32_t bytes) const {
        return offset <= length_ && bytes <= length_ - offset;
    }

    // Whole words; `offset` is a multiple of 4 inside the block.
    uint32_t Read32(uint32_t offset) const;
    void Write32(uint32_t offset, uint32_t value);
    // Changes the bits of `mask` to those of `value` in one atomic step.
    void Merge32(uint32_t offset, uint32_t value, uint32_t mask);

    // Any alignment; the range must lie inside the block.
    uint8_t Read8(uint32_t offset) const;
    void Write8(uint32_t offset, uint8_t value);
    uint16_t Read16(uint32_t offset) const;
    void Write16(uint32_t offset, uint16_t value);
    void ReadBytes(uint32_t offset, void* out, uint32_t bytes) const;
    void WriteBytes(uint32_t offset, const void* data, uint32_t bytes);
    // Leaves the block as WriteBytes does, storing only the words whose bytes in the
    // range differ from `data`.
    void Update(uint32_t offset, const void* data, uint32_t bytes);
    void Fill(uint32_t offset, uint8_t value, uint32_t bytes);

private:
    uint32_t length_;
    std::unique_ptr<std::atomic<uint32_t>[]> words_;
};

}  // namespace board
