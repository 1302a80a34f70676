// Register and memory map of the simulated board, as the host sees it.
#pragma once

#include <cstdint>

namespace board {

// ---- Windows (index among the memory resources) ----
inline constexpr unsigned kWindowBridge = 0;     // "PciMemory0": PCI9030 local configuration registers
inline constexpr unsigned kWindowDpram = 1;      // "PciMemory2": dual-port RAM
inline constexpr unsigned kWindowUnused2 = 2;    // "PciMemory3"
inline constexpr unsigned kWindowUnused3 = 3;    // "PciMemory4"
inline constexpr unsigned kWindowRegisters = 4;  // "PciMemory5": board registers, FDPRAM from 0x1000
inline constexpr unsigned kMemoryWindows = 5;

inline constexpr uint32_t kBridgeLength = 0x80;
inline constexpr uint32_t kDpramLength = 0x2000;
inline constexpr uint32_t kUnusedWindowLength = 0x1000;
inline constexpr uint32_t kFdpramWindowOffset = 0x1000;  // FDPRAM view inside the register window
inline constexpr uint32_t kFdpramLength = 0x3000;
inline constexpr uint32_t kRegistersLength = kFdpramWindowOffset + kFdpramLength;
inline constexpr uint32_t kPortLength = kBridgeLength;  // "PciPort1": the bridge registers, I/O mapped

// ---- PCI9030 bridge (window 0, and port 0) ----
inline constexpr uint32_t kBridgeIntcsr = 0x4C;
inline constexpr uint32_t kIntcsrLint1Enable = 1u << 0;  // board source 2 reaches the bridge here
inline constexpr uint32_t kIntcsrLint1Active = 1u << 2;  // read only: board source 2 pending
inline constexpr uint32_t kIntcsrLint2Enable = 1u << 3;  // board source 1
inline constexpr uint32_t kIntcsrLint2Active = 1u << 5;  // read only: board source 1 pending
inline constexpr uint32_t kIntcsrPciEnable = 1u << 6;
inline constexpr uint32_t kIntcsrLint1Clear = 1u << 10;  // write only, self-clearing
inline constexpr uint32_t kIntcsrLint2Clear = 1u << 11;
inline constexpr uint32_t kBridgeGpioc = 0x54;
// GPIO n (4 to 7) has a function-select bit at 3n, a direction bit at 3n + 1 (1 output)
// and a data bit at 3n + 2; an input GPIO (select and direction clear) reads its strap.
inline constexpr uint32_t kGpiocStrapSetupMask = 0x006DB000;  // select and direction bits of GPIO 4..7
inline constexpr uint32_t kGpiocReset = 0x00249000;           // GPIO 4..7 selected to their pin function
inline constexpr unsigned GpiocDataBit(unsigned gpio) { return 3 * gpio + 2; }

// ---- Board registers (window 4) ----
inline constexpr uint32_t kRegLockRequest = 0x00;  // host region requests (16 bits)
inline constexpr uint32_t kRegLockGrant = 0x04;    // read: regions granted to the host
inline constexpr uint32_t kRegControl = 0x08;      // interrupt and reset control (8 bits)
inline constexpr uint32_t kControlSource1Pending = 1u << 0;  // read only
inline constexpr uint32_t kControlSource2Pending = 1u << 1;  // read only
inline constexpr uint32_t kControlDspReset = 1u << 4;        // the DSP halts while set
inline constexpr uint32_t kControlSource1Enable = 1u << 6;
inline constexpr uint32_t kControlSource2Enable = 1u << 7;   // source 2 fires once per network cycle
inline constexpr uint32_t kControlWritable = kControlDspReset | kControlSource1Enable | kControlSource2Enable;
inline constexpr uint32_t kRegDoorbell = 0x10;      // bit 0: a rising edge calls the DSP to the mailbox
inline constexpr uint32_t kRegSource1Clear = 0x18;  // write 1
inline constexpr uint32_t kRegSource2Clear = 0x1C;  // write 1

// Region-lock bits (request and grant registers) and what each guards.
inline constexpr uint32_t kRegionRtStatus = 0x02;     // the FDPRAM status window
inline constexpr uint32_t kRegionPcToDsp = 0x04;      // DPRAM 0x00C..0x10B: command header, parameters, immediate reply
inline constexpr uint32_t kRegionDspToPc = 0x08;      // DPRAM 0x10C..0x20B: delayed reply
inline constexpr uint32_t kRegionNcsysStatus = 0x40;  // DPRAM 0x000..0x00B: status block
inline constexpr uint32_t kRegionMask = 0xFFFF;

// ---- DPRAM (window 1) ----
inline constexpr uint32_t kDpStatusBlock = 0x000;    // 12 bytes
inline constexpr uint32_t kDpStatusWord1 = 0x004;
inline constexpr uint32_t kStatusNodeTableValid = 1u << 0;  // clear while a node-table change is signalled
inline constexpr uint32_t kStatusFwuBit1 = 1u << 1;
inline constexpr uint32_t kStatusBootFlag = 1u << 2;
inline constexpr uint32_t kStatusWriteBack = 1u << 3;       // the DSP asks for the block back
inline constexpr uint32_t kDpServoCount = 0x008;     // byte
inline constexpr uint32_t kDpReplySequence = 0x009;  // byte: advanced with every delayed reply
inline constexpr uint32_t kDpCommandCounter = 0x00A; // byte: advanced with every command taken
inline constexpr uint32_t kDpCommandHeader = 0x00C;  // code 16 bits, length 8 bits, flag 8 bits (1 posted)
inline constexpr uint32_t kDpCommandFlag = 0x00F;
inline constexpr uint32_t kDpCommandParams = 0x010;  // parameters in, immediate reply out
inline constexpr uint32_t kDpMailboxBytes = 252;
inline constexpr uint32_t kDpDelayedHeader = 0x10C;  // code 16 bits, command counter 8 bits, present 8 bits
inline constexpr uint32_t kDpDelayedPresent = 0x10F;
inline constexpr uint32_t kDpDelayedReply = 0x110;
inline constexpr uint32_t kDpServoOnBusy = 0x20C;
inline constexpr uint32_t kDpFirmwareFrame = 0xBB8;  // firmware frames, up to 4,112 bytes
inline constexpr uint32_t kDpFirmwareFrameBytes = 4112;
inline constexpr uint32_t kDpNodeChangeMask = 0xBB8;
inline constexpr uint32_t kDpAxisMapMask = 0xBBC;
inline constexpr uint32_t kDpCyclicDataSize = 0xBC0;
inline constexpr uint32_t kDpNodeTable = 0xBC8;
inline constexpr uint32_t kNodeEntryBytes = 48;

// Node-table entry fields (byte offsets inside an entry).
inline constexpr uint32_t kEntryModuleWords = 0;   // nine 32-bit module words
inline constexpr uint32_t kEntryNumMod = 37;
inline constexpr uint32_t kEntryDataSize = 38;
inline constexpr uint32_t kEntryDataOffset = 40;   // 16 bits
inline constexpr uint32_t kEntrySlaveType = 42;    // 16 bits
inline constexpr uint16_t kSlaveServo = 0;
inline constexpr uint16_t kSlaveIo = 1;
inline constexpr uint16_t kSlaveNone = 0xFFFF;
inline constexpr uint32_t kModuleTypeUnused = 7;
inline constexpr uint32_t ModuleWord(uint32_t type, uint32_t channels) {
    return ((type & 7u) << 4) | ((channels & 0x3Fu) << 8);
}

// ---- FDPRAM (window 4 from 0x1000; offsets below are inside the FDPRAM) ----
inline constexpr uint32_t kFdCommWord = 0x00;      // bit n: node n communicates
inline constexpr uint32_t kFdCommState = 0x04;     // byte: 0 stopped, 1 running
inline constexpr uint32_t kFdIxMotionStates = 0x08;
inline constexpr uint32_t kFdIxLastErrors = 0x10;
inline constexpr uint32_t kFdListReadyMask = 0x20;      // bit k: list k may take an item
inline constexpr uint32_t kFdListStartedMask = 0x24;    // bit k: list k is started
inline constexpr uint32_t kFdListSuspendedMask = 0x28;  // bit k: list k is suspended
inline constexpr uint32_t kFdListSequenceIds = 0x2C;  // 16 bits per list: the id of the item it runs
inline constexpr uint32_t kFdStatusAreaBytes = 0x4C;
inline constexpr uint32_t kFdCyclicData = 0x4C;

// Cyclic data of a node.
inline constexpr uint32_t kServoDataBytes = 56;
inline constexpr uint32_t kPmBytesPerChannel = 13;
inline constexpr unsigned kMaxNodeDataBytes = 255;

}  // namespace board
