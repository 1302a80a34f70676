// Inside the kernel layer: the registration of bus devices' interrupt lines, made by
// PhysicalDevice for the interrupt resources of its bus device.
#pragma once

#include <cstdint>

#include "kernel/bus.h"

namespace kx {

void RegisterInterruptLine(BusDevice& bus, uint32_t vector);
void UnregisterInterruptLine(BusDevice& bus, uint32_t vector);

}  // namespace kx
