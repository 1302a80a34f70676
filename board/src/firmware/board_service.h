// What the DSP keeps for the board-service commands: the firmware update (update
// mode and the frames of the image being downloaded), the node configuration table,
// the servo drives' parameters and the identification data of each node's device.
//
// Firmware image, as the boot code takes it: a series of frames of 2 to 1,028
// 32-bit words, each written at DPRAM 3000 before its command.
//   word 0       frame header: bits 0..15 the frame's word count n (header and
//                check word included), bits 16..31 its sequence number
//   words 1..n-2 image data
//   word n-1     check word: the 32-bit sum of all n words is 0
// Command 182 (first frame) starts a new image, 184 {0} adds a frame, 186 adds the
// last one; each keeps the frame under its sequence number exactly as it lies in
// DPRAM and answers 0. Frames are taken only in update mode (command 188 {1}) while
// status word 1 holds DSP_FWU_GUARD (firmware-update bit 0 set by the driver).
// Command 184 {1} verifies: the frame at DPRAM 3000 must equal the kept frame of its
// sequence number and its check word must hold.
//
// The node configuration, the servo parameters, the diagnostic settings and the
// device identification survive a DSP reset; the update mode and the kept frames do not (a downloaded
// image is not run: the board comes back as it was).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace board {

class WordMemory;
class NetworkModel;

// Reply words of the firmware-update commands (word 0 of their replies).
enum FwReply : uint32_t {
    kFwOk = 0,
    kFwNotInUpdateMode = 1,
    kFwNoGuard = 2,         // status word 1 does not hold DSP_FWU_GUARD
    kFwBadHeader = 3,       // word count outside 2 to 1,028
    kFwImageTooLarge = 4,   // more frames than the image store holds
    kFwMismatch = 5,        // no kept frame of that sequence number, or it differs
    kFwBadCheckWord = 6,
};
// Reply word 0 of the servo-parameter and identification commands when they fail.
enum ServiceReply : uint32_t {
    kServiceOk = 0,
    kServiceNoNode = 1,     // no such node (or not a servo drive, for the parameters)
    kServiceBadSize = 2,    // data size outside 0 to 4
    kServiceNoRoom = 3,     // the parameter store is full
};

class BoardService {
public:
    static constexpr uint32_t kMaxFrameWords = 1028;
    static constexpr size_t kMaxFrames = 256;        // 1 MiB of image at most
    static constexpr size_t kMaxServoParams = 4096;  // (axis, number) pairs kept
    static constexpr size_t kMaxDiagnostics = 256;
    static constexpr uint32_t kNodeCfgWords = 50;    // two values, three tables of 16
    static constexpr uint32_t kDeviceIdBytes = 64;

    BoardService();

    // A DSP restart: the update leaves off; what the board keeps stays.
    void OnRestart();

    void SetUpdateMode(uint32_t mode) { updateMode_ = (mode & 1u) != 0; if (updateMode_) frames_.clear(); }
    bool UpdateMode() const { return updateMode_; }
    // Commands 182, 184 {0}, 186 and 184 {1}: the frame at DPRAM 3000.
    uint32_t DownloadFrame(const WordMemory& dpram, bool first);
    uint32_t VerifyFrame(const WordMemory& dpram) const;

    const std::array<uint32_t, kNodeCfgWords>& NodeConfig() const { return nodeConfig_; }
    void SetNodeConfig(const std::vector<uint32_t>& words);

    // Commands 464, 466/468: reply status, and the value read.
    uint32_t ReadServoParam(const NetworkModel& network, uint32_t axis, uint32_t number, uint32_t size,
                            uint32_t& value) const;
    uint32_t StoreServoParam(const NetworkModel& network, uint32_t axis, uint32_t number, uint32_t size,
                             uint32_t value);
    // Commands 512 {a, b, c} and 514 {a, b}: a diagnostic setting kept per (a, b),
    // 0 until set; false when the store is full.
    bool SetDiagnostic(uint32_t a, uint32_t b, uint32_t value);
    uint32_t Diagnostic(uint32_t a, uint32_t b) const;
    // Command 472: reply status and 64 bytes as 16 words (empty when the node is absent).
    uint32_t DeviceId(const NetworkModel& network, uint32_t node, unsigned boardId,
                      std::vector<uint32_t>& words) const;

private:
    // The frame at DPRAM 3000 (empty when its header is bad) and its sequence number.
    static std::vector<uint32_t> ReadFrame(const WordMemory& dpram, uint32_t& sequence);

    bool updateMode_ = false;
    std::map<uint32_t, std::vector<uint32_t>> frames_;  // by sequence number
    std::array<uint32_t, kNodeCfgWords> nodeConfig_{};
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> servoParams_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> diagnostics_;
};

}  // namespace board
