/*
 * Keeps, for each board, a vector of registered atom maps in the order they were added, all behind
 * the one mutex m_Lock. Each public method takes the lock and then uses BoardMaps and Find, which
 * do not lock. A board number outside the table, or a map index that is not present, makes a
 * method return 0.
 */
#include "motion/ix_mgr.h"

#include <algorithm>
#include <bit>
#include <cstdint>

const CVexaKORDIxMgr::Maps* CVexaKORDIxMgr::BoardMaps(int nDevice) const {
    return nDevice >= 0 && nDevice < kBoardTableSize ? &m_Maps[static_cast<size_t>(nDevice)] : nullptr;
}

CVexaKORDIxMgr::Maps* CVexaKORDIxMgr::BoardMaps(int nDevice) {
    return nDevice >= 0 && nDevice < kBoardTableSize ? &m_Maps[static_cast<size_t>(nDevice)] : nullptr;
}

// A linear search for the first entry with the index; indices stay unique because RegisterAtomMap
// refuses one already present.
const CVexaKORDIxAtomMap* CVexaKORDIxMgr::Find(const Maps& maps, int mapIndex) {
    const auto it = std::find_if(maps.begin(), maps.end(),
                                 [mapIndex](const CVexaKORDIxAtomMap& m) { return m.MapIndex == mapIndex; });
    return it != maps.end() ? &*it : nullptr;
}

int CVexaKORDIxMgr::RegisterAtomMap(int nDevice, int mapIndex, int mapMask) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Maps* maps = BoardMaps(nDevice);
    // A duplicate index returns 0 and leaves the existing entry unchanged.
    if (maps == nullptr || Find(*maps, mapIndex) != nullptr) return 0;
    CVexaKORDIxAtomMap entry;
    entry.SetAtomMap(mapIndex, mapMask);
    maps->push_back(entry);
    return 1;
}

int CVexaKORDIxMgr::UnregisterAtomMap(int nDevice, int mapIndex) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Maps* maps = BoardMaps(nDevice);
    if (maps == nullptr) return 0;
    const auto it = std::find_if(maps->begin(), maps->end(),
                                 [mapIndex](const CVexaKORDIxAtomMap& m) { return m.MapIndex == mapIndex; });
    if (it == maps->end()) return 0;
    // Erasing keeps the remaining maps in registration order, which GetMapIndex relies on.
    maps->erase(it);
    return 1;
}

int CVexaKORDIxMgr::IsAtomMapRegistered(int nDevice, int mapIndex) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    const Maps* maps = BoardMaps(nDevice);
    return maps != nullptr && Find(*maps, mapIndex) != nullptr ? 1 : 0;
}

int CVexaKORDIxMgr::GetMapMask(int nDevice, int mapIndex, int* mask) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    const Maps* maps = BoardMaps(nDevice);
    const CVexaKORDIxAtomMap* entry = maps != nullptr ? Find(*maps, mapIndex) : nullptr;
    // The mask is left unwritten when the map is missing; otherwise the entry's own result is
    // returned.
    if (entry == nullptr) return 0;
    return entry->GetMapMask(mask);
}

int CVexaKORDIxMgr::GetMapTotalAxes(int nDevice, int mapIndex, int* count) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    const Maps* maps = BoardMaps(nDevice);
    const CVexaKORDIxAtomMap* entry = maps != nullptr ? Find(*maps, mapIndex) : nullptr;
    *count = entry != nullptr ? std::popcount(static_cast<uint32_t>(entry->MapMask)) : 0;
    return entry != nullptr ? 1 : 0;
}

int CVexaKORDIxMgr::GetMapIndex(int nDevice, int axis, int* mapIndex) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    const Maps* maps = BoardMaps(nDevice);
    if (maps != nullptr && axis >= 0 && axis < 32) {
        for (const CVexaKORDIxAtomMap& entry : *maps) {
            // The unsigned shift makes bit 31 test like the others.
            if ((static_cast<uint32_t>(entry.MapMask) >> axis) & 1u) {
                *mapIndex = entry.MapIndex;
                return 1;
            }
        }
    }
    *mapIndex = 0;
    return 0;
}

void CVexaKORDIxMgr::ResetForTest() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Empties the registry of every board, not just one.
    for (Maps& maps : m_Maps) maps.clear();
}
