// The driver object: adds one device per board.
#pragma once

#include <string>

#include "kernel/driver.h"

namespace vexa {

class VexaKORDDriver : public kx::DriverBase {
public:
    kx::NTSTATUS DriverEntry(const std::string& registryPath) override;
    kx::NTSTATUS AddDevice(kx::PhysicalDevice& physical) override;
    void Unload() override;
};

}  // namespace vexa
