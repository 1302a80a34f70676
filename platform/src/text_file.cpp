// Text files read line by line (see text_file.h).
#include "platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors.h"

namespace plat {

TextFileReader::TextFileReader(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    fd_ = AboveStandard(fd);
}

TextFileReader::~TextFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

int TextFileReader::Next() {
    if (pos_ == end_) {
        if (fd_ < 0) return -1;
        ssize_t n;
        do {
            n = ::read(fd_, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return -1;
        pos_ = 0;
        end_ = static_cast<size_t>(n);
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
}

bool TextFileReader::NextLine(std::string& line, size_t longest) {
    line.clear();
    int c;
    while ((c = Next()) >= 0) {
        if (line.size() < longest) line += static_cast<char>(c);
        if (c == '\n') return true;
    }
    return !line.empty();
}

}  // namespace plat
