// A bounded wait for a file lock (flock) that another process holds. The library
// takes its file locks while the program loads it, before its main: a lock held
// longer than any of its holders needs is not waited for without end.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

inline constexpr uint32_t kLockWaitMs = 10000;

// Takes the flock `op` (LOCK_EX or LOCK_SH) on `fd` within the wait; false with
// errno set otherwise (EWOULDBLOCK: still held when the wait was over).
bool LockWithin(int fd, int op);
// Why LockWithin failed with `err`: "still locked by another process after N ms",
// or the system's text.
std::string LockFailure(int err);

// Test seam: sets the wait. Never used by the product.
void SetLockWaitForTest(uint32_t ms);

}  // namespace plat
