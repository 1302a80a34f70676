// Device I/O over the device channel: one handle is one connection to a device's
// interface socket (the wire format is platform/device_wire.h).
//
// The library has no thread of its own, so the threads that wait for their
// requests read the connection themselves: one of them at a time is the reader
// (leader), takes frames off the socket and hands each reply to the operation
// whose tag it carries; the others wait on the channel's condition variable and
// one of them takes over reading when the reader's own operation is done.
//
// The host writes a caller's variables while it serves the request, before it
// answers. So a request ends with its answer, or once the host's stream has ended
// (the host has then answered or dropped every request it took, and writes nothing
// more). Only these end a request without either:
//  - a request that was never sent (the channel was broken or closing before it):
//    the host never had it;
//  - a request whose frame was not sent whole: the host has at most part of it,
//    which it cannot serve; our sending side is shut, so the host ends the
//    connection once it has answered or dropped the requests before it, and those
//    wait for that;
//  - every request, when the number of our socket no longer names it (checked right
//    before each send and each receive call): the application closed it and may
//    have given the number to a file of its own, which we may neither read nor
//    write. The host sees the end of the connection when the socket is closed and
//    cancels what it holds; a dispatch it was already running may still write its
//    variable. No check and the call after it are one step, so a number closed and
//    reused between them still sees that one call.
// Anything else that goes wrong on the connection (a send or a map answer that
// fails, a malformed frame, an error reading) shuts our sending side and reads the
// stream to its end before any request ends.

#include "platform/device_io.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/descriptors.h"
#include "platform/device_wire.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "fork_parts.h"
#include "intrusive_list.h"
#include "platform/lasting.h"

namespace plat {

namespace {
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;

// This thread's id, sent with each request: the host reaches our variables through
// it, so host threads serving different threads of one process do not all contend
// for the process's main thread. A forked child's one thread is the one that forked:
// its cached id (its parent's) is dropped in the child.
thread_local uint32_t t_callingThread = 0;

uint32_t CallingThread() {
    if (t_callingThread == 0) t_callingThread = static_cast<uint32_t>(::gettid());
    return t_callingThread;
}

std::atomic<void (*)(DeviceStep, int)> g_stepHook{nullptr};

void Step(DeviceStep step, int sock) {
    if (auto hook = g_stepHook.load(std::memory_order_acquire)) hook(step, sock);
}
}  // namespace

void SetDeviceStepForTest(void (*hook)(DeviceStep, int)) { g_stepHook.store(hook, std::memory_order_release); }

namespace {
std::atomic<int> g_connectWaitMs{kConnectWaitMs};
}  // namespace

void SetConnectWaitForTest(int ms) { g_connectWaitMs.store(ms < 0 ? kConnectWaitMs : ms); }

namespace detail {

struct Channel {
    // `fileId`: what the number named when the socket was made.
    Channel(int s, const FileId& fileId) : sock(s), id(fileId), reader(s) { reader.SetCheck(Check()); }
    ~Channel() {
        for (auto& [address, size] : views) ::munmap(address, size);
        CloseIfNamed(sock, id);
    }

    const int sock;
    // The socket the number named when it was made. An application that closes descriptors
    // it does not own may have given the number to a file of its own: the channel
    // checks before it writes to the number, reads from it or closes it.
    const FileId id;
    std::mutex sendMutex;  // one frame at a time on the socket
    // Guarded by sendMutex: no frame goes out any more. Set when the handle closes
    // and when a send failed (the host may hold part of a frame then, so nothing may
    // follow it).
    bool sendShut = false;
    // Guarded by sendMutex: it was the handle's close that shut sending, not a failed send.
    bool shutByClose = false;

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    bool reading = false;  // a thread is the reader
    bool broken = false;   // end of stream or an error seen: nothing more arrives
    // CloseDevice has begun: the host cancels what it still holds. Set under the
    // handle table's lock too: only one CloseDevice closes the handle.
    bool closing = false;
    uint64_t nextTag = 1;
    Overlapped* inFlight = nullptr;
    // Until the host has answered the open (set by OpenDevice, on the one thread that
    // uses the channel then): the host holds no request of ours, so a stream that
    // fails is not read to its end, and a receive may time out.
    bool opening = true;
    // A receive of the reader ended by the socket's receive time-out (only while opening).
    bool receiveTimedOut = false;
    std::vector<std::pair<void*, size_t>> views;

    wire::FrameReader reader;  // used only by the thread that is the reader

    // Whether the number still names our socket: asked right before each system
    // call that sends on it or receives from it.
    wire::SocketCheck Check() const {
        return {[](const void* fileId, int s) { return static_cast<const FileId*>(fileId)->NamedBy(s); }, &id};
    }

    // Runs with `lock` held; reads and delivers one frame as the reader.
    void ReadOne(std::unique_lock<std::mutex>& lock);

    // Waits, reading as needed, until `done()` holds (it holds once broken).
    template <class Pred>
    void WaitUntil(std::unique_lock<std::mutex>& lock, Pred done) {
        WaitUntil(lock, done, [] { return true; });
    }
    // The same, but `mayRead()` is asked before each read: false ends the wait.
    template <class Pred, class MayRead>
    void WaitUntil(std::unique_lock<std::mutex>& lock, Pred done, MayRead mayRead) {
        if (done()) return;
        const auto hook = g_stepHook.load(std::memory_order_relaxed);
        if (hook) hook(DeviceStep::kWait, sock);
        do {
            if (broken) break;
            if (!reading) {
                if (!mayRead()) break;
                ReadOne(lock);
            } else {
                changed.wait(lock);
            }
        } while (!done());
        if (hook) hook(DeviceStep::kWaited, sock);
    }

    // Sends no more frames: the host sees the end of our stream once it has read
    // what was sent before, answers or drops every request it took, and then ends
    // its stream. Called with sendMutex held.
    void ShutSending() {
        if (sendShut) return;
        sendShut = true;
        if (id.NamedBy(sock)) ::shutdown(sock, SHUT_WR);
    }

    // A send failed, or the stream cannot be read on: nothing more is sent (see
    // ShutSending). False when the number no longer names our socket. Called with
    // sendMutex held.
    bool SendFailed() {
        if (!id.NamedBy(sock)) {
            sendShut = true;
            return false;
        }
        ShutSending();
        return true;
    }

    // The stream cannot be read on (an error, a malformed frame): nothing more is
    // sent, and what the host still sends is read and dropped until its stream ends,
    // so that no request ends while the host may still serve it. Nothing is read
    // from a number that no longer names our socket. Called by the reader without
    // the mutex.
    void DrainToEnd() {
        {
            std::lock_guard<std::mutex> guard(sendMutex);
            if (!SendFailed()) return;
        }
        if (opening) return;
        // Checked right before each receive call, also one made again after a signal.
        char scratch[4096];
        for (;;) {
            if (!id.NamedBy(sock)) return;
            const ssize_t n = ::recv(sock, scratch, sizeof scratch, 0);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            return;
        }
    }

    Overlapped* Find(uint64_t tag) const {
        for (Overlapped* ov = inFlight; ov; ov = ov->nextInFlight)
            if (ov->tag == tag) return ov;
        return nullptr;
    }

    void Unlink(Overlapped* target) {
        if (plat::Unlink(inFlight, target, &Overlapped::nextInFlight)) target->nextInFlight = nullptr;
    }

    // Completes an operation; called with the mutex held.
    void Complete(Overlapped* ov, uint32_t status, uint32_t bytes) {
        Unlink(ov);
        ov->internalStatus = status;
        ov->bytes = bytes;
        if (!ov->dispatched) {
            ov->dispatched = true;
            ov->dispatch = status;
        }
        if (ov->event) ov->event->Set();
        ov->done = true;
    }

    // The connection broke: every outstanding operation fails, but for those whose
    // send is under way: their Submit ends them once it knows whether the frame went
    // out. Called with the mutex held.
    void Break() {
        broken = true;
        for (Overlapped* ov = inFlight; ov;) {
            Overlapped* next = ov->nextInFlight;
            if (!ov->sending) Complete(ov, kErrorDeviceNotConnected, 0);
            ov = next;
        }
    }

    bool MapView(uint64_t tag, uint64_t size);
    void UnmapView(uint64_t address, uint64_t size);
};

void Channel::ReadOne(std::unique_lock<std::mutex>& lock) {
    reading = true;
    lock.unlock();
    wire::FrameHeader header;
    // Only a receive that the socket's time-out ended sets EAGAIN (the socket blocks).
    errno = 0;
    bool ok = reader.Next(header);
    wire::ReplyBody reply{};
    Overlapped* target = nullptr;
    if (ok && header.type == wire::kReply) {
        ok = header.size >= sizeof reply && reader.Read(&reply, sizeof reply) &&
             header.size == sizeof reply + reply.dataSize;
        if (ok) {
            lock.lock();
            target = Find(header.tag);
            lock.unlock();
            // The owner of the operation waits until it is marked done below, so its
            // output buffer is ours to fill until then.
            if (target && reply.dataSize > target->outSize) ok = false;
            if (ok) ok = reader.Read(target ? target->out : nullptr, reply.dataSize);
        }
    } else if (ok && header.type == wire::kMapView) {
        wire::MapViewBody body;
        ok = header.size == sizeof body && reader.Read(&body, sizeof body) &&
             MapView(header.tag, body.size);
    } else if (ok && header.type == wire::kUnmapView) {
        wire::UnmapViewBody body;
        ok = header.size == sizeof body && reader.Read(&body, sizeof body);
        if (ok) UnmapView(body.address, body.size);
    } else {
        ok = false;
    }
    if (!ok) {
        if (opening) receiveTimedOut = errno == EAGAIN || errno == EWOULDBLOCK;
        DrainToEnd();
    }
    lock.lock();
    reading = false;
    if (!ok) {
        Break();
    } else if (target && target == Find(header.tag)) {
        if (!target->dispatched && reply.dispatch == kErrorIoPending) {
            target->dispatched = true;
            target->dispatch = kErrorIoPending;
        } else {
            if (!target->dispatched) {
                target->dispatched = true;
                target->dispatch = reply.dispatch;
            }
            // A write reports the bytes the driver took; everything else the bytes copied back.
            Complete(target, reply.completion,
                     target->kind == wire::kWrite ? reply.information : reply.dataSize);
        }
    }
    changed.notify_all();
}

// The host asks to map a driver block (a memfd) into this process, read-only. The
// request that wants the view waits for our answer; an answer that cannot be sent
// is not an error of the stream: the view goes again, nothing more is sent, and the
// host fails the view (and writes nothing for it) when it sees the end of our
// stream. False only when the number no longer names our socket.
bool Channel::MapView(uint64_t tag, uint64_t size) {
    int fd = reader.TakeFd();
    const int none = errno;  // why no descriptor came with the frame
    wire::MapAnswerBody answer{};
    void* view = nullptr;
    if (fd < 0 || size == 0 || size > (uint64_t{1} << 32)) {
        answer.error = fd < 0 ? none : EINVAL;
    } else {
        void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            answer.error = static_cast<uint32_t>(errno);
        } else {
            answer.address = reinterpret_cast<uintptr_t>(address);
            view = address;
        }
    }
    if (fd >= 0) ::close(fd);
    wire::FrameHeader header{wire::kMagic, wire::kMapAnswer, 0, sizeof answer, 0, tag};
    bool answered = false, ours = true;
    {
        std::lock_guard<std::mutex> guard(sendMutex);
        if (!sendShut) {
            answered = wire::SendFrame(sock, header, &answer, sizeof answer, nullptr, 0, -1, Check());
            if (!answered) ours = SendFailed();
        }
    }
    // Only this thread, the reader, takes the host's unmap frames: the view is ours
    // to record or drop until it reads on.
    if (view != nullptr) {
        if (answered) {
            std::lock_guard<std::mutex> guard(mutex);
            views.emplace_back(view, size);
        } else {
            ::munmap(view, size);
        }
    }
    return ours;
}

// The host drops a view it mapped; only views of this handle are touched.
void Channel::UnmapView(uint64_t address, uint64_t size) {
    void* view = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    std::lock_guard<std::mutex> guard(mutex);
    auto it = std::find(views.begin(), views.end(), std::make_pair(view, static_cast<size_t>(size)));
    if (it == views.end()) return;
    ::munmap(view, size);
    views.erase(it);
}

}  // namespace detail

using detail::Channel;

namespace {

using ChannelMap = std::map<DeviceHandle, std::shared_ptr<Channel>>;

// A connection from its socket() until it is a handle or closed.
struct Opening {
    int sock = -1;
    FileId id;
    Opening* next = nullptr;
};

// Open handles. Values are never reused, so a stale handle fails cleanly.
struct HandleTable {
    std::mutex mutex;
    ChannelMap channels;
    DeviceHandle next = 1;
    // The connections being opened, each on its opener's stack: a socket is listed
    // under the lock that makes it, and leaves the list under the lock that makes it
    // a handle or closes it, so a fork finds every socket of ours in one of the two.
    Opening* opening = nullptr;
    void Unlist(Opening* target) { plat::Unlink(opening, target, &Opening::next); }
    std::shared_ptr<Channel> Find(DeviceHandle h) {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = channels.find(h);
        return it == channels.end() ? nullptr : it->second;
    }
};

// Never destroyed: exports on other threads use it while a process exits.
HandleTable& Handles() { return Lasting<HandleTable>(); }

// In a forked child, the connections its parent (and their parents) opened. Never
// used and never destroyed: a channel's lock or condition may have been held by a
// thread that the child does not have.
struct InheritedChannels : ChannelMap {};

// A forked child shares its parent's connections (the same sockets): a frame it sent
// would be served beside the parent's, a reply meant for the parent could be read by
// the child, and a close would end the parent's connection. So in the child the
// parent's handles are invalid, and their descriptors are closed without a shutdown
// (the sockets live on in the parent, which the host goes on serving); views of
// driver memory stay mapped in the child until it ends. The child opens its own.
// The connections that other threads of the parent were opening are closed too:
// kept in the child, one would hold the parent's file object in the host for as
// long as the child lives, after the parent has gone.
void ForgetParentsHandles() {
    t_callingThread = 0;
    HandleTable& table = Handles();
    for (auto& [handle, ch] : table.channels) CloseIfNamed(ch->sock, ch->id);
    Lasting<InheritedChannels>().merge(table.channels);  // moves the nodes; allocates nothing
    // Their openers are threads the child does not have.
    for (Opening* o = table.opening; o; o = o->next) CloseIfNamed(o->sock, o->id);
    table.opening = nullptr;
    table.mutex.unlock();
}

[[maybe_unused]] const int s_forkHandler = fork::Registration();

// Why this thread's last open failed, in words: the system error of the connect,
// or what refused the connection. Plain characters: nothing to destroy when the
// thread ends, so nothing keeps the library from unloading.
thread_local char t_openFailure[128];
// Whether it failed for want of this process's descriptors or memory (not the driver's refusal).
thread_local bool t_openShort = false;
// Whether the host took the connection and did not answer it in time.
thread_local bool t_openUnanswered = false;

uint32_t OpenFailed(uint32_t code, const std::string& why) {
    std::snprintf(t_openFailure, sizeof t_openFailure, "%s", why.c_str());
    t_openShort = false;
    t_openUnanswered = false;
    return code;
}

// The open's wait in whole seconds, as the messages give it.
std::string WaitInSeconds() { return std::to_string((g_connectWaitMs.load() + 999) / 1000) + " s"; }

// The driver's Create failed, or the host went away before it answered.
uint32_t CreateFailed(uint32_t code) {
    if (code == kErrorRequestNotAccepted)  // the host's own bound, before the driver
        return OpenFailed(code, "the host serves as many connections as it takes; close one first (error 71)");
    return OpenFailed(code, code == kErrorDeviceNotConnected
                                ? "the host closed the connection"
                                : "the driver refused to open it (error " + std::to_string(code) + ")");
}

uint32_t ConnectError(int err) {
    if (err == ETIMEDOUT) {
        OpenFailed(0, "the host did not accept the connection within " + WaitInSeconds());
        return kErrorTimeout;
    }
    OpenFailed(0, std::strerror(err));
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case EMFILE:  // the process's descriptors, or the system's, ran out
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        t_openShort = true;
        return kErrorNoSystemResources;
    default:
        return kErrorDeviceNotConnected;
    }
}

// What the dispatch of a request returned, read under the channel's lock (a pending
// operation may complete on another thread at any time after).
struct Dispatched {
    uint32_t dispatch;
    uint32_t bytes;
};

// Sends a request frame and waits for its first reply (the dispatch result).
Dispatched Submit(const std::shared_ptr<Channel>& ch, wire::RequestKind kind, uint32_t code,
                  const void* in, uint32_t inSize, void* out, uint32_t outSize, Overlapped* ov) {
    ov->channel = ch;
    ov->kind = kind;
    ov->out = out;
    ov->outSize = out ? outSize : 0;
    ov->done = false;
    ov->dispatched = false;
    ov->bytes = 0;
    ov->internalStatus = 0;
    if (ov->event) ov->event->Reset();

    // A request that finds its handle being closed (another thread's CloseDevice
    // began after the request found the handle) fails as on a closed handle, whatever
    // became of the connection; one that finds the connection broken, as not connected.
    std::unique_lock<std::mutex> lock(ch->mutex);
    if (ch->broken || ch->closing) {
        ch->Complete(ov, ch->closing ? kErrorInvalidHandle : kErrorDeviceNotConnected, 0);
        return {ov->dispatch, 0};
    }
    ov->tag = ch->nextTag++;
    ov->nextInFlight = ch->inFlight;
    ch->inFlight = ov;
    ov->sending = true;
    lock.unlock();

    wire::RequestBody body{code, in ? inSize : 0, ov->outSize, CallingThread()};
    wire::FrameHeader header{wire::kMagic, wire::kRequest, static_cast<uint16_t>(kind),
                             static_cast<uint32_t>(sizeof body + body.inSize), 0, ov->tag};
    bool sent = false, ours = true, closed = false;
    {
        // Nothing is written to a number that no longer names our socket: it is
        // checked right before each send call.
        std::lock_guard<std::mutex> guard(ch->sendMutex);
        if (!ch->sendShut) {
            sent = wire::SendFrame(ch->sock, header, &body, sizeof body, in, body.inSize, -1, ch->Check());
            // The host has at most part of this frame, which it cannot serve: it ends
            // the connection once it has answered or dropped the requests before it.
            if (!sent) ours = ch->SendFailed();
        } else {
            closed = ch->shutByClose;
        }
    }
    lock.lock();
    ov->sending = false;
    if (!ours) ch->Break();
    // A request the host never had whole writes nothing: it ends here, as on a closed
    // handle when the handle's close shut sending first (whether or not the host has
    // ended its stream since). One that went out ends with the host's answer, or as
    // not connected when the stream ended (also while it was being sent).
    if (!ov->done && (!sent || ch->broken))
        ch->Complete(ov, !sent && closed ? kErrorInvalidHandle : kErrorDeviceNotConnected, 0);
    ch->WaitUntil(lock, [&] { return ov->dispatched; });
    return {ov->dispatch, ov->bytes};
}

// Finishes the caller's view of a completed or dispatched operation.
bool Result(Overlapped* ov, uint32_t* bytes) {
    if (bytes) *bytes = ov->bytes;
    ov->channel.reset();
    if (ov->internalStatus == 0) return true;
    SetLastError(ov->internalStatus);
    return false;
}

}  // namespace

// The table is consistent in the child: no thread is in it while the process forks.
void fork::DeviceHandles(ForkStage stage) {
    if (stage == ForkStage::kChild) {
        ForgetParentsHandles();
    } else {
        HoldAcrossFork(Handles().mutex, stage);
    }
}

std::string DeviceDirectory() { return wire::DefaultDeviceDirectory(); }

bool EnumerateDeviceInterfaces(const char* interfaceClass, std::vector<std::string>& paths) {
    paths.clear();
    const std::string folder = DeviceDirectory() + "/" + interfaceClass;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        SetLastError(ConnectError(errno));
        return false;
    }
    std::vector<std::pair<long, std::string>> found;
    while (dirent* entry = ::readdir(dir)) {
        long unit = wire::UnitOfDeviceName(entry->d_name);
        if (unit < 0) continue;
        struct stat st;
        std::string path = folder + "/" + entry->d_name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) found.emplace_back(unit, path);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    for (auto& [unit, path] : found) {
        if (static_cast<int>(paths.size()) == wire::kMaxDevices) break;
        paths.push_back(std::move(path));
    }
    return true;
}

namespace {
// A socket of ours listed in the handle table while it is being opened (see
// HandleTable::opening). Closed when it goes, unless it became a handle.
class OpeningSocket {
public:
    explicit OpeningSocket(int flags) : table_(Handles()) {
        std::lock_guard<std::mutex> guard(table_.mutex);
        node_.sock = AboveStandard(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
        if (node_.sock < 0) return;
        node_.id = FileId::Of(node_.sock);
        Step(DeviceStep::kList, node_.sock);
        node_.next = table_.opening;
        table_.opening = &node_;
    }
    ~OpeningSocket() {
        if (node_.sock < 0) return;
        if (!channel_) Step(DeviceStep::kCloseOpening, node_.sock);
        std::lock_guard<std::mutex> guard(table_.mutex);
        table_.Unlist(&node_);
        // The channel closes the socket as it goes; without one it is closed here,
        // unless its number was given to a file of the application's meanwhile.
        if (channel_) {
            channel_.reset();
        } else {
            CloseIfNamed(node_.sock, node_.id);
        }
    }
    OpeningSocket(const OpeningSocket&) = delete;
    OpeningSocket& operator=(const OpeningSocket&) = delete;

    // The socket; negative with errno set when it could not be made.
    int Socket() const { return node_.sock; }
    // The socket the number named when it was made.
    const FileId& Id() const { return node_.id; }
    // Whether the number still names it: asked right before each use of the number,
    // as the open channel does (the application may have closed it and reused it).
    bool Ours() const { return node_.id.NamedBy(node_.sock); }

    // The channel on the socket, which owns it from now on.
    const std::shared_ptr<Channel>& Serve() {
        channel_ = std::make_shared<Channel>(node_.sock, node_.id);
        return channel_;
    }

    // The channel enters the table as a new handle.
    DeviceHandle Enter() {
        std::lock_guard<std::mutex> guard(table_.mutex);
        table_.Unlist(&node_);
        node_.sock = -1;
        const DeviceHandle h = table_.next++;
        table_.channels.emplace(h, std::move(channel_));
        return h;
    }

private:
    HandleTable& table_;
    Opening node_;
    std::shared_ptr<Channel> channel_;
};

// The address of the Unix socket at `path`; false when the path does not fit one.
bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The opening connection's number was closed and may name a file of the application's now.
uint32_t NumberTaken() {
    return OpenFailed(kErrorDeviceNotConnected, "the application closed the connection's descriptor");
}
}  // namespace

DeviceHandle OpenDevice(const std::string& path) {
    sockaddr_un addr;
    if (!SocketAddress(path, addr)) {
        SetLastError(OpenFailed(kErrorFileNotFound, "the path is too long for a socket address"));
        return kInvalidHandle;
    }
    // The whole open, the connect and the host's answer, waits this long at most.
    using Clock = std::chrono::steady_clock;
    const int waitMs = g_connectWaitMs.load();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    OpeningSocket opening(0);
    const int sock = opening.Socket();
    if (sock < 0) {
        SetLastError(OpenFailed(kErrorNoSystemResources, std::strerror(errno)));
        t_openShort = true;
        return kInvalidHandle;
    }
    Step(DeviceStep::kConnect, sock);
    // A host that does not take the connection (its queue stays full: it is stuck, or
    // short of descriptors) is waited for a bounded time only.
    if (ConnectWithin(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr, waitMs, &opening.Id()) != 0) {
        const int error = errno;
        SetLastError(opening.Ours() ? ConnectError(error) : NumberTaken());
        return kInvalidHandle;
    }
    Step(DeviceStep::kAdopt, sock);
    if (!opening.Ours()) {
        SetLastError(NumberTaken());
        return kInvalidHandle;
    }
    // Only a host of our own user may reach this process's memory.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        SetLastError(OpenFailed(kErrorAccessDenied, "served by a process of another user"));
        return kInvalidHandle;
    }
    // Kernels without the ptrace restriction refuse the call with EINVAL: nothing to allow.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(peer.pid), 0, 0, 0);

    const std::shared_ptr<Channel>& ch = opening.Serve();
    // The host's first frame is the result of the driver's Create. A host that took
    // the connection but does not answer (it is stopped, or stuck) is waited for until
    // the open's deadline only: no read begins once it has passed, one begins only
    // when a frame has come, and the socket's receive time-out ends one that waits for
    // the rest of a frame.
    Overlapped open;
    bool late = false, ours = true;
    int failed = 0;
    const auto mayRead = [&] {
        for (;;) {
            if (!(ours = opening.Ours())) return false;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int wait = ms <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 1000 * 1000));
            if (!SetSocketTimeout(sock, SO_RCVTIMEO, std::max(wait, 1))) {
                failed = errno;
                return false;
            }
            if (ch->reader.Buffered()) return true;
            pollfd p{sock, POLLIN, 0};
            const int n = ::poll(&p, 1, wait);
            if (n > 0) return true;
            if (n == 0 && wait == 0) {
                late = true;
                return false;
            }
            if (n < 0 && errno != EINTR) {
                failed = errno;
                return false;
            }
        }
    };
    {
        std::unique_lock<std::mutex> lock(ch->mutex);
        open.tag = 0;
        open.channel = ch;
        ch->inFlight = &open;
        ch->WaitUntil(lock, [&] { return open.done; }, mayRead);
        // A receive that timed out broke the channel: the host is late all the same.
        late = late || ch->receiveTimedOut;
        if (!open.done) ch->Unlink(&open);
        ch->opening = false;
    }
    open.channel.reset();
    if (!ours) {
        SetLastError(NumberTaken());
        return kInvalidHandle;
    }
    if (late) {
        SetLastError(OpenFailed(kErrorTimeout, "the host did not answer within " + WaitInSeconds()));
        t_openUnanswered = true;
        return kInvalidHandle;
    }
    if (!open.done) {
        SetLastError(OpenFailed(kErrorDeviceNotConnected, std::strerror(failed)));
        return kInvalidHandle;
    }
    if (open.internalStatus != 0 || open.dispatch != 0) {
        SetLastError(CreateFailed(open.dispatch != 0 ? open.dispatch : open.internalStatus));
        return kInvalidHandle;
    }
    // Requests on the handle wait as long as the board takes.
    if (!opening.Ours() || !SetSocketTimeout(sock, SO_RCVTIMEO, 0)) {
        SetLastError(opening.Ours() ? OpenFailed(kErrorDeviceNotConnected, std::strerror(errno)) : NumberTaken());
        return kInvalidHandle;
    }
    return opening.Enter();
}

bool CloseDevice(DeviceHandle h) {
    // The handle stays in the table until its connection's sending side is shut, so
    // that no child forked meanwhile keeps the connection alive: one forked before
    // the shutdown closes it with its parent's handles; after it, the host has seen
    // our stream end and ends the connection, whatever the child holds.
    HandleTable& table = Handles();
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> guard(table.mutex);
        auto it = table.channels.find(h);
        if (it != table.channels.end()) {
            std::lock_guard<std::mutex> lock(it->second->mutex);
            if (!it->second->closing) {
                it->second->closing = true;
                ch = it->second;
            }
        }
        if (!ch) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
    }
    // The host sees the end of our stream, cleans up the file object (cancelling
    // this handle's pending requests, whose completions still reach their waiters)
    // and closes it, then ends its stream: read until then. Until then it may still
    // write the variables of requests it holds, so no request ends before it is
    // answered or the stream has ended.
    Step(DeviceStep::kCloseShutsSending, ch->sock);
    {
        std::lock_guard<std::mutex> guard(ch->sendMutex);
        if (!ch->sendShut) ch->shutByClose = true;
        ch->ShutSending();
    }
    {
        std::lock_guard<std::mutex> guard(table.mutex);
        table.channels.erase(h);
    }
    // A number that no longer names our socket is not read: the reader's check
    // breaks the channel.
    std::unique_lock<std::mutex> lock(ch->mutex);
    ch->WaitUntil(lock, [] { return false; });
    for (auto& [address, size] : ch->views) ::munmap(address, size);
    ch->views.clear();
    return true;
}

void ReleaseDevices() {
    HandleTable& table = Handles();
    // Each channel closes its connection and unmaps its views as it goes, under the
    // lock: a fork finds each connection in the table or closed.
    std::lock_guard<std::mutex> guard(table.mutex);
    table.channels.clear();
}

bool DeviceIoControl(DeviceHandle h, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned, Overlapped* ov) {
    std::shared_ptr<Channel> ch = Handles().Find(h);
    if (!ch) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    Overlapped local;
    Overlapped* op = ov ? ov : &local;
    Dispatched d = Submit(ch, wire::kDeviceControl, code, in, inSize, out, outSize, op);
    if (d.dispatch == kErrorIoPending) {
        if (ov) {
            SetLastError(kErrorIoPending);
            return false;
        }
        // Without an overlapped structure the call waits for the completion.
        return GetOverlappedResult(h, op, bytesReturned, true);
    }
    // Not pending: the operation is complete and ours alone.
    if (bytesReturned) *bytesReturned = d.bytes;
    op->channel.reset();
    if (d.dispatch == 0) return true;
    SetLastError(d.dispatch);
    return false;
}

bool GetOverlappedResult(DeviceHandle, Overlapped* ov, uint32_t* bytes, bool wait) {
    std::shared_ptr<Channel> ch = ov->channel;
    if (ch) {
        std::unique_lock<std::mutex> lock(ch->mutex);
        if (!ov->done && !wait) {
            SetLastError(kErrorIoIncomplete);
            return false;
        }
        ch->WaitUntil(lock, [&] { return ov->done; });
    } else if (!ov->done) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return Result(ov, bytes);
}

namespace {
bool Transfer(DeviceHandle h, wire::RequestKind kind, const void* in, uint32_t inSize, void* out,
              uint32_t outSize, uint32_t* bytes) {
    std::shared_ptr<Channel> ch = Handles().Find(h);
    if (!ch) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    Overlapped op;
    Dispatched d = Submit(ch, kind, 0, in, inSize, out, outSize, &op);
    if (d.dispatch != kErrorIoPending && d.dispatch != 0) {
        if (bytes) *bytes = d.bytes;
        op.channel.reset();
        SetLastError(d.dispatch);
        return false;
    }
    return GetOverlappedResult(h, &op, bytes, true);
}
}  // namespace

bool ReadDevice(DeviceHandle h, void* buf, uint32_t size, uint32_t* bytes) {
    return Transfer(h, wire::kRead, nullptr, 0, buf, size, bytes);
}

bool WriteDevice(DeviceHandle h, const void* buf, uint32_t size, uint32_t* bytes) {
    // The host answers the bytes written in Information; nothing comes back.
    return Transfer(h, wire::kWrite, buf, size, nullptr, 0, bytes);
}

std::string LastOpenFailure() { return t_openFailure; }

bool LastOpenShortOfResources() { return t_openShort; }

bool LastOpenUnanswered() { return t_openUnanswered; }

bool HostServesDeviceDirectory() {
    sockaddr_un addr;
    if (!SocketAddress(DeviceDirectory() + "/" + wire::kControlSocketName, addr)) return false;
    // Listed as a device's connection is: a child forked meanwhile does not keep the
    // host's control connection.
    OpeningSocket opening(SOCK_NONBLOCK);
    const int sock = opening.Socket();
    if (sock < 0) return false;
    Step(DeviceStep::kConnect, sock);
    if (!opening.Ours()) return false;
    // Not waited for: a host whose queue of connections is full listens all the same.
    return ::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN ||
           errno == EINPROGRESS;
}

bool ConnectionLost(DeviceHandle h) {
    std::shared_ptr<Channel> ch = Handles().Find(h);
    if (!ch) return true;
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        if (ch->broken || ch->closing) return true;
    }
    // A number that no longer names our socket serves nothing (and is not polled).
    if (!ch->id.NamedBy(ch->sock)) return true;
    // The host's end closed (it stopped, or was killed): the socket reads its end
    // and hangs up. Nothing is read; a frame still queued before the end stays.
    pollfd p{ch->sock, POLLRDHUP, 0};
    const int n = RetryInterrupted([&] { return ::poll(&p, 1, 0); });
    return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace plat
