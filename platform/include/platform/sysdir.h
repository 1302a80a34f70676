// The system directory, where the API log files go: $TROVAN_SYSTEM_DIR, else a
// per-user directory ($XDG_STATE_HOME/trovan, else ~/.local/state/trovan), created
// on first use. The per-user runtime directory holds the logging pipe.
#pragma once

#include <string>

namespace plat {

std::string GetSystemDirectory();
// $XDG_RUNTIME_DIR, else /tmp/trovan-<uid> (created with mode 0700). Empty when
// that fallback is not a private directory of this user (another user made it,
// or it is a link), so that nobody else can stand in for what lives there.
std::string RuntimeDirectory();
// Calling thread's id, as the log file name uses it.
unsigned GetCurrentThreadId();

}  // namespace plat
