// The cross-process settings block.
#include "core/env_mgr.h"

#include <atomic>
#include <cassert>
#include <cstddef>

#include "core/wdm_mgr.h"
#include "trovan/function_ids.h"

namespace {

// Every field is one plain 32- or 64-bit access, which other threads and
// processes may make at the same moment.
template <class T>
T Load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <class T>
void Store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The field at the indexes, or null when an index is outside its array.
template <class T, size_t N>
T* At(T (&array)[N], int i) {
    return i >= 0 && static_cast<size_t>(i) < N ? &array[i] : nullptr;
}
template <class T, size_t N, size_t M>
T* At(T (&array)[N][M], int i, int j) {
    return i >= 0 && static_cast<size_t>(i) < N ? At(array[i], j) : nullptr;
}
template <class T, size_t N, size_t M, size_t K>
T* At(T (&array)[N][M][K], int i, int j, int k) {
    return i >= 0 && static_cast<size_t>(i) < N ? At(array[i], j, k) : nullptr;
}

// One field read or written; 1 done, 0 refused for an index outside the block
// (the exports check ranges first, so only a fault inside the library is refused,
// and nothing is ever written outside the block).
template <class T>
int Get(T* field, T* out) {
    assert(out != nullptr);
    if (!field || !out) return 0;
    *out = Load(*field);
    return 1;
}
template <class T>
int Set(T* field, T value) {
    if (!field) return 0;
    Store(*field, value);
    return 1;
}

}  // namespace

void InitEnvSharedMem(TEnvSharedMem& mem) {
    mem = TEnvSharedMem{};
    for (int b = 0; b < kEnvBoards; ++b) {
        for (int a = 0; a < kEnvAxes; ++a) {
            mem.UnitDist[b][a] = 1.0;
            mem.UnitSpeed[b][a] = 1.0;
            mem.PPR[b][a] = kDefaultPPR;
        }
        for (int n = 0; n < kEnvNodes; ++n) {
            for (int c = 0; c < kEnvChannels; ++c) {
                mem.PmUnitDist[b][n][c] = 1.0;
                mem.PmUnitSpeed[b][n][c] = 1.0;
            }
        }
    }
}

CVexaKORDEnvMgr::CVexaKORDEnvMgr() {
    InitEnvSharedMem(m_Local);
    OpenSharedMemory();
}

CVexaKORDEnvMgr::~CVexaKORDEnvMgr() = default;

int CVexaKORDEnvMgr::OpenSharedMemory() {
    m_pShared = nullptr;
    // The platform decides race-free which opener creates the section, so the
    // defaults are written once, by the creator, and never over a block that
    // another process already uses.
    const bool mapped = m_hMap.Open(kEnvSectionName, sizeof(TEnvSharedMem),
                                    [](void* view) { InitEnvSharedMem(*static_cast<TEnvSharedMem*>(view)); });
    if (mapped) m_pShared = static_cast<TEnvSharedMem*>(m_hMap.data());
    return mapped ? 1 : 0;
}

int CVexaKORDEnvMgr::SetUnitDist(int board, int axis, double unit) {
    return Set(At(Mem().UnitDist, board, axis), unit);
}
int CVexaKORDEnvMgr::GetUnitDist(int board, int axis, double* unit) {
    return Get(At(Mem().UnitDist, board, axis), unit);
}
int CVexaKORDEnvMgr::SetUnitSpeed(int board, int axis, double unit) {
    return Set(At(Mem().UnitSpeed, board, axis), unit);
}
int CVexaKORDEnvMgr::GetUnitSpeed(int board, int axis, double* unit) {
    return Get(At(Mem().UnitSpeed, board, axis), unit);
}
int CVexaKORDEnvMgr::SetPmUnitDist(int board, int node, int channel, double unit) {
    return Set(At(Mem().PmUnitDist, board, node, channel), unit);
}
int CVexaKORDEnvMgr::GetPmUnitDist(int board, int node, int channel, double* unit) {
    return Get(At(Mem().PmUnitDist, board, node, channel), unit);
}
int CVexaKORDEnvMgr::SetPmUnitSpeed(int board, int node, int channel, double unit) {
    return Set(At(Mem().PmUnitSpeed, board, node, channel), unit);
}
int CVexaKORDEnvMgr::GetPmUnitSpeed(int board, int node, int channel, double* unit) {
    return Get(At(Mem().PmUnitSpeed, board, node, channel), unit);
}
int CVexaKORDEnvMgr::SetEmergency(int axis, int on) { return Set(At(Mem().Emergency, axis), on); }
int CVexaKORDEnvMgr::GetEmergency(int axis, int* on) { return Get(At(Mem().Emergency, axis), on); }
int CVexaKORDEnvMgr::SetEmergencyDecel(int axis, int decel) { return Set(At(Mem().EmergencyDecel, axis), decel); }
int CVexaKORDEnvMgr::GetEmergencyDecel(int axis, int* decel) { return Get(At(Mem().EmergencyDecel, axis), decel); }
int CVexaKORDEnvMgr::SetEmergencyAll(int on) { return Set(&Mem().EmergencyAll, on); }
int CVexaKORDEnvMgr::GetEmergencyAll(int* on) { return Get(&Mem().EmergencyAll, on); }
int CVexaKORDEnvMgr::SetEmergencyAllDecel(int decel) { return Set(&Mem().EmergencyAllDecel, decel); }
int CVexaKORDEnvMgr::GetEmergencyAllDecel(int* decel) { return Get(&Mem().EmergencyAllDecel, decel); }
int CVexaKORDEnvMgr::SetRotateAxis(int board, int axis, int rotary) {
    return Set(At(Mem().RotateAxis, board, axis), rotary);
}
int CVexaKORDEnvMgr::GetRotateAxis(int board, int axis, int* rotary) {
    return Get(At(Mem().RotateAxis, board, axis), rotary);
}
int CVexaKORDEnvMgr::SetRotateAxisPPR(int board, int axis, int ppr) { return Set(At(Mem().PPR, board, axis), ppr); }
int CVexaKORDEnvMgr::GetRotateAxisPPR(int board, int axis, int* ppr) { return Get(At(Mem().PPR, board, axis), ppr); }

int CVexaKORDEnvMgr::SetNumServos(int count) {
    m_nNumServos = count;
    return 1;
}

int CVexaKORDEnvMgr::SetMioProperty(int nDevice, int axis, int property, int value) {
    return g_WdmMgr.SendRequest(nDevice, DF_CFG_SET_MIOPROPERTY, axis, property, value);
}

int CVexaKORDEnvMgr::GetMioProperty(int nDevice, int axis, int property, int* value) {
    return g_WdmMgr.SendRequest(nDevice, DF_CFG_GET_MIOPROPERTY, axis, property, value);
}
