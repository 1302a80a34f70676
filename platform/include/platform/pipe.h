// A client of a named pipe, which here is a Unix stream socket in the per-user
// runtime directory named after the pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plat {

using PipeHandle = int;
constexpr PipeHandle kInvalidPipe = -1;

// How long a connect waits for room in the server's queue of connections, and a
// write for room in the socket: a server that stops or stalls must not hold up the
// application that logs.
constexpr int kPipeWaitMs = 5;
// That wait, as it is now (a test may change it).
int PipeWaitMs();

// RuntimeDirectory() + "/" + pipeName. Empty when the name is not a plain file
// name (empty, ".", "..", or containing '/'), when there is no private runtime
// directory, or when the path does not fit a socket address.
std::string PipePath(const std::string& pipeName);
// Connects to the pipe; kInvalidPipe with the last error set when no server listens
// (ERROR_FILE_NOT_FOUND), or when its queue of connections stayed full for the
// pipe's wait (ERROR_PIPE_BUSY).
PipeHandle ConnectPipe(const std::string& pipeName);
// True while the server end of the connection is still there.
bool PipeAvailable(PipeHandle h);
// Writes all bytes, waiting for room at most the pipe's wait in all; true when all
// went. False with the last error set, and errno saying why, otherwise:
// ERROR_TIMEOUT (ETIMEDOUT) when the server took no more within the wait, so the
// connection stays usable, and ERROR_BROKEN_PIPE when it failed (the server went, the
// number is no longer ours). `sent` (when given): the bytes that went, which may be
// part of them: the rest must follow before anything else, or the server reads them
// cut and glued to what comes next.
bool WritePipe(PipeHandle h, const void* data, size_t size, size_t* sent = nullptr);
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
// Test seam: the pipe's wait (negative: kPipeWaitMs). Never used by the product.
void SetPipeWaitForTest(int ms);
// Test seam: the call that sends on a pipe's socket, as send(2) (null: send itself),
// so that a test can give a pipe that takes part of a write. Never used by the product.
void SetPipeSendForTest(ssize_t (*send)(int fd, const void* data, size_t size, int flags));

}  // namespace plat
