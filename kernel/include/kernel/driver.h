// The kit's driver base. The host creates the driver through its factory, calls
// DriverEntry once, AddDevice once per physical device (board), and Unload at the end
// after it has removed and deleted the devices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/pnp.h"
#include "kernel/status.h"

namespace kx {

class DriverBase {
public:
    DriverBase() = default;
    virtual ~DriverBase() = default;
    DriverBase(const DriverBase&) = delete;
    DriverBase& operator=(const DriverBase&) = delete;

    // Called once after creation; a failure status makes the host give up the driver.
    virtual NTSTATUS DriverEntry(const std::string& registryPath) {
        (void)registryPath;
        return STATUS_SUCCESS;
    }
    // Creates and attaches the device for `physical` (see pnp.h).
    virtual NTSTATUS AddDevice(PhysicalDevice& physical) = 0;
    // Called once before the driver is destroyed.
    virtual void Unload() {}

    // The unit counter: the number of devices added so far (the next unit number).
    uint32_t UnitCount() const { return m_Unit; }

protected:
    uint32_t m_Unit = 0;
};

// The function a driver provides for the host to instantiate it.
using DriverFactory = std::unique_ptr<DriverBase> (*)();

}  // namespace kx
