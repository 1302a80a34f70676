// Tagged non-paged pool. Every block is allocated under a 4-character tag and
// accounted per tag (bytes and blocks outstanding), so a test can check that a stopped
// or removed device gave back everything it took ("Vexa" holds nothing).
//
// A mappable block is backed by a memfd from its allocation: a view of it mapped into
// a process (see mdl.h) is the block itself, live, not a copy. It counts under its tag
// like any other block.
//
// Fault injection makes chosen allocations fail (return nullptr) for tests of the
// failure paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace kx {

// A pool tag: the four characters in memory order (byte 0 = first character), so
// that PoolTag("Vexa") reads "Vexa" in a dump.
using PoolTag = uint32_t;

constexpr PoolTag MakePoolTag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
// The tag as its four characters.
std::string PoolTagText(PoolTag tag);

enum class PoolType {
    NonPaged,          // ordinary block
    NonPagedMappable,  // memfd-backed, page-aligned, can be mapped into processes
};

// Allocates `size` bytes (zeroed) under `tag`; nullptr when the size is 0, when the
// allocation fails, or when fault injection fails it. Any level.
void* AllocatePool(PoolType type, size_t size, PoolTag tag);
inline void* AllocatePool(size_t size, PoolTag tag) { return AllocatePool(PoolType::NonPaged, size, tag); }

// Frees a block (nullptr: nothing). Freeing a block that is not allocated is a
// detected bug (BadPoolFree; nothing is freed). Any level.
void FreePool(void* block);

// The memfd behind a mappable block, -1 for any other block or pointer. The
// descriptor belongs to the pool (closed when the block is freed).
int PoolBlockMemfd(const void* block);
// The size a block was allocated with, 0 when it is not a live block.
size_t PoolBlockSize(const void* block);

struct PoolUsage {
    uint64_t bytes = 0;   // bytes outstanding (as requested)
    uint64_t blocks = 0;  // blocks outstanding
};
PoolUsage PoolUsageOf(PoolTag tag);
inline PoolUsage PoolUsageOf(const char (&tag)[5]) { return PoolUsageOf(MakePoolTag(tag)); }

// Fault injection (process-wide; `tag` 0 means any tag):
// fail the next `count` allocations (of `tag`) ...
void PoolFailNext(uint32_t count, PoolTag tag = 0);
// ... or let k-1 allocations (of `tag`) succeed and fail the k-th (k >= 1), once.
void PoolFailNth(uint32_t k, PoolTag tag = 0);
// Clears every injected failure.
void PoolClearFaults();
// Allocations failed by injection so far.
uint64_t PoolInjectedFailures();

// Objects in pool: construct a T in a block of `tag` (nullptr on failure) and
// destroy it again.
template <class T, class... Args>
T* PoolNew(PoolTag tag, Args&&... args) {
    void* block = AllocatePool(sizeof(T), tag);
    if (block == nullptr) return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}
template <class T>
void PoolDelete(T* object) {
    if (object == nullptr) return;
    object->~T();
    FreePool(object);
}

}  // namespace kx
