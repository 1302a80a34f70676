/*
 * Lays out an io node's cyclic data from its module list and checks module and node
 * configurations. MakeIoLayout sums the channels of the input-side modules and places their areas
 * back to back. NodeDataSize and CheckIoNode both rely on that layout.
 */
#include "node_layout.h"

#include "board/registers.h"

namespace board {

IoLayout MakeIoLayout(const NodeConfig& node) {
    IoLayout layout;
    for (const auto& module : node.modules) {
        switch (module.type) {
            // Only PM, DI, DIO and AI modules take space; DO and AO fall to default and add
            // nothing.
            case ModuleType::PM: layout.pmChannels += module.channels; break;
            case ModuleType::DI:
            case ModuleType::DIO: layout.diBits += module.channels; break;
            case ModuleType::AI: layout.aiChannels += module.channels; break;
            default: break;
        }
    }
    layout.diStart = layout.pmChannels * kPmBytesPerChannel;
    // DI bits round up to whole bytes: 32 + 16 bits take 6 bytes, and 33 bits take 5.
    layout.aiStart = layout.diStart + (layout.diBits + 7) / 8;
    // With 5 channels, (5 + 1) / 2 = 3 groups of 3 bytes give 9 bytes.
    layout.aiSignStart = layout.aiStart + ((layout.aiChannels + 1) / 2) * 3;  // an odd last value fills its three bytes
    // One sign bit per analogue channel, rounded up: 5 channels add 1 byte and 9 channels add 2.
    layout.size = layout.aiSignStart + (layout.aiChannels + 7) / 8;
    return layout;
}

uint32_t NodeDataSize(const NodeConfig& node) {
    switch (node.kind) {
        case NodeKind::Servo: return kServoDataBytes;
        case NodeKind::Io: return MakeIoLayout(node).size;
        // Kind None, and any value outside the listed kinds, reaches the return of 0.
        case NodeKind::None: break;
    }
    return 0;
}

uint16_t SlaveTypeOf(NodeKind kind) {
    switch (kind) {
        case NodeKind::Servo: return kSlaveServo;
        case NodeKind::Io: return kSlaveIo;
        case NodeKind::None: break;
    }
    return kSlaveNone;
}

std::string CheckModule(const ModuleConfig& module) {
    // Digital modules have the fixed widths the channel numberings count; analogue
    // modules at most the eight channels whose range modes the driver keeps.
    switch (module.type) {
        case ModuleType::DO:
        case ModuleType::DI:
            return module.channels == 32 ? "" : "a DO or DI module has 32 channels";
        case ModuleType::DIO:
            return module.channels == 16 ? "" : "a DIO module has 16 channels";
        case ModuleType::PM:
            return module.channels == 2 ? "" : "a PM module has 2 channels";
        case ModuleType::AI:
        case ModuleType::AO:
            return module.channels >= 1 && module.channels <= 8 ? "" : "an AI or AO module has 1 to 8 channels";
    }
    return "unknown module type";
}

std::string CheckIoNode(const NodeConfig& node) {
    // The slot count is tested first. MakeIoLayout itself rejects nothing, so the size test here
    // is the only limit on the layout.
    if (node.modules.size() > kModuleSlots) return "more than nine modules";
    const IoLayout layout = MakeIoLayout(node);
    if (layout.size > kMaxNodeDataBytes) return "the node's cyclic data exceeds 255 bytes";
    return "";
}

}  // namespace board
