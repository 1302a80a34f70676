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
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/descriptors.h"
#include "platform/file_lock.h"
#include "platform/held_signals.h"
#include "platform/home.h"
#include "platform/sysdir.h"
#include "platform/text_file.h"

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
    return HomeDirectory() + "/.config/trovan/registry";
}

void MakeParentDirectories(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash), 0700);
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

// What a store's path names, looked at before it is read or replaced.
struct Found {
    bool usable = false;  // missing, or a store of the user's own
    std::string target;   // the file to read and replace: the path, or the file its link names
    std::string why;      // when not usable: "PATH: why"
    Store store;          // what it holds
};

// Reads the store at `found.target` (a regular file): false when it cannot be read
// whole or holds anything but keys, values and blank lines.
bool Read(Found& found) {
    TextFileReader in(found.target.c_str(), kRegistryLimit, TextFileReader::Accept::kRegular);
    std::string line;
    bool store = true;
    while (in.NextLine(line)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos) {
            store = false;
        } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            found.store.push_back(Key{line.substr(1, line.size() - 2), {}});
        } else if (auto v = found.store.empty() ? std::nullopt : ParseValue(line)) {
            found.store.back().values.push_back(std::move(*v));
        } else if (line.find_first_not_of(" \t") != std::string::npos) {
            store = false;  // a line that would be lost when the store is written
        }
    }
    if (!in.IsOpen() || in.Error() != 0) {
        found.why = found.target + ": " + (in.Error() == EINVAL ? "not a regular file"
                                                                : ReadFailure(in.Error(), kRegistryLimit));
        return false;
    }
    if (!store) found.why = found.target + ": holds no registry store";
    return store;
}

// Looks at what `path` names. Only a missing path or a regular file of the user's
// own with a single link that holds a store (an empty file is an empty store) is used. A link is
// followed to such a file, which is then read and replaced where it lies, and the
// link kept; anything else is neither read nor written, nor opened.
Found Look(const std::string& path) {
    Found found;
    found.target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            found.usable = true;
            return found;
        }
        found.why = path + ": " + std::strerror(errno);
        return found;
    }
    if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            found.why = path + ": a link to " + (errno == ENOENT ? "nothing" : std::strerror(errno));
            return found;
        }
        found.target = real;
        std::free(real);
        if (::stat(found.target.c_str(), &st) != 0) {
            found.why = found.target + ": " + std::strerror(errno);
            return found;
        }
    }
    // The store is replaced where it lies: a store with a second name would keep its
    // old text under that name, which is no store of this user's either.
    if (std::string refusal = KeptFileRefusal(st, "a registry store", false); !refusal.empty()) {
        found.why = found.target + ": " + refusal;
        return found;
    }
    found.usable = Read(found);
    if (!found.usable) found.store.clear();
    return found;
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

bool WriteAll(int fd, const std::string& data) { return HeldWriteAll(fd, data.data(), data.size()); }

std::string Failure(const std::string& path) { return path + ": " + std::strerror(errno); }

// Writes `store` to a new file beside `target` and renames it over `target`.
bool Replace(const std::string& target, const Store& store, std::string& why) {
    const std::string tmp = target + ".tmp." + std::to_string(getpid());
    ::unlink(tmp.c_str());  // a writer of this number that stopped halfway (we hold the lock)
    const int fd = AboveStandard(RetryInterrupted(
        [&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (fd < 0) {
        why = Failure(tmp);
        return false;
    }
    bool ok = WriteAll(fd, Serialise(store)) && ::fsync(fd) == 0;
    if (!ok) why = Failure(tmp);
    if (::close(fd) != 0 && ok) {
        why = Failure(tmp);
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        why = Failure(target);
        ok = false;
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Replaces the store under the writers' lock: reads it, lets `change` edit it
// and renames a complete new file over the old one. A path that names no store, a
// lock that another process holds past the wait or a write that fails leaves the
// store as it is, and `why` (when given) says why.
template <typename Change>
bool Modify(Change change, std::string* why) {
    std::string reason;
    const auto fail = [&] {
        if (why) *why = reason;
        return false;
    };
    const std::string path = StorePath();
    if (Found found = Look(path); !found.usable) {  // not even the lock is made beside it
        reason = found.why;
        return fail();
    }
    MakeParentDirectories(path);
    // The writers' lock is a lock file as every other is (file_lock.h).
    LockFile lockFile(path + ".lock");
    if (!lockFile.Lock(LOCK_EX)) {
        reason = lockFile.error();
        return fail();
    }
    Found found = Look(path);  // again, under the lock
    if (!found.usable) {
        reason = found.why;
        return fail();
    }
    change(found.store);
    if (!Replace(found.target, found.store, reason)) return fail();
    return true;  // closing the lock file releases the lock
}

Key* FindKey(Store& store, const std::string& key) {
    for (Key& k : store)
        if (SameName(k.name, key)) return &k;
    return nullptr;
}

std::optional<Value> Find(const std::string& key, const std::string& name) {
    Store store = Look(StorePath()).store;
    if (Key* k = FindKey(store, key)) {
        for (const Value& v : k->values)
            if (SameName(v.name, name)) return v;
    }
    return std::nullopt;
}

bool Set(const std::string& key, Value value, std::string* why) {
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
    }, why);
}

}  // namespace

bool RegistryGetDword(const std::string& key, const std::string& name, uint32_t& value) {
    auto v = Find(key, name);
    if (!v || !v->isDword) return false;
    value = v->dword;
    return true;
}

bool RegistrySetDword(const std::string& key, const std::string& name, uint32_t value, std::string* why) {
    Value v;
    v.name = name;
    v.isDword = true;
    v.dword = value;
    return Set(key, std::move(v), why);
}

bool RegistryGetString(const std::string& key, const std::string& name, std::string& value) {
    auto v = Find(key, name);
    if (!v || v->isDword) return false;
    value = v->text;
    return true;
}

bool RegistrySetString(const std::string& key, const std::string& name, const std::string& value,
                       std::string* why) {
    Value v;
    v.name = name;
    v.text = value;
    return Set(key, std::move(v), why);
}

bool RegistryKeyExists(const std::string& key) {
    Store store = Look(StorePath()).store;
    return FindKey(store, key) != nullptr;
}

bool RegistryCreateKey(const std::string& key, std::string* why) {
    if (!ValidKeyName(key)) return false;
    return Modify([&](Store& store) {
        if (!FindKey(store, key)) store.push_back(Key{key, {}});
    }, why);
}

std::string RegistryStorePath() { return StorePath(); }

}  // namespace plat
