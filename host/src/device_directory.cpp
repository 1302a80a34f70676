#include "host/device_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_wire.h"

namespace host {

namespace {

// Makes `path` a directory of ours with mode 0700, or says why it cannot be used.
bool EnsurePrivateDirectory(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + ": not a directory";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = path + ": owned by another user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

DeviceDirectory::DeviceDirectory(std::string path)
    : path_(path.empty() ? plat::wire::DefaultDeviceDirectory() : std::move(path)) {}

bool DeviceDirectory::Prepare(std::string& error) {
    return EnsurePrivateDirectory(path_, error) && EnsurePrivateDirectory(InterfaceFolder(), error);
}

std::string DeviceDirectory::InterfaceFolder() const { return plat::wire::InterfaceFolder(path_); }

std::string DeviceDirectory::InterfacePath(const std::string& deviceName) const {
    return InterfaceFolder() + "/" + deviceName;
}

std::string DeviceDirectory::ControlPath() const {
    return path_ + "/" + plat::wire::kControlSocketName;
}

}  // namespace host
