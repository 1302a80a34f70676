// Device-interface enumeration, opening, overlapped device I/O and closing.
//
// Devices are published by trovan-host as Unix stream sockets in
//   <device dir>/<interface class>/<device name>
// where the device dir is $TROVAN_DEVICE_DIR, else $XDG_RUNTIME_DIR/trovan,
// else /tmp/trovan-<uid> (plat::UserDeviceDirectory). One open handle is one
// connection, which the host serves as one file object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

using DeviceHandle = intptr_t;
constexpr DeviceHandle kInvalidHandle = -1;

// The directory in which devices are looked up.
std::string DeviceDirectory();

// Device paths that expose the interface class, in numeric unit order
// (VQADevice9 before VQADevice10), at most 20. False with the last error set when the
// enumeration itself fails (the class folder is missing counts as no device; no
// descriptor left is ERROR_NO_SYSTEM_RESOURCES).
bool EnumerateDeviceInterfaces(const char* interfaceClass, std::vector<std::string>& paths);

// Opens a device for overlapped I/O; kInvalidHandle with the last error set on failure
// (the driver's Create failed, no such device, or the device is served by a process
// of another user: ERROR_ACCESS_DENIED; no descriptor or memory left:
// ERROR_NO_SYSTEM_RESOURCES; a host that did not accept the connection, or did not
// answer it, within kConnectWaitMs of the call: ERROR_TIMEOUT; the whole open waits
// no longer than that). Allows the serving host to reach this
// process's memory (the driver reads and writes the caller's variables itself).
// Handles are not inherited: in a forked child the parent's handles are invalid
// (ERROR_INVALID_HANDLE) and nothing the child does reaches their connections; the
// child opens its own. A connection that another thread of the parent was opening
// when it forked is closed in the child, as the handles' connections are.
DeviceHandle OpenDevice(const std::string& path);
constexpr int kConnectWaitMs = 10000;

// Closes the handle: the host cleans up the file object first, which cancels the
// handle's pending requests (their waiters see ERROR_OPERATION_ABORTED), then
// closes it. Views of driver memory that this handle mapped go away with it.
bool CloseDevice(DeviceHandle h);

// Why the calling thread's last failed OpenDevice failed, in words: the system
// error of the connect ("Connection refused" for a socket that no host serves
// any more), or what refused the connection.
std::string LastOpenFailure();
// Whether the calling thread's last failed OpenDevice or EnumerateDeviceInterfaces
// failed for want of this process's descriptors or memory (ERROR_NO_SYSTEM_RESOURCES
// of its own, not a driver's refusal with that code).
bool LastOpenShortOfResources();
// Whether the calling thread's last failed OpenDevice failed because the host took
// the connection and did not answer it in time (ERROR_TIMEOUT, as for a host that
// did not accept it at all).
bool LastOpenUnanswered();

// Whether a trovan-host serves the device directory: one listens on its control
// socket while it serves it, whether it publishes devices or not (a device it
// stopped is not published). Connects and hangs up at once.
bool HostServesDeviceDirectory();

// Whether the handle's connection is gone: the host closed it (it stopped or was
// killed, or the device was removed), or the handle is not open. Reads nothing.
bool ConnectionLost(DeviceHandle h);

// Closes every handle still open at once, without waiting for the host: for the
// library's unload, when no thread uses a handle any more. Their connections end
// and their views go away.
void ReleaseDevices();

// Test seam: the steps of a connection at which an application's sweep of its
// descriptors can meet it; the hook runs on the calling thread with the socket's
// number, right before the step's own check of the number. Never used by the product.
enum class DeviceStep {
    kConnect,             // the opening connection connects
    kAdopt,               // the opening connection, connected, is asked who serves it
    kCloseOpening,        // an opening connection that did not become a handle is closed
    kCloseShutsSending,   // CloseDevice shuts the sending side of the handle's connection
    // Not a use of the number:
    kList,     // the opening connection's socket is made and not yet listed (table lock held)
    kWait,     // a thread begins to wait for the host: a reply, or the end of its stream
    kWaited,   // that wait is over
};
void SetDeviceStepForTest(void (*hook)(DeviceStep step, int sock));
// Test seam: how long OpenDevice waits for a host to accept and answer; negative: kConnectWaitMs.
void SetConnectWaitForTest(int ms);

class Event;
namespace detail {
struct Channel;
}

// One overlapped operation, like OVERLAPPED with its event. It must stay alive, and
// the output buffer with it, until the operation has completed (as on Windows).
struct Overlapped {
    Event* event = nullptr;
    // Filled by the transport.
    uint64_t tag = 0;
    uint32_t internalStatus = 0;  // Win32 code of the completion
    uint32_t bytes = 0;
    bool done = false;
    // The transport's own bookkeeping while the operation is in flight.
    std::shared_ptr<detail::Channel> channel;
    void* out = nullptr;
    uint32_t outSize = 0;
    uint16_t kind = 0;
    uint32_t dispatch = 0;  // Win32 code of the dispatch result
    bool dispatched = false;
    bool sending = false;  // its frame is being sent: a broken connection leaves it to its sender
    Overlapped* nextInFlight = nullptr;
};

// Sends a device I/O control request. Returns true when the driver completed it at
// once with success; false with the last error ERROR_IO_PENDING when it is pending
// (complete it with GetOverlappedResult); false with another error when the
// driver's dispatch returned a failure (bytes copied back where the completion
// status was not an error, as the I/O manager does for buffered requests).
// A broken connection fails with ERROR_DEVICE_NOT_CONNECTED; so does a handle whose
// socket's number the application closed (and may have reused): that number is
// never written to, read from or closed by us again. A closed handle fails with
// ERROR_INVALID_HANDLE, and so does a request whose handle another thread began to
// close before the request's frame went out, whatever became of the connection
// since; a frame that went out is answered, or fails as not connected.
bool DeviceIoControl(DeviceHandle h, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned, Overlapped* ov);

// Waits (when `wait`) for the operation to complete; true on success, false with the
// completion's Win32 code as last error (ERROR_IO_INCOMPLETE when not waiting and
// not yet complete). The library has no thread of its own, so a waiting thread
// reads the connection itself and hands other threads their completions: wait
// for a pending request here. The event is set when the operation completes, but
// a thread that only waits on the event reads nothing; use it only when another
// thread of the process is waiting here on the same handle. A broken connection
// completes every outstanding operation with ERROR_DEVICE_NOT_CONNECTED.
bool GetOverlappedResult(DeviceHandle h, Overlapped* ov, uint32_t* bytes, bool wait);

// Plain read and write on a device (the driver serves them too).
bool ReadDevice(DeviceHandle h, void* buf, uint32_t size, uint32_t* bytes);
bool WriteDevice(DeviceHandle h, const void* buf, uint32_t size, uint32_t* bytes);

}  // namespace plat
