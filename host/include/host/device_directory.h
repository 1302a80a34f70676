// The device directory: where trovan-host publishes its devices and its control
// socket. Only the owner's processes may reach the boards, so the directory is
// the owner's alone (mode 0700) and one owned by another user is refused.
#pragma once

#include <string>

namespace host {

class DeviceDirectory {
public:
    // `path` empty: the default ($TROVAN_DEVICE_DIR, else $XDG_RUNTIME_DIR/trovan,
    // else /tmp/trovan-<uid>).
    explicit DeviceDirectory(std::string path = {});

    // Creates the directory and the interface class folder (mode 0700) where they
    // are missing; refuses a directory or folder that is not a directory, is owned
    // by another user; one open to group or others is narrowed to 0700. False with
    // `error` set.
    bool Prepare(std::string& error);

    const std::string& Path() const { return path_; }
    std::string InterfaceFolder() const;
    // The interface socket of a device ("VQADevice0").
    std::string InterfacePath(const std::string& deviceName) const;
    std::string ControlPath() const;

private:
    std::string path_;
};

}  // namespace host
