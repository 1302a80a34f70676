// Tagged non-paged pool with per-tag accounting and fault injection.
#include "kernel/pool.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

#include "kernel/bugcheck.h"
#include "kernel/lasting.h"
#include "kernel/pi_mutex.h"

namespace kx {
namespace {

// Bookkeeping for one live allocation. `size` is the requested byte count, not the page-rounded
// mapping length, and it is what usage counts.
struct Block {
    size_t size;
    PoolTag tag;
    int memfd;         // mappable blocks only, else -1
    size_t mapLength;  // mappable blocks: page-rounded length of the mapping
};

struct Fault {
    // A tag of 0 matches allocations of every tag (see Matches).
    uint32_t remaining = 0;  // FailNext: allocations still to fail; FailNth: allocations until the failing one
    PoolTag tag = 0;
};

class Pool {
public:
    static Pool& Get() { return Lasting<Pool>(); }  // blocks may be freed during process exit

    void* Allocate(PoolType type, size_t size, PoolTag tag) {
        // A zero size returns null before fault injection, so it neither consumes a fault count
        // nor counts as an injected failure.
        if (size == 0 || InjectFailure(tag)) return nullptr;
        Block block{size, tag, -1, 0};
        // calloc zeroes ordinary blocks, matching mappable blocks, which start zeroed.
        void* memory = type == PoolType::NonPagedMappable ? AllocateMappable(block) : std::calloc(1, size);
        if (memory == nullptr) return nullptr;
        std::lock_guard<PiMutex> hold(mutex_);
        blocks_.emplace(memory, block);
        // operator[] creates a zeroed entry on a tag's first allocation.
        PoolUsage& usage = usage_[tag];
        usage.bytes += size;
        usage.blocks += 1;
        return memory;
    }

    void Free(void* memory) {
        Block block;
        {
            std::lock_guard<PiMutex> hold(mutex_);
            auto it = blocks_.find(memory);
            if (it == blocks_.end()) {
                // An unknown pointer, including one already freed, bug-checks. If BugCheck
                // returns, the memory is left untouched.
                BugCheck(BugCheckCode::BadPoolFree, "free of a block that is not allocated");
                return;
            }
            // The record is copied before erase invalidates the iterator; unmapping and freeing
            // then happen outside the lock.
            block = it->second;
            blocks_.erase(it);
            PoolUsage& usage = usage_[block.tag];
            usage.bytes -= block.size;
            usage.blocks -= 1;
        }
        if (block.memfd >= 0) {
            munmap(memory, block.mapLength);
            close(block.memfd);
        } else {
            std::free(memory);
        }
    }

    // The caller must hold mutex_. The returned pointer points into blocks_ and is valid only
    // while that lock is held.
    const Block* Find(const void* memory) {
        auto it = blocks_.find(memory);
        return it == blocks_.end() ? nullptr : &it->second;
    }
    int Memfd(const void* memory) {
        std::lock_guard<PiMutex> hold(mutex_);
        const Block* block = Find(memory);
        return block == nullptr ? -1 : block->memfd;
    }
    size_t Size(const void* memory) {
        std::lock_guard<PiMutex> hold(mutex_);
        const Block* block = Find(memory);
        return block == nullptr ? 0 : block->size;
    }
    PoolUsage Usage(PoolTag tag) {
        std::lock_guard<PiMutex> hold(mutex_);
        auto it = usage_.find(tag);
        // A tag that was never used reads as a zeroed PoolUsage; a tag whose blocks were all freed
        // also reads zero but keeps its entry.
        return it == usage_.end() ? PoolUsage{} : it->second;
    }

    void FailNext(uint32_t count, PoolTag tag) {
        std::lock_guard<PiMutex> hold(mutex_);
        // Replaces any earlier FailNext setting; a count of 0 turns it off.
        failNext_ = Fault{count, tag};
    }
    void FailNth(uint32_t k, PoolTag tag) {
        std::lock_guard<PiMutex> hold(mutex_);
        // Only the k-th matching allocation fails: with k = 3, the first two succeed, the third
        // fails, and the count then stays at 0.
        failNth_ = Fault{k, tag};
    }
    void ClearFaults() {
        std::lock_guard<PiMutex> hold(mutex_);
        failNext_ = Fault{};
        failNth_ = Fault{};
    }
    uint64_t InjectedFailures() {
        std::lock_guard<PiMutex> hold(mutex_);
        return injected_;
    }

private:
    static bool Matches(const Fault& fault, PoolTag tag) {
        return fault.remaining > 0 && (fault.tag == 0 || fault.tag == tag);
    }

    bool InjectFailure(PoolTag tag) {
        std::lock_guard<PiMutex> hold(mutex_);
        bool fail = false;
        // FailNth counts down on every matching allocation, and when it fires, FailNext is not
        // consumed. Example, FailNth(2) and FailNext(1) on one tag: the first allocation takes Nth
        // from 2 to 1 and fails through Next; the second takes Nth to 0 and fails through Nth.
        if (Matches(failNth_, tag)) fail = --failNth_.remaining == 0;
        if (!fail && Matches(failNext_, tag)) {
            --failNext_.remaining;
            fail = true;
        }
        if (fail) ++injected_;
        return fail;
    }

    static void* AllocateMappable(Block& block) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: size 5000 with 4096-byte pages gives 8192.
        size_t length = (block.size + page - 1) / page * page;
        int fd = memfd_create("trovan-pool", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
            close(fd);
            return nullptr;
        }
        // MAP_SHARED makes every other mapping of the same memfd see these bytes.
        void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        block.memfd = fd;
        block.mapLength = length;
        return memory;  // a new memfd reads as zeros
    }

    PiMutex mutex_;
    std::unordered_map<const void*, Block> blocks_;
    std::map<PoolTag, PoolUsage> usage_;
    Fault failNext_;
    Fault failNth_;
    uint64_t injected_ = 0;
};

}  // namespace

std::string PoolTagText(PoolTag tag) {
    std::string text(4, ' ');
    // Byte 0 of the tag becomes the first character: 0x64636261 reads "abcd".
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    return text;
}

void* AllocatePool(PoolType type, size_t size, PoolTag tag) { return Pool::Get().Allocate(type, size, tag); }
void FreePool(void* block) {
    // A null block is ignored, as with free().
    if (block != nullptr) Pool::Get().Free(block);
}
int PoolBlockMemfd(const void* block) { return Pool::Get().Memfd(block); }
size_t PoolBlockSize(const void* block) { return Pool::Get().Size(block); }
PoolUsage PoolUsageOf(PoolTag tag) { return Pool::Get().Usage(tag); }
void PoolFailNext(uint32_t count, PoolTag tag) { Pool::Get().FailNext(count, tag); }
void PoolFailNth(uint32_t k, PoolTag tag) { Pool::Get().FailNth(k, tag); }
void PoolClearFaults() { Pool::Get().ClearFaults(); }
uint64_t PoolInjectedFailures() { return Pool::Get().InjectedFailures(); }

}  // namespace kx
