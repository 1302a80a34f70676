// The DSP mailbox through the real driver, with the board's firmware misbehaving on
// request: a doorbell it ignores, an acknowledge that comes late, a full queue. The
// DSP's command counter (DPRAM byte 0x0A) shows how often a command was taken.
#include <algorithm>
#include <functional>
#include <string>

#include "driver_host.h"
#include "trovan/trovan.h"

namespace e2e {
namespace {

constexpr char kTimeoutLine[] = "[ERROR] DSP Imd Reply Timeout in VexaKORDDevice::ProcessCommandToDSP()";
constexpr char kQueueFullLine[] = "[ERROR] DSP QUE FULLE ERROR in VexaKORDDevice::ProcessCommandToDSP()";

class Mailbox : public DriverHostTest {
protected:
    static int SetPeriod(int period) { return g_WdmMgr.GnSetCommPeriodRequest(0, period); }
    static int Period() {
        int period = -1;
        EXPECT_EQ(AsExport([&] { return g_WdmMgr.GnGetCommPeriodRequest(0, &period); }), 0);
        return period;
    }
    uint8_t TakenSince(uint8_t counter) { return static_cast<uint8_t>(CommandCounter() - counter); }
};

// Restores the transport's busy window when it goes.
struct BusyWindow {
    explicit BusyWindow(uint32_t ms) { CVexaKORDWdmMgr::SetBusyWindowForTest(ms); }
    ~BusyWindow() { CVexaKORDWdmMgr::SetBusyWindowForTest(CVexaKORDWdmMgr::kResendWindowMs); }
};

// Four attempts, each with its time-out line, then DSP_IMD_REPLY_TIMEOUT (−5 for the
// library), for a command with an immediate reply and one with a delayed reply alike.
TEST_F(Mailbox, IgnoredDoorbellTimesOutAfterFourAttempts) {
    SetKnob("ignore_doorbell", "1");
    struct Case {
        const char* what;
        std::function<int()> send;
    };
    const Case cases[] = {
        {"command 196, immediate reply", [] { return SetPeriod(2); }},
        {"command 2, delayed reply", [] { return g_WdmMgr.SendRequest(0, DF_GN_SET_COMM_STATES, 0, 1, 0); }},
    };
    const uint8_t counter = CommandCounter();
    for (const Case& c : cases) {
        const size_t before = TraceLines(kTimeoutLine);
        const int status = RawStatus(c.send);
        EXPECT_EQ(status, DSP_IMD_REPLY_TIMEOUT) << c.what;
        EXPECT_EQ(api::ConvertDriverStatus(status), API_ERR_DSP_REPLY_TIMEOUT) << c.what;
        EXPECT_EQ(TraceLines(kTimeoutLine, before + 4) - before, 4u) << c.what;
    }
    EXPECT_EQ(TakenSince(counter), 0);
    // Once the DSP listens again, the next command is taken and runs.
    SetKnob("ignore_doorbell", "0");
    EXPECT_EQ(AsExport([] { return SetPeriod(4); }), 0);
    EXPECT_EQ(Period(), 4);
}

// The DSP takes the command after the first attempt has timed out (each attempt polls
// 2,000 times 25 µs; four attempts take longer than the delay): the driver sees the
// command still posted, rings again without rewriting it, and it runs once.
TEST_F(Mailbox, LateAcknowledgeRunsTheCommandOnce) {
    SetKnob("ack_delay_ms", "100");
    const uint8_t counter = CommandCounter();
    const size_t before = TraceLines(kTimeoutLine);
    EXPECT_EQ(AsExport([] { return SetPeriod(3); }), 0);
    EXPECT_EQ(TakenSince(counter), 1);
    EXPECT_LT(TraceLines(kTimeoutLine) - before, 4u);
    SetKnob("ack_delay_ms", "0");
    EXPECT_EQ(Period(), 3);
}

TEST_F(Mailbox, QueueFullIsResentUntilTheDspTakesIt) {
    SetKnob("queue_full", "3");
    const uint8_t counter = CommandCounter();
    EXPECT_EQ(AsExport([] { return SetPeriod(6); }), 0);
    EXPECT_EQ(TakenSince(counter), 4);  // three answered "full", then taken
    EXPECT_EQ(TraceLines(kQueueFullLine, 3), 3u);
    EXPECT_EQ(Knob("queue_full"), "0");
    EXPECT_EQ(Period(), 6);
}

TEST_F(Mailbox, QueueFullForEverGivesUpAfterTheWindow) {
    const int period = Period();
    constexpr unsigned kFullFor = 1000000;
    SetKnob("queue_full", std::to_string(kFullFor));
    int status;
    {
        BusyWindow window(100);
        status = RawStatus([period] { return SetPeriod(period + 1); });
    }
    EXPECT_EQ(status, DSP_QUE_FULL);
    EXPECT_EQ(api::ConvertDriverStatus(status), API_ERR_DSP_QUE_FULL);
    EXPECT_LT(std::stoul(Knob("queue_full")), kFullFor);  // it reached the DSP (resends: the test above)
    SetKnob("queue_full", "0");
    EXPECT_EQ(Period(), period);  // the command never ran
}

// The immediate reply fills the caller's output up to the 252-byte reply area; words
// past it keep the caller's values.
TEST_F(Mailbox, ImmediateReplyFillsTheOutputUpToTheReplyArea) {
    ASSERT_EQ(AsExport([] { return SetPeriod(5); }), 0);
    constexpr int kWords = DF_REPLY_MAX_WORDS + 2;
    for (int words : {2, DF_REPLY_MAX_WORDS, kWords}) {
        std::vector<int32_t> reply(kWords, 0x5A5A5A5A);
        const int status = g_WdmMgr.SendRequestEx(0, reply.data(), words * 4, DF_GN_GET_COMM_PERIOD);
        EXPECT_EQ(api::ConvertDriverStatus(status), 0) << words;
        EXPECT_EQ(reply[1], 5) << words;  // the value behind the status word
        const int filled = std::min(words, DF_REPLY_MAX_WORDS);
        for (int i = 2; i < kWords; ++i) EXPECT_EQ(reply[i] == 0x5A5A5A5A, i >= filled) << words << " word " << i;
    }
}

}  // namespace
}  // namespace e2e
