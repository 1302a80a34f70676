// Memory descriptor lists: read-only views of mappable pool blocks in processes.
#include "kernel/mdl.h"

#include <algorithm>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"
#include "kernel/pi_mutex.h"
#include "kernel/pool.h"

namespace kx {

Mdl::Mdl(void* block, size_t length) : block_(block), length_(length), memfd_(PoolBlockMemfd(block)) {
    // A zero length, or a block smaller than the length, leaves memfd_ at -1; IsValid is then
    // false and MapInto returns 0.
    if (length_ == 0 || PoolBlockSize(block) < length_) memfd_ = -1;
}

Mdl::~Mdl() {
    std::lock_guard<PiMutex> hold(mutex_);
    // Every view must be unmapped before destruction; the count of views still mapped goes into
    // the bug check.
    if (!views_.empty()) {
        BugCheck(BugCheckCode::ViewsOutstanding,
                 "memory descriptor list destroyed with " + std::to_string(views_.size()) + " user views");
    }
}

bool Mdl::IsValid() const { return memfd_ >= 0; }

UserAddress Mdl::MapIntoCurrentProcess() {
    if (!CheckBelowDispatch("Mdl::MapIntoCurrentProcess")) return 0;
    ProcessContext* process = CurrentProcess();
    if (process == nullptr) {
        BugCheck(BugCheckCode::NoProcessContext, "Mdl::MapIntoCurrentProcess with no process context");
        return 0;
    }
    return MapInto(*process);
}

UserAddress Mdl::MapInto(ProcessContext& process) {
    if (!CheckBelowDispatch("Mdl::MapInto") || !IsValid()) return 0;
    // Mapped outside the lock; an address of 0 means the mapping failed, and no view is recorded
    // then.
    UserAddress address = process.Map(memfd_, length_);
    if (address == 0) return 0;
    std::lock_guard<PiMutex> hold(mutex_);
    views_.push_back(View{&process, address});
    return address;
}

bool Mdl::Unmap(ProcessContext& process, UserAddress address) {
    if (!CheckBelowDispatch("Mdl::Unmap")) return false;
    {
        // Only a view this MDL recorded for the same process and address is unmapped; anything
        // else returns false. The record is dropped under the lock and the unmap is done outside
        // it.
        std::lock_guard<PiMutex> hold(mutex_);
        auto it = std::find_if(views_.begin(), views_.end(),
                               [&](const View& v) { return v.process == &process && v.address == address; });
        if (it == views_.end()) return false;
        views_.erase(it);
    }
    process.Unmap(address, length_);  // a process that is gone has lost the view already
    return true;
}

size_t Mdl::ViewCount() const {
    std::lock_guard<PiMutex> hold(mutex_);
    return views_.size();
}

}  // namespace kx
