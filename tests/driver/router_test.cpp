// The router: direct ids, raw-access range checks, the listed gate, request shapes,
// caller memory and ids without a handler.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "driver_harness.h"
#include "id_table.h"

namespace vexa {
namespace {

// Each test starts the driver first and clears the trace capture afterwards, so CountTrace sees
// only the lines written by that test's own requests.
class Router : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        kx::ClearTraceCapture();
    }
    // A refused request shows up as an invalid-parameter dispatch, yet the request itself
    // completes with success and four bytes of output, and word 0 carries the driver's error code.
    void ExpectRefused(const Outcome& o, int32_t error, const std::string& what) {
        EXPECT_EQ(o.dispatch, kx::STATUS_INVALID_PARAMETER) << what;
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS) << what;
        EXPECT_EQ(o.information, 4u) << what;
        EXPECT_EQ(o.Word(0), error) << what;
    }

    DriverHarness h;
};

// Ids must be strictly ascending from a start of 0, so a duplicate or an id of 0 fails here. The
// trace name can differ from the constant's name, and 0x203 has no entry.
TEST(IdTable, HoldsEveryIdWithItsPath) {
    size_t ids = 0, direct = 0, listed = 0;
    uint32_t previous = 0;
    for (const IdEntry* e = IdTableBegin(); e != IdTableEnd(); ++e) {
        EXPECT_GT(e->id, previous) << e->name;
        previous = e->id;
        ++ids;
        direct += e->path == IdPath::kDirect;
        listed += e->path == IdPath::kListed;
    }
    // Of the 301 ids, 89 take the direct path and 19 the listed path; the rest take neither.
    EXPECT_EQ(ids, 301u);
    EXPECT_EQ(direct, 89u);
    EXPECT_EQ(listed, 19u);
    EXPECT_STREQ(FindId(DF_SX_MOVE)->traceName, "DF_SX_MOVE_START");
    EXPECT_STREQ(FindId(DF_IX_ARC3P)->traceName, "DF_IX_ARC3P_START");
    EXPECT_EQ(FindId(0x203), nullptr);
}

// Accepted cases complete with no output bytes, and refused ones give DF_ERR_PARAM_RANGE.
TEST_F(Router, RawAccessChecksAsATable) {
    const uint32_t dpramLength = 0x2000;  // at least this long on the simulated board
    const uint32_t regsBase = h.BusAddress(kMemBoardRegs);
    uint32_t value = 0xDEAD;
    std::vector<uint8_t> buffer(16);
    struct Case {
        const char* what;
        std::vector<DF_SLOT> slots;
        bool refused;
    };
    // The dpram block at dpramLength - 16 with length 16 ends exactly at 0x2000. 0xFFFFFFF0 + 0x20
    // wraps to 0x10 in 32 bits, and the case is still refused, so the range check must not trust
    // the wrapped sum.
    const Case cases[] = {
        {"register inside the window", {DF_READ_MEM_PORT_DW, regsBase, regs::kRegionGrant / 4, Addr(&value)}, false},
        {"base never reported", {DF_READ_MEM_PORT_DW, regsBase + 4, 0, Addr(&value)}, true},
        {"index past the window", {DF_READ_MEM_PORT_DW, regsBase, 0x40000000, Addr(&value)}, true},
        {"negative index", {DF_WRITE_MEM_PORT_DW, regsBase, 0xFFFFFFFF, 0}, true},
        {"dpram block at the end", {DF_DPRAM_READ, dpramLength - 16, 16, Addr(buffer.data())}, false},
        {"dpram block past the end", {DF_DPRAM_READ, 0xFFFFFFF0, 0x20, Addr(buffer.data())}, true},
        {"dpram write past the end", {DF_DPRAM_WRITE, 0x10, 0x10000, Addr(buffer.data())}, true},
        {"fdpram past the window", {DF_FDPRAM_READ, 0xFFFF, 16, Addr(buffer.data())}, true},
    };
    for (const Case& c : cases) {
        const Outcome o = h.Request(c.slots);
        if (c.refused) {
            ExpectRefused(o, DF_ERR_PARAM_RANGE, c.what);
        } else {
            EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS) << c.what;
            EXPECT_EQ(o.information, 0u) << c.what;
        }
    }
    // Zero out-of-range accesses shows that no refused case reached the board.
    EXPECT_EQ(h.Board().OutOfRangeAccessCount(), 0u);
}

// Nine entries are offered for each list, but only five memories come back. Slot 5 keeps its zero
// from the {} initialiser.
TEST_F(Router, GetResourcesReportsBusAddressesAndAtMostFive) {
    uint32_t vector = 0;
    uint32_t ports[9] = {}, memories[9] = {};
    const Outcome o = h.Request(Slots({DF_GET_RESOURCES, Addr(&vector), Addr(ports), 9, Addr(memories), 9}));
    EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
    // The interrupt is reported by its vector, not its level.
    uint32_t busVector = 0;
    // The expected vector is the bus address of the board's interrupt resource; if the board lists
    // several, the last one wins.
    for (const kx::BusResource& r : h.Board().Resources())
        if (r.kind == kx::ResourceKind::Interrupt) busVector = r.busAddress;
    ASSERT_NE(busVector, 0u);
    EXPECT_EQ(vector, busVector);
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(memories[i], h.BusAddress(i));
    EXPECT_EQ(memories[5], 0u);
    EXPECT_NE(ports[0], 0u);
    EXPECT_EQ(ports[5], 0u);
}

TEST_F(Router, CommStatesSelectors) {
    const uint32_t fdpramWord = h.Board().PeekFdpram32(0);
    struct Case {
        uint32_t selector;
        uint32_t expected;
    };
    // Selector 1 gives the first fdpram word, selector 2 the first element read at the
    // reply-sequence offset, and an unknown selector such as 7 gives 0.
    const Case cases[] = {{1, fdpramWord}, {2, h.Board().PeekDpram(dpram::kReplySequence, 1)[0]}, {7, 0}};
    for (const Case& c : cases) {
        // The preset value proves the handler really wrote its answer, even when that answer is 0.
        uint32_t value = 0x12345678;
        const Outcome o = h.Request(Slots({DF_GN_GET_COMM_STATES, 0, c.selector, Addr(&value)}));
        EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.information, 0u);
        EXPECT_EQ(value, c.expected) << "selector " << c.selector;
    }
    // One trace line per case shows that all three were served on the direct path.
    EXPECT_EQ(CountTrace(" DF_GN_GET_COMM_STATES ++. (Direct processing)\n"), 3u);
}

// Both requests are refused before any handler trace appears: one lacks its output address, and
// the other is a one-byte buffer with no full request word.
TEST_F(Router, ShortRequestsAreRefusedBeforeTheHandler) {
    ExpectRefused(h.Request(Slots({DF_GN_GET_COMM_STATES, 0, 1})), DF_ERR_PARAM_RANGE, "one slot short");
    ExpectRefused(h.RawIoctl(IOCTL_VEXAKORD_REQUEST, "\x0d", 1, 4), DF_ERR_PARAM_RANGE, "no request word");
    EXPECT_EQ(CountTrace("DF_GN_GET_COMM_STATES ++"), 0u);
}

TEST_F(Router, ABadCallerAddressIsAnAccessViolationAndNothingRuns) {
    // A PROT_NONE page can be neither read nor written. The query cannot write back, and the DPRAM
    // write cannot read its source, so no direct handler runs.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const Outcome o = h.Request(Slots({DF_GN_GET_COMM_STATES, 0, 1, Addr(page)}));
    EXPECT_EQ(o.dispatch, kx::STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(o.status, kx::STATUS_ACCESS_VIOLATION);
    const Outcome w = h.Request(Slots({DF_DPRAM_WRITE, 0x1400, 8, Addr(page)}));
    EXPECT_EQ(w.status, kx::STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(CountTrace("(Direct processing)"), 0u);
    munmap(page, 4096);
}

// A variable that can be read but not written: a handler that acts is never run; a
// pure query runs (it changes nothing) and fails when its answer is written back.
TEST_F(Router, AReadOnlyVariableIsAnAccessViolationBeforeAnActionOrAtAQuerysWriteBack) {
    // On a read-only page, DPRAM_READ is refused before its handler runs, since it never traces.
    // The queries run but fail when their answer is written back.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const Outcome read = h.Request(Slots({DF_DPRAM_READ, 0x1400, 8, Addr(page)}));
    EXPECT_EQ(read.dispatch, kx::STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(read.status, kx::STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(CountTrace("DF_DPRAM_READ"), 0u);
    for (uint32_t id : {DF_GN_GET_COMM_STATES, DF_ST_GET_COUNT}) {
        const Outcome query = h.Request(Slots({id, 0, 0, Addr(page)}));
        EXPECT_EQ(query.dispatch, kx::STATUS_ACCESS_VIOLATION) << std::hex << id;
        EXPECT_EQ(query.status, kx::STATUS_ACCESS_VIOLATION) << std::hex << id;
    }
    // The anonymous page starts out zero-filled; a 0 here means nothing was written into it.
    EXPECT_EQ(*static_cast<const uint32_t*>(page), 0u);
    munmap(page, 4096);
}

// The caller asks for 400 output bytes and gets 252. The queue_full knob makes the post answer
// DSP_QUE_FULL in word 0.
TEST_F(Router, OutputAboveTheReplyAreaIsServedAs252) {
    std::string error;
    ASSERT_TRUE(h.Board().SetKnob("queue_full", "1", error));
    const Outcome o = h.Request(Slots({DF_GN_SET_COMM_STATES, 0, 0, 0}), 400);
    EXPECT_EQ(o.information, 252u);
    EXPECT_EQ(o.Word(0), DSP_QUE_FULL);
}

// The flag plus list index 3 in the request word sends DF_SX_MOVE to LmQueue[03].
// DF_SX_VMOVE_START is outside the gate, and the "* EC *" count staying at 1 shows the refused
// word queued nothing.
TEST_F(Router, ListedGate) {
    std::vector<uint8_t> block(kListedBlockSize);
    const Outcome queued = h.Request(Slots({DF_LM_FLAG | (3u << DF_LM_IDX_SHIFT) | DF_SX_MOVE, Addr(block.data())}));
    EXPECT_EQ(queued.dispatch, kx::STATUS_SUCCESS);
    EXPECT_EQ(queued.information, 0u);
    EXPECT_EQ(CountTrace("LM Idx = [03]"), 1u);
    EXPECT_EQ(CountTrace("Insert LM Command [0x400] to LmQueue[03]"), 1u);
    EXPECT_EQ(CountTrace("* EC *"), 1u);

    const Outcome refused = h.Request(Slots({DF_LM_FLAG | (3u << DF_LM_IDX_SHIFT) | DF_SX_VMOVE_START, Addr(block.data())}));
    ExpectRefused(refused, DF_ERR_PARAM_RANGE, "listed word outside the gate");
    EXPECT_EQ(CountTrace("Invalid Listed Command --"), 1u);
    EXPECT_EQ(CountTrace("* EC *"), 1u);
}

TEST_F(Router, IdsWithoutAHandlerAreInvalidDeviceRequests) {
    // An unknown id, the table's missing 0x203, other unlisted values and a known id with an extra
    // high bit set all fail to find a handler. So does a raw ioctl code other than the request
    // code.
    for (uint32_t id : {0x0u, 0x203u, 0x1404u, 0x1509u, 0x40000000u | DF_DPRAM_READ}) {
        const Outcome o = h.Request(Slots({id, 0, 0, 0, 0, 0}));
        EXPECT_EQ(o.dispatch, kx::STATUS_INVALID_DEVICE_REQUEST) << std::hex << id;
        EXPECT_EQ(o.information, 0u);
    }
    EXPECT_EQ(h.RawIoctl(0x80002004, "\0\0\0\0\0\0\0\0", 8, 4).dispatch, kx::STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_GE(CountTrace("runapi return status : c0000010\n"), 3u);
}

// The exit counter is compared with the entry count taken before the calls, so entries and exits
// must match. The request with no handler is counted as well.
TEST_F(Router, CountsEntriesExitsAndPending) {
    const uint32_t entries = h.Device().Counter(kCntIoctlEntry);
    uint32_t value;
    h.Request(Slots({DF_GN_GET_COMM_STATES, 0, 1, Addr(&value)}));
    h.Request(Slots({0x203}));
    EXPECT_EQ(h.Device().Counter(kCntIoctlEntry), entries + 2);
    EXPECT_EQ(h.Device().Counter(kCntIoctlExit), entries + 2);
}

// Without Start, read and write complete at once with success and no bytes, for both zero and
// nonzero lengths.
TEST(ReadWrite, CompleteAtOnceWithNoData) {
    DriverHarness h;
    for (auto major : {kx::MajorFunction::Read, kx::MajorFunction::Write}) {
        for (uint32_t length : {0u, 10u}) {
            const Outcome o = h.ReadWrite(major, length);
            EXPECT_TRUE(o.completed);
            EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
            EXPECT_EQ(o.information, 0u);
        }
    }
}

}  // namespace
}  // namespace vexa
