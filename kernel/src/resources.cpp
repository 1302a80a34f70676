// Resource lists built from a bus device's resources.
#include "kernel/resources.h"

#include "kernel/irql.h"

namespace kx {
namespace {

// Each bus resource yields one descriptor, in bus order. Interrupts carry a vector, level and
// affinity, and every other kind carries start and length. Only the translated list maps the level
// through DeviceLevelFor.
ResourceList Build(BusDevice& bus, bool translated) {
    std::vector<ResourceDescriptor> descriptors;
    for (const BusResource& resource : bus.Resources()) {
        ResourceDescriptor d;
        d.kind = resource.kind;
        if (resource.kind == ResourceKind::Interrupt) {
            d.vector = resource.busAddress;
            d.level = translated ? DeviceLevelFor(resource.level) : resource.level;
            // A zero affinity from the bus is stored as 1, so a descriptor never has an empty
            // mask.
            d.affinity = resource.affinity == 0 ? 1 : resource.affinity;
        } else {
            d.start = resource.busAddress;
            d.length = resource.length;
        }
        descriptors.push_back(d);
    }
    return ResourceList(&bus, std::move(descriptors));
}

}  // namespace

ResourceList ResourceList::RawFrom(BusDevice& bus) { return Build(bus, false); }

ResourceList ResourceList::TranslatedFrom(BusDevice& bus) { return Build(bus, true); }

unsigned ResourceList::CountOf(ResourceKind kind) const {
    unsigned count = 0;
    for (const ResourceDescriptor& d : descriptors_) count += d.kind == kind ? 1 : 0;
    return count;
}

// The ordinal counts only descriptors of the given kind, starting at zero. For the list [Memory,
// Interrupt, Memory], Find(Memory, 1) returns the third entry, and Find(Memory, 2) returns null.
const ResourceDescriptor* ResourceList::Find(ResourceKind kind, unsigned ordinal) const {
    for (const ResourceDescriptor& d : descriptors_) {
        if (d.kind != kind) continue;
        if (ordinal == 0) return &d;
        --ordinal;
    }
    return nullptr;
}

}  // namespace kx
