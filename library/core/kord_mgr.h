// Converters between arrays of axis numbers and 32-bit axis masks (bit n = axis
// n), for every export that addresses several axes of a board at once: the
// multi-axis moves, the homing of several axes, the emergency of several axes.
#pragma once

#include <cstdint>

class CVexaKORDMgr {
public:
    CVexaKORDMgr() = delete;
    virtual ~CVexaKORDMgr() = default;

    // ORs bit axes[i] into *mask for i below count; *mask is not cleared first.
    // Raises ERROR_INVALID_PARAMETER (87) for an axis outside 0 to 31. Returns 1.
    static int AxisListToMask(int count, const int* axes, int* mask);
    // ORs bit axes[i] into *mask for every i whose selected[i] is 1. Returns 1.
    static int SelectedListToMask(int count, const int* axes, const int* selected, int* mask);
    // The set bits of mask, ascending, into axes (room for 32) and their number
    // into *count. Returns 1.
    static int MaskToAxisList(int mask, int* count, int* axes);
    // flags[i] = bit i of mask, for i below count (at most 32). Returns 1.
    static int MaskToFlags(int mask, int count, int* flags);
};

namespace motion {

inline constexpr int kMaxListAxes = 32;

// The mask of a list of `count` axes (1 to 32). Raises ERROR_INVALID_PARAMETER
// for an axis outside 0 to 31 and for an axis named twice, so that the mask
// always holds one axis per element of the list.
uint32_t DistinctAxisMask(int count, const int* axes);

}  // namespace motion
