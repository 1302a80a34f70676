// Private-profile (ini file) integer reads.
#include "platform/profile.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file_kind.h"
#include "platform/text_file.h"

namespace plat {
namespace {

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Why the file at `path` was not opened (`error`, the reader's): empty when it is
// missing. A folder is said as its read would say it.
std::string Unopened(const char* path, int error) {
    if (error == ENOENT || error == ENOTDIR) return {};
    struct stat st {};
    if (error == EINVAL && ::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode)) return std::string(FileKind(st.st_mode)) + ", not a regular file";
    }
    return std::strerror(error);
}

// The raw text of `key` in `section`; false when the file, section or key is missing.
bool FindValue(const char* section, const char* key, const char* path, std::string& value, std::string* unread) {
    // A regular file only: the open of a FIFO would wait for a writer, a device's may act.
    TextFileReader in(path, kProfileLimit, TextFileReader::Accept::kRegular);
    if (!in.IsOpen()) {
        if (unread) *unread = Unopened(path, in.Error());
        return false;
    }
    std::string line;
    bool inSection = false;
    while (in.NextLine(line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            inSection = close != std::string::npos && SameName(Trim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (SameName(Trim(t.substr(0, eq)), key)) {
            value = Trim(t.substr(eq + 1));
            return true;
        }
    }
    if (in.Error() != 0 && unread) *unread = ReadFailure(in.Error(), kProfileLimit);
    return false;
}

}  // namespace

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path,
                         std::string* unread) {
    if (!section || !key || !path) return defaultValue;
    std::string value;
    if (!FindValue(section, key, path, value, unread) || value.empty()) return defaultValue;
    // An optional sign, then the leading decimal digits; text that is no number reads as 0.
    size_t i = 0;
    bool negative = false;
    if (value[i] == '-' || value[i] == '+') negative = value[i++] == '-';
    uint32_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        n = n * 10u + static_cast<uint32_t>(value[i] - '0');
    return static_cast<int>(negative ? 0u - n : n);
}

}  // namespace plat
