// trovan-host with the real driver over simulated boards, run as a child process with
// a private device directory, and the library's transport (g_WdmMgr) opened on its
// devices: requests travel exactly as an application's do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/api_frame.h"
#include "core/wdm_mgr.h"
#include "host_process.h"
#include "raw_status.h"
#include "platform/errors.h"
#include "trovan/protocol.h"

namespace e2e {

using testdrv::RawStatus;

// What an export returns for a request: RawStatus mapped by ConvertDriverStatus.
template <class F>
int AsExport(F send) {
    return api::ConvertDriverStatus(RawStatus(send));
}

// One host per test: its boards (board-file texts; none: the host's default board),
// its driver trace in a file, g_WdmMgr opened on its devices.
class DriverHostTest : public ::testing::Test {
protected:
    // The board files the host is started with; override for boards of your own.
    virtual std::vector<std::string> BoardFiles() const { return {}; }

    void SetUp() override;
    void TearDown() override;

    // A control-socket command; its answer lines joined by '\n'.
    std::string Control(const std::string& command) const;
    // Sets a knob of device 0's board; the host must take it.
    void SetKnob(const std::string& key, const std::string& value);
    std::string Knob(const std::string& key) const;

    // DPRAM bytes read through DF_DPRAM_READ on device 0.
    std::vector<uint8_t> ReadDpram(uint32_t offset, uint32_t length);
    uint32_t ReadDpram32(uint32_t offset);
    // The DSP's command counter (DPRAM byte 0x0A): advanced once per command taken.
    uint8_t CommandCounter();
    // Waits until the DSP has taken `count` commands after the counter read `from`
    // (no time limit: the test's own time-out catches a hang).
    void WaitCommandsTaken(uint8_t from, unsigned count);
    // The 32-bit bus address of memory window `window` of device `device`, as
    // DF_GET_RESOURCES reports it.
    uint32_t MemoryBase(unsigned window, int device = 0);

    // Lines of the host's driver trace that hold `text`. The host's trace thread
    // writes them after the request that traced them has been answered: with
    // `atLeast`, the count once that many are there (or after a generous limit).
    size_t TraceLines(const std::string& text, size_t atLeast = 0) const;

    // Closes g_WdmMgr's handles and opens the devices present now; their count.
    int ReopenDevices();

    std::string root_;  // board files and the trace
    std::unique_ptr<testdrv::HostProcess> host_;
};

}  // namespace e2e
