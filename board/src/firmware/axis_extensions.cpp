/*
 * Wraps counts into the ring range and finds the shorter signed way to a rotary value within one
 * turn, using a modulo that is never negative.
 */
#include "axis_extensions.h"

namespace board {

namespace {

int64_t Modulo(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

}  // namespace

int64_t AxisExtension::Wrapped(int64_t count) const {
    if (ringEnable == 0 || ringMax <= ringMin || (count >= ringMin && count <= ringMax)) return count;
    const int64_t span = int64_t{ringMax} - ringMin + 1;
    // With min 0 and max 9, the span is 10, so 12 gives 2 and -1 gives 9.
    return ringMin + Modulo(count - ringMin, span);
}

int64_t AxisExtension::SearchDistance(int64_t position, int32_t value) const {
    const int64_t turn = TurnCounts();
    int64_t distance = Modulo(RotaryCounts(value), turn) - Modulo(position, turn);
    // With a turn of 360000, a raw 270000 becomes -90000, which is the other way round.
    if (distance > turn / 2) distance -= turn;
    if (distance < -(turn / 2)) distance += turn;
    return distance;
}

}  // namespace board
