// Memory ranges and I/O ranges: a device's register windows. A range is initialised
// from the start request's raw and translated lists and its ordinal among the
// resources of its kind, which maps it once; Invalidate undoes that mapping exactly
// once. Every access is one 32-bit read or write at a byte offset that is a multiple
// of 4 inside the range, routed at once to the bus device (so its side effects happen
// at that moment). An access out of the range, unaligned, or through an invalidated
// mapping is a detected bug (RegisterAccessViolation; a read returns 0xFFFFFFFF, a
// write does nothing). Register accesses are allowed at any level.
//
// A memory range's mapped base is an opaque address, unique per mapping, that is not
// backed by memory: dereferencing it faults. Reads and writes through it go through
// ReadRegister32/WriteRegister32 with base + offset. An I/O range's base is its port
// address (the bus address); ports go through ReadPort32/WritePort32.
#pragma once

#include <cstdint>

#include "kernel/resources.h"
#include "kernel/status.h"

namespace kx {

class RegisterRange {
public:
    ~RegisterRange();
    RegisterRange(const RegisterRange&) = delete;
    RegisterRange& operator=(const RegisterRange&) = delete;

    // Finds the `ordinal`-th resource of this range's kind in `translated` (and
    // checks `raw` has it too) and maps it. STATUS_DEVICE_CONFIGURATION_ERROR when a
    // list is missing, lacks that ordinal, or names no bus device;
    // STATUS_INVALID_DEVICE_STATE when the range is mapped already;
    // STATUS_INSUFFICIENT_RESOURCES when no address can be reserved.
    NTSTATUS Initialize(const ResourceList* raw, const ResourceList* translated, unsigned ordinal);

    // Undoes the mapping. A second Invalidate of the same mapping is a detected bug
    // (DoubleUnmap; nothing happens); on a range never mapped it does nothing.
    void Invalidate();

    bool IsValid() const { return mapped_; }
    // Length in bytes (0 when not mapped).
    uint32_t Length() const { return mapped_ ? length_ : 0; }
    // The 32-bit bus address of the range (its raw start).
    uint32_t BusAddress() const { return busAddress_; }

    // 32-bit accesses at a byte offset inside the range.
    uint32_t Read32(uint32_t offset) const;
    void Write32(uint32_t offset, uint32_t value) const;

protected:
    explicit RegisterRange(ResourceKind kind) : kind_(kind) {}
    uintptr_t base_ = 0;  // mapped base (memory) or port base (port)

private:
    ResourceKind kind_;
    bool mapped_ = false;
    bool invalidated_ = false;
    BusDevice* bus_ = nullptr;
    unsigned ordinal_ = 0;
    uint32_t length_ = 0;
    uint32_t busAddress_ = 0;
    size_t reserved_ = 0;  // bytes of address space reserved for the mapping
};

class MemoryRange : public RegisterRange {
public:
    MemoryRange() : RegisterRange(ResourceKind::Memory) {}
    // The mapped base (nullptr when not mapped).
    volatile uint32_t* MappedBase() const { return reinterpret_cast<volatile uint32_t*>(base_); }
};

class IoRange : public RegisterRange {
public:
    IoRange() : RegisterRange(ResourceKind::Port) {}
    // The port base (0 when not mapped).
    uint32_t PortBase() const { return static_cast<uint32_t>(base_); }
};

// 32-bit register access through a mapped memory base: `address` = MappedBase() +
// offset/4 (any 4-byte aligned address inside a live mapping).
uint32_t ReadRegister32(const volatile uint32_t* address);
void WriteRegister32(volatile uint32_t* address, uint32_t value);

// 32-bit port access: `port` = PortBase() + offset, inside a live I/O range.
uint32_t ReadPort32(uint32_t port);
void WritePort32(uint32_t port, uint32_t value);

}  // namespace kx
