// Switching the driver between polling and interrupt mode while the board runs: the
// status timer and the interrupt's deferred call hand the status engine over.
#include "service_fixture.h"

namespace {

using ModeSwitch = ServiceTest;

TEST_F(ModeSwitch, PollingAndInterruptModeSwitch) {
    auto counter = [&](int index) {
        int value = -1;
        EXPECT_EQ(AdvNGet(kBoard, 0, index, &value), 0);
        return value;
    };
    int polling = -1;
    ASSERT_EQ(AdvNGet(kBoard, 1, 0, &polling), 0);
    EXPECT_EQ(polling, 1);
    ASSERT_TRUE(Eventually([&] { return counter(5) > 2; }));  // the timer ticks

    ASSERT_EQ(AdvNSet(kBoard, 1, 0, 0), 0);
    ASSERT_EQ(AdvNGet(kBoard, 1, 0, &polling), 0);
    EXPECT_EQ(polling, 0);
    // The interrupt's deferred call runs the ticks; the timer lapses and re-arms no more.
    const int dpc = counter(3);
    ASSERT_TRUE(Eventually([&] { return counter(3) >= dpc + 5; }));
    const int rearms = counter(5);
    const int later = counter(3);
    ASSERT_TRUE(Eventually([&] { return counter(3) >= later + 5; }));
    EXPECT_EQ(counter(5), rearms);
    // The status engine still serves requests: a delayed reply completes.
    uint32_t value[2] = {};
    EXPECT_EQ(ServoParamRead(kBoard, 0, 1, 4, value), 0);

    ASSERT_EQ(AdvNSet(kBoard, 1, 0, 1), 0);
    ASSERT_TRUE(Eventually([&] { return counter(5) > rearms + 2; }));
}

}  // namespace
