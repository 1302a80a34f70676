// A private runtime and device directory with the settings block and the log's
// level section mapped afresh in it, trovan-host running the given boards there,
// and the boards loaded into this process: what a benchmark against the real
// driver sets up first. Ready() tells whether all of it came up.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "real_host.h"
#include "trovan/trovan.h"

class HostSandbox {
public:
    // `name` goes into the directory's name; `boards` are the board files' texts.
    HostSandbox(const std::string& name, const std::vector<std::string>& boards) {
        std::string tmpl = "/tmp/trovan-" + name + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("TROVAN_DEVICE_DIR", (dir_ + "/devices").c_str(), 1);
        g_Log.MapLevelMemory();
        g_EnvMgr.OpenSharedMemory();
        host_ = std::make_unique<RealHost>(dir_, dir_ + "/devices", boards);
        ready_ = host_->Ready() && GnLoadDevice(nullptr, nullptr, nullptr) == 0;
    }
    ~HostSandbox() {
        GnUnloadDevice();
        host_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    HostSandbox(const HostSandbox&) = delete;
    HostSandbox& operator=(const HostSandbox&) = delete;

    bool Ready() const { return ready_; }

private:
    std::string dir_;
    std::unique_ptr<RealHost> host_;
    bool ready_ = false;
};
