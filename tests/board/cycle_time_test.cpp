// When the firmware's cycles fall: 250 us before each whole millisecond of the
// clock, where the host's 1 ms status ticks fall, so that the cyclic interrupt is
// asserted before the tick of the same millisecond and the host's processor thread
// takes both in one wake (it lets an interrupt wait up to 500 us for a planned wake).
#include <gtest/gtest.h>

#include <chrono>

#include "firmware/firmware.h"

namespace board {
namespace {

using Clock = Firmware::Clock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(CycleTime, EachCycleComesJustBeforeAWholeMillisecond) {
    // A whole millisecond well into the clock, as the steady clock reads after a boot.
    const Clock::time_point whole{std::chrono::seconds(1000)};
    const struct {
        nanoseconds from;  // after `whole`
        nanoseconds next;
    } cases[] = {
        {microseconds(0), microseconds(750)},
        {microseconds(-251), microseconds(-250)},
        {microseconds(-250), microseconds(750)},  // on a cycle: the next one
        {microseconds(-249), microseconds(750)},
        {nanoseconds(1), microseconds(750)},
        {microseconds(749), microseconds(750)},
        {microseconds(750), microseconds(1750)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Firmware::NextCycleAfter(whole + c.from) - whole, c.next) << "from " << c.from.count() << " ns";
    // Wherever it starts: within one period after it, and 250 us before a whole millisecond.
    int wrong = 0;
    for (nanoseconds from{0}; from < microseconds(3000); from += nanoseconds(6'999)) {
        const Clock::time_point t = whole + from;
        const Clock::time_point next = Firmware::NextCycleAfter(t);
        const bool right = next > t && next - t <= std::chrono::milliseconds(1) &&
                           (next + microseconds(250)).time_since_epoch() % std::chrono::milliseconds(1) == nanoseconds(0);
        if (!right && wrong++ == 0)
            ADD_FAILURE() << "from " << from.count() << " ns: the cycle at " << (next - whole).count() << " ns";
    }
    EXPECT_EQ(wrong, 0) << "cycles off the grid, of 429";
}

}  // namespace
}  // namespace board
