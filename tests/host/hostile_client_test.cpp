// The host against clients that do not play by the rules: view requests that the
// client never answers, connections and control sessions that come and go. The host
// keeps one thread per connection, fails what waits too long, and gives back each
// connection's and session's thread and descriptor as soon as it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "host_process.h"
#include "proc_entries.h"
#include "raw_client.h"
#include "test_driver.h"
#include "trovan/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using testdrv::RawClient;
namespace wire = plat::wire;

constexpr uint32_t kNoSystemResources = 1450;

class HostileClient : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<testdrv::HostProcess>(TROVAN_TEST_HOST);
        ASSERT_TRUE(host_->Ready());
        path_ = host_->DeviceDir() + "/" + TROVAN_INTERFACE_CLASS + "/VQADevice0";
        baseThreads_ = Threads();
        baseFds_ = testdrv::FdCount(host_->Pid());
    }
    int Threads() const { return testdrv::ThreadCount(host_->Pid()); }
    int Fds() const { return testdrv::FdCount(host_->Pid()); }
    // Kilobytes of the host's address space.
    long VmSizeKb() const {
        std::ifstream status("/proc/" + std::to_string(host_->Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
        return -1;
    }

    std::unique_ptr<testdrv::HostProcess> host_;
    std::string path_;
    int baseThreads_ = 0, baseFds_ = 0;
};

// 2,000 view requests on one connection whose client never answers the map frames:
// one frame is sent (one view request waits at a time), the connection keeps its one
// thread, the waiting request fails with STATUS_INSUFFICIENT_RESOURCES after 5 s, and
// so do the others, at once, while the client still does not answer.
TEST_F(HostileClient, UnansweredViewRequestsCostNoThreadAndFailAfterFiveSeconds) {
    RawClient client(path_);
    ASSERT_TRUE(client.Connected());
    ASSERT_EQ(client.Open(), 0);
    constexpr int kRequests = 2000;
    uint64_t address = 0;
    const DF_SLOT record[3] = {testdrv::kMapBlock, reinterpret_cast<DF_SLOT>(&address), 7};
    const auto start = Clock::now();
    std::thread sender([&] {
        for (int tag = 1; tag <= kRequests; ++tag)
            if (!client.SendRequest(static_cast<uint64_t>(tag), IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4)) break;
    });
    int mapViews = 0, maxThreads = 0;
    std::map<uint64_t, wire::ReplyBody> replies;
    double firstReplyMs = -1;
    RawClient::Frame f;
    while (static_cast<int>(replies.size()) < kRequests && client.Next(f, 15000)) {
        maxThreads = std::max(maxThreads, Threads());
        if (f.header.type == wire::kMapView) {
            ++mapViews;
            if (f.fd >= 0) ::close(f.fd);
        } else if (f.header.type == wire::kReply) {
            if (replies.empty())
                firstReplyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            replies[f.header.tag] = RawClient::Reply(f);
        }
    }
    sender.join();
    EXPECT_EQ(mapViews, 1);
    EXPECT_LE(maxThreads, baseThreads_ + 1);
    ASSERT_EQ(static_cast<int>(replies.size()), kRequests);
    EXPECT_GE(firstReplyMs, 4500.0);
    for (const auto& [tag, reply] : replies) {
        ASSERT_EQ(reply.dispatch, kNoSystemResources) << tag;
        ASSERT_EQ(address, 0u);
    }
    client.Close();
    EXPECT_TRUE(testdrv::WaitFor([&] { return Threads() == baseThreads_ && Fds() == baseFds_; },
                                 std::chrono::seconds(10)))
        << Threads() << " threads, " << Fds() << " descriptors";
}

// A client that answers late: its request has failed, the view it made for nobody
// is dropped again (the host asks it to unmap), and its next view request is served.
TEST_F(HostileClient, ALateAnswerIsUnmappedAndTheNextViewRequestIsServed) {
    RawClient client(path_);
    ASSERT_TRUE(client.Connected());
    ASSERT_EQ(client.Open(), 0);
    uint64_t address = 0;
    const DF_SLOT record[3] = {testdrv::kMapBlock, reinterpret_cast<DF_SLOT>(&address), 7};
    ASSERT_TRUE(client.SendRequest(1, IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4));
    RawClient::Frame f;
    ASSERT_TRUE(client.Next(f, 5000));
    ASSERT_EQ(f.header.type, wire::kMapView);
    const uint64_t firstTag = f.header.tag;
    if (f.fd >= 0) ::close(f.fd);
    ASSERT_TRUE(client.Next(f, 10000));
    ASSERT_EQ(f.header.type, wire::kReply);
    EXPECT_EQ(RawClient::Reply(f).dispatch, kNoSystemResources);
    ASSERT_TRUE(client.SendMapAnswer(firstTag, 0x7000000000ull, 0));
    ASSERT_TRUE(client.Next(f, 5000));
    ASSERT_EQ(f.header.type, wire::kUnmapView);
    wire::UnmapViewBody unmap{};
    std::memcpy(&unmap, f.body.data(), sizeof unmap);
    EXPECT_EQ(unmap.address, 0x7000000000ull);
    EXPECT_EQ(unmap.size, 4096u);

    ASSERT_TRUE(client.SendRequest(2, IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4));
    ASSERT_TRUE(client.Next(f, 5000));
    ASSERT_EQ(f.header.type, wire::kMapView);
    if (f.fd >= 0) ::close(f.fd);
    ASSERT_TRUE(client.SendMapAnswer(f.header.tag, 0x7100000000ull, 0));
    ASSERT_TRUE(client.Next(f, 5000));
    ASSERT_EQ(f.header.type, wire::kReply);
    EXPECT_EQ(RawClient::Reply(f).dispatch, 0u);
    EXPECT_EQ(address, 0x7100000000ull);
}

// Connections that end give back their thread and socket at once, not when the next
// client connects.
TEST_F(HostileClient, EndedConnectionsReleaseTheirThreadsAndSocketsAtOnce) {
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 40; ++i) {
            clients.push_back(std::make_unique<RawClient>(path_));
            ASSERT_EQ(clients.back()->Open(), 0);
        }
        EXPECT_GE(Threads(), baseThreads_ + 40);
        // Half close their stream, half just go (as a killed client does).
        for (size_t i = 0; i < clients.size(); ++i) {
            if (i % 2 == 0) {
                clients[i]->ShutdownWrite();
                EXPECT_TRUE(clients[i]->DrainToEnd(5000));
            }
            clients[i]->Close();
        }
        EXPECT_TRUE(testdrv::WaitFor([&] { return Threads() == baseThreads_ && Fds() == baseFds_; },
                                     std::chrono::seconds(10)))
            << "round " << round << ": " << Threads() << " threads, " << Fds() << " descriptors";
    }
}

// Control sessions give back their thread and socket when they end, and the host's
// memory does not grow with them. A session thread that is never joined keeps its
// stack mapped (8 MiB: 300 such sessions kept 2.4 GiB) though it has left the thread
// count. The host's address space is compared before and after 300 sessions, with
// the host's allocator kept to one arena: otherwise each thread that meets a busy
// arena may make another (64 MiB each, as many as eight per core), more the more
// cores and load a machine has. What may still stay is the C library's cache of
// stacks of ended threads, at most 40 MiB.
TEST_F(HostileClient, ControlSessionsReleaseTheirThreads) {
    host_.reset();
    host_ = std::make_unique<testdrv::HostProcess>(TROVAN_TEST_HOST, std::vector<std::string>{"--devices", "1"},
                                                   std::vector<std::string>{"MALLOC_ARENA_MAX=1"});
    ASSERT_TRUE(host_->Ready());
    baseThreads_ = Threads();
    baseFds_ = Fds();
    for (int i = 0; i < 100; ++i) ASSERT_NE(host_->Control("list").find("ok"), std::string::npos) << i;
    ASSERT_TRUE(testdrv::WaitFor([&] { return Threads() == baseThreads_; }, std::chrono::seconds(60))) << Threads();
    const long before = VmSizeKb();
    for (int i = 0; i < 300; ++i) ASSERT_NE(host_->Control("list").find("ok"), std::string::npos) << i;
    EXPECT_TRUE(testdrv::WaitFor([&] { return Threads() == baseThreads_; }, std::chrono::seconds(60))) << Threads();
    EXPECT_TRUE(testdrv::WaitFor([&] { return Fds() == baseFds_; }, std::chrono::seconds(60))) << Fds();
    EXPECT_LT(VmSizeKb() - before, 128 * 1024) << "KiB of address space kept";
}

// A client that sends and never reads its replies: once its socket is full the
// host's send waits at most 5 s, then the connection ends; the other clients are
// served meanwhile, and the host stops at once when told.
TEST_F(HostileClient, AClientThatDoesNotReadIsCutOffAfterFiveSeconds) {
    RawClient flood(path_), good(path_);
    ASSERT_EQ(flood.Open(), 0);
    ASSERT_EQ(good.Open(), 0);
    const DF_SLOT record[2] = {testdrv::kImmediate, 1};
    std::thread sender([&] {
        for (uint64_t tag = 1; tag <= 400; ++tag)
            if (!flood.SendRequest(tag, IOCTL_VEXAKORD_REQUEST, record, sizeof record, 65536)) break;
    });
    uint32_t executed = 0;
    const DF_SLOT probe[2] = {testdrv::kExecuted, reinterpret_cast<DF_SLOT>(&executed)};
    ASSERT_TRUE(good.SendRequest(1, IOCTL_VEXAKORD_REQUEST, probe, sizeof probe, 4));
    RawClient::Frame f;
    ASSERT_TRUE(good.Next(f, 5000));
    EXPECT_EQ(RawClient::Reply(f).dispatch, 0u);
    // The flooding connection's thread goes within the send time-out.
    EXPECT_TRUE(testdrv::WaitFor([&] { return Threads() == baseThreads_ + 1; }, std::chrono::seconds(60))) << Threads();
    // A sender still held in its send is let go before the socket closes under it.
    ::shutdown(flood.Socket(), SHUT_RDWR);
    sender.join();
    flood.Close();
    const auto start = Clock::now();
    host_->Terminate();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// Whether thread `tid` of this process waits for input (in poll, or in the receive
// of a frame's rest).
bool WaitsForInput(pid_t tid) {
    const long number = testdrv::SystemCallOf(tid);
    return number == SYS_poll || number == SYS_ppoll || number == SYS_recvmsg;
}

// A send to a client that does not read fails after the send limit; the requests
// the client sent before it still reach the driver, one of them a handler that writes
// its caller's variable as late as a stop lets it. The client sees its stream end
// only after that handler has returned: a caller that gives up on its request at the
// end of the stream (it marks its variable) never has the variable written after.
TEST_F(HostileClient, AfterAFailedSendTheStreamEndsOnlyOnceTheHandlersHaveReturned) {
    static std::atomic<uint32_t> variable{0};
    constexpr uint32_t kWritten = 0x5EED, kGivenUp = 0x600D;
    constexpr int kLarge = 32;  // replies of 64 KiB each: far more than the socket holds
    RawClient flood(path_);
    ASSERT_EQ(flood.Open(), 0);
    uint32_t before = 0;
    const auto executed = [&] {
        RawClient probe(path_);
        uint32_t count = 0;
        const DF_SLOT record[2] = {testdrv::kExecuted, reinterpret_cast<DF_SLOT>(&count)};
        RawClient::Frame f;
        if (probe.Open() != 0 || !probe.SendRequest(1, IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4) ||
            !probe.Next(f, 5000))
            return 0u;
        return count;
    };
    before = executed();
    const DF_SLOT large[2] = {testdrv::kImmediate, 1};
    for (uint64_t tag = 1; tag <= kLarge; ++tag)
        ASSERT_TRUE(flood.SendRequest(tag, IOCTL_VEXAKORD_REQUEST, large, sizeof large, 65536));
    const DF_SLOT late[4] = {testdrv::kWriteLateOnStop, reinterpret_cast<DF_SLOT>(&variable), kWritten, kGivenUp};
    ASSERT_TRUE(flood.SendRequest(kLarge + 1, IOCTL_VEXAKORD_REQUEST, late, sizeof late, 4));
    // The late writer is in the driver: the send that the client did not read for
    // has failed before it.
    ASSERT_TRUE(testdrv::WaitFor([&] { return executed() >= before + kLarge + 1; }, std::chrono::seconds(30)))
        << "the requests behind the failed send never reached the driver";

    std::atomic<pid_t> readerTid{0};
    std::atomic<bool> ended{false}, done{false};
    std::atomic<uint32_t> atTheEnd{0};
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(::gettid());
        if (flood.DrainToEnd(30000)) {
            atTheEnd = variable.load();
            variable = kGivenUp;
            ended = true;
        }
        done = true;
    });
    struct Joins {
        std::thread& t;
        ~Joins() { t.join(); }
    } joins{reader};
    // Either the stream ended while the handler was held, or the reader took every
    // reply there was (the last one cut short) and waits for more.
    ASSERT_TRUE(testdrv::WaitFor(
        [&] { return done.load() || (readerTid != 0 && WaitsForInput(readerTid)); }, std::chrono::seconds(20)));
    // The stop lets the handler go and returns once every connection of the device
    // has ended: the handler has returned.
    EXPECT_EQ(host_->Control("stop 0"), "ok");
    ASSERT_TRUE(testdrv::WaitFor([&] { return done.load(); }, std::chrono::seconds(40)));
    ASSERT_TRUE(ended.load()) << "the stream did not end";
    EXPECT_EQ(atTheEnd.load(), kWritten) << "the stream ended before the handler wrote its variable";
    EXPECT_EQ(variable.load(), kGivenUp) << "the variable was written after the stream had ended";
}

// Malformed frames end only their own connection.
TEST_F(HostileClient, AMalformedFrameEndsOnlyItsConnection) {
    RawClient good(path_), bad(path_);
    ASSERT_EQ(good.Open(), 0);
    ASSERT_EQ(bad.Open(), 0);
    const wire::FrameHeader header{0x12345678u, wire::kRequest, 1, 16, 0, 1};
    ASSERT_TRUE(bad.SendRaw(&header, sizeof header));
    EXPECT_TRUE(bad.DrainToEnd(5000));
    uint32_t executed = 0;
    const DF_SLOT record[2] = {testdrv::kExecuted, reinterpret_cast<DF_SLOT>(&executed)};
    ASSERT_TRUE(good.SendRequest(9, IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4));
    RawClient::Frame f;
    ASSERT_TRUE(good.Next(f, 5000));
    EXPECT_EQ(f.header.tag, 9u);
    EXPECT_EQ(RawClient::Reply(f).dispatch, 0u);
}

// The thread id a request carries steers the host's access to the caller's memory only
// when it names a thread of the caller. A forked copy of this process has the same
// variable at the same address: naming it, a thread that does not exist or none, the
// answer still lands in the sender, and the copy's variable is never touched.
TEST_F(HostileClient, TheThreadARequestNamesReachesOnlyTheSendersMemory) {
    static int32_t variable = 0;
    int go[2], back[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(back), 0);
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        char c;
        (void)!::read(go[0], &c, 1);
        const int32_t seen = variable;
        (void)!::write(back[1], &seen, sizeof seen);
        ::_exit(0);
    }
    std::atomic<pid_t> otherThread{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        otherThread = ::gettid();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (otherThread == 0) std::this_thread::yield();

    RawClient client(path_);
    ASSERT_EQ(client.Open(), 0);
    const struct {
        const char* what;
        uint32_t thread;
    } cases[] = {{"another process", static_cast<uint32_t>(copy)},
                 {"no such thread", 0x3FFFFFF0u},
                 {"none", 0},
                 {"another thread of the sender", static_cast<uint32_t>(otherThread.load())},
                 {"the sending thread", static_cast<uint32_t>(::gettid())}};
    int32_t value = 100;
    for (const auto& c : cases) {
        ++value;
        const DF_SLOT record[3] = {testdrv::kAnswerWrite, reinterpret_cast<DF_SLOT>(&variable),
                                   static_cast<DF_SLOT>(value)};
        ASSERT_TRUE(client.SendRequest(static_cast<uint64_t>(value), IOCTL_VEXAKORD_REQUEST, record, sizeof record,
                                       4, wire::kDeviceControl, c.thread));
        RawClient::Frame f;
        ASSERT_TRUE(client.Next(f, 5000)) << c.what;
        EXPECT_EQ(RawClient::Reply(f).dispatch, 0u) << c.what;
        EXPECT_EQ(variable, value) << c.what;
    }
    done = true;
    other.join();
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int32_t seen = -1;
    ASSERT_EQ(::read(back[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    EXPECT_EQ(seen, 0);
    ::waitpid(copy, nullptr, 0);
    for (int fd : {go[0], go[1], back[0], back[1]}) ::close(fd);
}

// A forked copy of the client that writes on the connection it inherited is served
// as itself, whatever thread its requests name (its own, none, or its parent's): what
// they write lands in its own variable, never in its parent's at the same address. It
// gets no view (its parent may be the one that reads the view request), and the
// parent's connection goes on.
TEST_F(HostileClient, AForkedCopyOnTheInheritedConnectionIsServedAsItself) {
    static int32_t variable = 0;
    RawClient client(path_);
    ASSERT_EQ(client.Open(), 0);
    struct Seen {
        uint32_t dispatch[3];
        int32_t value[3];
        uint32_t viewDispatch;
        int viewRequests;
    };
    const uint32_t parentThread = static_cast<uint32_t>(::gettid());
    int back[2];
    ASSERT_EQ(::pipe(back), 0);
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        Seen seen{};
        const uint32_t threads[3] = {0, static_cast<uint32_t>(::gettid()), parentThread};
        RawClient::Frame f;
        for (int i = 0; i < 3; ++i) {
            const DF_SLOT record[3] = {testdrv::kAnswerWrite, reinterpret_cast<DF_SLOT>(&variable),
                                       static_cast<DF_SLOT>(200 + i)};
            if (!client.SendRequest(static_cast<uint64_t>(i + 1), IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4,
                                    wire::kDeviceControl, threads[i]) ||
                !client.Next(f, 5000))
                ::_exit(1);
            seen.dispatch[i] = RawClient::Reply(f).dispatch;
            seen.value[i] = variable;
        }
        uint64_t address = 0;
        const DF_SLOT map[3] = {testdrv::kMapBlock, reinterpret_cast<DF_SLOT>(&address), 7};
        if (!client.SendRequest(9, IOCTL_VEXAKORD_REQUEST, map, sizeof map, 4)) ::_exit(1);
        while (client.Next(f, 10000)) {
            if (f.fd >= 0) ::close(f.fd);
            if (f.header.type == wire::kMapView) ++seen.viewRequests;
            if (f.header.type == wire::kReply) {
                seen.viewDispatch = RawClient::Reply(f).dispatch;
                break;
            }
        }
        (void)!::write(back[1], &seen, sizeof seen);
        ::_exit(0);
    }
    Seen seen{};
    ASSERT_EQ(::read(back[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    ::waitpid(copy, nullptr, 0);
    for (int fd : back) ::close(fd);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen.dispatch[i], 0u) << i;
        EXPECT_EQ(seen.value[i], 200 + i) << i;
    }
    EXPECT_EQ(seen.viewDispatch, kNoSystemResources);
    EXPECT_EQ(seen.viewRequests, 0);
    EXPECT_EQ(variable, 0);

    const DF_SLOT record[3] = {testdrv::kAnswerWrite, reinterpret_cast<DF_SLOT>(&variable), 300};
    ASSERT_TRUE(client.SendRequest(10, IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4));
    RawClient::Frame f;
    ASSERT_TRUE(client.Next(f, 5000));
    EXPECT_EQ(RawClient::Reply(f).dispatch, 0u);
    EXPECT_EQ(variable, 300);
}

// What another process writes into a client's connection does not pass for the
// client's. A request whose bytes two processes wrote has no sender: it is refused
// with ERROR_ACCESS_DENIED before anything is read or written, and the connection goes
// on. A map answer that another process wrote refuses the view: the request fails and
// no address the client did not map reaches its variable.
TEST_F(HostileClient, AFrameOfTwoWritersAndAForeignMapAnswerAreRefused) {
    constexpr uint32_t kAccessDenied = 5;
    static int32_t variable = 0;
    RawClient client(path_);
    ASSERT_EQ(client.Open(), 0);
    // Runs `write` in a forked copy of this process, on the inherited connection.
    auto inCopy = [](auto write) {
        const pid_t copy = ::fork();
        if (copy == 0) ::_exit(write() ? 0 : 1);
        int status = -1;
        return copy > 0 && ::waitpid(copy, &status, 0) == copy && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    const DF_SLOT record[3] = {testdrv::kAnswerWrite, reinterpret_cast<DF_SLOT>(&variable), 55};
    const wire::RequestBody body{IOCTL_VEXAKORD_REQUEST, sizeof record, 4, 0};
    const wire::FrameHeader header{wire::kMagic, wire::kRequest, wire::kDeviceControl,
                                   static_cast<uint32_t>(sizeof body + sizeof record), 0, 1};
    uint8_t frame[sizeof header + sizeof body + sizeof record];
    std::memcpy(frame, &header, sizeof header);
    std::memcpy(frame + sizeof header, &body, sizeof body);
    std::memcpy(frame + sizeof header + sizeof body, record, sizeof record);
    constexpr size_t kFirst = 20;  // the parent's part: most of the header
    ASSERT_TRUE(client.SendRaw(frame, kFirst));
    ASSERT_TRUE(inCopy([&] { return client.SendRaw(frame + kFirst, sizeof frame - kFirst); }));
    RawClient::Frame f;
    ASSERT_TRUE(client.Next(f, 5000));
    EXPECT_EQ(f.header.tag, 1u);
    EXPECT_EQ(RawClient::Reply(f).dispatch, kAccessDenied);
    EXPECT_EQ(variable, 0);

    uint64_t address = 0;
    const DF_SLOT map[3] = {testdrv::kMapBlock, reinterpret_cast<DF_SLOT>(&address), 7};
    ASSERT_TRUE(client.SendRequest(2, IOCTL_VEXAKORD_REQUEST, map, sizeof map, 4));
    ASSERT_TRUE(client.Next(f, 5000));
    ASSERT_EQ(f.header.type, wire::kMapView);
    if (f.fd >= 0) ::close(f.fd);
    const uint64_t mapTag = f.header.tag;
    ASSERT_TRUE(inCopy([&] { return client.SendMapAnswer(mapTag, 0x7000000000ull, 0); }));
    ASSERT_TRUE(client.Next(f, 5000));
    ASSERT_EQ(f.header.type, wire::kReply);
    EXPECT_EQ(f.header.tag, 2u);
    EXPECT_EQ(RawClient::Reply(f).dispatch, kNoSystemResources);
    EXPECT_EQ(address, 0u);

    const DF_SLOT again[3] = {testdrv::kAnswerWrite, reinterpret_cast<DF_SLOT>(&variable), 56};
    ASSERT_TRUE(client.SendRequest(3, IOCTL_VEXAKORD_REQUEST, again, sizeof again, 4));
    ASSERT_TRUE(client.Next(f, 5000));
    EXPECT_EQ(RawClient::Reply(f).dispatch, 0u);
    EXPECT_EQ(variable, 56);
}

// Descriptors a client sends along with its requests are not kept: 300 requests
// carrying one each leave the host with the descriptors it had, and every request is
// still answered.
TEST_F(HostileClient, DescriptorsSentWithRequestsAreNotKept) {
    RawClient client(path_);
    ASSERT_EQ(client.Open(), 0);
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(spare, 0);
    constexpr int kRequests = 300;
    uint32_t executed = 0;
    const DF_SLOT record[2] = {testdrv::kExecuted, reinterpret_cast<DF_SLOT>(&executed)};
    for (int tag = 1; tag <= kRequests; ++tag) {
        ASSERT_TRUE(client.SendRequest(static_cast<uint64_t>(tag), IOCTL_VEXAKORD_REQUEST, record, sizeof record, 4,
                                       wire::kDeviceControl, 0, spare));
        RawClient::Frame f;
        ASSERT_TRUE(client.Next(f, 5000)) << tag;
        EXPECT_EQ(f.header.tag, static_cast<uint64_t>(tag));
    }
    // The connection's own socket is the one descriptor more.
    EXPECT_LE(Fds(), baseFds_ + 1);
    ::close(spare);
}

}  // namespace
