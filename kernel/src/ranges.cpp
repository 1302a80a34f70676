// Memory and I/O ranges: mapped register windows routed to the bus device.
//
// A memory mapping reserves address space that is not accessible (PROT_NONE): its
// address is unique while the mapping lives, and a driver that dereferences it
// directly faults at once instead of reading stale memory. Accesses through the
// mapped base are looked up in the table of live mappings.
#include "kernel/ranges.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "kernel/bugcheck.h"
#include "kernel/lasting.h"

namespace kx {
namespace {

// Everything an access through a mapped address needs. `ordinal` and the offset, not the address,
// identify the register on the bus.
struct Mapping {
    BusDevice* bus;
    ResourceKind kind;
    unsigned ordinal;
    uint32_t length;
};

// Live mappings by start: memory bases and port bases.
class MappingTable {
public:
    static MappingTable& Get() { return Lasting<MappingTable>(); }  // ranges may be invalidated during exit

    void Add(ResourceKind kind, uintptr_t start, const Mapping& mapping) {
        std::unique_lock<std::shared_mutex> hold(mutex_);
        // A multimap, so two buses may map ports at the same start.
        Table(kind).emplace(start, mapping);
    }
    void Remove(ResourceKind kind, uintptr_t start, const BusDevice* bus) {
        std::unique_lock<std::shared_mutex> hold(mutex_);
        auto range = Table(kind).equal_range(start);
        // Erases only the first entry at `start` owned by `bus`; with none, nothing changes.
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.bus == bus) {
                Table(kind).erase(it);
                return;
            }
        }
    }
    // The mapping holding `address` and the offset in it; false when none does.
    bool Resolve(ResourceKind kind, uintptr_t address, Mapping* mapping, uint32_t* offset) {
        std::shared_lock<std::shared_mutex> hold(mutex_);
        auto& table = Table(kind);
        // upper_bound gives the first start above the address, so the entry before it has the
        // greatest start at or below it. Example, a mapping at 0x1000 of 0x100 bytes: 0x1040
        // resolves to offset 0x40, while 0x1100 gives delta 0x100, which is not below the length,
        // so it fails.
        auto it = table.upper_bound(address);
        // The address lies below every start.
        if (it == table.begin()) return false;
        --it;
        uintptr_t delta = address - it->first;
        if (delta >= it->second.length) return false;
        *mapping = it->second;
        *offset = static_cast<uint32_t>(delta);
        return true;
    }

private:
    std::multimap<uintptr_t, Mapping>& Table(ResourceKind kind) {
        // Every kind other than Memory uses the port table.
        return kind == ResourceKind::Memory ? memory_ : ports_;
    }
    std::shared_mutex mutex_;
    std::multimap<uintptr_t, Mapping> memory_;
    std::multimap<uintptr_t, Mapping> ports_;
};

const char* KindName(ResourceKind kind) { return kind == ResourceKind::Memory ? "memory" : "port"; }

// Checks an access of 4 bytes at `offset` of a mapping of `length` bytes.
bool CheckAccess(ResourceKind kind, uint32_t offset, uint32_t length) {
    // The offset must be 4-aligned and all 4 bytes must lie inside the range. With length 16,
    // offset 12 passes, and 14 and 16 fail. The sum is taken in 64 bits so an offset near 2^32
    // cannot wrap.
    if (offset % 4 == 0 && static_cast<uint64_t>(offset) + 4 <= length) return true;
    BugCheck(BugCheckCode::RegisterAccessViolation, std::string(KindName(kind)) + " access at offset " +
                                                        std::to_string(offset) + " of a range of " +
                                                        std::to_string(length) + " bytes");
    return false;
}

uint32_t BusRead(const Mapping& m, uint32_t offset) {
    return m.kind == ResourceKind::Memory ? m.bus->ReadMemory32(m.ordinal, offset) : m.bus->ReadPort32(m.ordinal, offset);
}

void BusWrite(const Mapping& m, uint32_t offset, uint32_t value) {
    if (m.kind == ResourceKind::Memory) {
        m.bus->WriteMemory32(m.ordinal, offset, value);
    } else {
        m.bus->WritePort32(m.ordinal, offset, value);
    }
}

uint32_t ReadThroughTable(ResourceKind kind, uintptr_t address) {
    Mapping mapping;
    uint32_t offset;
    // Resolve copies the mapping out, so the shared lock is already released when the bus is
    // accessed.
    if (!MappingTable::Get().Resolve(kind, address, &mapping, &offset)) {
        BugCheck(BugCheckCode::RegisterAccessViolation, std::string(KindName(kind)) + " read outside every live range");
        // After a bug check that returns, the read yields all ones.
        return 0xFFFFFFFF;
    }
    return CheckAccess(kind, offset, mapping.length) ? BusRead(mapping, offset) : 0xFFFFFFFF;
}

void WriteThroughTable(ResourceKind kind, uintptr_t address, uint32_t value) {
    Mapping mapping;
    uint32_t offset;
    if (!MappingTable::Get().Resolve(kind, address, &mapping, &offset)) {
        BugCheck(BugCheckCode::RegisterAccessViolation, std::string(KindName(kind)) + " write outside every live range");
        return;
    }
    if (CheckAccess(kind, offset, mapping.length)) BusWrite(mapping, offset, value);
}

}  // namespace

RegisterRange::~RegisterRange() {
    // Invalidates only a mapped range, so destroying a range that was already invalidated does not
    // bug-check as a double unmap.
    if (mapped_) Invalidate();
}

NTSTATUS RegisterRange::Initialize(const ResourceList* raw, const ResourceList* translated, unsigned ordinal) {
    // A mapped range must be invalidated before it is initialized again.
    if (mapped_) return STATUS_INVALID_DEVICE_STATE;
    if (raw == nullptr || translated == nullptr || translated->Bus() == nullptr) return STATUS_DEVICE_CONFIGURATION_ERROR;
    // The raw descriptor supplies the bus address; the translated one supplies the length and, for
    // ports, the base.
    const ResourceDescriptor* rawDescriptor = raw->Find(kind_, ordinal);
    const ResourceDescriptor* descriptor = translated->Find(kind_, ordinal);
    if (rawDescriptor == nullptr || descriptor == nullptr || descriptor->length == 0) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    uintptr_t base;
    size_t reserved = 0;
    if (kind_ == ResourceKind::Memory) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Memory reserves whole pages of inaccessible address space: a length of 0x100 reserves
        // 4096 bytes, and only the first 0x100 resolve.
        reserved = (descriptor->length + page - 1) / page * page;
        void* address = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (address == MAP_FAILED) return STATUS_INSUFFICIENT_RESOURCES;
        base = reinterpret_cast<uintptr_t>(address);
    } else {
        // A port range reserves nothing; its base is the translated port start, and reserved_
        // stays 0.
        base = static_cast<uintptr_t>(descriptor->start);
    }
    bus_ = translated->Bus();
    ordinal_ = ordinal;
    length_ = descriptor->length;
    // The raw start is kept as 32 bits.
    busAddress_ = static_cast<uint32_t>(rawDescriptor->start);
    base_ = base;
    reserved_ = reserved;
    mapped_ = true;
    invalidated_ = false;
    // The table entry is added only after every field is set, and an earlier return leaves no
    // entry.
    MappingTable::Get().Add(kind_, base_, Mapping{bus_, kind_, ordinal_, length_});
    return STATUS_SUCCESS;
}

void RegisterRange::Invalidate() {
    if (!mapped_) {
        // A second Invalidate after a successful one bug-checks; on a range never mapped it
        // returns quietly.
        if (invalidated_) BugCheck(BugCheckCode::DoubleUnmap, std::string(KindName(kind_)) + " range unmapped twice");
        return;
    }
    // The table entry is removed before the reservation is released.
    MappingTable::Get().Remove(kind_, base_, bus_);
    if (reserved_ != 0) munmap(reinterpret_cast<void*>(base_), reserved_);
    mapped_ = false;
    invalidated_ = true;
    base_ = 0;
    reserved_ = 0;
}

uint32_t RegisterRange::Read32(uint32_t offset) const {
    if (!mapped_) {
        BugCheck(BugCheckCode::RegisterAccessViolation, std::string(KindName(kind_)) + " read of a range not mapped");
        return 0xFFFFFFFF;
    }
    // The range's own accessor goes to the bus directly from its fields, without the table lookup,
    // but checks the offset the same way.
    return CheckAccess(kind_, offset, length_) ? BusRead(Mapping{bus_, kind_, ordinal_, length_}, offset) : 0xFFFFFFFF;
}

void RegisterRange::Write32(uint32_t offset, uint32_t value) const {
    if (!mapped_) {
        BugCheck(BugCheckCode::RegisterAccessViolation, std::string(KindName(kind_)) + " write of a range not mapped");
        return;
    }
    if (CheckAccess(kind_, offset, length_)) BusWrite(Mapping{bus_, kind_, ordinal_, length_}, offset, value);
}

uint32_t ReadRegister32(const volatile uint32_t* address) {
    // Resolved through the table, so base_ plus an offset reaches that offset of the range, and
    // any other address bug-checks.
    return ReadThroughTable(ResourceKind::Memory, reinterpret_cast<uintptr_t>(address));
}

void WriteRegister32(volatile uint32_t* address, uint32_t value) {
    WriteThroughTable(ResourceKind::Memory, reinterpret_cast<uintptr_t>(address), value);
}

// Ports are looked up by port number in the port table.
uint32_t ReadPort32(uint32_t port) { return ReadThroughTable(ResourceKind::Port, port); }

void WritePort32(uint32_t port, uint32_t value) { WriteThroughTable(ResourceKind::Port, port, value); }

}  // namespace kx
