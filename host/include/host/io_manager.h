// The I/O manager of one device: turns each client connection into a file object
// (Create when it opens, CleanUp and Close when it goes, whichever way it goes) and
// each request frame into a buffered request dispatched to the device in the
// context of the process that sent it. A request whose sender is not established
// is refused with ERROR_ACCESS_DENIED and never reaches the device.
//
// The dispatch result and the completion are two things: a dispatch that did not
// return pending answers both at once; a pending one answers "pending" at once and
// the completion when it comes, from whatever thread completes the request. Output
// bytes go back only when the completion status is not an error, never more than
// Information and never more than the caller's output length.
#pragma once

#include "host/channel_server.h"
#include "kernel/pnp.h"

namespace host {

class IoManager : public ChannelHandler {
public:
    explicit IoManager(kx::DeviceObject& device) : device_(device) {}

    uint32_t Open(const std::shared_ptr<Connection>& connection) override;
    void Request(const std::shared_ptr<Connection>& connection, uint64_t tag,
                 plat::wire::RequestKind kind, uint32_t code, const uint8_t* in, uint32_t inSize,
                 uint32_t outSize, pid_t sender, uint32_t thread) override;
    void Closed(const std::shared_ptr<Connection>& connection) override;

private:
    kx::DeviceObject& device_;
};

}  // namespace host
