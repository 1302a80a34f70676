/*
 * Serves the board's service requests. Firmware-update frames are read from dual-port memory into
 * frames_, keyed by sequence number. Each is verified against its kept copy and a check word that
 * makes all its words sum to zero. Node configuration words, servo parameters and diagnostics are
 * kept in bounded maps, and device ids are formed as padded text. Downloads and verification work
 * only while updateMode_ is set, and OnRestart clears both it and the kept frames.
 */
#include "board_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../word_memory.h"
#include "board/registers.h"
#include "network.h"
#include "trovan/protocol.h"

namespace board {

namespace {

constexpr uint32_t kMinFrameWords = 2;  // header and check word
constexpr uint32_t kGuardKeeps = 0x0000000Eu;

// Size 1 gives 0xFF, 2 gives 0xFFFF, 0 gives 0, and 4 or more keep all 32 bits.
uint32_t SizeMask(uint32_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

bool CheckWordHolds(const std::vector<uint32_t>& frame) {
    uint32_t sum = 0;
    for (uint32_t word : frame) sum += word;
    // The sum wraps modulo 2^32, and the frame holds when all its words, check word included, add
    // up to zero.
    return sum == 0;
}

}  // namespace

BoardService::BoardService() {
    // Power-up configuration: 16 configured nodes, each with its own id, a cyclic data
    // length of 8 and drive type 1.
    nodeConfig_[0] = 16;
    nodeConfig_[1] = 1;
    // There are three tables of 16 entries, starting at 2 (ids 1 to 16), 18 (data length) and 34
    // (drive type).
    for (uint32_t i = 0; i < 16; ++i) {
        nodeConfig_[2 + i] = i + 1;
        nodeConfig_[18 + i] = 8;
        nodeConfig_[34 + i] = 1;
    }
}

void BoardService::OnRestart() {
    updateMode_ = false;
    frames_.clear();
}

std::vector<uint32_t> BoardService::ReadFrame(const WordMemory& dpram, uint32_t& sequence) {
    const uint32_t header = dpram.Read32(kDpFirmwareFrame);
    // The low 16 bits hold the word count and the high 16 bits the sequence number.
    const uint32_t count = header & 0xFFFFu;
    sequence = header >> 16;
    // The count includes the header and the check word, so fewer than 2 words is not a frame.
    if (count < kMinFrameWords || count > kMaxFrameWords) return {};
    std::vector<uint32_t> frame(count);
    // Reading starts at the header itself, so word 0 of the frame is the header.
    for (uint32_t i = 0; i < count; ++i) frame[i] = dpram.Read32(kDpFirmwareFrame + 4 * i);
    return frame;
}

uint32_t BoardService::DownloadFrame(const WordMemory& dpram, bool first) {
    if (!updateMode_) return kFwNotInUpdateMode;
    // Bits in kGuardKeeps are masked off before the guard is compared.
    if ((dpram.Read32(kDpStatusWord1) & ~kGuardKeeps) != DSP_FWU_GUARD) return kFwNoGuard;
    uint32_t sequence = 0;
    std::vector<uint32_t> frame = ReadFrame(dpram, sequence);
    if (frame.empty()) return kFwBadHeader;
    // The first frame of a download drops any frames kept from before.
    if (first) frames_.clear();
    // Once the map is full, a new sequence number is refused, but a resent one still replaces its
    // frame.
    if (frames_.size() >= kMaxFrames && frames_.count(sequence) == 0) return kFwImageTooLarge;
    frames_[sequence] = std::move(frame);
    return kFwOk;
}

uint32_t BoardService::VerifyFrame(const WordMemory& dpram) const {
    if (!updateMode_) return kFwNotInUpdateMode;
    uint32_t sequence = 0;
    const std::vector<uint32_t> frame = ReadFrame(dpram, sequence);
    if (frame.empty()) return kFwBadHeader;
    const auto kept = frames_.find(sequence);
    // The whole frame is compared, header included.
    if (kept == frames_.end() || kept->second != frame) return kFwMismatch;
    return CheckWordHolds(frame) ? kFwOk : kFwBadCheckWord;
}

void BoardService::SetNodeConfig(const std::vector<uint32_t>& words) {
    // Missing words become 0, and words beyond kNodeCfgWords are ignored.
    for (uint32_t i = 0; i < kNodeCfgWords; ++i) nodeConfig_[i] = i < words.size() ? words[i] : 0;
}

uint32_t BoardService::ReadServoParam(const NetworkModel& network, uint32_t axis, uint32_t number, uint32_t size,
                                      uint32_t& value) const {
    value = 0;
    if (!network.IsServo(axis)) return kServiceNoNode;
    if (size > 4) return kServiceBadSize;
    const auto it = servoParams_.find({axis, number});
    // A parameter never stored reads as 0 and still returns kServiceOk.
    if (it != servoParams_.end()) value = it->second & SizeMask(size);
    return kServiceOk;
}

uint32_t BoardService::StoreServoParam(const NetworkModel& network, uint32_t axis, uint32_t number, uint32_t size,
                                       uint32_t value) {
    if (!network.IsServo(axis)) return kServiceNoNode;
    if (size > 4) return kServiceBadSize;
    const std::pair<uint32_t, uint32_t> key{axis, number};
    // This uses the same cap as the frames: a full map refuses new keys but overwrites existing
    // ones.
    if (servoParams_.size() >= kMaxServoParams && servoParams_.count(key) == 0) return kServiceNoRoom;
    servoParams_[key] = value & SizeMask(size);
    return kServiceOk;
}

bool BoardService::SetDiagnostic(uint32_t a, uint32_t b, uint32_t value) {
    const std::pair<uint32_t, uint32_t> key{a, b};
    if (diagnostics_.size() >= kMaxDiagnostics && diagnostics_.count(key) == 0) return false;
    diagnostics_[key] = value;
    return true;
}

uint32_t BoardService::Diagnostic(uint32_t a, uint32_t b) const {
    const auto it = diagnostics_.find({a, b});
    return it != diagnostics_.end() ? it->second : 0;
}

// A text naming the board, the node and its kind, padded to 64 bytes with a pattern
// of the node: no byte is 0, and no two nodes read alike.
uint32_t BoardService::DeviceId(const NetworkModel& network, uint32_t node, unsigned boardId,
                                std::vector<uint32_t>& words) const {
    words.clear();
    if (node >= kNodeCount) return kServiceNoNode;
    const NodeKind kind = network.NodeConfigOf(node).kind;
    if (kind == NodeKind::None) return kServiceNoNode;
    char text[kDeviceIdBytes + 1];
    // snprintf returns the untruncated length. If the text fills all 64 bytes, the padding loop
    // below does nothing.
    const int used = std::snprintf(text, sizeof text, "TROVAN-SIM B%02u N%02u %s ", boardId, node,
                                   kind == NodeKind::Servo ? "SERVO" : "NETIO");
    for (uint32_t i = static_cast<uint32_t>(std::max(used, 0)); i < kDeviceIdBytes; ++i)
        text[i] = static_cast<char>('A' + (node * 7 + i) % 26);
    words.assign(kDeviceIdBytes / 4, 0);
    // Only the 64 text bytes are copied into 16 words, and the terminator is dropped.
    std::memcpy(words.data(), text, kDeviceIdBytes);
    return kServiceOk;
}

}  // namespace board
