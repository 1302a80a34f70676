// What a PCI function shows the kernel layer: its resources and its registers.
//
// The host's Plug and Play side hands a device's resources to the driver at start
// (raw and translated lists built from `Resources()`); the kernel's memory-range,
// I/O-range and interrupt objects reach the function through this interface, so
// that every register access happens on the function at once, with its side
// effects. Accesses are 32-bit only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {

enum class ResourceKind { Memory, Port, Interrupt };

struct BusResource {
    ResourceKind kind;
    uint32_t busAddress;  // 32-bit bus address (memory, port); vector for an interrupt
    uint32_t length;      // bytes (memory, port)
    uint32_t level;       // interrupt level
    uint32_t affinity;    // interrupt affinity (0 reads as 1)
};

class BusDevice {
public:
    virtual ~BusDevice() = default;

    // The function's resources in the order the bus reports them.
    virtual std::vector<BusResource> Resources() const = 0;

    // 32-bit accesses. `index` is the position of the memory or port resource among
    // the resources of its kind (memory windows 0..4, port 0); `offset` is a byte
    // offset, a multiple of 4, inside that resource.
    virtual uint32_t ReadMemory32(unsigned index, uint32_t offset) = 0;
    virtual void WriteMemory32(unsigned index, uint32_t offset, uint32_t value) = 0;
    virtual uint32_t ReadPort32(unsigned index, uint32_t offset) = 0;
    virtual void WritePort32(unsigned index, uint32_t offset, uint32_t value) = 0;

    // The function's interrupt line. The kernel installs a sink when an interrupt
    // object connects and removes it (nullptr) at disconnect; the function calls
    // the sink, from any thread, whenever it asserts the line (level-triggered: it
    // keeps calling it while the line stays asserted, once per assertion event).
    virtual void SetInterruptSink(std::function<void()> sink) = 0;
};

}  // namespace kx
