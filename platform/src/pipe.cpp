// Named-pipe client over a Unix stream socket.
#include "platform/pipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "fork_parts.h"
#include "platform/descriptors.h"
#include "platform/errors.h"
#include "platform/lasting.h"
#include "platform/sysdir.h"

namespace plat {
namespace {

// Win32 codes of the pipe failures.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorInvalidName = 123;

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The socket each open pipe handle named when it connected: a handle whose number
// the application closed and reused is not written to or closed by us.
struct PipeSockets {
    std::mutex mutex;
    std::map<PipeHandle, FileId> ids;
};

PipeSockets& Sockets() { return Lasting<PipeSockets>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

FileId IdOf(PipeHandle h) {
    PipeSockets& sockets = Sockets();
    std::lock_guard<std::mutex> lock(sockets.mutex);
    auto it = sockets.ids.find(h);
    return it == sockets.ids.end() ? FileId{} : it->second;
}

bool Ours(PipeHandle h) { return h != kInvalidPipe && IdOf(h).NamedBy(h); }

std::atomic<void (*)(PipeStep, int)> g_stepHook{nullptr};
std::atomic<int> g_waitMs{kPipeWaitMs};
std::atomic<ssize_t (*)(int, const void*, size_t, int)> g_sendHook{nullptr};

void Step(PipeStep step, int fd) {
    if (auto hook = g_stepHook.load(std::memory_order_acquire)) hook(step, fd);
}

}  // namespace

void SetPipeStepForTest(void (*hook)(PipeStep, int)) { g_stepHook.store(hook, std::memory_order_release); }

void SetPipeSendForTest(ssize_t (*send)(int fd, const void* data, size_t size, int flags)) {
    g_sendHook.store(send, std::memory_order_release);
}

void SetPipeWaitForTest(int ms) { g_waitMs.store(ms < 0 ? kPipeWaitMs : ms, std::memory_order_relaxed); }

int PipeWaitMs() { return g_waitMs.load(std::memory_order_relaxed); }

// A child shares its parent's connections: its records would go out beside the
// parent's, and the server would keep a connection that the child holds after the
// parent has gone. So in the child every pipe handle of the parent is invalid, and
// its descriptor (also of a connect under way) is closed; the child connects anew.
void fork::PipeSockets(ForkStage stage) {
    auto& sockets = Sockets();
    if (stage == ForkStage::kChild) {
        for (const auto& [fd, id] : sockets.ids) CloseIfNamed(fd, id);
        sockets.ids.clear();
    }
    HoldAcrossFork(sockets.mutex, stage);
}

std::string PipePath(const std::string& pipeName) {
    if (!IsPlainName(pipeName)) return {};
    std::string dir = RuntimeDirectory();
    if (dir.empty()) return {};
    std::string path = dir + "/" + pipeName;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

PipeHandle ConnectPipe(const std::string& pipeName) {
    std::string path = PipePath(pipeName);
    if (path.empty()) {
        SetLastError(kErrorInvalidName);
        return kInvalidPipe;
    }
    // Listed from its socket() on, so that a fork finds it whatever the connect is at.
    PipeSockets& sockets = Sockets();
    int fd = -1;
    FileId id;
    {
        std::lock_guard<std::mutex> lock(sockets.mutex);
        fd = AboveStandard(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        id = FileId::Of(fd);
        if (fd >= 0) {
            Step(PipeStep::kList, fd);
            sockets.ids[fd] = id;
        }
    }
    if (fd < 0) {
        SetLastError(kErrorNoSystemResources);
        return kInvalidPipe;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A number that the application closed and reused meanwhile is not connected. A
    // server whose queue of connections stays full (stopped, or stuck) is given the
    // pipe's short wait, then taken as busy: a logging call must not wait on it.
    Step(PipeStep::kConnect, fd);
    if (ConnectWithin(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), PipeWaitMs(), &id) != 0) {
        const bool busy = errno == ETIMEDOUT;
        Step(PipeStep::kCloseFailedConnect, fd);
        ClosePipe(fd);
        SetLastError(busy ? kErrorPipeBusy : kErrorFileNotFound);
        return kInvalidPipe;
    }
    return fd;
}

bool PipeAvailable(PipeHandle h) {
    if (!Ours(h)) return false;
    char c;
    ssize_t n;
    do {
        n = recv(h, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return true;
    // 0: the server closed its end; an error other than "nothing to read": broken.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool WritePipe(PipeHandle h, const void* data, size_t size, size_t* sent) {
    using Clock = std::chrono::steady_clock;
    size_t done = 0;
    const auto fail = [&](uint32_t error, int cause) {
        if (sent) *sent = done;
        SetLastError(error);
        errno = cause;
        return false;
    };
    if (h == kInvalidPipe) return fail(kErrorBrokenPipe, EBADF);
    const FileId id = IdOf(h);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(PipeWaitMs());
    const char* p = static_cast<const char*>(data);
    while (done < size) {
        // Checked again before each call on the number: a signal may have let the
        // application close and reuse it meanwhile.
        if (!id.NamedBy(h)) return fail(kErrorBrokenPipe, EBADF);
        // The socket's send time-out bounds the wait for room to what is left of the
        // pipe's wait; 0 would wait for ever, so at least 1 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!SetSocketTimeout(h, SO_SNDTIMEO, static_cast<int>(std::clamp<int64_t>(left, 1, 1000 * 1000))))
            return fail(kErrorBrokenPipe, errno);
        const auto hook = g_sendHook.load(std::memory_order_acquire);
        const ssize_t n = (hook ? hook : ::send)(h, p + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(kErrorTimeout, ETIMEDOUT);
        return fail(kErrorBrokenPipe, n < 0 ? errno : EPIPE);
    }
    if (sent) *sent = done;
    return true;
}

void ClosePipe(PipeHandle h) {
    if (h == kInvalidPipe) return;
    const FileId id = IdOf(h);
    // Closed while still listed, and only then taken out of the list: a child forked
    // meanwhile finds it listed and closes its copy, where the number still names it.
    Step(PipeStep::kClose, h);
    CloseIfNamed(h, id);
    PipeSockets& sockets = Sockets();
    std::lock_guard<std::mutex> lock(sockets.mutex);
    // A socket that another thread made meanwhile on the freed number keeps its entry.
    const auto it = sockets.ids.find(h);
    if (id.known && it != sockets.ids.end() && it->second.dev == id.dev && it->second.ino == id.ino) sockets.ids.erase(it);
}

bool PipeServedByThisUser(PipeHandle h) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(h, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == geteuid()) return true;
    SetLastError(kErrorAccessDenied);
    return false;
}

}  // namespace plat
