// Exports against a fake board of four servo axes that answers as the test says.
// The emergency hold: which stop each axis gets (decelerating or immediate, through
// its map or itself, the immediate single-axis stop while homing has started), and
// a failing stop or motion-mode read: its status is the result, and every other
// axis is stopped all the same. The alarm refusal of the interpolation starts, from
// a drive that reports its alarm while it is still ready, which the simulated
// board's drives never do.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/board_table.h"
#include "core/env_mgr.h"
#include "fake_board.h"
#include "motion/ix_mgr.h"
#include "trovan/trovan.h"

namespace {

using faketest::Answer;
using faketest::Request;
using faketest::Slots;
using faketest::WriteVar;

constexpr int kBoard = 2;
constexpr int kAxes = 4;
constexpr int kMap = 5;
constexpr uint32_t kMioAlarm = 1u << 5;
constexpr uint32_t kMioReady = 1u << 7;

// A stop as the device saw it: the function id and its one argument (axis or map).
using Stop = std::pair<uint32_t, int>;

bool IsStop(uint32_t id) {
    return id == DF_SX_STOP || id == DF_SX_STOP_EMG || id == DF_IX_STOP || id == DF_IX_STOP_EMG;
}

class FakeBoard : public FakeBoardTest {
protected:
    void SetUp() override {
        g_IxMgr.ResetForTest();
        g_bHomeStarted = 0;
        FakeBoardTest::SetUp();
        dev_ = boards::DeviceOfBoard(kBoard);
    }
    void TearDown() override {
        for (int axis = 0; axis < kAxes; ++axis) g_EnvMgr.SetEmergency(axis, 0);
        g_EnvMgr.SetEmergencyAll(0);
        g_IxMgr.ResetForTest();
        g_bHomeStarted = 0;
        FakeBoardTest::TearDown();
    }

    // A board of four servo axes; each axis reads its motion mode and its MIO word
    // (ready, no alarm unless the test says), every map is done, and a request the
    // test names is refused with its word.
    Answer Serve(const Request& r) override {
        const std::vector<DF_SLOT> s = Slots(r);
        const uint32_t id = static_cast<uint32_t>(s[0]);
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto refusal = refusals_.find({id, static_cast<int>(s[1])}); refusal != refusals_.end())
            return Answer{plat::kErrorInvalidParameter, 0, {refusal->second}};
        switch (id) {
            case DF_GN_GET_BOARD_ID: WriteVar<int32_t>(s[1], kBoard); break;
            case DF_GN_GET_SERVO_COUNT: WriteVar<int32_t>(s[2], kAxes); break;
            case DF_GN_GET_AXIS_MAP: WriteVar<uint32_t>(s[1], (1u << kAxes) - 1); break;
            case DF_ST_GET_MOTION_MODE: WriteVar<int32_t>(s[2], modes_[static_cast<int>(s[1])]); break;
            case DF_IX_IS_DONE: WriteVar<int32_t>(s[2], 1); break;  // a start that slipped through ends at once
            case DF_ST_READ_MIO_STATUSES: {
                const auto mio = mios_.find(static_cast<int>(s[1]));
                WriteVar<uint32_t>(s[2], mio == mios_.end() ? kMioReady : mio->second);
                break;
            }
            default: break;
        }
        if (IsStop(id)) stops_.emplace_back(id, static_cast<int>(s[1]));
        return Answer{0, 0, {DSP_IMD_REPLY_OK}};
    }
    void SetMode(int axis, int mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        modes_[axis] = mode;
    }
    void SetMio(int axis, uint32_t mio) {
        std::lock_guard<std::mutex> lock(mutex_);
        mios_[axis] = mio;
    }
    void Refuse(uint32_t id, int argument, int32_t word) {
        std::lock_guard<std::mutex> lock(mutex_);
        refusals_[{id, argument}] = word;
    }
    std::vector<Stop> TakeStops() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(stops_, {});
    }
    size_t Sent(uint32_t id) {
        size_t n = 0;
        for (const Request& r : device_->Requests()) n += Slots(r)[0] == id;
        return n;
    }
    int Flag(int axis) {
        int on = -1;
        g_EnvMgr.GetEmergency(axis, &on);
        return on;
    }

    int dev_ = -1;

private:
    std::mutex mutex_;
    std::map<int, int> modes_;
    std::map<int, uint32_t> mios_;
    std::map<std::pair<uint32_t, int>, int32_t> refusals_;
    std::vector<Stop> stops_;
};

// The stop of axis 1 by its motion mode, the stop kind, the homing-started flag and
// whether this process knows the map that holds the axis (map 5).
TEST_F(FakeBoard, EachAxisGetsTheStopOfItsMotionAndKind) {
    struct Case {
        const char* what;
        int mode;
        bool mapKnown;
        int homeStarted;
        int decel;
        Stop stop;
    } const cases[] = {
        {"idle, decelerating", 0, true, 0, 1, {DF_SX_STOP, 1}},
        {"idle, immediate", 0, true, 0, 0, {DF_SX_STOP_EMG, 1}},
        {"homing started, decelerating: immediate", 0, true, 1, 1, {DF_SX_STOP_EMG, 1}},
        {"homing started, immediate", 0, true, 1, 0, {DF_SX_STOP_EMG, 1}},
        {"single-axis mode 1, decelerating", 1, true, 0, 1, {DF_SX_STOP, 1}},
        {"mode 6 is no interpolation", 6, true, 0, 1, {DF_SX_STOP, 1}},
        {"line, decelerating: its map", 2, true, 0, 1, {DF_IX_STOP, kMap}},
        {"mode 5, immediate: its map", 5, true, 0, 0, {DF_IX_STOP_EMG, kMap}},
        {"map while homing started, decelerating", 3, true, 1, 1, {DF_IX_STOP, kMap}},
        {"map unknown here, decelerating: the axis", 2, false, 0, 1, {DF_SX_STOP, 1}},
        {"map unknown here, immediate: the axis", 4, false, 0, 0, {DF_SX_STOP_EMG, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_IxMgr.ResetForTest();
        if (c.mapKnown) {
            ASSERT_EQ(g_IxMgr.RegisterAtomMap(dev_, kMap, 0x6), 1);  // axes 1 and 2
        }
        SetMode(1, c.mode);
        g_bHomeStarted = c.homeStarted;
        EXPECT_EQ(GnSetEmergency(kBoard, 1, c.decel, 1), 0);
        EXPECT_EQ(TakeStops(), std::vector<Stop>{c.stop});
        EXPECT_EQ(Flag(1), 1);
        EXPECT_EQ(g_bHomeStarted, c.homeStarted);  // read, never written
    }
    // Clearing the hold sends nothing, not even the motion-mode read.
    const size_t reads = Sent(DF_ST_GET_MOTION_MODE);
    EXPECT_EQ(GnSetEmergency(kBoard, 1, 1, 0), 0);
    EXPECT_EQ(TakeStops(), std::vector<Stop>{});
    EXPECT_EQ(Sent(DF_ST_GET_MOTION_MODE), reads);
    EXPECT_EQ(Flag(1), 0);
}

// Every axis of the board is held and stopped, each by the kind given; the first
// failure is the result, and the axes after a failing one are stopped all the same.
TEST_F(FakeBoard, AFailingStopIsTheResultAndTheOtherAxesAreStoppedAllTheSame) {
    ASSERT_EQ(g_IxMgr.RegisterAtomMap(dev_, kMap, 0xC), 1);  // axes 2 and 3
    SetMode(2, 2);
    Refuse(DF_SX_STOP_EMG, 1, DF_ERR_NOT_SERVO_AXIS);
    Refuse(DF_IX_STOP_EMG, kMap, DF_ERR_PARAM_RANGE);
    EXPECT_EQ(GnSetEmergencyAll(0, 1), DF_ERR_NOT_SERVO_AXIS);
    // The refused stops are not among those the device carried out.
    EXPECT_EQ(TakeStops(), (std::vector<Stop>{{DF_SX_STOP_EMG, 0}, {DF_SX_STOP_EMG, 3}}));
    for (int axis = 0; axis < kAxes; ++axis) EXPECT_EQ(Flag(axis), 1) << axis;
    EXPECT_EQ(Sent(DF_IX_STOP_EMG), 1u);

    // One axis: the failing stop's status, the flags set before it.
    g_EnvMgr.SetEmergency(1, 0);
    EXPECT_EQ(GnSetEmergency(kBoard, 1, 0, 1), DF_ERR_NOT_SERVO_AXIS);
    EXPECT_EQ(Flag(1), 1);

    // An axis whose motion mode cannot be read gets the single-axis stop of its kind;
    // the failed read is the result.
    Refuse(DF_ST_GET_MOTION_MODE, 0, DF_ERR_PARAM_RANGE);
    EXPECT_EQ(GnSetEmergency(kBoard, 0, 1, 1), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(TakeStops(), (std::vector<Stop>{{DF_SX_STOP, 0}}));
    EXPECT_EQ(GnSetEmergencyAll(1, 1), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(TakeStops(), (std::vector<Stop>{{DF_SX_STOP, 0}, {DF_SX_STOP, 1}, {DF_IX_STOP, kMap}, {DF_SX_STOP, 3}}));
}

// An alarm refuses every interpolation start with -61 and sends nothing after the
// MIO reads; an alarm on one axis and a later axis not ready give -62 (the last
// failing test decides), and so does an axis in alarm that is no longer ready.
TEST_F(FakeBoard, AnAlarmOnAMapAxisRefusesEveryInterpolationStart) {
    ASSERT_EQ(IxMapAxes(kBoard, 1, 0x9, 0), 0);  // X = axis 0, Y = axis 3
    const double line[2] = {100, 200};
    const double point[2] = {10, 10};
    const int helix[3] = {100, 100, 0};
    const double spline[4] = {10, 10, 20, 0};
    struct Start {
        const char* name;
        std::function<int()> call;
    } const starts[] = {
        {"IxLine", [&] { return IxLine(kBoard, 1, line, 0); }},
        {"IxLineStart", [&] { return IxLineStart(kBoard, 1, line); }},
        {"IxLineTo", [&] { return IxLineTo(kBoard, 1, line, 1); }},
        {"IxLineToStart", [&] { return IxLineToStart(kBoard, 1, line); }},
        {"IxArcA", [] { return IxArcA(kBoard, 1, 10, 0, 90, 0); }},
        {"IxArcAStart", [] { return IxArcAStart(kBoard, 1, 10, 0, 90); }},
        {"IxArcATo", [] { return IxArcATo(kBoard, 1, 10, 0, 90, 1); }},
        {"IxArcAToStart", [] { return IxArcAToStart(kBoard, 1, 10, 0, 90); }},
        {"IxArcP", [] { return IxArcP(kBoard, 1, 10, 0, 20, 0, 1, 0); }},
        {"IxArcPStart", [] { return IxArcPStart(kBoard, 1, 10, 0, 20, 0, 1); }},
        {"IxArcPTo", [] { return IxArcPTo(kBoard, 1, 10, 0, 20, 0, 0, 1); }},
        {"IxArcPToStart", [] { return IxArcPToStart(kBoard, 1, 10, 0, 20, 0, 0); }},
        {"IxArc3P", [&] { return IxArc3P(kBoard, 1, point, line, 90, 0); }},
        {"IxArc3PStart", [&] { return IxArc3PStart(kBoard, 1, point, line, 90); }},
        {"IxArc3PTo", [&] { return IxArc3PTo(kBoard, 1, point, line, 90, 1); }},
        {"IxArc3PToStart", [&] { return IxArc3PToStart(kBoard, 1, point, line, 90); }},
        {"IxHelOnceStart", [&] { return IxHelOnceStart(kBoard, 1, helix, 90); }},
        {"IxSplineStart", [&] { return IxSplineStart(kBoard, 1, spline, 2, 0); }},
    };
    const struct {
        const char* what;
        uint32_t x, y;
        int expected;
    } drives[] = {
        {"alarm on X", kMioReady | kMioAlarm, kMioReady, API_ERR_AXIS_ALARM},
        {"alarm on Y", kMioReady, kMioReady | kMioAlarm, API_ERR_AXIS_ALARM},
        {"alarm on X, Y not ready", kMioReady | kMioAlarm, 0, API_ERR_SERVO_NOT_READY},
        {"alarm on Y, no longer ready", kMioReady, kMioAlarm, API_ERR_SERVO_NOT_READY},
    };
    g_bHomeStarted = 1;
    for (const auto& d : drives) {
        SetMio(0, d.x);
        SetMio(3, d.y);
        for (const Start& s : starts) {
            SCOPED_TRACE(::testing::Message() << d.what << ", " << s.name);
            const size_t before = device_->Requests().size();
            EXPECT_EQ(s.call(), d.expected);
            const std::vector<Request> sent = device_->Requests();
            for (size_t k = before; k < sent.size(); ++k)
                EXPECT_EQ(Slots(sent[k])[0], DF_SLOT(DF_ST_READ_MIO_STATUSES));
            EXPECT_EQ(g_bHomeStarted, 1);  // a refused start leaves it set
        }
    }
}

}  // namespace
