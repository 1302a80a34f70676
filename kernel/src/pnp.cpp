// Physical devices (the bus side) and the kit's Plug and Play device base.
#include "kernel/pnp.h"

#include "interrupt_lines.h"
#include "kernel/pool.h"

namespace kx {
namespace {

// Tag under which every PnpDevice allocation made through the class's operator new is accounted,
// so the pool's per-tag usage counts device objects separately.
constexpr PoolTag kDeviceTag = MakePoolTag("KxDv");

// Calls `visit` with the bus address of each Interrupt resource, in the order Resources() lists
// them; resources of every other kind are skipped.
template <class Visit>
void ForEachInterruptVector(BusDevice& bus, Visit visit) {
    for (const BusResource& resource : bus.Resources()) {
        if (resource.kind == ResourceKind::Interrupt) visit(resource.busAddress);
    }
}

}  // namespace

// --- PhysicalDevice -----------------------------------------------------------------

PhysicalDevice::PhysicalDevice(BusDevice& bus, std::string name)
    : DeviceObject(DeviceProperties{std::move(name), FILE_DEVICE_UNKNOWN, 0, 0, ""}), bus_(bus) {
    // Each interrupt line of the bus is registered at construction. The destructor walks
    // Resources() again, so the lines it unregisters are the ones listed at destruction time.
    ForEachInterruptVector(bus_, [this](uint32_t vector) { RegisterInterruptLine(bus_, vector); });
}

PhysicalDevice::~PhysicalDevice() {
    ForEachInterruptVector(bus_, [this](uint32_t vector) { UnregisterInterruptLine(bus_, vector); });
}

// The physical device completes requests itself rather than passing them on. Pnp and Power
// requests succeed; any other major is completed with the status already in IoStatus.Status. In
// every case Information is kept unchanged.
NTSTATUS PhysicalDevice::Dispatch(Request& request) {
    bool busHandles = request.Major() == MajorFunction::Pnp || request.Major() == MajorFunction::Power;
    NTSTATUS status = busHandles ? STATUS_SUCCESS : request.IoStatus.Status;
    return request.Complete(status, request.IoStatus.Information);
}

// --- PnpDevice ------------------------------------------------------------------------

PnpDevice::PnpDevice(PhysicalDevice& physical, DeviceProperties properties)
    : DeviceObject(std::move(properties)), physical_(physical) {
    // Only one PnpDevice attaches to a physical device. A second one records
    // STATUS_INVALID_DEVICE_STATE in m_ConstructorStatus and leaves attached_ pointing at the
    // first.
    if (physical_.attached_ != nullptr) {
        m_ConstructorStatus = STATUS_INVALID_DEVICE_STATE;
        return;
    }
    physical_.attached_ = this;
}

PnpDevice::~PnpDevice() {
    // The pointer is cleared only when this device is the attached one, so destroying a device
    // whose attach failed does not detach the first.
    if (physical_.attached_ == this) physical_.attached_ = nullptr;
}

void* PnpDevice::operator new(std::size_t size) {
    // Pool allocation fails for a zero size and for a fault injected for kDeviceTag; either case
    // becomes std::bad_alloc here.
    void* block = AllocatePool(size, kDeviceTag);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* PnpDevice::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocatePool(size, kDeviceTag);
}

// FreePool ignores a null block, so deleting a null PnpDevice pointer is harmless.
void PnpDevice::operator delete(void* block) noexcept { FreePool(block); }

NTSTATUS PnpDevice::Dispatch(Request& request) {
    switch (request.Major()) {
        case MajorFunction::Create: return Create(request);
        case MajorFunction::Close: return Close(request);
        case MajorFunction::Cleanup: return CleanUp(request);
        case MajorFunction::Read: return Read(request);
        case MajorFunction::Write: return Write(request);
        case MajorFunction::DeviceControl: return DeviceControl(request);
        case MajorFunction::InternalDeviceControl: return InternalDeviceControl(request);
        case MajorFunction::SystemControl: return SystemControl(request);
        case MajorFunction::Pnp: return DispatchPnp(request);
        case MajorFunction::Power: return DispatchPower(request);
    }
    // Reached for any major not listed in the switch.
    return request.Complete(STATUS_NOT_IMPLEMENTED);
}

NTSTATUS PnpDevice::DispatchPnp(Request& request) {
    switch (request.Minor()) {
        case PNP_START_DEVICE: {
            // A start is refused once the device is Started or Removed. From the initial or
            // Stopped state it runs OnStartDevice, so start, stop, start calls the hook twice.
            if (state_ == PnpState::Started || state_ == PnpState::Removed) {
                return request.Complete(STATUS_INVALID_DEVICE_STATE);
            }
            NTSTATUS status = OnStartDevice(request);
            // The state moves to Started only on success. The start request is completed here, not
            // passed down, carrying the Information the hook left.
            if (NT_SUCCESS(status)) state_ = PnpState::Started;
            return request.Complete(status, request.IoStatus.Information);
        }
        case PNP_STOP_DEVICE:
            // OnStopDevice runs only for a started device and its status is ignored; the stop is
            // passed down in every state.
            if (state_ == PnpState::Started) {
                OnStopDevice(request);
                state_ = PnpState::Stopped;
            }
            return PassDown(request);
        case PNP_REMOVE_DEVICE:
            // The remove hook runs only for a started device, yet the state becomes Removed
            // regardless, which blocks every later start.
            if (state_ == PnpState::Started) OnRemoveDevice(request);
            state_ = PnpState::Removed;
            return PassDown(request);
        default:
            return DefaultPnp(request);
    }
}

NTSTATUS PnpDevice::DispatchPower(Request& request) {
    // Only set-power is inspected. D0 runs OnDevicePowerUp and any other state runs OnDeviceSleep;
    // a failing hook completes the request here, and a success continues to DefaultPower like
    // every other power minor.
    if (request.Minor() == POWER_SET_POWER) {
        NTSTATUS status =
            request.PowerState() == DevicePowerState::D0 ? OnDevicePowerUp(request) : OnDeviceSleep(request);
        if (!NT_SUCCESS(status)) return request.Complete(status);
    }
    return DefaultPower(request);
}

// Each I/O major not served by an override completes with STATUS_NOT_IMPLEMENTED.
NTSTATUS PnpDevice::Create(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }
NTSTATUS PnpDevice::Close(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }
NTSTATUS PnpDevice::Read(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }
NTSTATUS PnpDevice::Write(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }
NTSTATUS PnpDevice::DeviceControl(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }
NTSTATUS PnpDevice::InternalDeviceControl(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }
NTSTATUS PnpDevice::CleanUp(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }
NTSTATUS PnpDevice::SystemControl(Request& request) { return request.Complete(STATUS_NOT_IMPLEMENTED); }

// The hooks succeed by default, so a plain start moves the state to Started and a set-power
// request passes down.
NTSTATUS PnpDevice::OnStartDevice(Request&) { return STATUS_SUCCESS; }
NTSTATUS PnpDevice::OnStopDevice(Request&) { return STATUS_SUCCESS; }
NTSTATUS PnpDevice::OnRemoveDevice(Request&) { return STATUS_SUCCESS; }
NTSTATUS PnpDevice::DefaultPnp(Request& request) { return PassDown(request); }
NTSTATUS PnpDevice::DefaultPower(Request& request) { return PassDown(request); }
NTSTATUS PnpDevice::OnDevicePowerUp(Request&) { return STATUS_SUCCESS; }
NTSTATUS PnpDevice::OnDeviceSleep(Request&) { return STATUS_SUCCESS; }

}  // namespace kx
