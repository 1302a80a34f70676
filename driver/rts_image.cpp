// The real-time status image step of the status engine and the rebuild of the block.
// The rebuild reads the node table, the cyclic data copy, the motion marks and the
// I/O caches, which requests change under the handler-state lock, so it runs holding
// that lock; requests never hold it while a post waits, so the block is rebuilt
// every (interval + 1) ticks whatever requests are in flight.
#include <cstring>

#include "device.h"
#include "netio_model.h"
#include "servo_data.h"

namespace vexa {
namespace {

bool NodeIn(const uint32_t (&flags)[kNodes], uint32_t node) { return flags[node] != 0; }

}  // namespace

void VexaKORDDevice::_RtsImageStep() {
    DpcLockHold state(m_StateLock);
    if (m_bRtsEnable != 0 && m_RtsBuffer.block != nullptr) {
        if (m_nRtsUpdateInterval <= m_nRtsTickCount) {
            m_nRtsTickCount = 0;
            _RtsRebuild(*static_cast<TRtsMemory*>(m_RtsBuffer.block));
        } else {
            ++m_nRtsTickCount;
        }
    }
}

void VexaKORDDevice::_RtsRebuild(TRtsMemory& image) {
    uint32_t servoMask = 0, pmMask = 0, ioMask = 0;
    for (uint32_t n = 0; n < kNodes; ++n) {
        if (!NodeIn(m_RtsNodeFlag, n)) continue;
        const TNodeEntry& entry = m_IoSlaveInfo[n];
        if (entry.SlaveType == kSlaveServo) {
            servoMask |= 1u << n;
        } else if (entry.SlaveType == kSlaveNetio) {
            for (uint32_t m = 0; m < kModuleSlots; ++m) {
                const uint32_t type = netio::ModuleTypeOf(entry.ModuleInfo[m]);
                if (type == NIO_MOD_PM) pmMask |= 1u << n;
                if (type == NIO_MOD_DO || type == NIO_MOD_DI || type == NIO_MOD_DIO) ioMask |= 1u << n;
            }
        }
    }
    image.ServoNodeMask = servoMask;
    image.PmNodeMask = pmMask;
    image.IoNodeMask = ioMask;

    for (uint32_t n = 0; n < kNodes; ++n) {
        if (!NodeIn(m_RtsNodeFlag, n)) continue;
        const TNodeEntry& entry = m_IoSlaveInfo[n];
        if (entry.SlaveType == kSlaveServo) {
            const uint32_t offset = entry.DPRAMoffset;
            if (offset + sizeof(uint32_t) * 6 > kCyclicCopySize) continue;
            uint32_t d[6];
            std::memcpy(d, m_CyclicData + offset, sizeof d);
            TRtsAxisStatus& axis = image.Axis[n];
            axis.MioStatus = RtsMioWord(d[0]);
            // The status word as the status queries read it, so that both agree.
            axis.Status = d[1];
            axis.CommandPos = static_cast<int32_t>(d[2]);
            axis.FeedbackPos = static_cast<int32_t>(d[3]);
            axis.CommandSpeed = static_cast<int32_t>(d[4]);
            axis.FeedbackSpeed = static_cast<int32_t>(d[5]);
            continue;
        }
        if (entry.SlaveType != kSlaveNetio) continue;
        const int node = static_cast<int>(n);
        for (uint32_t m = 0; m < kModuleSlots; ++m) {
            const uint32_t type = netio::ModuleTypeOf(entry.ModuleInfo[m]);
            if (type == NIO_MOD_PM) {
                // Every pulse-motion module shows the node's channels 0 and 1.
                TRtsPmModuleStatus& pm = image.Pm[n][m];
                pm.Reserved = 0;
                for (int ch = 0; ch < 2; ++ch) {
                    uint32_t state = 0, servoOn = 0, mio = 0, speed = 0;
                    int32_t count0 = 0, count1 = 0;
                    _pmStReadMotionState(node, ch, &state);
                    _pmGnGetServoOn(node, ch, &servoOn);
                    _pmStReadMioStatus(node, ch, &mio);
                    _pmStGetCount(node, ch, 0, &count0);
                    _pmStGetCount(node, ch, 1, &count1);
                    _pmStGetSpeed(node, ch, 0, &speed);
                    TRtsPmChannelStatus& out = pm.Channel[ch];
                    out.State = RtsPmStateWord(state, servoOn, mio);
                    out.Count0 = count0;
                    out.Count1 = count1;
                    out.Speed = speed;
                }
                continue;
            }
            uint32_t* word = nullptr;
            switch (type) {
                case NIO_MOD_DI: word = &image.Io[n].DiValue[m]; break;
                case NIO_MOD_DO: word = &image.Io[n].DoValue[m]; break;
                case NIO_MOD_DIO: word = &image.Io[n].DioValue[m]; break;
                default: break;
            }
            if (word == nullptr) continue;
            int first = 0, count = 0;
            _dioGetSlotChannels(node, static_cast<int>(m), &first, &count);
            *word = _dioGetMulti(node, first, count);
        }
    }
}

void VexaKORDDevice::_RtsClearMaskBits(uint32_t nodes) {
    if (m_RtsBuffer.block == nullptr) return;
    auto& image = *static_cast<TRtsMemory*>(m_RtsBuffer.block);
    image.ServoNodeMask &= ~nodes;
    image.PmNodeMask &= ~nodes;
    image.IoNodeMask &= ~nodes;
}

}  // namespace vexa
