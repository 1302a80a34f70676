// The per-user registry store: a text file of keys and typed values.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/descriptors.h"
#include "platform/file_lock.h"

namespace plat {
namespace {

struct Value {
    std::string name;
    bool isDword = false;
    uint32_t dword = 0;
    std::string text;
};

struct Key {
    std::string name;
    std::vector<Value> values;
};

using Store = std::vector<Key>;

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A key name must stay on its bracketed line.
bool ValidKeyName(const std::string& key) {
    return !key.empty() && key.find_first_of("]\r\n") == std::string::npos &&
           key.find('\0') == std::string::npos;
}

std::string StorePath() {
    if (const char* p = std::getenv("TROVAN_REGISTRY_FILE"); p && *p) return p;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/trovan/registry";
}

void MakeParentDirectories(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Reads a quoted string starting at `pos` (at the opening quote); moves `pos`
// past the closing quote.
std::optional<std::string> Unquote(const std::string& line, size_t& pos) {
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    std::string out;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size()) return std::nullopt;
        switch (line[pos]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                if (pos + 2 >= line.size()) return std::nullopt;
                unsigned v = 0;
                if (std::sscanf(line.c_str() + pos + 1, "%2x", &v) != 1) return std::nullopt;
                out += static_cast<char>(v);
                pos += 2;
                break;
            }
            default: out += line[pos];
        }
    }
    return std::nullopt;
}

// Lines that do not parse are skipped: a damaged line loses only itself.
std::optional<Value> ParseValue(const std::string& line) {
    size_t pos = 0;
    auto name = Unquote(line, pos);
    if (!name || pos >= line.size() || line[pos] != '=') return std::nullopt;
    ++pos;
    Value v;
    v.name = *name;
    if (line.compare(pos, 6, "dword:") == 0) {
        std::string digits = line.substr(pos + 6);
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        v.isDword = true;
        v.dword = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
        return v;
    }
    auto text = Unquote(line, pos);
    if (!text || pos != line.size()) return std::nullopt;
    v.text = *text;
    return v;
}

Store Load(const std::string& path) {
    Store store;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            store.push_back(Key{line.substr(1, line.size() - 2), {}});
        } else if (!store.empty()) {
            if (auto v = ParseValue(line)) store.back().values.push_back(std::move(*v));
        }
    }
    return store;
}

std::string Serialise(const Store& store) {
    std::ostringstream out;
    for (const Key& k : store) {
        out << '[' << k.name << "]\n";
        for (const Value& v : k.values) {
            out << Quote(v.name) << '=';
            if (v.isDword) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "dword:%08x", v.dword);
                out << hex << '\n';
            } else {
                out << Quote(v.text) << '\n';
            }
        }
        out << '\n';
    }
    return out.str();
}

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces the store under the writers' lock: reads it, lets `change` edit it
// and renames a complete new file over the old one. A lock that another process
// holds past the wait leaves the store as it is, and `heldLock` (when given) says so.
template <typename Change>
bool Modify(Change change, std::string* heldLock) {
    const std::string path = StorePath();
    MakeParentDirectories(path);
    const std::string lockPath = path + ".lock";
    LockFile lockFile(lockPath, 0);
    if (lockFile.Fd() < 0) return false;
    bool ok = false;
    if (LockWithin(lockFile.Fd(), LOCK_EX)) {
        Store store = Load(path);
        change(store);
        const std::string tmp = path + ".tmp." + std::to_string(getpid());
        int fd = AboveStandard(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd >= 0) {
            ok = WriteAll(fd, Serialise(store)) && fsync(fd) == 0;
            ok = close(fd) == 0 && ok;
            ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
            if (!ok) unlink(tmp.c_str());
        }
    } else if (heldLock && errno == EWOULDBLOCK) {
        *heldLock = lockPath + ": " + LockFailure(errno);
    }
    return ok;  // closing the lock file releases the lock
}

Key* FindKey(Store& store, const std::string& key) {
    for (Key& k : store)
        if (SameName(k.name, key)) return &k;
    return nullptr;
}

std::optional<Value> Find(const std::string& key, const std::string& name) {
    Store store = Load(StorePath());
    if (Key* k = FindKey(store, key)) {
        for (const Value& v : k->values)
            if (SameName(v.name, name)) return v;
    }
    return std::nullopt;
}

bool Set(const std::string& key, Value value, std::string* heldLock) {
    if (!ValidKeyName(key)) return false;
    return Modify([&](Store& store) {
        Key* k = FindKey(store, key);
        if (!k) {
            store.push_back(Key{key, {}});
            k = &store.back();
        }
        for (Value& v : k->values) {
            if (SameName(v.name, value.name)) {
                v = std::move(value);
                return;
            }
        }
        k->values.push_back(std::move(value));
    }, heldLock);
}

}  // namespace

bool RegistryGetDword(const std::string& key, const std::string& name, uint32_t& value) {
    auto v = Find(key, name);
    if (!v || !v->isDword) return false;
    value = v->dword;
    return true;
}

bool RegistrySetDword(const std::string& key, const std::string& name, uint32_t value, std::string* heldLock) {
    Value v;
    v.name = name;
    v.isDword = true;
    v.dword = value;
    return Set(key, std::move(v), heldLock);
}

bool RegistryGetString(const std::string& key, const std::string& name, std::string& value) {
    auto v = Find(key, name);
    if (!v || v->isDword) return false;
    value = v->text;
    return true;
}

bool RegistrySetString(const std::string& key, const std::string& name, const std::string& value,
                       std::string* heldLock) {
    Value v;
    v.name = name;
    v.text = value;
    return Set(key, std::move(v), heldLock);
}

bool RegistryKeyExists(const std::string& key) {
    Store store = Load(StorePath());
    return FindKey(store, key) != nullptr;
}

bool RegistryCreateKey(const std::string& key, std::string* heldLock) {
    if (!ValidKeyName(key)) return false;
    return Modify([&](Store& store) {
        if (!FindKey(store, key)) store.push_back(Key{key, {}});
    }, heldLock);
}

}  // namespace plat
