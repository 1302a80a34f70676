// The interpolation-map registry of this process: per board (device index 0 to
// 19), the maps that this process defined, in the order in which they were added.
// Every interpolation export asks it before it sends anything; the device-level
// emergency and reset exports ask it for the map that holds an interpolating axis.
//
// The registry is this process's own record: a map that another process defined is
// unknown here even though the driver knows it, and nothing clears an entry except
// UnregisterAtomMap (closing the devices or resetting a board leaves it as it is).
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "core/board_table.h"
#include "platform/fork_guard.h"

// One map entry: the map's axis mask (bit n = axis n) and its number.
class CVexaKORDIxAtomMap {
public:
    CVexaKORDIxAtomMap() = default;
    virtual ~CVexaKORDIxAtomMap() = default;
    CVexaKORDIxAtomMap(const CVexaKORDIxAtomMap&) = default;
    CVexaKORDIxAtomMap& operator=(const CVexaKORDIxAtomMap&) = default;

    int SetAtomMap(int mapIndex, int mapMask) {
        MapIndex = mapIndex;
        MapMask = mapMask;
        return 1;
    }
    int GetMapMask(int* mask) const {
        *mask = MapMask;
        return 1;
    }

    int MapMask = 0;
    int MapIndex = 0;
};

class CVexaKORDIxMgr {
public:
    CVexaKORDIxMgr() = default;
    virtual ~CVexaKORDIxMgr() = default;
    CVexaKORDIxMgr(const CVexaKORDIxMgr&) = delete;
    CVexaKORDIxMgr& operator=(const CVexaKORDIxMgr&) = delete;

    // Every operation returns 1 for success (or found) and 0 for refused (or not
    // found). The map number and the axis are not checked (the exports check them);
    // a device index outside 0 to 19 finds nothing and stores nothing.

    // Appends {mapIndex, mapMask}; 0 without a change when the map is present.
    int RegisterAtomMap(int nDevice, int mapIndex, int mapMask);
    // Removes the map's entry; the entries behind it close up.
    int UnregisterAtomMap(int nDevice, int mapIndex);
    int IsAtomMapRegistered(int nDevice, int mapIndex) const;
    // Found: *mask = the map's mask. Not found: *mask is not written.
    int GetMapMask(int nDevice, int mapIndex, int* mask) const;
    // Found: *count = the number of set bits of the map's mask. Not found: *count = 0.
    int GetMapTotalAxes(int nDevice, int mapIndex, int* count) const;
    // The first map in registry order whose mask holds the axis (0 to 31):
    // *mapIndex = its number. None: *mapIndex = 0.
    int GetMapIndex(int nDevice, int axis, int* mapIndex) const;

    // Test seam: forgets every map of every board. Never used by the product.
    void ResetForTest();
    // Test seam: RegisterAtomMap of a new map, with `halfway` called once the entry
    // is listed and before it has its mask, the lock held. Never used by the product.
    void RegisterAtomMapHalfwayForTest(int nDevice, int mapIndex, int mapMask, void (*halfway)()) {
        std::lock_guard<std::mutex> lock(m_Lock);
        Maps& maps = m_Maps[static_cast<size_t>(nDevice)];
        maps.emplace_back().MapIndex = mapIndex;
        halfway();
        maps.back().MapMask = mapMask;
    }
    // The lock is held only for a moment: a fork takes it, and the child finds the
    // registry whole.
    void AcrossFork(plat::ForkStage stage) { plat::HoldAcrossFork(m_Lock, stage); }

private:
    using Maps = std::vector<CVexaKORDIxAtomMap>;
    // The entry of the map, or null; call with the lock held.
    static const CVexaKORDIxAtomMap* Find(const Maps& maps, int mapIndex);
    const Maps* BoardMaps(int nDevice) const;
    Maps* BoardMaps(int nDevice);

    // Exports on several threads of one process use the registry at once; the lock
    // is never held across a request to the driver.
    mutable std::mutex m_Lock;
    std::array<Maps, kBoardTableSize> m_Maps;
};

extern CVexaKORDIxMgr& g_IxMgr;
