// A per-user registry store for the few values the library keeps.
// Stored as a text file ($TROVAN_REGISTRY_FILE, else ~/.config/trovan/registry).
// Keys are paths such as "HKEY_CURRENT_USER\\Software\\VEXATEK_Log\\VEXATEK_Log".
#pragma once

#include <cstdint>
#include <string>

namespace plat {

bool RegistryGetDword(const std::string& key, const std::string& name, uint32_t& value);
bool RegistrySetDword(const std::string& key, const std::string& name, uint32_t value);
bool RegistryGetString(const std::string& key, const std::string& name, std::string& value);
bool RegistrySetString(const std::string& key, const std::string& name, const std::string& value);
bool RegistryKeyExists(const std::string& key);

}  // namespace plat
