// The speed profile and the axis model, cycle by cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "firmware/axis.h"
#include "firmware/motion_profile.h"

namespace board {
namespace {

struct ProfileCase {
    const char* name;
    SpeedPattern pattern;
    double distance;
};

TEST(MotionProfile, EveryMoveEndsAtRestExactlyOnItsDistanceWithinItsSpeeds) {
    const ProfileCase cases[] = {
        {"defaults", {}, 10000},
        {"reversed", {}, -123457},
        {"triangular", {1, 400000, 1000, 4000, 0, 0}, 50},
        {"start and end speeds", {1, 5000, 20000, 10000, 1000, 2000}, 30000},
        {"start speed above a short move's peak", {1, 5000, 20000, 20000, 4000, 100}, 3},
        {"no ramps", {0, 7000, 0, 0, 0, 0}, 7001},
        {"one pulse", {}, 1},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Profile profile = Profile::Move(c.distance, c.pattern);
        double last = 0;
        double t = 0;
        for (; t < 100 && !profile.At(t).done; t += 0.0005) {
            const Profile::Sample s = profile.At(t);
            EXPECT_LE(std::fabs(s.speed), c.pattern.work + 1e-6);
            EXPECT_GE(s.position * std::copysign(1.0, c.distance), last * std::copysign(1.0, c.distance) - 1e-9);
            last = s.position;
        }
        const Profile::Sample end = profile.At(t);
        ASSERT_TRUE(end.done);
        EXPECT_EQ(end.position, c.distance);
        EXPECT_EQ(end.speed, 0);
    }
}

TEST(MotionProfile, TrapezoidTakesTheTimeOfItsRamps) {
    // 400000 pulses/s reached after 1 s of 400000 pulses/s², 200000 pulses each ramp.
    const Profile profile = Profile::Move(1000000, SpeedPattern{});
    EXPECT_FALSE(profile.At(3.499).done);
    EXPECT_TRUE(profile.At(3.5).done);  // and 1.5 s of cruising
    EXPECT_DOUBLE_EQ(profile.At(1.5).speed, 400000);
    EXPECT_DOUBLE_EQ(profile.At(0.5).position, 50000);
}

TEST(MotionProfile, StopRampsDownOverItsDistance) {
    const Profile stop = Profile::Stop(-40000, 400000);
    EXPECT_FALSE(stop.At(0.099).done);
    EXPECT_TRUE(stop.At(0.1).done);
    EXPECT_DOUBLE_EQ(stop.At(1).position, -2000);
    EXPECT_TRUE(Profile::Stop(5000, 0).At(0).done);
}

class AxisModel : public ::testing::Test {
protected:
    void SetUp() override {
        axis_.CommandServo(true, 0);
        ASSERT_TRUE(axis_.Step(ready_));
        ASSERT_TRUE(axis_.ServoOn());
    }
    void RunToRest() {
        for (int i = 0; i < 100000 && axis_.Moving(); ++i) axis_.Step(ready_);
    }
    Axis axis_;
    AxisConditions ready_{true, 0.01};
};

TEST_F(AxisModel, StatusWordCarriesSignedFields) {
    ASSERT_TRUE(axis_.MoveBy(-50000, kMotionModeMulti));
    axis_.Step(ready_);
    ServoState s = axis_.Report();
    EXPECT_EQ(static_cast<int32_t>(s.status << 20) >> 20, -100);  // ramping up downwards
    EXPECT_EQ((s.status >> 13) & 0xF, 1u);
    EXPECT_EQ((s.status >> 17) & 0xF, kMotionModeMulti);
    EXPECT_LT(s.commandSpeed, 0);
    EXPECT_EQ(s.feedbackPosition, 0);  // one cycle behind
    axis_.RaiseAlarm(-3);
    s = axis_.Report();
    EXPECT_EQ(static_cast<int8_t>(s.status >> 21), -3);
    EXPECT_EQ(s.mio, kMioAlarm);
    EXPECT_EQ((s.status >> 13) & 0xF, 0u);
    EXPECT_FALSE(axis_.MoveBy(10, kMotionModeSingle));
}

TEST_F(AxisModel, SoftLimitsStopTheAxisOnTheLimit) {
    axis_.softLimit = {1, -200, 1500};
    ASSERT_TRUE(axis_.MoveTo(100000, kMotionModeSingle));
    RunToRest();
    ServoState s = axis_.Report();
    EXPECT_EQ(s.commandPosition, 1500);
    EXPECT_EQ(s.feedbackPosition, 1500);
    EXPECT_EQ(static_cast<int8_t>(s.status >> 21), kErrorSoftLimitPositive);
    axis_.ResetAlarm();
    ASSERT_TRUE(axis_.Run(-1, kMotionModeSingle));
    RunToRest();
    s = axis_.Report();
    EXPECT_EQ(s.commandPosition, -200);
    EXPECT_EQ(static_cast<int8_t>(s.status >> 21), kErrorSoftLimitNegative);
}

TEST_F(AxisModel, AbsoluteEncoderFollowsTheFeedback) {
    axis_.SetMultiRevCount(-2);
    axis_.SetOneRevPosition(1000);
    ServoState s = axis_.Report();
    EXPECT_EQ(s.multiRevCount, -2);
    EXPECT_EQ(s.oneRevPosition, 1000);
    ASSERT_TRUE(axis_.MoveBy(-1001, kMotionModeSingle));
    RunToRest();
    s = axis_.Report();
    EXPECT_EQ(s.multiRevCount, -3);
    EXPECT_EQ(s.oneRevPosition, kPulsesPerRevolution - 1);
}

TEST_F(AxisModel, DecelerationStopDuringTheFinalRampStillEndsOnTheTarget) {
    ASSERT_TRUE(axis_.MoveBy(100000, kMotionModeSingle));
    while (axis_.Report().commandPosition < 90000) axis_.Step(ready_);  // in the final ramp
    axis_.Stop();
    RunToRest();
    EXPECT_EQ(axis_.Report().commandPosition, 100000);
}

// ---- homing -----------------------------------------------------------------------

class AxisHoming : public AxisModel {
protected:
    static constexpr uint32_t kBusy = 1u << 29;
    static constexpr uint32_t kHomed = 1u << 30;
    uint32_t Bits() const { return axis_.Report().status & (kBusy | kHomed); }
    // Runs the homing to its end; the lowest command position it passed before the
    // counters took the offset.
    int64_t HomeToEnd() {
        int64_t lowest = axis_.CommandCount();
        for (int i = 0; i < 100000 && axis_.Moving(); ++i) {
            EXPECT_EQ(Bits(), kBusy);
            axis_.Step(ready_);
            if (axis_.Homing()) lowest = std::min(lowest, axis_.CommandCount());
        }
        return lowest;
    }
};

// From either side the homing ends on the sensor, where both counters take the
// offset; the counters then count from there, and the sensor stays where it is.
TEST_F(AxisHoming, EndsOnTheSensorWithTheOffsetFromEitherSide) {
    axis_.homeSensor = 5000;
    axis_.homeConfig[2] = -300;
    // The sensor in the counters: 5000 at first, the offset after a homing.
    int64_t sensor = 5000;
    for (int32_t from : {20000, -40000}) {
        SCOPED_TRACE(from);
        ASSERT_TRUE(axis_.MoveTo(from, kMotionModeSingle));
        RunToRest();
        ASSERT_TRUE(axis_.StartHoming());
        EXPECT_EQ(Bits(), kBusy);
        EXPECT_EQ((axis_.Report().status >> 17) & 0xF, kMotionModeHoming);
        const int64_t lowest = HomeToEnd();
        EXPECT_EQ(Bits(), kHomed);
        EXPECT_EQ(axis_.CommandCount(), -300);
        EXPECT_EQ(axis_.FeedbackCount(), -300);
        // Step 1 left the sensor downwards before step 2 came back onto it.
        EXPECT_EQ(lowest, std::min<int64_t>(from, sensor - kHomeLeavePulses));
        sensor = -300;
    }
    // The success flag as the success command sets it; a new start clears it.
    axis_.SetHomed(false);
    EXPECT_EQ(Bits(), 0u);
    axis_.SetHomed(true);
    ASSERT_TRUE(axis_.StartHoming());
    EXPECT_EQ(Bits(), kBusy);
}

TEST_F(AxisHoming, UsesTheSpeedOfEachStep) {
    axis_.homeSteps = {HomeStep{0, 100000, 0, 0}, HomeStep{0, 50000, 0, 0}, HomeStep{0, 1000, 0, 0}};
    axis_.homeSensor = 2000;
    ASSERT_TRUE(axis_.StartHoming());
    axis_.Step(ready_);
    EXPECT_EQ(axis_.Report().commandSpeed, 100000);
    while (axis_.CommandCount() != 2000) axis_.Step(ready_);
    axis_.Step(ready_);
    EXPECT_EQ(axis_.Report().commandSpeed, -50000);
    while (axis_.CommandCount() != 2000 - kHomeLeavePulses) axis_.Step(ready_);
    axis_.Step(ready_);
    EXPECT_EQ(axis_.Report().commandSpeed, 1000);
    HomeToEnd();
    EXPECT_EQ(Bits(), kHomed);
}

// A stop, the servo dropping out or a new move ends the homing without success; an
// axis that cannot move does not start, and a moving one ignores the start.
TEST_F(AxisHoming, EndsWithoutSuccessWhenInterrupted) {
    axis_.homeSensor = 100000;
    ASSERT_TRUE(axis_.StartHoming());
    axis_.Step(ready_);
    axis_.Stop();
    EXPECT_EQ(Bits(), 0u);
    RunToRest();
    EXPECT_EQ(Bits(), 0u);

    ASSERT_TRUE(axis_.StartHoming());
    axis_.Step(ready_);
    ASSERT_TRUE(axis_.MoveBy(10, kMotionModeSingle));
    EXPECT_EQ(Bits(), 0u);
    EXPECT_FALSE(axis_.StartHoming());  // moving
    RunToRest();

    ASSERT_TRUE(axis_.StartHoming());
    axis_.Step(ready_);
    axis_.Step({false, 0.01});  // the drive drops out
    EXPECT_EQ(Bits(), 0u);
    EXPECT_FALSE(axis_.Moving());
    EXPECT_FALSE(axis_.StartHoming());  // servo off
}

// ---- overrides ------------------------------------------------------------------------

// A target behind the axis: it decelerates without a jump in speed, reverses and
// ends exactly on the target.
TEST_F(AxisModel, TargetOverrideBehindReversesAfterDeceleration) {
    ASSERT_TRUE(axis_.MoveTo(1000000, kMotionModeSingle));
    while (axis_.Report().commandSpeed < 400000) axis_.Step(ready_);
    const int64_t at = axis_.CommandCount();
    ASSERT_TRUE(axis_.Retarget(0));
    EXPECT_EQ((axis_.Report().status >> 13) & 0xF, 3u);  // ramping down
    double speed = axis_.CommandSpeed();
    int64_t highest = at;
    for (int i = 0; i < 100000 && axis_.Moving(); ++i) {
        axis_.Step(ready_);
        EXPECT_LE(std::fabs(axis_.CommandSpeed() - speed), 400000 * 0.01 + 1e-6) << i;
        speed = axis_.CommandSpeed();
        highest = std::max(highest, axis_.CommandCount());
    }
    EXPECT_EQ(highest, at + 200000);  // 400000²/(2 × 400000) further on before reversing
    EXPECT_EQ(axis_.CommandCount(), 0);
    EXPECT_EQ(axis_.FeedbackCount(), 0);
}

// A target ahead carries on from the present speed; the distance override ends
// the move at its start plus the new distance.
TEST_F(AxisModel, TargetAndDistanceOverridesAhead) {
    ASSERT_TRUE(axis_.MoveTo(-1000, kMotionModeSingle));
    RunToRest();
    ASSERT_TRUE(axis_.MoveBy(1000000, kMotionModeSingle));
    EXPECT_EQ(axis_.MoveStart(), -1000);
    axis_.Step(ready_);
    axis_.Step(ready_);
    const double speed = axis_.CommandSpeed();
    ASSERT_TRUE(axis_.Retarget(axis_.MoveStart() + 300000));
    axis_.Step(ready_);
    EXPECT_GT(axis_.CommandSpeed(), speed);  // still accelerating
    int64_t highest = 0;
    for (int i = 0; i < 100000 && axis_.Moving(); ++i) {
        axis_.Step(ready_);
        highest = std::max(highest, axis_.CommandCount());
    }
    EXPECT_EQ(highest, 299000);
    EXPECT_EQ(axis_.CommandCount(), 299000);
    EXPECT_FALSE(axis_.Retarget(0));  // idle
}

// The speed override applies the present working speed to the running move.
TEST_F(AxisModel, SpeedOverrideTakesThePresentPattern) {
    axis_.pattern = SpeedPattern{0, 10000, 0, 0, 0, 0};
    ASSERT_TRUE(axis_.MoveTo(100000, kMotionModeSingle));
    axis_.Step(ready_);
    EXPECT_EQ(axis_.Report().commandSpeed, 10000);
    axis_.pattern.work = 50000;
    axis_.Step(ready_);
    EXPECT_EQ(axis_.Report().commandSpeed, 10000);  // a new pattern shapes the next move only
    ASSERT_TRUE(axis_.Respeed());
    axis_.Step(ready_);
    EXPECT_EQ(axis_.Report().commandSpeed, 50000);
    RunToRest();
    EXPECT_EQ(axis_.CommandCount(), 100000);
}

}  // namespace
}  // namespace board
