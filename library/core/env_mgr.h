// The cross-process settings block "TIDE_SHARED_MEM": unit ratios, emergency
// flags and rotary-axis settings that every process driving the boards sees the
// same. The first process to load the library creates the section and writes the
// defaults; every later one maps it as it is. Fields are read and written one at
// a time without a lock, by any thread of any process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/section.h"

inline constexpr int kEnvBoards = 16;
inline constexpr int kEnvAxes = 32;
inline constexpr int kEnvNodes = 32;
inline constexpr int kEnvChannels = 2;
inline constexpr int32_t kDefaultPPR = 262144;

inline constexpr const char* kEnvSectionName = "TIDE_SHARED_MEM";

// The layout of the section (little-endian, row-major: board, then axis or node,
// then channel). The emergency arrays are by axis number alone, so axis n of
// every board shares one pair of flags.
struct TEnvSharedMem {
    double UnitDist[kEnvBoards][kEnvAxes];                    // pulses per user distance unit
    double UnitSpeed[kEnvBoards][kEnvAxes];                   // pulses/s per user speed unit
    double PmUnitDist[kEnvBoards][kEnvNodes][kEnvChannels];   // the same for pulse-module channels
    double PmUnitSpeed[kEnvBoards][kEnvNodes][kEnvChannels];
    int32_t Reserved[kEnvAxes];
    int32_t EmergencyDecel[kEnvAxes];  // stop kind of GnSetEmergency: 1 decelerating, 0 immediate
    int32_t Emergency[kEnvAxes];       // 1: the axis is held; moves and servo-on are refused
    int32_t EmergencyAllDecel;         // the arguments of GnSetEmergencyAll
    int32_t EmergencyAll;
    int32_t RotateAxis[kEnvBoards][kEnvAxes];  // 1: rotary axis
    int32_t PPR[kEnvBoards][kEnvAxes];         // pulses per revolution of a rotary axis
};
static_assert(sizeof(TEnvSharedMem) == 29064, "TIDE_SHARED_MEM is 29,064 bytes");
static_assert(offsetof(TEnvSharedMem, UnitSpeed) == 0x1000);
static_assert(offsetof(TEnvSharedMem, PmUnitDist) == 0x2000);
static_assert(offsetof(TEnvSharedMem, PmUnitSpeed) == 0x4000);
static_assert(offsetof(TEnvSharedMem, Reserved) == 0x6000);
static_assert(offsetof(TEnvSharedMem, EmergencyDecel) == 0x6080);
static_assert(offsetof(TEnvSharedMem, Emergency) == 0x6100);
static_assert(offsetof(TEnvSharedMem, EmergencyAllDecel) == 0x6180);
static_assert(offsetof(TEnvSharedMem, EmergencyAll) == 0x6184);
static_assert(offsetof(TEnvSharedMem, RotateAxis) == 0x6188);
static_assert(offsetof(TEnvSharedMem, PPR) == 0x6988);

class CVexaKORDEnvMgr {
public:
    // Opens or creates the section (OpenSharedMemory).
    CVexaKORDEnvMgr();
    // Releases nothing: the view ends with the process.
    virtual ~CVexaKORDEnvMgr();
    CVexaKORDEnvMgr(const CVexaKORDEnvMgr&) = delete;
    CVexaKORDEnvMgr& operator=(const CVexaKORDEnvMgr&) = delete;

    // Maps "TIDE_SHARED_MEM", creating it with the defaults when no process holds
    // it; only the process that creates it writes the defaults. 1 when mapped.
    // When it cannot be mapped the accessors work on this process's own block
    // (with the defaults) and Shared() is false.
    int OpenSharedMemory();
    // True when the accessors work on the section that all processes share.
    bool Shared() const { return m_pShared != nullptr; }
    // Why the section could not be mapped (the path and the reason), when it could not.
    const std::string& SharedError() const { return m_hMap.error(); }

    // The accessors take the board number (not the device index) and return 1.
    // The exports check the ranges before they call them; an index outside the
    // block is refused with 0 and touches nothing. Result pointers must not be null.
    int SetUnitDist(int board, int axis, double unit);
    int GetUnitDist(int board, int axis, double* unit);
    int SetUnitSpeed(int board, int axis, double unit);
    int GetUnitSpeed(int board, int axis, double* unit);
    int SetPmUnitDist(int board, int node, int channel, double unit);
    int GetPmUnitDist(int board, int node, int channel, double* unit);
    int SetPmUnitSpeed(int board, int node, int channel, double unit);
    int GetPmUnitSpeed(int board, int node, int channel, double* unit);
    int SetEmergency(int axis, int on);
    int GetEmergency(int axis, int* on);
    int SetEmergencyDecel(int axis, int decel);
    int GetEmergencyDecel(int axis, int* decel);
    int SetEmergencyAll(int on);
    int GetEmergencyAll(int* on);
    int SetEmergencyAllDecel(int decel);
    int GetEmergencyAllDecel(int* decel);
    int SetRotateAxis(int board, int axis, int rotary);
    int GetRotateAxis(int board, int axis, int* rotary);
    int SetRotateAxisPPR(int board, int axis, int ppr);
    int GetRotateAxisPPR(int board, int axis, int* ppr);

    // The total servo axes of the loaded boards (this process only).
    int SetNumServos(int count);
    int GetNumServos() const { return m_nNumServos; }

    // Pass-through requests to a device index; they return the driver status
    // unmapped.
    int SetMioProperty(int nDevice, int axis, int property, int value);
    int GetMioProperty(int nDevice, int axis, int property, int* value);

private:
    TEnvSharedMem& Mem() { return m_pShared ? *m_pShared : m_Local; }

    plat::SharedSection m_hMap;
    TEnvSharedMem* m_pShared = nullptr;
    int m_nNumServos = 0;
    TEnvSharedMem m_Local;  // used only when the section cannot be mapped
};

// Writes the defaults of a new block: every unit 1.0, PPR 262,144, the rest 0.
void InitEnvSharedMem(TEnvSharedMem& mem);

extern CVexaKORDEnvMgr& g_EnvMgr;
