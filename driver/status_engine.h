// The status engine's constants and the node-table pieces it shares with the code
// that reads the node-table copy. The engine itself is a part of the device
// (status_engine.cpp; the tick paths are status_timer.cpp and isr_dpc.cpp).
#pragma once

#include <cstdint>

#include "kernel/spinlock.h"
#include "registers.h"

namespace vexa {

// A delayed reply is given up when the counter of ticks waited exceeds this before
// its increment: on the 6,252nd tick after the request became current.
constexpr uint32_t kDelayedReplyTickLimit = 6250;
// Motion marks are cleared when their age passes these tick counts.
constexpr uint32_t kAxisMarkMaxAge = 8;
constexpr uint32_t kChannelMarkMaxAge = 40;
// The status-block write-back waits at most this long for region "dpstNCSYS_STATUS".
constexpr uint64_t kWriteBackGrantWaitUs = 500;
// A frame handler waits at most this many passes of about 1 µs for region
// "dpstNCSYS_STATUS", under which it takes a node-table announcement and writes its
// frame; without the grant it writes none.
constexpr uint32_t kStatusRegionWaitPasses = 500;
// The give-up clears the command header and parameter area.
constexpr uint32_t kCommandAreaClearBytes = 256;

// A spin lock held at dispatch level for the scope (the engine's ticks run there).
class DpcLockHold {
public:
    explicit DpcLockHold(kx::SpinLock& lock) : lock_(lock) { lock_.AcquireAtDpcLevel(); }
    ~DpcLockHold() { lock_.ReleaseFromDpcLevel(); }
    DpcLockHold(const DpcLockHold&) = delete;
    DpcLockHold& operator=(const DpcLockHold&) = delete;

private:
    kx::SpinLock& lock_;
};

// Node-table entries read from the DPRAM by a node refresh, applied to the copy in
// the same tick under the handler-state lock.
struct NodeTableStage {
    TNodeEntry entries[dpram::kNodeCount] = {};
    uint32_t changed = 0;  // entries read since the last apply, one bit per node
    uint32_t axisMap = 0;  // axis map mask read with them
    bool pending = false;
};

// Sets each entry's data offset to the running sum of the data sizes of the entries
// before it and returns the sum of all 32 (the total size of the cyclic node data).
uint32_t ComputeDataOffsets(TNodeEntry (&table)[dpram::kNodeCount]);

}  // namespace vexa
