// The interpolation handlers: the DSP records they post, the map masks and speed
// patterns they keep, the busy check over a map's axes (skipped by a listed
// replay), the done query with its motion marks, and the refusals of map numbers
// and point counts out of range.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "driver_harness.h"
#include "motion_test_peer.h"

namespace vexa {
namespace {

constexpr int32_t kOk = DSP_IMD_REPLY_OK;
constexpr uint32_t kIoNodes = 0x30;  // nodes 4 and 5 of the default board: no busy axis

std::vector<uint32_t> Words(size_t n, std::initializer_list<std::pair<size_t, uint32_t>> set) {
    std::vector<uint32_t> w(n, 0);
    for (const auto& [i, v] : set) w[i] = v;
    return w;
}

class IxHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.AwaitAxisMap()) << "the node table never arrived";
    }
    board::TakenCommand LastTaken() {
        const auto taken = h.Board().RecentCommands();
        return taken.empty() ? board::TakenCommand{} : taken.back();
    }
    size_t Taken() { return h.Board().RecentCommands().size(); }
    // Runs the handler of `slots` under the mailbox lock after marking the axes of
    // `marked`, as a request (the record padded as the router's copy is) or as the
    // listed replay runs it.
    NTSTATUS RunMarked(std::vector<DF_SLOT> slots, uint32_t marked, bool listed) {
        const size_t given = slots.size();
        slots.resize(64, 0);
        int32_t reply = 0;
        kx::Request request(kx::MajorFunction::DeviceControl);
        DfCall call;
        call.request = listed ? nullptr : &request;
        call.pParam = slots.data();
        call.slots = given;
        call.out = reinterpret_cast<uint8_t*>(&reply);
        call.outLength = sizeof reply;
        call.listed = listed;
        return peer.UnderMailboxLock([&] {
            for (uint32_t axis = 0; axis < kAxes; ++axis)
                if (marked & (1u << axis)) peer.SetAxisMark(axis, kMarkMoving);
            return peer.Call(call);
        });
    }
    std::vector<uint32_t> SpeedPattern(uint32_t map) {
        uint32_t v[7] = {};
        std::vector<DF_SLOT> slots{DF_IX_GET_SPEEDPATTERN, map};
        for (uint32_t& x : v) slots.push_back(Addr(&x));
        EXPECT_EQ(h.Request(slots).Word(0), 0);
        return std::vector<uint32_t>(v, v + 7);
    }

    DriverHarness h;
    MotionTestPeer peer{h.Device()};
};

TEST_F(IxHandlers, PostsTheRecordOfEachOperation) {
    const int32_t p2[2] = {-5, 6};
    const int32_t p3[2] = {7, -8};
    const int32_t points[6] = {1, 2, 3, 4, 5, 6};
    std::vector<uint32_t> line = Words(34, {{0, 2}, {1, 10}, {2, uint32_t(-20)}});
    std::vector<uint32_t> spline = Words(43, {{0, 2}, {41, 3}, {42, 9}});
    // A line request carries all 32 position slots.
    auto lineSlots = [](DF_SLOT id) {
        std::vector<DF_SLOT> slots(34, 0);
        slots[0] = id;
        slots[1] = 2;
        slots[2] = 10;
        slots[3] = uint32_t(-20);
        return slots;
    };
    for (uint32_t i = 0; i < 6; ++i) spline[1 + i] = uint32_t(i + 1);
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;
        uint16_t code;
        std::vector<uint32_t> record;
    } const cases[] = {
        {"map", {DF_IX_MAP_AXES, 2, kIoNodes, 3}, 86, {2, kIoNodes, 3}},
        {"speed pattern", {DF_IX_SET_SPEEDPATTERN, 2, 1, 2, 3, 4, 5, 6, 7}, 90, {2, 1, 2, 3, 4, 5, 6, 7}},
        {"speed pattern of map 20", {DF_IX_SET_SPEEDPATTERN, 20, 1, 1, 1, 1, 1, 1, 1}, 90, {20, 1, 1, 1, 1, 1, 1, 1}},
        {"line", lineSlots(DF_IX_LINE_START), 94, line},
        {"line, listed id", lineSlots(DF_IX_LINE_TO), 96, line},
        {"arc by angle", {DF_IX_ARCA_TO_START, 2, 5, 6, 90}, 100, {2, 5, 6, 90, 0}},
        {"arc by end point", {DF_IX_ARCP_START, 2, 1, 2, 3, 4, 1}, 102, {2, 1, 2, 3, 4, 1, 0}},
        {"three points", {DF_IX_ARC3P_START, 2, Addr(p2), Addr(p3), 45}, 106,
         {2, uint32_t(-5), 6, 7, uint32_t(-8), 45, 0}},
        {"three points to", {DF_IX_ARC3P_TO_START, 2, Addr(p2), Addr(p3), 45}, 108,
         {2, uint32_t(-5), 6, 7, uint32_t(-8), 45, 0}},
        {"spline of 3 points", {DF_IX_SPLINE, 2, Addr(points), 3, 9}, 112, spline},
        {"stop", {DF_IX_STOP, 2}, 114, {2}},
        {"emergency stop", {DF_IX_STOP_EMG, 2}, 116, {2}},
        {"unmap", {DF_IX_UNMAP_AXES, 2}, 88, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = h.Request(c.slots);
        EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.Word(0), kOk);
        EXPECT_EQ(LastTaken().code, c.code);
        EXPECT_EQ(LastTaken().length, 4 * c.record.size());
        EXPECT_EQ(LastTaken().params, c.record);
    }
    // The shadow kept map 2's pattern and nothing of map 20.
    EXPECT_EQ(SpeedPattern(2), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(SpeedPattern(15), (std::vector<uint32_t>{0, 2, 0, 0, 400000, 400000, 400000}));

    // The helical move through its own control code: word 0 is the map.
    const Outcome helix = h.Ioctl(IOCTL_TEST_HELICALONCE, {3, 100, 200, 300, 90}, 4);
    EXPECT_EQ(helix.Word(0), kOk);
    EXPECT_EQ(LastTaken().code, 110);
    EXPECT_EQ(LastTaken().params, (std::vector<uint32_t>{3, 100, 200, 300, 90}));
}

TEST_F(IxHandlers, RefusesMapsAndCountsOutOfRangeBeforeAnythingIsPosted) {
    const int32_t points[42] = {};
    const int32_t p[2] = {1, 1};
    uint32_t vars[7] = {5, 5, 5, 5, 5, 5, 5};
    const size_t before = Taken();
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;
        int32_t word;
    } const cases[] = {
        {"map", {DF_IX_MAP_AXES, 16, 1, 0}, DF_ERR_PARAM_RANGE},
        {"unmap", {DF_IX_UNMAP_AXES, 99}, DF_ERR_PARAM_RANGE},
        {"line", std::vector<DF_SLOT>{DF_IX_LINE_START, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         DF_ERR_PARAM_RANGE},
        {"arc", {DF_IX_ARCA_START, 16, 0, 0, 0}, DF_ERR_PARAM_RANGE},
        {"three points", {DF_IX_ARC3P_START, 16, Addr(p), Addr(p), 0}, DF_ERR_PARAM_RANGE},
        {"three points, null second", {DF_IX_ARC3P_START, 1, 0, Addr(p), 0}, DF_ERR_NULL_POINTER},
        {"three points, null third", {DF_IX_ARC3P_TO_START, 1, Addr(p), 0, 0}, DF_ERR_NULL_POINTER},
        {"helical by function id", {DF_IX_HELONCE, 1, 2, 3, 4}, DF_ERR_PARAM_RANGE},
        {"spline count", {DF_IX_SPLINE, 1, Addr(points), 21, 0}, DF_ERR_PARAM_RANGE},
        {"spline map", {DF_IX_SPLINE, 16, Addr(points), 1, 0}, DF_ERR_PARAM_RANGE},
        {"stop", {DF_IX_STOP_EMG, 16}, DF_ERR_PARAM_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.Request(c.slots).Word(0), c.word);
    }
    EXPECT_EQ(h.Ioctl(IOCTL_TEST_HELICALONCE, {16, 0, 0, 0, 0}, 4).Word(0), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(Taken(), before);
    // The queries of a map outside 0 to 15 write nothing.
    std::vector<DF_SLOT> get{DF_IX_GET_SPEEDPATTERN, 16};
    for (uint32_t& v : vars) get.push_back(Addr(&v));
    EXPECT_EQ(h.Request(get).Word(0), 0);
    EXPECT_EQ(h.Request({DF_IX_IS_DONE, 16, Addr(&vars[0])}).Word(0), 0);
    EXPECT_EQ(std::vector<uint32_t>(vars, vars + 7), std::vector<uint32_t>(7, 5));
}

// A spline of more than 20 points is refused twice over: the router captures at most
// 20 points, so a larger count is refused before the caller's list is read; and the
// handler refuses it on its own, whoever calls it, before it copies the points into
// its 20-point record.
TEST_F(IxHandlers, SplineCountAbove20IsRefusedByTheRouterAndByTheHandler) {
    ASSERT_EQ(h.Request({DF_IX_MAP_AXES, 4, 0x9, 0}).Word(0), kOk);
    const uint64_t before = h.Board().CommandsTaken();
    // The handler called without the router, with a list that holds all 21 points.
    const int32_t points[42] = {};
    int32_t reply = 0;
    std::vector<DF_SLOT> slots{DF_IX_SPLINE, 4, Addr(points), 21, 0};
    slots.resize(64, 0);
    DfCall call;
    kx::Request request(kx::MajorFunction::DeviceControl);
    call.request = &request;
    call.pParam = slots.data();
    call.slots = 5;
    call.out = reinterpret_cast<uint8_t*>(&reply);
    call.outLength = sizeof reply;
    EXPECT_EQ(peer.UnderMailboxLock([&] { return peer.Call(call); }), kx::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(reply, DF_ERR_PARAM_RANGE);
    EXPECT_EQ(h.Board().CommandsTaken(), before);

    // 20 points at the end of a readable page, an unreadable page after them.
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                             -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    uint8_t* twenty = pages + page - 8 * 20;
    std::memset(twenty, 0, 8 * 20);
    for (const DF_SLOT count : {DF_SLOT(21), DF_SLOT(0x40000000)}) {
        SCOPED_TRACE(count);
        const Outcome o = h.Request({DF_IX_SPLINE, 4, Addr(twenty), count, 0});
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);  // not the fault of reading past the list
        EXPECT_EQ(o.Word(0), DF_ERR_PARAM_RANGE);
    }
    // The twenty points themselves pass.
    EXPECT_EQ(h.Request({DF_IX_SPLINE, 4, Addr(twenty), 20, 0}).Word(0), kOk);
    munmap(pages, 2 * page);
    EXPECT_EQ(h.Board().CommandsTaken(), before + 1);
}

TEST_F(IxHandlers, BusyAxesRefuseAMoveUnlessListed) {
    ASSERT_EQ(h.Request({DF_IX_MAP_AXES, 4, 0x9, 0}).Word(0), kOk);  // axes 0 and 3
    const size_t before = Taken();
    // The first axis moves, the last is idle: refused, nothing posted.
    EXPECT_EQ(RunMarked({DF_IX_LINE_START, 4, 1, 1}, 0x1, false), kx::STATUS_CANCELLED);
    EXPECT_EQ(RunMarked({DF_IX_ARCP_START, 4, 1, 1, 1, 1, 0}, 0x8, false), kx::STATUS_CANCELLED);
    EXPECT_EQ(RunMarked({DF_IX_SPLINE, 4, 0, 0, 0}, 0x8, false), kx::STATUS_CANCELLED);
    EXPECT_EQ(Taken(), before);

    // A listed replay posts with the item's values and its seq, busy or not.
    EXPECT_EQ(RunMarked({DF_IX_ARC3P, 4, 1, 2, 3, 4, 45, 77}, 0x9, true), kx::STATUS_SUCCESS);
    EXPECT_EQ(LastTaken().code, 106);
    EXPECT_EQ(LastTaken().params, (std::vector<uint32_t>{4, 1, 2, 3, 4, 45, 77}));
    TListedMotionCommand block{};
    block.SeqId = 31;
    block.nParam[0] = 4;
    block.nParam[1] = 500;
    block.nParam[2] = 600;
    DF_SLOT record[16] = {};
    const size_t n = peer.BuildListedRecord(DF_IX_LINE, block, record, 16);
    EXPECT_EQ(RunMarked(std::vector<DF_SLOT>(record, record + n), 0x9, true), kx::STATUS_SUCCESS);
    EXPECT_EQ(LastTaken().code, 94);
    EXPECT_EQ(LastTaken().params, Words(34, {{0, 4}, {1, 500}, {2, 600}, {33, 31}}));
}

TEST_F(IxHandlers, DoneWaitsForTheDspAndForTheMarksOfTheMapsAxes) {
    ASSERT_EQ(h.Request({DF_IX_MAP_AXES, 9, 0x2, 0}).Word(0), kOk);
    uint32_t done = 77;
    EXPECT_EQ(RunMarked({DF_IX_IS_DONE, 9, Addr(&done)}, 0x2, false), kx::STATUS_SUCCESS);
    EXPECT_EQ(done, 0u);  // idle in the DSP, but axis 1 still carries a mark
    ASSERT_TRUE(h.Until([&] {
        h.Request({DF_IX_IS_DONE, 9, Addr(&done)});
        return done == 1;
    }));
    // A long line of map 9 reports the map busy while it runs (bits 4 to 7 of byte 12).
    ASSERT_EQ(h.Request({DF_GN_SET_SIMUL_MODE, 1, 1}).Word(0), kOk);
    std::vector<DF_SLOT> far(34, 0);
    far[0] = DF_IX_LINE_START;
    far[1] = 9;
    far[2] = 100000000;
    ASSERT_EQ(h.Request(far).Word(0), kOk);
    ASSERT_TRUE(h.Until([&] {
        uint8_t area[76] = {};
        h.Request({DF_FDPRAM_READ, 0, sizeof area, Addr(area)});
        return (area[12] >> 4) != 0;
    }));
    h.Request({DF_IX_IS_DONE, 9, Addr(&done)});
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(h.Request({DF_IX_STOP_EMG, 9}).Word(0), kOk);
    ASSERT_TRUE(h.Until([&] {
        h.Request({DF_IX_IS_DONE, 9, Addr(&done)});
        return done == 1;
    }));
}

}  // namespace
}  // namespace vexa
