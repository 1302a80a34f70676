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
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Getters are false when the key or value is absent or the value has another type.
// Setters are false when the store was not written; `heldLock`, when given, is set
// when that was because the lock stayed held past the wait
// ("<store>.lock: still locked by another process after 10000 ms").
bool RegistryGetDword(const std::string& key, const std::string& name, uint32_t& value);
bool RegistrySetDword(const std::string& key, const std::string& name, uint32_t value,
                      std::string* heldLock = nullptr);
bool RegistryGetString(const std::string& key, const std::string& name, std::string& value);
bool RegistrySetString(const std::string& key, const std::string& name, const std::string& value,
                       std::string* heldLock = nullptr);
bool RegistryKeyExists(const std::string& key);
// Creates the key when absent; true when it exists afterwards (`heldLock` as for the
// setters).
bool RegistryCreateKey(const std::string& key, std::string* heldLock = nullptr);

}  // namespace plat
