// A client of a named pipe, which here is a Unix stream socket in the per-user
// runtime directory named after the pipe.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

using PipeHandle = int;
constexpr PipeHandle kInvalidPipe = -1;

// RuntimeDirectory() + "/" + pipeName. Empty when the name is not a plain file
// name (empty, ".", "..", or containing '/'), when there is no private runtime
// directory, or when the path does not fit a socket address.
std::string PipePath(const std::string& pipeName);
// Connects to the pipe; kInvalidPipe with the last error set when no server listens.
PipeHandle ConnectPipe(const std::string& pipeName);
// True while the server end of the connection is still there.
bool PipeAvailable(PipeHandle h);
// Writes all bytes; false when the server has gone (the last error is set).
bool WritePipe(PipeHandle h, const void* data, size_t size);
void ClosePipe(PipeHandle h);
// A handle whose number the application closed (and may have reused) is not
// available, fails its writes (ERROR_BROKEN_PIPE) and is closed without touching
// the number.
// Whether the server end of the connection is a process of this user (it listened
// as this user); false with ERROR_ACCESS_DENIED set otherwise. A pipe in a folder
// that others could enter may be anybody's.
bool PipeServedByThisUser(PipeHandle h);

// Test seam: the steps of a connection's making at which an application's sweep of
// its descriptors can meet it; the hook runs on the calling thread with the socket's
// number, right before the step's own check of the number. Never used by the product.
enum class PipeStep {
    kConnect,             // the socket, made and listed, is connected
    kCloseFailedConnect,  // a socket whose connect failed is closed
    kList,                // not a use of the number: the socket is made and not yet listed (lock held)
    kClose,               // a listed socket is about to be closed (no lock held)
};
void SetPipeStepForTest(void (*hook)(PipeStep step, int fd));

}  // namespace plat
