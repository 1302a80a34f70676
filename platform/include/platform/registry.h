// A per-user registry store for the few values the library keeps.
// Stored as a text file ($TROVAN_REGISTRY_FILE, else ~/.config/trovan/registry)
// in the shape of a registry export:
//   [HKEY_CURRENT_USER\Software\VEXATEK_Log\VEXATEK_Log]
//   "LoggingDisabled"=dword:00000000
//   "DestinationName"="VEXATEK_Log.log"
// Key and value names compare without regard to case, as the registry does.
// Writers serialise on a lock file beside the store and replace it atomically,
// so processes may read and write at once. A writer waits for the lock at most
// plat::kLockWaitMs (platform/file_lock.h): while another process holds it longer,
// nothing is written.
//
// Only a missing path or a regular file of the user's own with a single link that
// holds a store (no more than kRegistryLimit bytes of keys, values and blank lines; an
// empty file is an empty store) is read or written. A link is followed to such a
// file, which is replaced in its own folder, the link kept. Anything else (a device, a
// FIFO, a directory, a link to nothing, a file with a second name, another file) is
// neither read nor written. The lock file is a lock file as every other (file_lock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// The most bytes a store is read for: it holds a few values.
inline constexpr size_t kRegistryLimit = 1 << 20;

// Getters are false when the key or value is absent or the value has another type
// (or the path names no store).
// Setters are false when the store was not written; `why`, when given, says why
// when it was not the key name ("<store>.lock: still locked by another process
// after 10000 ms", "<store>: a character device, not a registry store",
// "<store>: holds no registry store", "<store>.tmp.PID: No space left on device").
bool RegistryGetDword(const std::string& key, const std::string& name, uint32_t& value);
bool RegistrySetDword(const std::string& key, const std::string& name, uint32_t value,
                      std::string* why = nullptr);
bool RegistryGetString(const std::string& key, const std::string& name, std::string& value);
bool RegistrySetString(const std::string& key, const std::string& name, const std::string& value,
                       std::string* why = nullptr);
bool RegistryKeyExists(const std::string& key);
// Creates the key when absent; true when it exists afterwards (`why` as for the
// setters).
bool RegistryCreateKey(const std::string& key, std::string* why = nullptr);
// The store's path: $TROVAN_REGISTRY_FILE, else .config/trovan/registry in the
// user's home (plat::HomeDirectory).
std::string RegistryStorePath();

}  // namespace plat
