// View requests for the real-time status block from a client that speaks the wire
// itself: two on one connection while the first waits for the client get one view;
// a client that never answers fails its request after 5 s, and costs no thread.
#include <sys/mman.h>

#include <thread>

#include "driver_host.h"
#include "raw_client.h"

namespace e2e {
namespace {

namespace wire = plat::wire;
using testdrv::RawClient;

class RtsView : public DriverHostTest {
protected:
    std::string DevicePath() const { return host_->DeviceDir() + "/" + TROVAN_INTERFACE_CLASS + "/VQADevice0"; }
};

// The driver writes the view's address through the pointer in each request's second slot, so
// `first` and `second` start at zero and are checked afterwards to see what each request received.
TEST_F(RtsView, TwoRequestsOnOneConnectionGetOneView) {
    RawClient client(DevicePath());
    ASSERT_EQ(client.Open(), 0);
    uint64_t first = 0, second = 0;
    const DF_SLOT a[2] = {DF_AV_GET_RTS_MEMPTR, reinterpret_cast<DF_SLOT>(&first)};
    const DF_SLOT b[2] = {DF_AV_GET_RTS_MEMPTR, reinterpret_cast<DF_SLOT>(&second)};
    ASSERT_TRUE(client.SendRequest(1, IOCTL_VEXAKORD_REQUEST, a, sizeof a, 4));
    ASSERT_TRUE(client.SendRequest(2, IOCTL_VEXAKORD_REQUEST, b, sizeof b, 4));
    RawClient::Frame f;
    // Both requests are sent before any answer, so the second arrives while the first is still
    // waiting on the map answer; only one map frame is expected for the two.
    ASSERT_TRUE(client.Next(f, 5000));
    ASSERT_EQ(f.header.type, wire::kMapView);
    wire::MapViewBody body{};
    std::memcpy(&body, f.body.data(), sizeof body);
    void* view = ::mmap(nullptr, body.size, PROT_READ, MAP_SHARED, f.fd, 0);
    ::close(f.fd);
    ASSERT_NE(view, MAP_FAILED);
    ASSERT_TRUE(client.SendMapAnswer(f.header.tag, reinterpret_cast<uintptr_t>(view), 0));
    int replies = 0;
    // The loop ends after two replies or when Next gets nothing within 5000 ms; `replies` below
    // tells the two apart.
    while (replies < 2 && client.Next(f, 5000)) {
        ASSERT_EQ(f.header.type, wire::kReply);  // no second map frame
        EXPECT_EQ(RawClient::Reply(f).dispatch, 0u);
        ++replies;
    }
    EXPECT_EQ(replies, 2);
    EXPECT_NE(first, 0u);
    // Equal nonzero addresses show that the second request got the view made for the first, not a
    // second one.
    EXPECT_EQ(first, second);
    client.Close();
    ::munmap(view, body.size);
}

TEST_F(RtsView, AnUnansweredRequestFailsAfterFiveSecondsWithoutAThread) {
    // The host's thread count is taken before connecting; during the wait at most one thread above
    // it is allowed.
    const int threads = testdrv::ThreadCount(host_->Pid());
    RawClient client(DevicePath());
    ASSERT_EQ(client.Open(), 0);
    uint64_t slot[8] = {};
    for (uint64_t tag = 1; tag <= 8; ++tag) {
        const DF_SLOT r[2] = {DF_AV_GET_RTS_MEMPTR, reinterpret_cast<DF_SLOT>(&slot[tag - 1])};
        ASSERT_TRUE(client.SendRequest(tag, IOCTL_VEXAKORD_REQUEST, r, sizeof r, 4));
    }
    RawClient::Frame f;
    int views = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    // The 10 s bound leaves room for the 5 s timeout of the unanswered map.
    while (failed < 8 && client.Next(f, 10000)) {
        EXPECT_LE(testdrv::ThreadCount(host_->Pid()), threads + 1);
        if (f.header.type == wire::kMapView) {
            ++views;
            ::close(f.fd);
        } else if (f.header.type == wire::kReply) {
            EXPECT_EQ(RawClient::Reply(f).dispatch, 1450u);  // STATUS_INSUFFICIENT_RESOURCES
            ++failed;
        }
    }
    // One map frame serves all eight requests; it is never answered, so all eight fail.
    EXPECT_EQ(views, 1);
    EXPECT_EQ(failed, 8);
    // The lower bound sits half a second under the 5 s timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    // A failed request writes nothing into the client's slots.
    for (uint64_t s : slot) EXPECT_EQ(s, 0u);
}

}  // namespace
}  // namespace e2e
