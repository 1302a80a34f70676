// The alarm refusal of the pulse-module starts against trovan-host with the real
// driver over a simulated board: channel 1 of node 5 reports an alarm from the start,
// so every motion, interpolation and homing start that selects it gives -61 (the
// alarm test comes before the servo test, and the alarmed channel's servo is off)
// and nothing moves.
#include <functional>
#include <string>

#include "pm_host_test.h"

namespace {

// A labelled start call, so a refusal names which export failed.
struct AlarmCase {
    const char* what;
    std::function<int()> start;
};

class PmAlarm : public PmHostTest {
protected:
    void SetUp() override {
        PmHostTest::SetUp();
        // HasFatalFailure is checked after each helper, because an ASSERT inside a helper returns
        // only from that helper, not from SetUp.
        Load("pm_alarm = 5 0x2\n" + kPmBoard);
        if (HasFatalFailure()) return;
        // Only channel 0 has its servo turned on.
        ServoOn(kOnePm, 0);
        if (HasFatalFailure()) return;
        // The status is polled until channel 1 shows bit 0x2, so no case runs before the alarm can
        // be seen.
        ASSERT_TRUE(Eventually([] {
            int mio = 0;
            return PmStReadMIOStatus(kBoard, kOnePm, 1, &mio) == 0 && (mio & 0x2) != 0;
        }));
    }
    // Every start must return API_ERR_AXIS_ALARM. Afterwards both channels must be at rest at 0,
    // so a refused start that includes channel 0 in its mask moved channel 0 neither.
    void ExpectAllRefused(const std::vector<AlarmCase>& cases) {
        for (const AlarmCase& c : cases) EXPECT_EQ(c.start(), API_ERR_AXIS_ALARM) << c.what;
        ExpectRestAt(0, 0);
        ExpectRestAt(1, 0);
    }
};

// Per-channel values for the mask starts; 0b11 selects both channels and 0b10 only channel 1.
const double kValues[] = {100.0, 200.0};

TEST_F(PmAlarm, MotionStartsOfTheAlarmedChannel) {
    ExpectAllRefused({
        {"PmSxMove", [] { return PmSxMove(kBoard, kOnePm, 1, 100.0, 1); }},
        {"PmSxMoveStart", [] { return PmSxMoveStart(kBoard, kOnePm, 1, 100.0); }},
        {"PmSxMoveTo", [] { return PmSxMoveTo(kBoard, kOnePm, 1, 100.0, 1); }},
        {"PmSxMoveToStart", [] { return PmSxMoveToStart(kBoard, kOnePm, 1, 100.0); }},
        {"PmSxVMoveStart", [] { return PmSxVMoveStart(kBoard, kOnePm, 1, 0); }},
        {"PmMxMove, both", [] { return PmMxMove(kBoard, kOnePm, 2, 0b11, kValues, 1); }},
        {"PmMxMoveStart, channel 1", [] { return PmMxMoveStart(kBoard, kOnePm, 1, 0b10, kValues); }},
        {"PmMxMoveTo, both", [] { return PmMxMoveTo(kBoard, kOnePm, 2, 0b11, kValues, 1); }},
        {"PmMxMoveToStart, both", [] { return PmMxMoveToStart(kBoard, kOnePm, 2, 0b11, kValues); }},
        {"PmMxVMoveStart, both", [] { return PmMxVMoveStart(kBoard, kOnePm, 2, 0b11, 0); }},
    });
}

TEST_F(PmAlarm, InterpolationStartsOfAMapWithTheAlarmedChannel) {
    // Map 3 holds both channels, so it includes the alarmed one and every interpolation start on
    // it is refused.
    ASSERT_EQ(PmIxMapAxes(kBoard, kOnePm, 3, 0b11), 0);
    ExpectAllRefused({
        {"PmIxLineStart", [] { return PmIxLineStart(kBoard, kOnePm, 3, kValues); }},
        {"PmIxLineToStart", [] { return PmIxLineToStart(kBoard, kOnePm, 3, kValues); }},
        {"PmIxArcAStart", [] { return PmIxArcAStart(kBoard, kOnePm, 3, 10.0, 0.0, 90.0); }},
        {"PmIxArcAToStart", [] { return PmIxArcAToStart(kBoard, kOnePm, 3, 10.0, 0.0, 90.0); }},
        {"PmIxArcPStart", [] { return PmIxArcPStart(kBoard, kOnePm, 3, 10.0, 0.0, 20.0, 0.0, 1); }},
        {"PmIxArcPToStart", [] { return PmIxArcPToStart(kBoard, kOnePm, 3, 10.0, 0.0, 20.0, 0.0, 0); }},
        {"PmIxArc3PStart", [] { return PmIxArc3PStart(kBoard, kOnePm, 3, 10.0, 10.0, 20.0, 0.0, 180.0); }},
        {"PmIxArc3PToStart", [] { return PmIxArc3PToStart(kBoard, kOnePm, 3, 10.0, 10.0, 20.0, 0.0, 180.0); }},
    });
}

TEST_F(PmAlarm, HomingStartsOfTheAlarmedChannel) {
    ExpectAllRefused({
        {"PmHomeMoveStart", [] { return PmHomeMoveStart(kBoard, kOnePm, 1); }},
        {"PmHomeMoveAllStart, both", [] { return PmHomeMoveAllStart(kBoard, kOnePm, 2, 0b11); }},
        {"PmHomeMoveAllStart, channel 1", [] { return PmHomeMoveAllStart(kBoard, kOnePm, 1, 0b10); }},
    });
    // The channel without the alarm homes.
    EXPECT_EQ(PmHomeMoveStart(kBoard, kOnePm, 0), 0);
}

}  // namespace
