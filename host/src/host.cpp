/*
 * Runs one driver object over a set of boards, taking each board's device through start, stop and
 * remove the way a plug-and-play manager would. Start prepares the device directory, makes the
 * driver, runs its entry point and opens the control server. AddBoard then gives each board a
 * numbered slot holding a physical device the driver attaches to, an I/O manager and, once
 * started, a channel server published under the folder of the device's interface class. pnpMutex_
 * guards the slots and the shut-down flag; the Locked methods run with it held. Shutdown stops and
 * removes every device still present, unloads the driver and releases the directory.
 */
#include "host/host.h"

#include "host/call_driver.h"
#include "host/channel_server.h"
#include "host/control_server.h"
#include "host/io_manager.h"
#include "kernel/request.h"
#include "kernel/resources.h"

namespace host {

// Slots are only ever appended to slots_, never erased, so a slot's number stays its index even
// after the device is removed, and Find relies on that.
struct Host::Slot {
    int number = 0;
    Board board;
    std::unique_ptr<kx::PhysicalDevice> physical;
    kx::PnpDevice* device = nullptr;  // owned: deleted after its remove request
    std::string name;
    DeviceState state = DeviceState::Stopped;
    std::unique_ptr<IoManager> io;
    // Set only when the device registered an interface class and its channel server started; reset
    // on each withdrawal.
    std::unique_ptr<ChannelServer> published;
};

const char* DeviceStateName(DeviceState state) {
    switch (state) {
    case DeviceState::Started:
        return "started";
    case DeviceState::Stopped:
        return "stopped";
    case DeviceState::Removed:
        return "removed";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// A maxConnections of 0 picks DefaultConnectionBound(); the one ConnectionBound is shared by every
// channel server this host makes.
Host::Host(DriverMaker makeDriver, std::string deviceDir, size_t maxConnections)
    : makeDriver_(std::move(makeDriver)),
      directory_(std::move(deviceDir)),
      connections_(std::make_shared<ConnectionBound>(maxConnections != 0 ? maxConnections
                                                                          : DefaultConnectionBound())) {}

// Shutdown runs its body only once, but it stops the control server on every call, including this
// one.
Host::~Host() { Shutdown(); }

bool Host::Start(std::string& error) {
    if (!directory_.Prepare(error)) return false;
    driver_ = makeDriver_();
    if (!driver_) {
        error = "no driver";
        return false;
    }
    kx::NTSTATUS status = driver_->DriverEntry("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Trovan");
    if (!kx::NT_SUCCESS(status)) {
        // Cast to uint32_t so that an error status prints as its unsigned value rather than a
        // negative number.
        error = "DriverEntry failed with status " + std::to_string(static_cast<uint32_t>(status));
        // Dropping the driver makes a later AddBoard refuse with "host not started".
        driver_.reset();
        return false;
    }
    control_ = std::make_unique<ControlServer>(*this, directory_.ControlPath());
    return control_->Start(error);
}

int Host::AddBoard(Board board, std::string& error) {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    // Refused after Shutdown, since a board added then would never be stopped or removed.
    if (!driver_ || shutDown_) {
        error = "host not started";
        return -1;
    }
    auto slot = std::make_unique<Slot>();
    // The slot's future index: the first board gets 0, the next 1. A failure before the push below
    // leaves slots_ unchanged, so the next attempt reuses the number.
    slot->number = static_cast<int>(slots_.size());
    slot->board = std::move(board);
    if (slot->board.start && !slot->board.start()) {
        error = "board " + std::to_string(slot->board.number) + ": no thread can be started for its DSP";
        return -1;
    }
    slot->physical = std::make_unique<kx::PhysicalDevice>(
        *slot->board.bus, "PhysicalDevice" + std::to_string(slot->number));
    kx::NTSTATUS status = driver_->AddDevice(*slot->physical);
    slot->device = slot->physical->AttachedDevice();
    // A success status with nothing attached still counts as a failure.
    if (!kx::NT_SUCCESS(status) || !slot->device) {
        error = "AddDevice failed with status " + std::to_string(static_cast<uint32_t>(status));
        return -1;
    }
    slot->name = slot->device->Name();
    slot->io = std::make_unique<IoManager>(*slot->device);
    // The reference stays valid after the move, because slots_ holds pointers and the Slot itself
    // does not move.
    Slot& added = *slot;
    slots_.push_back(std::move(slot));
    // The slot is already registered, so after a failed start it stays listed under its number
    // although -1 is returned.
    if (!StartLocked(added, error)) return -1;
    return added.number;
}

// Numbers outside 0..slots_.size()-1, such as -1, give null with error set; removed slots are
// still found.
Host::Slot* Host::Find(int number, std::string& error) const {
    if (number < 0 || number >= static_cast<int>(slots_.size())) {
        error = "no device " + std::to_string(number);
        return nullptr;
    }
    return slots_[number].get();
}

bool Host::StartLocked(Slot& slot, std::string& error) {
    if (slot.state == DeviceState::Removed) {
        error = slot.name + " is removed";
        return false;
    }
    if (slot.state == DeviceState::Started) {
        error = slot.name + " is already started";
        return false;
    }
    // Both lists live on the stack until CallDriverAndWait returns, since the request only holds
    // pointers to them.
    kx::ResourceList raw = slot.physical->RawResources();
    kx::ResourceList translated = slot.physical->TranslatedResources();
    kx::Request start(kx::MajorFunction::Pnp, kx::PNP_START_DEVICE);
    start.SetResources(&raw, &translated);
    kx::NTSTATUS status = CallDriverAndWait(*slot.device, start);
    if (!kx::NT_SUCCESS(status)) {
        error = slot.name + ": start failed with status " + std::to_string(static_cast<uint32_t>(status));
        return false;
    }
    // Marked started before publishing, so a failure below returns false with the device started
    // and nothing published.
    slot.state = DeviceState::Started;
    if (slot.device->InterfaceClass().empty()) return true;
    // The interface goes under the folder of the class the device registered.
    std::string folder = directory_.Path() + "/" + slot.device->InterfaceClass();
    if (!directory_.PrepareFolder(folder, error)) return false;
    std::string path = folder + "/" + slot.name;
    // A negative board number falls back to the slot's: board -1 in slot 2 is served as board 2.
    const int board = slot.board.number < 0 ? slot.number : slot.board.number;
    auto server = std::make_unique<ChannelServer>(path, *slot.io, board, connections_);
    if (!server->Start(error)) return false;
    // Kept only once Start succeeded; a server that failed is destroyed here.
    slot.published = std::move(server);
    return true;
}

// The driver's answer is not looked at; stop and remove go ahead whatever it returns.
void Host::QueryLocked(Slot& slot, uint8_t minor) {
    kx::Request query(kx::MajorFunction::Pnp, minor);
    CallDriverAndWait(*slot.device, query);
}

void Host::WithdrawLocked(Slot& slot) {
    if (slot.published) slot.published->Stop();
    slot.published.reset();
}

bool Host::StopLocked(Slot& slot, std::string& error) {
    if (slot.state != DeviceState::Started) {
        error = slot.name + " is not started";
        return false;
    }
    // Asked first, so that the driver turns away what waits for the device while the
    // withdrawal waits for the requests in flight.
    QueryLocked(slot, kx::PNP_QUERY_STOP_DEVICE);
    WithdrawLocked(slot);
    kx::Request stop(kx::MajorFunction::Pnp, kx::PNP_STOP_DEVICE);
    // The stop's status is ignored too; the slot counts as stopped afterwards in every case.
    CallDriverAndWait(*slot.device, stop);
    slot.state = DeviceState::Stopped;
    return true;
}

// Also accepted from Started, in which case no stop request is sent before the remove.
bool Host::RemoveLocked(Slot& slot, std::string& error) {
    if (slot.state == DeviceState::Removed) {
        error = slot.name + " is already removed";
        return false;
    }
    QueryLocked(slot, kx::PNP_QUERY_REMOVE_DEVICE);
    WithdrawLocked(slot);
    kx::Request remove(kx::MajorFunction::Pnp, kx::PNP_REMOVE_DEVICE);
    CallDriverAndWait(*slot.device, remove);
    slot.state = DeviceState::Removed;
    // The IoManager was built on *slot.device, so it goes first and never outlives the device.
    slot.io.reset();
    delete slot.device;
    slot.device = nullptr;
    slot.physical.reset();
    // The board's own stop hook runs last, once the driver is done with its device.
    if (slot.board.stop) slot.board.stop();
    return true;
}

bool Host::StartDevice(int number, std::string& error) {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    Slot* slot = Find(number, error);
    if (!slot) return false;
    // No driver touches a stopped device's board: it restarts as on power-up.
    if (slot->state == DeviceState::Stopped && slot->board.restart) slot->board.restart();
    return StartLocked(*slot, error);
}

bool Host::StopDevice(int number, std::string& error) {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    Slot* slot = Find(number, error);
    return slot && StopLocked(*slot, error);
}

bool Host::RemoveDevice(int number, std::string& error) {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    Slot* slot = Find(number, error);
    return slot && RemoveLocked(*slot, error);
}

std::vector<DeviceInfo> Host::Devices() const {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    std::vector<DeviceInfo> devices;
    // A copy taken under the lock, so callers can read it without holding pnpMutex_.
    for (const auto& slot : slots_) devices.push_back({slot->number, slot->name, slot->state});
    return devices;
}

kx::BusDevice* Host::BoardOf(int number) const {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    std::string error;
    Slot* slot = Find(number, error);
    // Null for a removed slot; otherwise the pointer is returned after the lock is released.
    return slot && slot->state != DeviceState::Removed ? slot->board.bus.get() : nullptr;
}

kx::PnpDevice* Host::DeviceOf(int number) const {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    std::string error;
    Slot* slot = Find(number, error);
    // Null once the slot is removed, since RemoveLocked clears device.
    return slot ? slot->device : nullptr;
}

bool Host::SetKnob(int number, const std::string& key, const std::string& value,
                   std::string& error) {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    Slot* slot = Find(number, error);
    if (!slot) return false;
    // A removed board refuses knobs even if it has the hooks, with the same message as one that
    // has none.
    if (!slot->board.setKnob || slot->state == DeviceState::Removed) {
        error = slot->name + " has no knobs";
        return false;
    }
    return slot->board.setKnob(key, value, error);
}

bool Host::GetKnob(int number, const std::string& key, std::string& value, std::string& error) {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    Slot* slot = Find(number, error);
    if (!slot) return false;
    if (!slot->board.getKnob || slot->state == DeviceState::Removed) {
        error = slot->name + " has no knobs";
        return false;
    }
    return slot->board.getKnob(key, value, error);
}

bool Host::IsQueryKnob(int number, const std::string& key) const {
    std::lock_guard<std::mutex> lock(pnpMutex_);
    std::string error;
    Slot* slot = Find(number, error);
    return slot && slot->state != DeviceState::Removed && slot->board.queryKnob && slot->board.queryKnob(key);
}

void Host::Shutdown() {
    // Stopped before taking the lock and on every call, before the shut-down check.
    if (control_) control_->Stop();
    std::lock_guard<std::mutex> lock(pnpMutex_);
    if (shutDown_) return;
    shutDown_ = true;
    std::string ignored;
    for (auto& slot : slots_) {
        // A started device gets a stop before its remove, so the driver sees the same order as
        // StopDevice followed by RemoveDevice; errors are dropped.
        if (slot->state == DeviceState::Started) StopLocked(*slot, ignored);
        if (slot->state != DeviceState::Removed) RemoveLocked(*slot, ignored);
    }
    // Unloaded only after every slot has been removed.
    if (driver_) driver_->Unload();
    driver_.reset();
    directory_.Release();
}

}  // namespace host
