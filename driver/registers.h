// Register map of the board: the bridge's local configuration registers, the board
// registers with their region locks, and the layouts of the dual-port RAM (DPRAM)
// and of its read-only status view (FDPRAM). Every board access is a 32-bit register
// read or write at an offset that is a multiple of 4.
#pragma once

#include <cstdint>

namespace vexa {

// Memory windows in the order the board reports them.
enum MemoryWindow : unsigned {
    kMemBridge = 0,     // "PciMemory0": bridge local configuration registers
    kMemDpram = 1,      // "PciMemory2": dual-port RAM shared with the DSP
    kMemUnused2 = 2,    // "PciMemory3": not used
    kMemUnused3 = 3,    // "PciMemory4": not used
    kMemBoardRegs = 4,  // "PciMemory5": board registers, FDPRAM view at 0x1000
    kMemoryWindowCount = 5,
};
constexpr unsigned kMaxPortBases = 5;

// ---- Bridge registers (mem[0]) ----------------------------------------------------
namespace bridge {
// INTCSR: interrupt control and status.
constexpr uint32_t kIntcsr = 0x4C;
constexpr uint32_t kIntcsrLocal1Enable = 1u << 0;  // local interrupt 1 enable
constexpr uint32_t kIntcsrLocal1Active = 1u << 2;  // local interrupt 1 active (board source 2)
constexpr uint32_t kIntcsrLocal2Enable = 1u << 3;  // local interrupt 2 enable
constexpr uint32_t kIntcsrLocal2Active = 1u << 5;  // local interrupt 2 active
constexpr uint32_t kIntcsrPciEnable = 1u << 6;     // PCI interrupt enable
constexpr uint32_t kIntcsrEnableAll = kIntcsrLocal1Enable | kIntcsrLocal2Enable | kIntcsrPciEnable;  // 0x49
constexpr uint32_t kIntcsrActiveAny = kIntcsrLocal1Active | kIntcsrLocal2Active;
constexpr uint32_t kIntcsrClearSource = 0xC00;     // ORed in to clear the latched local interrupts

// GPIOC: GPIO control. GPIO 4..7 carry the board-number straps.
constexpr uint32_t kGpioc = 0x54;
// Function and direction bits of GPIO 4..7; cleared at start so they become inputs.
constexpr uint32_t kGpiocStrapConfigMask = 0x006DB000;
constexpr unsigned kGpio4DataBit = 14;
constexpr unsigned kGpio5DataBit = 17;
constexpr unsigned kGpio6DataBit = 20;
constexpr unsigned kGpio7DataBit = 23;
}  // namespace bridge

// ---- Board registers (mem[4]) -----------------------------------------------------
namespace regs {
constexpr uint32_t kRegionRequest = 0x00;  // host's region-lock request bits (16 used)
constexpr uint32_t kRegionGrant = 0x04;    // grant bits: a region is the host's when all its bits are set
constexpr uint32_t kRegionBitsMask = 0xFFFF;
constexpr uint32_t kIntControl = 0x08;     // interrupt and reset control (8 bits, read-modify-write)
constexpr uint32_t kIntSource1Pending = 1u << 0;
constexpr uint32_t kIntSource2Pending = 1u << 1;
constexpr uint32_t kDspReset = 1u << 4;          // halts the DSP while set
constexpr uint32_t kIntSource1Enable = 1u << 6;
constexpr uint32_t kIntSource2Enable = 1u << 7;
constexpr uint32_t kDoorbell = 0x10;       // bit 0: a rising edge makes the DSP read the command header
constexpr uint32_t kDoorbellBit = 1u << 0;
constexpr uint32_t kSource1Clear = 0x18;   // write 1 to clear source 1
constexpr uint32_t kSource2Clear = 0x1C;   // write 1 to clear source 2
constexpr uint32_t kFdpramBase = 0x1000;   // read-only view of the DSP's status memory
}  // namespace regs

// Region locks shared by host and DSP (bits of the request and grant registers).
enum DpramRegion : uint32_t {
    dpstRTSTATUS = 2,       // real-time status (released at start only)
    dpstPC_TO_DSP = 4,      // command header, while the acknowledge is polled
    dpstDSP_TO_PC = 8,      // (released at start only)
    dpstNCSYS_STATUS = 64,  // 12-byte status block, while it is written back
};

// ---- DPRAM (mem[1]) ---------------------------------------------------------------
namespace dpram {
constexpr uint32_t kStatusBlock = 0x000;        // three 32-bit words
constexpr uint32_t kStatusBlockSize = 12;
constexpr uint32_t kStatusWord1 = 0x004;        // bit 0 node table valid, bit 3 write-back request
constexpr uint32_t kStatusNodeTableValid = 1u << 0;
constexpr uint32_t kStatusFwuBit1 = 1u << 1;
constexpr uint32_t kStatusBootFlag = 1u << 2;
constexpr uint32_t kStatusWriteBack = 1u << 3;
constexpr uint32_t kServoCount = 0x008;          // byte: servo-axis count
constexpr uint32_t kReplySequence = 0x009;       // byte: reply sequence
constexpr uint32_t kCommandCounter = 0x00A;      // byte: advanced by the DSP for every command it takes
constexpr uint32_t kCommandHeader = 0x00C;       // 16-bit code, 8-bit length, 8-bit flag
constexpr uint32_t kCommandParams = 0x010;       // parameters, then the immediate reply
constexpr uint32_t kCommandAreaSize = 252;
constexpr uint32_t kDelayedHeader = 0x10C;       // 16-bit code, reserved byte 0x10E = counter, byte 0x10F present
constexpr uint32_t kDelayedReply = 0x110;        // delayed reply (status word, values)
constexpr uint32_t kServoOnBusyMask = 0x20C;     // one bit per axis
constexpr uint32_t kNodeChangeMask = 0xBB8;      // one bit per node; also the firmware frame area
constexpr uint32_t kFirmwareFrame = 0xBB8;       // firmware frames, up to 4,112 bytes (over the node-table area)
constexpr uint32_t kAxisMapMask = 0xBBC;         // one bit per servo axis present
constexpr uint32_t kCyclicDataSize = 0xBC0;      // total bytes of cyclic node data
constexpr uint32_t kNodeTable = 0xBC8;           // 32 entries of 48 bytes
constexpr uint32_t kNodeEntrySize = 48;
constexpr uint32_t kNodeCount = 32;
}  // namespace dpram

// The command header as it lies in DPRAM 0x0C (little-endian word).
struct CommandHeader {
    uint16_t code;
    uint8_t length;
    uint8_t flag;  // 1 = posted; the DSP clears it when it takes the command

    static CommandHeader FromWord(uint32_t w) {
        return {static_cast<uint16_t>(w & 0xFFFF), static_cast<uint8_t>((w >> 16) & 0xFF),
                static_cast<uint8_t>(w >> 24)};
    }
    uint32_t ToWord() const {
        return uint32_t(code) | (uint32_t(length) << 16) | (uint32_t(flag) << 24);
    }
};

// The delayed-reply header at DPRAM 0x10C.
struct DelayedReplyHeader {
    uint16_t code;     // command code of the reply
    uint8_t counter;   // command counter at which the DSP took the command
    uint8_t present;   // non-zero: a delayed reply waits at 0x110

    static DelayedReplyHeader FromWord(uint32_t w) {
        return {static_cast<uint16_t>(w & 0xFFFF), static_cast<uint8_t>((w >> 16) & 0xFF),
                static_cast<uint8_t>(w >> 24)};
    }
};

// ---- FDPRAM (mem[4] + 0x1000, read only) -------------------------------------------
namespace fdpram {
constexpr uint32_t kCommState = 0x00;          // communication state word
constexpr uint32_t kCommStateByte = 0x04;      // communication state byte
constexpr uint32_t kStatusArea = 0x00;         // 76-byte status area
constexpr uint32_t kStatusAreaSize = 76;
constexpr uint32_t kIxMotionState = 0x08;      // 4 bits per interpolation map
constexpr uint32_t kIxLastError = 0x10;        // one byte per interpolation map
constexpr uint32_t kLmReadyMask = 0x20;        // bit k: list k may take an item
constexpr uint32_t kLmListMask1 = 0x24;
constexpr uint32_t kLmListMask2 = 0x28;
constexpr uint32_t kLmSeqIds = 0x2C;           // 16-bit current sequence id per list
constexpr uint32_t kCyclicData = 0x4C;         // cyclic node data
}  // namespace fdpram

// One entry of the node table (DPRAM 0xBC8 + 48 n), as the DSP lays it out.
#pragma pack(push, 1)
struct TNodeEntry {
    uint32_t ModuleInfo[9];  // module descriptors: bits 4..6 type, bits 8..13 channel count
    uint8_t reserved36;
    uint8_t NumMod;          // number of modules
    uint8_t DataSize;        // bytes of cyclic data of the node
    uint8_t reserved39;
    uint16_t DPRAMoffset;    // data offset inside the cyclic node data (computed by the driver)
    uint16_t SlaveType;      // 0 servo, 1 network I/O, 0xFFFF no node
    uint8_t reserved44[4];
};
#pragma pack(pop)
static_assert(sizeof(TNodeEntry) == dpram::kNodeEntrySize);

constexpr uint16_t kSlaveServo = 0;
constexpr uint16_t kSlaveNetio = 1;
constexpr uint16_t kSlaveNone = 0xFFFF;
constexpr uint32_t kModuleTypeShift = 4;
constexpr uint32_t kModuleTypeMask = 0x7u << kModuleTypeShift;
constexpr uint32_t kModuleTypeNone = 7;  // an unused module slot

}  // namespace vexa
