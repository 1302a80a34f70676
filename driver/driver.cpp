/*
 * Creates the driver object, then gives each added physical device a VexaKORDDevice numbered by a
 * unit counter; the device is kept and set to D0 only when its construction succeeded, while entry
 * and unload only trace.
 */
#include "driver.h"

#include <new>

#include "device.h"
#include "driver_factory.h"
#include "trace.h"

namespace vexa {

kx::NTSTATUS VexaKORDDriver::DriverEntry(const std::string& registryPath) {
    (void)registryPath;
    VxTrace(kTraceLevel, "VexaKORDDriver::DriverEntry++. Compiled at %s on %s", __TIME__, __DATE__);
    // The first device added after entry gets unit 0.
    m_Unit = 0;
    const kx::NTSTATUS status = kx::STATUS_SUCCESS;
    VxTrace(kTraceLevel, "VexaKORDDriver::DriverEntry--. STATUS %x", static_cast<unsigned>(status));
    return status;
}

kx::NTSTATUS VexaKORDDriver::AddDevice(kx::PhysicalDevice& physical) {
    kx::NTSTATUS status;
    // With nothrow, a failed allocation yields null instead of throwing; it is reported as
    // insufficient resources.
    auto* device = new (std::nothrow) VexaKORDDevice(physical, m_Unit);
    if (device == nullptr) {
        status = kx::STATUS_INSUFFICIENT_RESOURCES;
    } else {
        status = device->ConstructorStatus();
        if (kx::NT_SUCCESS(status)) {
            // The counter advances only for a kept device, so a device whose construction failed
            // leaves its unit number to the next one.
            ++m_Unit;
            device->SetPowerState(kx::DevicePowerState::D0);
        } else {
            delete device;
        }
    }
    VxTrace(kTraceLevel, "VexaKORDDriver::AddDevice--. STATUS %x", static_cast<unsigned>(status));
    return status;
}

void VexaKORDDriver::Unload() {
    VxTrace(kTraceLevel, "VexaKORDDriver::Unload++.");
    // The host has removed and deleted the devices before it unloads the driver.
    VxTrace(kTraceLevel, "VexaKORDDriver::Unload--.");
}

}  // namespace vexa

std::unique_ptr<kx::DriverBase> CreateVexaKORDDriver() {
    vexa::DriverTrace();  // the trace object exists before DriverEntry
    return std::make_unique<vexa::VexaKORDDriver>();
}
