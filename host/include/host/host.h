// The host: plays the kernel for one driver. It loads the driver (DriverEntry),
// adds one device per board (AddDevice over a physical device object on the board),
// starts it with the board's resources, publishes the started device's interface
// in the device directory and serves its clients; it stops and removes devices on
// request (its own API, the control socket) and at the end, in order.
//
// Plug and Play operations run one at a time, as on the system's Plug and Play
// thread. Devices are numbered 0, 1, ... in the order their boards were added.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/device_directory.h"
#include "kernel/bus.h"
#include "kernel/driver.h"
#include "kernel/pnp.h"

namespace host {

class ChannelServer;
class ConnectionBound;
class ControlServer;
class IoManager;

// A board as the host holds it: the bus device and what the host may ask of the
// board model beyond the bus (its firmware and its test knobs). Empty functions:
// nothing to do, or no knobs.
struct Board {
    std::shared_ptr<kx::BusDevice> bus;
    // The board's number (its board_id) that the host's threads for it carry in their
    // names, as the board's own and the driver's do; -1: the device's number.
    int number = -1;
    std::function<bool()> start;  // before the device starts; false: the board cannot run
    std::function<void()> stop;   // after the device is removed
    // Before a stopped device starts again: the board as its power-up leaves it (a DSP
    // that a program left held in reset runs again).
    std::function<void()> restart;
    std::function<bool(const std::string& key, const std::string& value, std::string& error)>
        setKnob;
    // `key` may carry a query's arguments: "ao 4 1". False with `error` for an
    // unknown key or a refused query.
    std::function<bool(const std::string& key, std::string& value, std::string& error)> getKnob;
    // Read-only knobs whose query takes arguments; never set.
    std::function<bool(const std::string& key)> queryKnob;
};

enum class DeviceState { Started, Stopped, Removed };

struct DeviceInfo {
    int number;
    std::string name;  // the device object's name, "VQADevice0"
    DeviceState state;
};

class Host {
public:
    using DriverMaker = std::function<std::unique_ptr<kx::DriverBase>()>;

    // `deviceDir` empty: the default device directory. `maxConnections`: the most
    // channel connections held at once, all devices together (0: the default,
    // DefaultConnectionBound()).
    Host(DriverMaker makeDriver, std::string deviceDir = {}, size_t maxConnections = 0);
    ~Host();  // Shutdown()
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Prepares the device directory, creates the driver and calls DriverEntry, opens
    // the control socket. False with `error` set.
    bool Start(std::string& error);
    // Adds, starts and publishes a device for the board; its number, or -1 with
    // `error` set (a device that was added but failed to start stays, stopped).
    int AddBoard(Board board, std::string& error);

    // Starts a stopped device; its board restarts first (Board::restart).
    bool StartDevice(int number, std::string& error);
    // Withdraws the interface (its clients' handles are closed: CleanUp and Close
    // reach the driver) and stops the device.
    bool StopDevice(int number, std::string& error);
    // Withdraws the interface, removes the device and deletes its device object.
    bool RemoveDevice(int number, std::string& error);

    std::vector<DeviceInfo> Devices() const;
    // The board and the device object of a device (nullptr: no such device, or
    // removed).
    kx::BusDevice* BoardOf(int number) const;
    kx::PnpDevice* DeviceOf(int number) const;
    bool SetKnob(int number, const std::string& key, const std::string& value, std::string& error);
    bool GetKnob(int number, const std::string& key, std::string& value, std::string& error);
    // True when `key` names a read-only knob of device `number`'s board whose query
    // takes arguments.
    bool IsQueryKnob(int number, const std::string& key) const;

    const DeviceDirectory& Directory() const { return directory_; }
    kx::DriverBase* Driver() const { return driver_.get(); }

    // Closes the control socket, stops and removes every device in order, unloads
    // the driver, removes what the host made in the device directory and gives up
    // the directory's lock. Idempotent.
    void Shutdown();

private:
    struct Slot;

    Slot* Find(int number, std::string& error) const;
    bool StartLocked(Slot& slot, std::string& error);
    // Tells the device that a stop or removal (`minor`, the query of it) is coming.
    void QueryLocked(Slot& slot, uint8_t minor);
    void WithdrawLocked(Slot& slot);
    bool StopLocked(Slot& slot, std::string& error);
    bool RemoveLocked(Slot& slot, std::string& error);

    DriverMaker makeDriver_;
    DeviceDirectory directory_;
    std::unique_ptr<kx::DriverBase> driver_;
    std::unique_ptr<ControlServer> control_;
    std::shared_ptr<ConnectionBound> connections_;  // shared by the devices' servers
    mutable std::mutex pnpMutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    bool shutDown_ = false;
};

const char* DeviceStateName(DeviceState state);

}  // namespace host
