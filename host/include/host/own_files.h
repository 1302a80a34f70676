// The host's own files in its device directory (the lock file, the sockets, the
// folders): it uses, replaces and removes only what is its own, and follows no link
// there.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/descriptors.h"

namespace host {

// The file that `path` itself names (a link is not followed); not known when
// nothing is there.
plat::FileId FileAt(const std::string& path);

// Removes `path` when it still names `id`; whatever else is there now (a file put
// in its place) is left as it is. Whether it was removed.
bool UnlinkIfStill(const std::string& path, const plat::FileId& id);

}  // namespace host
