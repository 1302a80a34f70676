// A file that the threads of a process write lines to, one write each, and whose
// open and writes may wait for another process: the application names it, and it
// may be a FIFO (whose open waits for a reader), a pipe or a terminal (whose write
// waits for room). A fork must never wait for those, and the child must find the
// file whole. So the threads take turns to open, write and close it under a lock
// that the fork does not take (the child makes it anew: the turns of its parent's
// threads are not its own), and the fields the child needs (the name, the number
// and the file it names) change under a lock held only for that moment, which the
// fork takes. The child writes its lines to the same file, through its copy of the
// number.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/descriptors.h"
#include "platform/fork_guard.h"

namespace plat {

class LineFile {
public:
    using Turn = std::unique_lock<std::mutex>;

    LineFile() = default;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Waits for this thread's turn. Lines written in one turn stand together in the
    // file, and no other thread's lines come between them.
    Turn TakeTurn() { return Turn(turn_); }

    // The rest is called in a turn only.

    // The name the file is opened by; none before one is given.
    const std::optional<std::string>& Name() const { return name_; }
    // No number is kept (never opened, closed, or its open failed).
    bool Closed() const { return fd_ < 0; }
    // Closes the file and keeps `name` for the next Open.
    void Rename(std::optional<std::string> name);
    // Opens `name` (created when absent, for its owner alone; every write goes to
    // its end; kept above the standard numbers, close-on-exec) and closes the file
    // that was open, if any. False, with errno set, when there is no name or the
    // file cannot be opened: nothing is open then. The open is made on a helper
    // thread with a descriptor table of its own, so that a child forked while it
    // waits (for a FIFO's reader) never has a copy of the file.
    bool Open(std::optional<std::string> name);
    // Closes the file, unless its number names another file now (the application
    // closed it and reused the number).
    void Close();
    // One write of the bytes, when the number still names the file (checked right
    // before the write, and before it is made again after a signal that interrupted
    // it); -1 with errno EBADF when it does not.
    ssize_t Write(const char* data, size_t size) const;
    // The same, but a number that no longer names the file (the application took
    // it) has the file opened again by its name first. -1 with errno set when that
    // fails; `notOpened` (when given) says whether it was the open.
    ssize_t WriteReopening(const char* data, size_t size, bool* notOpened = nullptr);
    // The same, but the bytes go in whole or not at all: a regular file that takes
    // only part of them (its file system is full, or the process is at its file size
    // limit) is cut back to where they began, unless another process wrote to the
    // file after that part (see PartLeft); a FIFO, pipe or terminal that takes part
    // of them is given the rest. False with errno set (ENOSPC or EFBIG for the part
    // taken back) when they did not all go in.
    bool WriteWhole(const char* data, size_t size, bool* notOpened = nullptr);
    // The last WriteWhole left part of its bytes in the file: it could not be cut
    // back without what another process appended after it. Its failure says so with
    // kPartLeftNote after the reason.
    bool PartLeft() const { return partLeft_; }
    static constexpr const char* kPartLeftNote = " (part of the line stays: another process wrote after it)";

    // The file's part of the fork handler: the fields are whole in the child, which
    // has every turn free, and the file a parent's thread was closing is closed there too.
    void AcrossFork(ForkStage stage);

private:
    // Closes the number being closed, and forgets it.
    void CloseTheClosing();
    // The handover of a file opened on a helper thread (see Open), under fields_:
    // made, ended, and the file taken from it (-1 with `error` set when there is none;
    // `lost` when it was opened but no number was free to take it).
    bool StartHandover();
    void EndHandover();
    int TakeHandedOver(int* error, bool* lost);

    std::mutex turn_;    // made anew in the child
    std::mutex fields_;  // held to change the fields below, for no I/O; the fork takes it
    std::optional<std::string> name_;
    int fd_ = -1;
    FileId id_;  // what fd_ named when it was opened
    bool partLeft_ = false;
    // The number being closed, and what it named.
    int closing_ = -1;
    FileId closingId_;
    // The two ends of the handover while an open is under way.
    int handover_[2] = {-1, -1};
    FileId handoverIds_[2];
};

// Test seam: runs on the opening thread between the name's change and the number's,
// with the lock that the fork takes held. Never used by the product.
void SetLineFileHalfwayForTest(void (*hook)());
// Test seam: runs on the thread that opened `path`, right after the open returned
// and before the file is handed over to the process's descriptors. Never used by
// the product.
void SetLineFileOpenedForTest(void (*hook)(const char* path));
// A regular file whose last write took only `part` bytes at its end: they are taken
// back, so that the file ends where that write began, but only while they are still
// its end. What another writer of the file appended after them stays, and so does
// the part then. True when the part was taken back.
bool TakeBackPart(int fd, off_t part);

// Test seam: runs in WriteWhole right after a write that took only part of the
// bytes. Never used by the product.
void SetLineFileShortForTest(void (*hook)());

}  // namespace plat
