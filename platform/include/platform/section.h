// Named shared sections in a per-user local namespace.
//
// A section lives while some process holds it. The first holder creates it and
// runs the initialiser; "first" is decided race-free, so two processes opening
// at once never both initialise, and nobody sees the section before it is
// initialised.
//
// A section is a file "trovan-section-<name>" in the per-user runtime directory
// (plat::RuntimeDirectory()), mapped shared. Every holder keeps a shared lock on
// its own descriptor of the file; an opener that can take the lock exclusively
// finds no holder and so creates the section afresh. Openers are serialised by
// an exclusive lock on "trovan-section-<name>.lock". Both files keep the rule of the
// files that the library locks or maps (file_lock.h: a regular file of the user's own
// with a single link, closed to other users), checked before the file is cut or
// mapped; anything else is refused and left as it is. A lock that stays held for
// kLockWaitMs fails the open instead of waiting on. A file that a failed open made is
// removed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/descriptors.h"
#include "platform/file_lock.h"

namespace plat {

class SharedSection {
public:
    static constexpr uint32_t kLockWaitMs = plat::kLockWaitMs;

    SharedSection() = default;
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    // Opens or creates `name` with `size` bytes. `init` runs only in the process
    // that creates it (the memory is zero before). Returns false on failure (a
    // name that is empty or holds '/', no runtime directory, a file that breaks the
    // rule, a lock held past the wait, or an existing section smaller
    // than `size`, or no room for a new one: its space is reserved before it is
    // mapped, so that no write to it can find the file system full); error() then
    // says why.
    bool Open(const char* name, size_t size, const std::function<void(void*)>& init);
    // Why the last Open failed: the path and the reason; empty after a success.
    const std::string& error() const { return error_; }
    void Close();

    // Test seam: sets the lock wait. Never used by the product.
    static void SetLockWaitForTest(uint32_t ms);

    void* data() const { return data_; }
    size_t size() const { return size_; }
    // True when this process created the section.
    bool created() const { return created_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    bool created_ = false;
    int fd_ = -1;  // holds the shared lock that marks this process as a holder
    FileId fdId_;  // the file fd_ named when it was opened
    std::string error_;
};

}  // namespace plat
