// The transport against a fake device: the records the senders build, the reply
// words they copy, and how each way a call ends becomes a status or an error.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "core/api_frame.h"
#include "core/wdm_mgr.h"
#include "fake_device.h"
#include "library_sandbox.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace {

using faketest::Answer;
using faketest::Request;
using faketest::Slots;

// Every reply: status DSP_IMD_REPLY_OK, then 101, 102, ... up to the caller's length.
Answer Numbered(const Request& r) {
    // Makes one reply word per 4 bytes the caller asked for; an outSize of 12 gives {OK, 101,
    // 102}.
    Answer a;
    a.out.push_back(DSP_IMD_REPLY_OK);
    for (uint32_t i = 1; i < r.outSize / 4; ++i) a.out.push_back(static_cast<int32_t>(100 + i));
    return a;
}

// The fake device calls handler_ at the time of each request, through this fixture, so a test can
// swap answers between sends. SetUp creates the devices folder itself and expects exactly one
// device after open.
class TransportTest : public LibrarySandbox {
protected:
    void SetUp() override {
        LibrarySandbox::SetUp();
        const std::string devices = dir_ + "/devices";
        ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
        device_ = std::make_unique<faketest::FakeDevice>(devices, [this](const Request& r) { return handler_(r); });
        int lastError = 0, count = 0;
        ASSERT_TRUE(mgr_.OpenDevices(0, &lastError, &count));
        ASSERT_EQ(count, 1);
    }
    // Closes before destroying the fake device. Puts the full-queue window back because it is set
    // through the class, not per manager, and one test shrinks it to 20 ms.
    void TearDown() override {
        mgr_.CloseDevices();
        device_.reset();
        CVexaKORDWdmMgr::SetBusyWindowForTest(CVexaKORDWdmMgr::kResendWindowMs);
        LibrarySandbox::TearDown();
    }
    std::function<Answer(const Request&)> handler_ = Numbered;
    std::unique_ptr<faketest::FakeDevice> device_;
    CVexaKORDWdmMgr mgr_;
};

// Each case checks the record sent, the reply size asked for, and which reply word lands in which
// result. In CfgGetSvonDevRange the third result gets the status word. AdvFwGetVersion takes word
// 2, then word 1, then the status word. Negative arguments travel as 32-bit values, so -2 arrives
// as 0xFFFFFFFE.
TEST_F(TransportTest, TypedSendersBuildTheirRecordsAndCopyTheReplyWords) {
    std::array<int, 5> r{};
    const int mx[3] = {-7, 8, 9};
    int line[32] = {};
    line[0] = 11, line[31] = -31;
    const int pm[2] = {5, -6};
    struct Case {
        const char* name;
        std::function<int(CVexaKORDWdmMgr&)> send;
        std::vector<DF_SLOT> record;
        uint32_t replyBytes;
        std::vector<int> results;  // r[0..] after the call
    };
    const Case cases[] = {
        {"GnGetSimulMode", [&](auto& m) { return m.GnGetSimulModeRequest(0, 3, &r[0]); }, {0x205, 3}, 8, {101}},
        {"GnSetCommPeriod", [&](auto& m) { return m.GnSetCommPeriodRequest(0, 2); }, {0x206, 2}, 4, {}},
        {"GnGetParam540",
         [&](auto& m) { return m.GnGetParam540Request(0, 1, -2, 3, &r[0], &r[1]); },
         {0x215, 1, 0xFFFFFFFEu, 3},
         12,
         {101, 102}},
        {"CfgGetSoftLimit",
         [&](auto& m) { return m.CfgGetSoftLimitRequest(0, 4, &r[0], &r[1], &r[2]); },
         {0x305, 4},
         16,
         {101, 102, 103}},
        {"CfgGetSvonDevRange",
         [&](auto& m) { return m.CfgGetSvonDevRangeRequest(0, 4, &r[0], &r[1], &r[2]); },
         {0x307, 4},
         12,
         {101, 102, DSP_IMD_REPLY_OK}},
        {"MxMoveStart",
         [&](auto& m) { return m.MxMoveStartRequest(0, 3, 0x13, mx); },
         {0x501, 3, 0x13, 0xFFFFFFF9u, 8, 9},
         4,
         {}},
        {"PmMxMoveToStart",
         [&](auto& m) { return m.PmMxMoveToStartRequest(0, 9, 2, 3, pm); },
         {0xF50, 9, 2, 3, 5, 0xFFFFFFFAu},
         4,
         {}},
        {"PmIxLineStart", [&](auto& m) { return m.PmIxLineStartRequest(0, 1, 2, pm); }, {0xF5A, 1, 2, 5, 0xFFFFFFFAu}, 4, {}},
        {"PmHomeGetConfig",
         [&](auto& m) { return m.PmHomeGetConfigRequest(0, 9, 1, &r[0], &r[1], &r[2], &r[3], &r[4]); },
         {0xF23, 9, 1},
         24,
         {101, 102, 103, 104, 105}},
        {"AdvFwGetVersion",
         [&](auto& m) { return m.AdvFwGetVersionRequest(0, &r[0], &r[1], &r[2]); },
         {0x100A},
         12,
         {102, 101, DSP_IMD_REPLY_OK}},
        {"AdvGetCmdAckMode", [&](auto& m) { return m.AdvGetCmdAckModeRequest(0, &r[0]); }, {0x1015}, 8, {101}},
    };
    // seen walks the request log; each case must add exactly one request.
    size_t seen = 0;
    for (const Case& c : cases) {
        r.fill(0);
        EXPECT_EQ(c.send(mgr_), DSP_IMD_REPLY_OK) << c.name;
        const auto requests = device_->Requests();
        ASSERT_EQ(requests.size(), seen + 1) << c.name;
        const Request& req = requests[seen++];
        EXPECT_EQ(req.code, IOCTL_VEXAKORD_REQUEST) << c.name;
        EXPECT_EQ(Slots(req), c.record) << c.name;
        EXPECT_EQ(req.outSize, c.replyBytes) << c.name;
        // Only as many results as the case lists are compared; the rest of r may hold anything.
        EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + c.results.size()), c.results) << c.name;
    }

    // The line carries all 32 entries: 272 bytes.
    mgr_.IxLineToStartRequest(0, 5, line);
    // 34 slots of 8 bytes make 272 bytes: the id, map 5, then the 32 entries. line[0] = 11 lands
    // in slot 2, and line[31] = -31 lands in slot 33 as 0xFFFFFFE1.
    auto s = Slots(device_->Requests().back());
    ASSERT_EQ(s.size(), 34u);
    EXPECT_EQ(s[0], 0x607u);
    EXPECT_EQ(s[2], 11u);
    EXPECT_EQ(s[33], 0xFFFFFFE1u);
}

// A 204-byte reply is 51 words: the status, v1 = 101, v2 = 102, then 48 table words. These run
// from 103 for t1[0], through 119 for t2[0], to 150 for t3[15].
TEST_F(TransportTest, NodeConfigurationTablesTravelWhole) {
    int t1[16], t2[16], t3[16], v1 = 0, v2 = 0;
    EXPECT_EQ(mgr_.AdvQBNodeCfgReadRequest(0, &v1, &v2, t1, t2, t3), DSP_IMD_REPLY_OK);
    EXPECT_EQ(device_->Requests().back().outSize, 204u);
    EXPECT_EQ(v1, 101);
    EXPECT_EQ(v2, 102);
    EXPECT_EQ(t1[0], 103);
    EXPECT_EQ(t2[0], 119);
    EXPECT_EQ(t3[15], 150);

    // The write record is 51 slots of 8 bytes: the id, 1, 2, then the three tables in order. The
    // first table word read above (103) sits in slot 3, and the last (150) in slot 50.
    mgr_.AdvQBNodeCfgWriteRequest(0, 1, 2, t1, t2, t3);
    auto s = Slots(device_->Requests().back());
    ASSERT_EQ(s.size() * 8, 408u);
    EXPECT_EQ(s[0], 0x100Cu);
    EXPECT_EQ(s[3], 103u);
    EXPECT_EQ(s[50], 150u);
}

// The generic sender always sends 100 bytes and asks for only the status word back. Slot 1 holds
// 7, slot 2 holds -1, slot 3 holds the pointer, and slot 4, which no argument fills, stays 0.
TEST_F(TransportTest, GenericSenderFillsSlotsByTypeInOneHundredBytes) {
    int value = 0;
    EXPECT_EQ(mgr_.SendRequest(0, DF_SX_MOVE_START, 7, -1, &value), DSP_IMD_REPLY_OK);
    const Request req = device_->Requests().back();
    EXPECT_EQ(req.in.size(), 100u);
    EXPECT_EQ(req.outSize, 4u);
    const auto s = Slots(req);
    EXPECT_EQ(s[0], 0x401u);
    EXPECT_EQ(s[1], 7u);
    EXPECT_EQ(s[2], 0xFFFFFFFFu) << "an integer fills the low half only";
    EXPECT_EQ(s[3], reinterpret_cast<DF_SLOT>(&value)) << "a pointer fills the whole slot";
    EXPECT_EQ(s[4], 0u);

    int reply[3] = {};
    // A 12-byte reply gives {OK, 101, 102}; the caller's buffer receives all three words.
    EXPECT_EQ(mgr_.SendRequestEx(0, reply, sizeof reply, DF_LTC_IS_LATCHED, 1), DSP_IMD_REPLY_OK);
    EXPECT_EQ(reply[2], 102);
}

// The status starts at 0x7777 so that a call which returns without writing it would show. It is
// checked only when nothing was raised. Refusals and completed pending calls return the reply
// word; the two aborted endings become -60. A broken connection raises 1167, a missing handler
// raises 1, and a bad caller address raises 998.
TEST_F(TransportTest, EachOutcomeBecomesAStatusOrARaisedError) {
    const struct {
        const char* name;
        Answer answer;
        uint32_t raised;
        int status;
    } cases[] = {
        {"validation refusal", {plat::kErrorInvalidParameter, 0, {DF_ERR_NOT_SERVO_AXIS}}, 0, DF_ERR_NOT_SERVO_AXIS},
        {"busy axis", {plat::kErrorOperationAborted, plat::kErrorOperationAborted, {}}, 0, -60},
        {"pending, completed", {plat::kErrorIoPending, 0, {DSP_IMD_REPLY_OK}}, 0, DSP_IMD_REPLY_OK},
        {"pending, cancelled by a close", {plat::kErrorIoPending, plat::kErrorOperationAborted, {}}, 0, -60},
        {"pending, connection broken", {plat::kErrorIoPending, plat::kErrorDeviceNotConnected, {}}, 1167, 0},
        {"no handler", {plat::kErrorInvalidFunction, plat::kErrorInvalidFunction, {}}, 1, 0},
        {"bad caller address", {plat::kErrorNoAccess, plat::kErrorNoAccess, {}}, 998, 0},
    };
    for (const auto& c : cases) {
        handler_ = [&](const Request&) { return c.answer; };
        int status = 0x7777;
        EXPECT_EQ(Raised([&] { status = mgr_.SendRequest(0, DF_SX_MOVE_START, 1, 100); }), c.raised) << c.name;
        if (!c.raised) {
            EXPECT_EQ(status, c.status) << c.name;
        }
    }
    // A framed export returns the negated code and leaves it as the last error.
    handler_ = [](const Request&) { return Answer{plat::kErrorInvalidFunction, plat::kErrorInvalidFunction, {}}; };
    api::Frame f("Probe", 599);
    // The raised 1 becomes a return of -1 and a last error of 1.
    EXPECT_EQ(f.Run([&] { return f.Map(mgr_.SendRequest(0, 0x1234)); }, "()"), -1);
    EXPECT_EQ(plat::GetLastError(), 1u);
}

// The handler answers DSP_QUE_FULL on calls 1 and 2 and 0 on call 3, so the sender must send three
// identical records and then return 0.
TEST_F(TransportTest, QueueFullIsResentUntilItClearsOrTheWindowCloses) {
    int calls = 0;
    handler_ = [&](const Request&) { return Answer{0, 0, {++calls < 3 ? DSP_QUE_FULL : 0}}; };
    EXPECT_EQ(mgr_.SendRequest(0, DF_SX_MOVE_START, 1, 100), 0);
    EXPECT_EQ(calls, 3);
    const auto requests = device_->Requests();
    EXPECT_EQ(Slots(requests[0]), Slots(requests[2])) << "the same request each time";

    // With the window shrunk to 20 ms and the queue always full, the sender gives up and returns
    // DSP_QUE_FULL itself, which the API layer turns into -6.
    CVexaKORDWdmMgr::SetBusyWindowForTest(20);
    handler_ = [](const Request&) { return Answer{0, 0, {DSP_QUE_FULL}}; };
    EXPECT_EQ(mgr_.SendRequest(0, DF_SX_MOVE_START, 1, 100), DSP_QUE_FULL);
    EXPECT_EQ(api::ConvertDriverStatus(DSP_QUE_FULL), -6);
    // The test control codes are never resent and their reply is not read.
    const size_t before = device_->Requests().size();
    // The test control codes return 1 even though the handler still answers DSP_QUE_FULL, and they
    // send exactly one request. That request has its own control code, a 100-byte input and the
    // arguments after the device index in slots 0 onward, so map 2 lands in slot 0 and 5 in slot
    // 2.
    EXPECT_EQ(mgr_.LmxStartRequest(0, 2, 3, 0x5), 1);
    const auto lmx = device_->Requests();
    ASSERT_EQ(lmx.size(), before + 1);
    EXPECT_EQ(lmx.back().code, IOCTL_TEST_LMXSTART);
    EXPECT_EQ(lmx.back().in.size(), 100u);
    EXPECT_EQ(Slots(lmx.back())[0], 2u);
    EXPECT_EQ(Slots(lmx.back())[2], 5u);
    // Likewise here the five arguments after the device index fill slots 0 to 4, so 5 lands in
    // slot 4.
    EXPECT_EQ(mgr_.IxHelOnceStartRequest(0, 1, 2, 3, 4, 5), 1);
    EXPECT_EQ(device_->Requests().back().code, IOCTL_TEST_HELICALONCE);
    EXPECT_EQ(Slots(device_->Requests().back())[4], 5u);
}

// Without an override the full-queue window is 5 s. The device steps the sender's
// clock 1 s with each answer: a 5 s window ends after the fifth answer, and never
// before 5 s of that clock have passed since the request was first sent.
TEST_F(TransportTest, QueueFullIsResentForFiveSecondsByDefault) {
    int calls = 0;
    handler_ = [&](const Request&) {
        // Each answer moves the sender's clock to 1000 ms times the number of answers so far. The
        // fifth answer therefore puts it at 5000 ms past the start.
        plat::SetTimeGetTimeOffsetForTest(1000u * static_cast<uint32_t>(++calls));
        return Answer{0, 0, {DSP_QUE_FULL}};
    };
    const uint32_t before = plat::timeGetTime();
    const int status = mgr_.SendRequest(0, DF_SX_MOVE_START, 1, 100);
    const uint32_t after = plat::timeGetTime();
    // Resets the offset so that later tests read the real clock.
    plat::SetTimeGetTimeOffsetForTest(0);
    EXPECT_EQ(status, DSP_QUE_FULL);
    EXPECT_LE(calls, 5);
    EXPECT_GE(after - before, 5000u);
}

// A typed request that the driver refuses leaves 0 in every result (the reply
// carried only the refusal word), never what the caller's variables held before.
TEST_F(TransportTest, RefusedTypedRequestsLeaveZeroInTheResults) {
    // Every request is refused, and the reply carries only the refusal word. Results that had held
    // kOld must come back as 0. The one exception is a result that takes the status word:
    // CfgGetSvonDevRange and AdvFwGetVersion read DF_ERR_PARAM_RANGE there.
    handler_ = [](const Request&) { return Answer{plat::kErrorInvalidParameter, 0, {DF_ERR_PARAM_RANGE}}; };
    constexpr int kOld = 0x5A5A;
    std::array<int, 5> r{};
    int t1[16], t2[16], t3[16];
    struct Case {
        const char* name;
        std::function<int(CVexaKORDWdmMgr&)> send;
        std::vector<int> results;  // r[0..] after the call
    };
    const Case cases[] = {
        {"GnGetSimulMode", [&](auto& m) { return m.GnGetSimulModeRequest(0, 3, &r[0]); }, {0}},
        {"CfgGetSoftLimit", [&](auto& m) { return m.CfgGetSoftLimitRequest(0, 4, &r[0], &r[1], &r[2]); }, {0, 0, 0}},
        {"CfgGetSvonDevRange",
         [&](auto& m) { return m.CfgGetSvonDevRangeRequest(0, 4, &r[0], &r[1], &r[2]); },
         {0, 0, DF_ERR_PARAM_RANGE}},
        {"PmHomeGetConfig",
         [&](auto& m) { return m.PmHomeGetConfigRequest(0, 9, 1, &r[0], &r[1], &r[2], &r[3], &r[4]); },
         {0, 0, 0, 0, 0}},
        {"AdvFwGetVersion",
         [&](auto& m) { return m.AdvFwGetVersionRequest(0, &r[0], &r[1], &r[2]); },
         {0, 0, DF_ERR_PARAM_RANGE}},
        {"AdvQBNodeCfgRead",
         [&](auto& m) { return m.AdvQBNodeCfgReadRequest(0, &r[0], &r[1], t1, t2, t3); },
         {0, 0}},
    };
    for (const Case& c : cases) {
        r.fill(kOld);
        for (int* t : {t1, t2, t3}) std::fill(t, t + 16, kOld);
        EXPECT_EQ(c.send(mgr_), DF_ERR_PARAM_RANGE) << c.name;
        EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + c.results.size()), c.results) << c.name;
    }
    // All 48 table words must be zeroed too, even though none came in the reply.
    for (int* t : {t1, t2, t3}) EXPECT_EQ(std::count(t, t + 16, 0), 16) << "a node-configuration table";
}

TEST_F(TransportTest, BadIndexesAndCountsAreRefusedBeforeAnythingIsSent) {
    const int values[33] = {};
    // Only index 0 was opened, so 1 is refused, as are -1 and 20, which lie outside the device
    // table. Each raises 6.
    EXPECT_EQ(Raised([&] { mgr_.SendRequest(1, DF_SX_STOP, 0); }), 6u) << "no device at index 1";
    EXPECT_EQ(Raised([&] { mgr_.SendRequest(-1, DF_SX_STOP, 0); }), 6u);
    EXPECT_EQ(Raised([&] { mgr_.SendRequest(20, DF_SX_STOP, 0); }), 6u);
    // A count of 33 entries, the count of 3 in this call and a null frame buffer each raise 87.
    // The request log must stay empty afterwards.
    EXPECT_EQ(Raised([&] { mgr_.MxMoveStartRequest(0, 33, 0, values); }), 87u);
    EXPECT_EQ(Raised([&] { mgr_.PmMxMoveStartRequest(0, 0, 3, 0, values); }), 87u);
    EXPECT_EQ(Raised([&] { mgr_.AdvFwDnFrameVerifyRequest(0, 0, 1, nullptr); }), 87u);
    EXPECT_TRUE(device_->Requests().empty());

    // Open again while open: the stored count, nothing reopened.
    int count = 0;
    // A second open while open accepts a null lastError and reports the stored count of 1 without
    // reopening.
    EXPECT_TRUE(mgr_.OpenDevices(0, nullptr, &count));
    EXPECT_EQ(count, 1);
    // After close: 4319 although the count is kept.
    mgr_.CloseDevices();
    EXPECT_EQ(mgr_.m_nDeviceCount, 1);
    EXPECT_EQ(Raised([&] { mgr_.SendRequest(0, DF_SX_STOP, 0); }), 4319u);
}

}  // namespace
