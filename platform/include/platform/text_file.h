// A text file that an application names (a parameter file, an ini file), read line
// by line. It may be a FIFO, whose open waits for a writer and whose reads wait for
// data: an open or read that a signal interrupts (its handler installed without
// SA_RESTART) is made again, so the file is read to its end all the same. The
// number is kept above the standard ones, close-on-exec.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

class TextFileReader {
public:
    explicit TextFileReader(const char* path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // False when the file could not be opened (errno says why).
    bool IsOpen() const { return fd_ >= 0; }
    // The next line, with its '\n' when it has one; false at the end of the file or
    // on a read error. A line longer than `longest` keeps its first `longest`
    // characters, and the rest of it is passed over.
    bool NextLine(std::string& line, size_t longest = std::string::npos);

private:
    // The next character, or -1 at the end or on an error.
    int Next();

    int fd_ = -1;
    char buffer_[4096];
    size_t pos_ = 0, end_ = 0;
};

}  // namespace plat
