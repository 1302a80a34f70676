// Byte-block access to the dual-port RAM and to the FDPRAM status view.
//
// The board is reached only through aligned 32-bit register reads and writes, so a
// block that starts or ends inside a word is assembled from, or merged into, whole
// words: an unaligned transfer costs one extra read per word, never a byte access,
// and nothing outside the requested range is written (on the board or in the buffer).
#pragma once

#include <cstdint>

namespace kx {
class MemoryRange;
}

namespace vexa {

// A window of 32-bit registers: a mapped memory range seen from a base offset.
class DpramAccessor {
public:
    DpramAccessor(kx::MemoryRange& range, uint32_t base) : range_(range), base_(base) {}

    // Block operations; offsets are relative to the window base. They return 0.
    int ReadBlock(uint32_t offset, uint32_t length, void* dest);
    int WriteBlock(uint32_t offset, uint32_t length, const void* src);
    int ClearBlock(uint32_t offset, uint32_t length);

    // False while the range is not mapped (the device is not started): the device's
    // DPRAM operations then fail without an access.
    bool IsMapped() const;

    uint32_t Read32(uint32_t offset);  // offset a multiple of 4
    void Write32(uint32_t offset, uint32_t value);

private:
    // Writes `length` bytes at `offset`; `src` null writes zeros.
    void Store(uint32_t offset, uint32_t length, const uint8_t* src);

    kx::MemoryRange& range_;
    uint32_t base_;
};

}  // namespace vexa
