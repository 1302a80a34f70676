// The speed profile and the axis model, cycle by cycle.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace board
