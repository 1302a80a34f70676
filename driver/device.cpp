// Construction and destruction of the device, with the start values of its state.
#include "device.h"

#include <algorithm>

#include "shadow_defaults.h"
#include "trace.h"

namespace vexa {
namespace {

// Points at the most recently constructed manager; the destructor clears it only while it still
// points at that instance, so destroying another instance leaves a newer one recorded.
VexaKORDDeviceResMgr* g_pResMgr = nullptr;

kx::DeviceProperties DeviceObjectProperties(uint32_t unit) {
    kx::DeviceProperties props;
    // The object name is the prefix followed by the decimal unit number: unit 3 gives the prefix
    // then "3".
    props.name = TROVAN_DEVICE_NAME_PREFIX + std::to_string(unit);
    props.type = kx::FILE_DEVICE_UNKNOWN;
    props.characteristics = 0;
    props.flags = kx::DO_BUFFERED_IO | kx::DO_POWER_PAGABLE;
    props.interfaceClass = TROVAN_INTERFACE_CLASS;
    return props;
}

}  // namespace

VexaKORDDeviceResMgr::VexaKORDDeviceResMgr() { g_pResMgr = this; }
VexaKORDDeviceResMgr::~VexaKORDDeviceResMgr() {
    if (g_pResMgr == this) g_pResMgr = nullptr;
}
VexaKORDDeviceResMgr* VexaKORDDeviceResMgr::Instance() { return g_pResMgr; }

VexaKORDDevice::VexaKORDDevice(kx::PhysicalDevice& physical, uint32_t unit)
    : kx::PnpDevice(physical, DeviceObjectProperties(unit)),
      m_ReadQueue([this](kx::Request& r) { SerialRead(r); }),
      m_WriteQueue([this](kx::Request& r) { SerialWrite(r); }),
      m_DspReplyQueue([this](kx::Request& r) { Serial_IOCTL_VEXAKORD_Handler(r); }),
      m_ExitEvent(kx::EventType::Notification, false) {
    // On a failed base construction the body returns before the locks, the deferred call and the
    // shadows are set up, so such a device must not be started.
    if (!kx::NT_SUCCESS(m_ConstructorStatus)) {
        VxTrace(kTraceConstructFail,
                "VexaKORDDevice::VexaKORDDevice: Failed to create device VexaKORDDevice unit number %d status %x",
                unit, static_cast<unsigned>(m_ConstructorStatus));
        return;
    }
    m_bPollingMode = 1;
    m_MailboxLock.Initialize();
    m_StateLock.Initialize();
    VxTrace(kTraceLevel, "SpinLock Initialize!!!!");
    m_IsrDpc.Initialize(&VexaKORDDevice::IsrDpcEntry, this);

    // Each of the 32 axes gets its own copy of the default speed, homing and home-configuration
    // patterns, so a handler changing one axis leaves the others at their defaults.
    for (uint32_t axis = 0; axis < kAxes; ++axis) {
        std::copy(std::begin(kAxisSpeedPatternDefault), std::end(kAxisSpeedPatternDefault), m_SpeedPattern[axis]);
        for (int k = 0; k < 3; ++k)
            std::copy(std::begin(kHomeSpeedPatternDefaults[k]), std::end(kHomeSpeedPatternDefaults[k]), m_HomeSpeedPattern[axis][k]);
        std::copy(std::begin(kHomeConfigDefault), std::end(kHomeConfigDefault), m_HomeConfig[axis]);
        m_MasterAxis[axis] = -1;
    }
    for (uint32_t map = 0; map < kIxMaps; ++map)
        std::copy(std::begin(kIxSpeedPatternDefault), std::end(kIxSpeedPatternDefault), m_IxSpeedPattern[map]);
    m_bRtsEnable = 0;
    m_nRtsUpdateInterval = 1;
    m_nRtsTickCount = 0;
    m_DpcGuard = 0;
    m_nTotalDataSize = 0;
    m_nAxisMapMask = 0;
    m_Unit = unit;
}

// Whatever a start left behind is released by stop or remove; the queues cancel
// what they still hold when they are destroyed.
VexaKORDDevice::~VexaKORDDevice() {
    // Concurrent work is stopped first, so the timer, deferred call and thread no longer touch
    // what the next steps release.
    StopConcurrentWork();
    ReleaseResources();
    CancelPendingReplies(nullptr);
    // The predicate accepts every entry, so this empties the list and frees each hold.
    m_RawRegionHolds.RemoveIf([](RawRegionHold*) { return true; }, [](RawRegionHold* h) { kx::PoolDelete(h); });
    _RtsReleaseAtRemove();  // a device removed while stopped gets no OnRemoveDevice
}

}  // namespace vexa
