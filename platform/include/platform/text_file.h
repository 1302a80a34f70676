// A text file that the library reads for a moment (a parameter file, an ini file,
// the registry store, the process's command line), line by line. It may be a FIFO,
// whose open waits for a writer and whose reads wait for data: an open or read that
// a signal interrupts (its handler installed without SA_RESTART) is made again, so
// the file is read to its end all the same.
//
// Each reader has a bound, the most bytes its file may hold: a file that goes on
// past it (a device that never ends, a file that keeps growing) is not read further,
// and that is an error, not an end. So is a failed read (a directory: EISDIR).
//
// The number is kept above the standard ones, close-on-exec; before each read and
// its close the reader checks that the number still names the file it opened (the
// application may close it and reuse the number). A child forked while a reader is
// open closes its copy (fork_guard.h).
#pragma once

#include <cstddef>
#include <string>

#include "platform/descriptors.h"
#include "platform/fork_guard.h"

namespace plat {

namespace fork {
void TextFiles(ForkStage stage);
}
template <class>
class OpenFileList;

class TextFileReader {
public:
    enum class Accept {
        kAny,      // whatever the path names: a FIFO is waited for
        kRegular,  // a regular file only; anything else is not opened (ENOTSUP)
    };

    // Opens `path`; at most `limit` bytes of it are read.
    TextFileReader(const char* path, size_t limit, Accept accept = Accept::kAny);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // False when the file could not be opened (Error() says why).
    bool IsOpen() const { return fd_ >= 0; }
    // The next line, with its '\n' when it has one; false at the end of the file or
    // once reading failed (Error()). A line longer than `longest` keeps its first
    // `longest` characters, and the rest of it is passed over.
    bool NextLine(std::string& line, size_t longest = std::string::npos) {
        return NextField(line, '\n', longest);
    }
    // The same for fields that end in `end` (kept) instead of a line feed.
    bool NextField(std::string& field, char end, size_t longest = std::string::npos);
    // 0 while the file is read well and at its end; otherwise why it was not read to
    // its end: the errno of the open or read, EFBIG past the bound, EBADF when the
    // number no longer named the file.
    int Error() const { return error_; }

    // Closes the file now (a number that no longer names it is left alone).
    void Close();

private:
    friend void fork::TextFiles(ForkStage stage);
    template <class>
    friend class OpenFileList;

    // The next character, or -1 at the end or on an error.
    int Next();

    int fd_ = -1;
    FileId id_;  // what fd_ named when it was opened
    int error_ = 0;
    size_t limit_ = 0;
    size_t taken_ = 0;  // bytes read so far
    char buffer_[4096];
    size_t pos_ = 0, end_ = 0;
    TextFileReader* next_ = nullptr;  // in the list of open readers
};

// Test seam: runs on the opening thread once a reader has opened and listed `path`
// as `fd`. Never used by the product.
void SetTextFileOpenedForTest(void (*hook)(const char* path, int fd));

// Test seam: runs on the closing thread as a reader is about to close `fd`, which
// is still listed. Never used by the product.
void SetTextFileClosingForTest(void (*hook)(int fd));

// Why a reader stopped, in words: the system's text, or "longer than N bytes" for
// EFBIG with the reader's bound `limit`.
std::string ReadFailure(int error, size_t limit);

}  // namespace plat
