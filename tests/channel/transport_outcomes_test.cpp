// Every way a request ends, as the library's transport sees it, across a real
// process boundary: library transport -> device channel -> trovan-test-host -> test
// driver and back.
#include <sys/mman.h>

#include "transport_fixture.h"

namespace channeltest {
namespace {

using namespace testdrv;

struct OutcomeCase {
    const char* name;
    uint32_t id;
    DF_SLOT slot1, slot2;
    int outWords;
    int32_t status;        // what the sender returns
    uint32_t raised;       // or the Win32 code it raises
    int32_t word1;         // reply word 1 when outWords > 1
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTable : public TransportTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Raised turns a thrown RaisedError into its code; status is compared only when nothing was
// raised, because a throwing send leaves it at its starting 0.
TEST_P(OutcomeTable, SenderSeesTheOutcome) {
    const OutcomeCase& c = GetParam();
    int32_t reply[4] = {0, 0, 0, 0};
    int32_t status = 0;
    uint32_t raised = Raised([&] {
        // The reply size is outWords * 4 bytes: a row with 3 words asks for 12 bytes, so reply[1]
        // can be checked, and the four-word buffer always has room.
        status = mgr_.SendRequestEx(0, reply, c.outWords * 4, static_cast<int>(c.id),
                                    static_cast<int>(c.slot1), static_cast<int>(c.slot2));
    });
    EXPECT_EQ(raised, c.raised);
    if (c.raised == 0) {
        EXPECT_EQ(status, c.status);
    }
    // word1 is meaningful only for rows whose reply has a second word; other rows leave reply[1]
    // at 0 and set word1 to 0.
    if (c.outWords > 1) {
        EXPECT_EQ(reply[1], c.word1);
    }
}

// Each row's name becomes its test's name through the last lambda, and PrintTo prints the same
// name in failure messages.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutcomeTable,
    ::testing::Values(
        OutcomeCase{"ValidationRefusal", kRefuse, static_cast<DF_SLOT>(DF_ERR_NOT_SERVO_AXIS), 0, 1,
                    DF_ERR_NOT_SERVO_AXIS, 0, 0},
        OutcomeCase{"RefusalWithLongOutput", kRefuse, static_cast<DF_SLOT>(DF_ERR_PARAM_RANGE), 0, 3,
                    DF_ERR_PARAM_RANGE, 0, 0},
        OutcomeCase{"CancelledBusy", kBusy, 0, 0, 1, -60, 0, 0},
        OutcomeCase{"ImmediateReplyWithValues", kImmediate, 40, 0, 3, DSP_IMD_REPLY_OK, 0, 41},
        OutcomeCase{"QueueFullForEverEndsTheWindow", kQueueFull, static_cast<DF_SLOT>(-1), 77, 1,
                    DSP_QUE_FULL, 0, 0},
        OutcomeCase{"DspTimeout", kTimeout, 0, 0, 1, DSP_IMD_REPLY_TIMEOUT, 0, 0},
        OutcomeCase{"PendingCompletedLater", kPendLater, 20, 1234, 2, 1234, 0, 0},
        OutcomeCase{"IdWithoutHandler", kUnhandled, 0, 0, 1, 0, plat::kErrorInvalidFunction, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, DriverWritesTheCallersVariable) {
    int32_t variable = 0;
    int32_t status = mgr_.SendRequest(0, kAnswerWrite, &variable, 4242);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(variable, 4242);
}

// Both a mapped read-only page and the unmapped address 8 must raise kErrorNoAccess, and the
// unchanged Executed count shows the address is checked before any request reaches the driver.
TEST_F(TransportTest, BadCallerAddressIsRaisedAndNothingRuns) {
    uint32_t before = Executed();
    // A page that exists but cannot be written.
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    for (void* address : {page, reinterpret_cast<void*>(8)}) {
        uint32_t raised = Raised([&] { mgr_.SendRequest(0, kAnswerWrite, address, 1); });
        EXPECT_EQ(raised, plat::kErrorNoAccess);
    }
    EXPECT_EQ(Executed(), before);
    ::munmap(page, 4096);
}

TEST_F(TransportTest, RequestShorterThanItsWordIsRefused) {
    uint32_t word = kImmediate;
    int32_t status = 0;
    // The record is only sizeof word, 4 bytes, which is shorter than a request, so the transport
    // answers DF_ERR_PARAM_RANGE instead of sending it.
    EXPECT_EQ(mgr_.SendRecord(0, &word, sizeof word, &status, sizeof status), DF_ERR_PARAM_RANGE);
}

TEST_F(TransportTest, QueueFullIsResentUntilTheQueueTakesIt) {
    uint32_t key = 901;
    EXPECT_EQ(mgr_.SendRequest(0, kQueueFull, 3, static_cast<int>(key)), 0);
    uint32_t seen = 0;
    // The key lets the driver count the calls it saw: asking for 3 queue-full answers is expected
    // to give 4 calls, three resent and one taken.
    EXPECT_EQ(mgr_.SendRequest(0, kCallsWithKey, static_cast<int>(key), &seen), 0);
    EXPECT_EQ(seen, 4u);
}

TEST_F(TransportTest, QueueFullForEverGivesUpAfterTheWindow) {
    // The window is shortened to 500 ms so the resending ends quickly, then restored before the
    // count check; seen > 1 shows the request was resent before the transport gave up.
    CVexaKORDWdmMgr::SetBusyWindowForTest(500);
    uint32_t key = 902;
    EXPECT_EQ(mgr_.SendRequest(0, kQueueFull, -1, static_cast<int>(key)), DSP_QUE_FULL);
    CVexaKORDWdmMgr::SetBusyWindowForTest(CVexaKORDWdmMgr::kResendWindowMs);
    uint32_t seen = 0;
    mgr_.SendRequest(0, kCallsWithKey, static_cast<int>(key), &seen);
    EXPECT_GT(seen, 1u);
}

}  // namespace
}  // namespace channeltest
