// The interpolation-map registry: order, redefinition, lookups by map and by axis.
#include <gtest/gtest.h>

#include "motion/ix_mgr.h"

namespace {

class IxMgrTest : public ::testing::Test {
protected:
    CVexaKORDIxMgr mgr;
};

TEST_F(IxMgrTest, RegistersOncePerMapAndDeviceAndCountsEveryBit) {
    EXPECT_EQ(mgr.RegisterAtomMap(0, 2, 0x3), 1);
    EXPECT_EQ(mgr.RegisterAtomMap(0, 2, 0x7), 0);  // present: the old mask stays
    int mask = -1;
    EXPECT_EQ(mgr.GetMapMask(0, 2, &mask), 1);
    EXPECT_EQ(mask, 0x3);
    EXPECT_EQ(mgr.RegisterAtomMap(1, 2, 0x80000001), 1);  // another device: its own entry
    int count = -1;
    EXPECT_EQ(mgr.GetMapTotalAxes(1, 2, &count), 1);
    EXPECT_EQ(count, 2);  // bit 31 counts

    // Absent maps: the mask is left alone, the count becomes 0.
    mask = 1234;
    EXPECT_EQ(mgr.GetMapMask(0, 9, &mask), 0);
    EXPECT_EQ(mask, 1234);
    EXPECT_EQ(mgr.GetMapTotalAxes(0, 9, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mgr.IsAtomMapRegistered(0, 9), 0);
    EXPECT_EQ(mgr.IsAtomMapRegistered(1, 2), 1);

    // A device index outside the table finds and stores nothing.
    EXPECT_EQ(mgr.RegisterAtomMap(20, 0, 1), 0);
    EXPECT_EQ(mgr.IsAtomMapRegistered(-1, 0), 0);
}

TEST_F(IxMgrTest, AxisLookupTakesTheEarliestEntryAndFollowsRedefinition) {
    mgr.RegisterAtomMap(0, 5, 0x8);
    mgr.RegisterAtomMap(0, 2, 0xC);
    int map = -1;
    EXPECT_EQ(mgr.GetMapIndex(0, 3, &map), 1);
    EXPECT_EQ(map, 5);
    // A redefinition is a removal and an append: map 5 moves behind map 2.
    EXPECT_EQ(mgr.UnregisterAtomMap(0, 5), 1);
    EXPECT_EQ(mgr.RegisterAtomMap(0, 5, 0x8), 1);
    EXPECT_EQ(mgr.GetMapIndex(0, 3, &map), 1);
    EXPECT_EQ(map, 2);

    map = -1;
    EXPECT_EQ(mgr.GetMapIndex(0, 7, &map), 0);  // in no map: 0, like map 0
    EXPECT_EQ(map, 0);
    EXPECT_EQ(mgr.UnregisterAtomMap(0, 7), 0);
    mgr.ResetForTest();
    EXPECT_EQ(mgr.IsAtomMapRegistered(0, 2), 0);
}

}  // namespace
