// A trovan-test-host child process with a private device directory, for tests that
// cross the process boundary. The constructor starts it and waits for its "ready".
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testdrv {

// Sends one command to the control socket at `path`; the answer's lines joined by
// '\n' (the last is "ok" or "error ...").
std::string ControlCommand(const std::string& path, const std::string& command);

class HostProcess {
public:
    // `hostBinary`: the trovan-test-host executable; `devices`: stub boards.
    explicit HostProcess(const std::string& hostBinary, int devices = 1);
    // Any host binary, run as `hostBinary --device-dir DIR args...`, with `env`
    // ("NAME=value" entries) added to the child's environment only.
    HostProcess(const std::string& hostBinary, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {});
    ~HostProcess();  // Terminate()
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }
    // The device directory; also exported as TROVAN_DEVICE_DIR for this process.
    const std::string& DeviceDir() const { return dir_; }

    // `signal` (SIGTERM by default), then waits; the exit status as waitpid gives it
    // (-1 when not running).
    int Terminate(int signal = SIGTERM);
    // SIGKILL, then waits.
    void Kill();

    std::string Control(const std::string& command) const {
        return ControlCommand(dir_ + "/control", command);
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace testdrv
