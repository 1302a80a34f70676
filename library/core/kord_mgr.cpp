// Axis arrays and axis masks.
#include "core/kord_mgr.h"

#include <bit>

#include "platform/errors.h"

namespace {

constexpr int kAxisBits = 32;

uint32_t Bit(int axis) { return 1u << static_cast<unsigned>(axis); }

}  // namespace

int CVexaKORDMgr::AxisListToMask(int count, const int* axes, int* mask) {
    // The bits start from the caller's *mask, so a fresh mask needs *mask set to 0 first, as
    // DistinctAxisMask does.
    uint32_t bits = static_cast<uint32_t>(*mask);
    for (int i = 0; i < count; ++i) {
        if (axes[i] < 0 || axes[i] >= kAxisBits) plat::RaiseError(plat::kErrorInvalidParameter);
        bits |= Bit(axes[i]);
    }
    *mask = static_cast<int>(bits);
    return 1;
}

int CVexaKORDMgr::SelectedListToMask(int count, const int* axes, const int* selected, int* mask) {
    uint32_t bits = static_cast<uint32_t>(*mask);
    for (int i = 0; i < count; ++i) {
        // Unlike AxisListToMask, an axis outside 0 to 31 is skipped rather than raised, and only
        // selected[i] equal to 1 counts.
        if (selected[i] == 1 && axes[i] >= 0 && axes[i] < kAxisBits) bits |= Bit(axes[i]);
    }
    *mask = static_cast<int>(bits);
    return 1;
}

int CVexaKORDMgr::MaskToAxisList(int mask, int* count, int* axes) {
    int n = 0;
    for (int axis = 0; axis < kAxisBits; ++axis) {
        // axes gets one entry per set bit, in ascending order: mask 0x15 gives axes 0, 2, 4 and
        // count 3.
        if (static_cast<uint32_t>(mask) & Bit(axis)) axes[n++] = axis;
    }
    *count = n;
    return 1;
}

int CVexaKORDMgr::MaskToFlags(int mask, int count, int* flags) {
    for (int i = 0; i < count && i < kAxisBits; ++i) flags[i] = (static_cast<uint32_t>(mask) & Bit(i)) ? 1 : 0;
    return 1;
}

namespace motion {

uint32_t DistinctAxisMask(int count, const int* axes) {
    int mask = 0;
    CVexaKORDMgr::AxisListToMask(count, axes, &mask);
    // A repeated axis sets the same bit twice, so the bit count falls short: axes {1, 3, 1} give
    // mask 0xA, which has two bits against a count of 3, and so raise.
    if (std::popcount(static_cast<uint32_t>(mask)) != count) plat::RaiseError(plat::kErrorInvalidParameter);
    return static_cast<uint32_t>(mask);
}

}  // namespace motion
