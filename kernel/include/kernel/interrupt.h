// Interrupt objects. An interrupt is initialised from its translated level, vector and
// affinity, and connected with a service routine, its context, an interrupt spin lock
// and a synchronisation level. Whenever a bus device on that vector asserts its line,
// the service routine of every interrupt connected on the vector is called in turn,
// at the synchronisation level with the spin lock held, until one returns true ("it
// was mine"). After Disconnect returns no service routine of this object runs.
//
// The vector of an interrupt names the line of the bus devices whose interrupt
// resource carries that vector: a PhysicalDevice registers its bus device's line when
// it is created and unregisters it when it is destroyed (see pnp.h).
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/irql.h"
#include "kernel/spinlock.h"
#include "kernel/status.h"

namespace kx {

class Interrupt;
using InterruptServiceRoutine = bool (*)(Interrupt& interrupt, void* context);
using SynchronizeRoutine = bool (*)(void* context);

class Interrupt {
public:
    Interrupt();
    // Disconnects when still connected.
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    // Records level, vector and affinity (0 reads as 1). Not while connected
    // (STATUS_INVALID_DEVICE_STATE).
    NTSTATUS Initialize(uint32_t level, uint32_t vector, uint32_t affinity);

    // Connects the service routine. `lock` (required) is held and the caller raised
    // to `synchronizeLevel` (at least the interrupt's device level; 0 takes it) around
    // every call of the routine; the lock's level is set to that level.
    // STATUS_INVALID_DEVICE_STATE when not initialised or already connected,
    // STATUS_INVALID_PARAMETER for a null routine or lock. Passive only.
    NTSTATUS Connect(InterruptServiceRoutine isr, void* context, InterruptSpinLock* lock,
                     KIRQL synchronizeLevel = 0);

    // Disconnects; on return no service routine of this object is running or will
    // run. Nothing when not connected. Passive only.
    void Disconnect();

    bool IsConnected() const;

    // Runs routine(context) at the synchronisation level holding the interrupt spin
    // lock, so that it never overlaps the service routine; returns its result. When
    // not connected it runs under the lock at the lock's level all the same.
    bool SynchronizeExecution(SynchronizeRoutine routine, void* context);

    KIRQL Level() const;          // the device level (DeviceLevelFor of the level given)
    uint32_t Vector() const;
    uint32_t Affinity() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kx
