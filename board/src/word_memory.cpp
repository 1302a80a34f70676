/*
 * Holds a byte-addressed memory as an array of atomic 32-bit words. Whole-word access is one
 * atomic load or store. Byte and halfword writes, and the partial words of longer copies, go
 * through Merge32's compare-and-swap, so bytes written concurrently to the same word are not lost.
 * Within a word, byte n occupies bits 8n to 8n+7.
 */
#include "word_memory.h"

#include <algorithm>
#include <cstring>

namespace board {

WordMemory::WordMemory(uint32_t bytes)
    : length_(bytes), words_(std::make_unique<std::atomic<uint32_t>[]>((bytes + 3) / 4)) {
    for (uint32_t i = 0; i < (bytes + 3) / 4; ++i) words_[i].store(0, std::memory_order_relaxed);
}

uint32_t WordMemory::Read32(uint32_t offset) const {
    // offset / 4 drops the low two bits, so an unaligned offset reads the word that contains it.
    return words_[offset / 4].load(std::memory_order_acquire);
}

void WordMemory::Write32(uint32_t offset, uint32_t value) {
    words_[offset / 4].store(value, std::memory_order_release);
}

void WordMemory::Merge32(uint32_t offset, uint32_t value, uint32_t mask) {
    auto& word = words_[offset / 4];
    uint32_t old = word.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads `old`, so the merge is rebuilt from the latest
    // word; spurious failures simply loop again.
    while (!word.compare_exchange_weak(old, (old & ~mask) | (value & mask), std::memory_order_acq_rel)) {
    }
}

uint8_t WordMemory::Read8(uint32_t offset) const {
    return static_cast<uint8_t>(Read32(offset & ~3u) >> (8 * (offset & 3)));
}

void WordMemory::Write8(uint32_t offset, uint8_t value) {
    const unsigned shift = 8 * (offset & 3);
    Merge32(offset & ~3u, uint32_t{value} << shift, 0xFFu << shift);
}

uint16_t WordMemory::Read16(uint32_t offset) const {
    // The two bytes are read separately, so the halfword is not loaded in one atomic step.
    return static_cast<uint16_t>(Read8(offset) | (Read8(offset + 1) << 8));
}

void WordMemory::Write16(uint32_t offset, uint16_t value) {
    // At offsets 0 to 2 within a word both bytes fit in one word, so one merge writes them. At
    // offset 3 they straddle two words and take two merges.
    if ((offset & 3) <= 2) {
        const unsigned shift = 8 * (offset & 3);
        Merge32(offset & ~3u, uint32_t{value} << shift, 0xFFFFu << shift);
    } else {
        Write8(offset, static_cast<uint8_t>(value));
        Write8(offset + 1, static_cast<uint8_t>(value >> 8));
    }
}

void WordMemory::ReadBytes(uint32_t offset, void* out, uint32_t bytes) const {
    auto* dst = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < bytes;) {
        const uint32_t at = offset + i;
        // Aligned stretches of four or more bytes move as whole words; everything else moves byte
        // by byte.
        if ((at & 3) == 0 && bytes - i >= 4) {
            const uint32_t word = Read32(at);
            std::memcpy(dst + i, &word, 4);
            i += 4;
        } else {
            dst[i] = Read8(at);
            ++i;
        }
    }
}

void WordMemory::WriteBytes(uint32_t offset, const void* data, uint32_t bytes) {
    const auto* src = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < bytes;) {
        const uint32_t at = offset + i;
        if ((at & 3) == 0 && bytes - i >= 4) {
            uint32_t word;
            std::memcpy(&word, src + i, 4);
            Write32(at, word);
            i += 4;
        } else {
            Write8(at, src[i]);
            ++i;
        }
    }
}

void WordMemory::Update(uint32_t offset, const void* data, uint32_t bytes) {
    const auto* src = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < bytes;) {
        const uint32_t at = offset + i;
        const unsigned first = at & 3;
        // Chunks end at word boundaries. Offset 6 with 5 bytes gives a 2-byte chunk at 6 (mask
        // 0xFFFF0000) and a 3-byte chunk at 8 (mask 0x00FFFFFF).
        const uint32_t count = std::min<uint32_t>(4 - first, bytes - i);
        uint32_t value = 0, mask = 0;
        for (uint32_t k = 0; k < count; ++k) {
            value |= uint32_t{src[i + k]} << (8 * (first + k));
            mask |= 0xFFu << (8 * (first + k));
        }
        auto& word = words_[at / 4];
        // Words that already hold the bytes are not written at all. The relaxed load serves only
        // this comparison.
        if ((word.load(std::memory_order_relaxed) & mask) != value) {
            if (mask == 0xFFFFFFFFu) word.store(value, std::memory_order_release);
            else Merge32(at & ~3u, value, mask);
        }
        i += count;
    }
}

void WordMemory::Fill(uint32_t offset, uint8_t value, uint32_t bytes) {
    // A temporary block is built so that the fill takes the same word-wise path as WriteBytes.
    const std::vector<uint8_t> block(bytes, value);
    WriteBytes(offset, block.data(), bytes);
}

}  // namespace board
