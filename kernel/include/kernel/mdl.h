// Memory descriptor lists: describe a mappable pool block so that it can be viewed
// read-only by processes. A view is the block's own pages (a memfd mapping), so what
// the driver writes is what the process reads, at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/pi_mutex.h"
#include "kernel/process.h"
#include "kernel/status.h"

namespace kx {

class Mdl {
public:
    // Describes `length` bytes at `block`, which must be the start of a mappable pool
    // block (PoolType::NonPagedMappable) of at least that size; otherwise IsValid()
    // is false and every mapping fails.
    Mdl(void* block, size_t length);
    // Destroying a descriptor list that still has views is a detected bug
    // (ViewsOutstanding; the views are left as they are).
    ~Mdl();
    Mdl(const Mdl&) = delete;
    Mdl& operator=(const Mdl&) = delete;

    bool IsValid() const;
    void* Block() const { return block_; }
    size_t Length() const { return length_; }
    // The block's offset inside its first page (0: mappable blocks are page-aligned).
    size_t ByteOffset() const { return 0; }

    // Kept for drivers that prepare the list for non-paged memory explicitly: the
    // pages of a pool block are always resident, so nothing is to be done.
    void BuildForNonPagedPool() {}

    // Maps the block read-only into the current process (the calling thread's
    // process context) and returns the view's user address, or 0 when it cannot be
    // mapped (STATUS_INSUFFICIENT_RESOURCES is then the caller's status). Passive
    // only (a detected bug otherwise: returns 0); no current context is a detected
    // bug (NoProcessContext).
    UserAddress MapIntoCurrentProcess();
    // The same into a given process.
    UserAddress MapInto(ProcessContext& process);

    // Unmaps a view made by MapInto/MapIntoCurrentProcess in `process`. False (and
    // nothing is done) when this list has no such view. Passive only.
    bool Unmap(ProcessContext& process, UserAddress address);

    // Views currently mapped through this list.
    size_t ViewCount() const;

private:
    struct View {
        ProcessContext* process;
        UserAddress address;
    };
    void* block_;
    size_t length_;
    int memfd_;
    mutable PiMutex mutex_;
    std::vector<View> views_;
};

}  // namespace kx
