// Resource lists: what a device was given at start. The start request carries a raw
// list (bus-relative values) and a translated list (what the processor uses); both
// are built from the bus device's resources, in the bus's order. Each list also names
// the bus device, so the memory-range, I/O-range and interrupt objects initialised
// from it reach that device.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/bus.h"

namespace kx {

struct ResourceDescriptor {
    ResourceKind kind = ResourceKind::Memory;
    uint64_t start = 0;     // memory or port: start address (32-bit bus address here)
    uint32_t length = 0;    // memory or port: bytes
    uint32_t level = 0;     // interrupt: level (translated: a device level)
    uint32_t vector = 0;    // interrupt: vector
    uint32_t affinity = 1;  // interrupt: processor affinity (never 0)
};

class ResourceList {
public:
    ResourceList() = default;
    ResourceList(BusDevice* bus, std::vector<ResourceDescriptor> descriptors)
        : bus_(bus), descriptors_(std::move(descriptors)) {}

    // The raw and the translated lists of a bus device's resources. In the translated
    // list an interrupt's level is DeviceLevelFor(level); an affinity of 0 reads as 1.
    static ResourceList RawFrom(BusDevice& bus);
    static ResourceList TranslatedFrom(BusDevice& bus);

    BusDevice* Bus() const { return bus_; }
    const std::vector<ResourceDescriptor>& Descriptors() const { return descriptors_; }
    size_t Count() const { return descriptors_.size(); }
    // Descriptors of one kind.
    unsigned CountOf(ResourceKind kind) const;
    // The `ordinal`-th descriptor of `kind` (0-based), nullptr when there is none.
    const ResourceDescriptor* Find(ResourceKind kind, unsigned ordinal) const;

private:
    BusDevice* bus_ = nullptr;
    std::vector<ResourceDescriptor> descriptors_;
};

}  // namespace kx
