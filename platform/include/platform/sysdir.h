// The system directory, where the API log files go: $TROVAN_SYSTEM_DIR, else a
// per-user directory ($XDG_STATE_HOME/trovan, else ~/.local/state/trovan), created
// on first use. One that no path can name (PATH_MAX bytes or more, or a part longer
// than NAME_MAX) is given back unmade, not made in part: its files' opens fail.
//
// The per-user runtime directory holds what every process of the user shares: the
// shared sections (the settings block, the log levels) and the logging pipe. The
// device directory, where trovan-host publishes its devices, follows the same rule.
// Both ends (the library and trovan-host) take these paths from here.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// `make`: also makes every missing folder of it (mode 0700), as a file about to be
// opened there needs.
std::string GetSystemDirectory(bool make = true);
// $XDG_RUNTIME_DIR when it names a private directory (CheckPrivateDirectory), else
// /tmp/trovan-<uid> (created with mode 0700) under the same check. An existing
// $XDG_RUNTIME_DIR that fails the check is passed over as a missing one is, and
// standard error says so (once per process). Empty when the fallback may not be
// used either, so that nobody else can stand in for what lives there; `why`, when
// given, then says why.
std::string RuntimeDirectory(std::string* why = nullptr);
// $TROVAN_DEVICE_DIR, else $XDG_RUNTIME_DIR/trovan when $XDG_RUNTIME_DIR names a
// private directory, else the fallback /tmp/trovan-<uid> under the same checks
// (empty, with `why`, when it may not be used).
std::string UserDeviceDirectory(std::string* why = nullptr);
// Whether `path` is a directory (not a link) owned by this user that no other user
// may enter or write to. False with the reason in `why` otherwise. The one rule of
// every folder that holds what the user's processes share.
bool CheckPrivateDirectory(const std::string& path, std::string* why = nullptr);
// mkdir -p: makes every missing folder of `path` with `mode`, as far as it can.
void MakeDirectories(const std::string& path, mode_t mode);
// Calling thread's id, as the log file name uses it.
unsigned GetCurrentThreadId();

}  // namespace plat
