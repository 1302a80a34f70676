// Device objects and the kit's Plug and Play device base.
//
// DeviceObject: what the host dispatches requests to.
// PhysicalDevice: the bus's device object for one bus device (a simulated board);
//   the host creates one per board. It is the lower device of the function device
//   that the driver attaches on it, and completes what is passed down to it as a bus
//   driver would: Plug and Play and power requests with STATUS_SUCCESS, anything else
//   with the status it already holds. While it exists the bus device's interrupt line
//   is registered under its vector (see interrupt.h).
// PnpDevice: the base of a driver's device. Its Dispatch routes each major kind to a
//   virtual operation; the defaults complete with STATUS_NOT_IMPLEMENTED, except the
//   Plug and Play and power paths (below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "kernel/bus.h"
#include "kernel/request.h"
#include "kernel/resources.h"
#include "kernel/status.h"

namespace kx {

// Device types, characteristics and flags a driver gives its device object.
constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr uint32_t DO_BUFFERED_IO = 0x00000004;
constexpr uint32_t DO_DIRECT_IO = 0x00000010;
constexpr uint32_t DO_POWER_PAGABLE = 0x00002000;

struct DeviceProperties {
    std::string name;            // e.g. "VQADevice0"
    uint32_t type = FILE_DEVICE_UNKNOWN;
    uint32_t characteristics = 0;
    uint32_t flags = DO_BUFFERED_IO;
    std::string interfaceClass;  // "{...}" device interface class it registers; empty: none
};

class DeviceObject {
public:
    explicit DeviceObject(DeviceProperties properties) : properties_(std::move(properties)) {}
    virtual ~DeviceObject() = default;
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;

    // Handles a request. The result is what the dispatch routine returns to the I/O
    // manager; the request's completion (status, Information) reaches its sink.
    virtual NTSTATUS Dispatch(Request& request) = 0;

    const DeviceProperties& Properties() const { return properties_; }
    const std::string& Name() const { return properties_.name; }

private:
    DeviceProperties properties_;
};

class PnpDevice;

class PhysicalDevice : public DeviceObject {
public:
    // `bus` must outlive this object.
    explicit PhysicalDevice(BusDevice& bus, std::string name = "PhysicalDevice");
    ~PhysicalDevice() override;

    BusDevice& Bus() const { return bus_; }
    // The raw and translated resource lists the host puts in a start request.
    ResourceList RawResources() const { return ResourceList::RawFrom(bus_); }
    ResourceList TranslatedResources() const { return ResourceList::TranslatedFrom(bus_); }

    // The function device attached on this one (nullptr: none).
    PnpDevice* AttachedDevice() const { return attached_; }

    NTSTATUS Dispatch(Request& request) override;

private:
    friend class PnpDevice;
    BusDevice& bus_;
    PnpDevice* attached_ = nullptr;
};

enum class PnpState { Added, Started, Stopped, Removed };

// The base of a driver's device. The constructor attaches the device on the physical
// device (its lower device), the destructor detaches it. A driver's AddDevice creates
// its device with `new (std::nothrow)`: device objects come from the pool (tag "KxDv",
// so fault injection reaches them) and a failed creation yields nullptr. After a
// successful AddDevice the host owns the device (PhysicalDevice::AttachedDevice) and
// deletes it after its remove request.
//
// Plug and Play path (Dispatch of a Pnp request), on the host's Plug and Play thread
// at PASSIVE_LEVEL:
//   start: OnStartDevice(request) (it sets Information; it must not complete the
//     request); success makes the device Started; the kit completes the request with
//     the status it returned. A start of a started device: STATUS_INVALID_DEVICE_STATE.
//   stop: when Started, OnStopDevice(request), the device is Stopped; then passed down.
//   remove: when Started, OnRemoveDevice(request) (a stopped or never started device
//     has nothing left to release); the device is Removed; then passed down.
//   any other minor: DefaultPnp(request).
// Power path: a set-power request to D0 calls OnDevicePowerUp, to D1..D3
// OnDeviceSleep (a failure completes the request with it); then DefaultPower(request).
class PnpDevice : public DeviceObject {
public:
    PnpDevice(PhysicalDevice& physical, DeviceProperties properties);
    ~PnpDevice() override;

    NTSTATUS Dispatch(Request& request) final;

    // The device's construction status (a derived constructor sets
    // m_ConstructorStatus; AddDevice reads it).
    NTSTATUS ConstructorStatus() const { return m_ConstructorStatus; }
    PnpState State() const { return state_; }
    bool IsStarted() const { return state_ == PnpState::Started; }
    const std::string& InterfaceClass() const { return Properties().interfaceClass; }

    PhysicalDevice& Physical() const { return physical_; }
    DeviceObject* LowerDevice() const { return &physical_; }
    // Passes the request down to the lower device, which completes it; returns its result.
    NTSTATUS PassDown(Request& request) { return LowerDevice()->Dispatch(request); }

    void SetPowerState(DevicePowerState state) { powerState_ = state; }
    DevicePowerState PowerState() const { return powerState_; }
    // Lets the next power request start (kept for drivers written that way; power
    // requests are not serialised here).
    static void StartNextPowerRequest(Request&) {}

    // Device objects live in the pool.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;

protected:
    // Major kinds. The defaults complete with STATUS_NOT_IMPLEMENTED.
    virtual NTSTATUS Create(Request& request);
    virtual NTSTATUS Close(Request& request);
    virtual NTSTATUS Read(Request& request);
    virtual NTSTATUS Write(Request& request);
    virtual NTSTATUS DeviceControl(Request& request);
    virtual NTSTATUS InternalDeviceControl(Request& request);
    virtual NTSTATUS CleanUp(Request& request);
    virtual NTSTATUS SystemControl(Request& request);

    // Plug and Play and power (see above). The defaults return STATUS_SUCCESS
    // (start, stop, remove, power up, sleep) or pass the request down (DefaultPnp,
    // DefaultPower).
    virtual NTSTATUS OnStartDevice(Request& request);
    virtual NTSTATUS OnStopDevice(Request& request);
    virtual NTSTATUS OnRemoveDevice(Request& request);
    virtual NTSTATUS DefaultPnp(Request& request);
    virtual NTSTATUS DefaultPower(Request& request);
    virtual NTSTATUS OnDevicePowerUp(Request& request);
    virtual NTSTATUS OnDeviceSleep(Request& request);

    NTSTATUS m_ConstructorStatus = STATUS_SUCCESS;

private:
    NTSTATUS DispatchPnp(Request& request);
    NTSTATUS DispatchPower(Request& request);

    PhysicalDevice& physical_;
    PnpState state_ = PnpState::Added;
    DevicePowerState powerState_ = DevicePowerState::D3;
};

}  // namespace kx
