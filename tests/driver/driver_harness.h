// A small in-process harness: the Trovan driver with one device over a simulated
// board, started with the board's resource lists, and requests sent to it as the
// I/O manager would, from this process as the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "device.h"
#include "kernel/kernel.h"

namespace vexa {

// Reaches the device's inside for the checks that only show there.
class VexaKORDDeviceTestPeer {
public:
    explicit VexaKORDDeviceTestPeer(VexaKORDDevice& device) : d_(device) {}
    int LockRegion(uint32_t mask) { return d_._dpLockRegion(mask, 0, 0); }
    void ReleaseRegion(uint32_t mask) { d_._dpReleaseRegion(mask); }
    uint32_t MotionMark(uint32_t node, unsigned word) const { return d_.m_MotionMarks[node][word]; }
    void SetIxMapMask(uint32_t map, uint32_t mask) { d_.m_IxMapMask[map] = mask; }
    void SetMotionMarks(uint16_t code, const std::vector<uint32_t>& params) {
        d_.SetMotionMarks(code, params.data(), static_cast<uint32_t>(params.size() * 4));
    }
    const TNodeEntry& Node(uint32_t n) const { return d_.m_IoSlaveInfo[n]; }
    uint32_t IoLogic(uint32_t n, uint32_t slot) const { return d_.m_IoLogic[n][slot]; }
    void SetIoLogic(uint32_t n, uint32_t slot, uint32_t value) { d_.m_IoLogic[n][slot] = value; }
    size_t PendingReplyRecords() const { return d_.m_PendingReplies.Count(); }

private:
    VexaKORDDevice& d_;
};

// One request and what became of it.
struct Outcome {
    kx::NTSTATUS dispatch = 0;
    bool completed = false;
    kx::NTSTATUS status = 0;
    uintptr_t information = 0;
    std::vector<uint8_t> out;  // the first `information` bytes of the buffer at completion

    int32_t Word(size_t k) const;
};

class PendingCall;

class DriverHarness {
public:
    explicit DriverHarness(std::unique_ptr<board::SimBoard> board = board::SimBoard::MakeDefault());
    ~DriverHarness();

    board::SimBoard& Board() { return *board_; }
    VexaKORDDevice& Device() { return *device_; }
    VexaKORDDeviceTestPeer Peer() { return VexaKORDDeviceTestPeer(*device_); }
    kx::FileObject& File() { return *file_; }
    std::unique_ptr<kx::FileObject> OpenFile();

    kx::NTSTATUS Start();
    kx::NTSTATUS StartWith(const kx::ResourceList& raw, const kx::ResourceList& translated);
    kx::NTSTATUS Stop();
    kx::NTSTATUS Remove();

    // A device I/O control request; completed or not, its outcome as it stands when
    // the dispatch routine returns.
    Outcome Ioctl(uint32_t code, const std::vector<DF_SLOT>& slots, uint32_t outLength);
    Outcome Request(const std::vector<DF_SLOT>& slots, uint32_t outLength = 4) {
        return Ioctl(IOCTL_VEXAKORD_REQUEST, slots, outLength);
    }
    Outcome RawIoctl(uint32_t code, const void* input, uint32_t inLength, uint32_t outLength);
    // A request that may stay pending; the returned call follows it.
    std::unique_ptr<PendingCall> Begin(const std::vector<DF_SLOT>& slots, uint32_t outLength, kx::FileObject& file);
    Outcome ReadWrite(kx::MajorFunction major, uint32_t length);
    void CleanUp(kx::FileObject& file);

    // Bus address of memory window `index`.
    uint32_t BusAddress(unsigned index) const;

private:
    kx::NTSTATUS Pnp(uint8_t minor, const kx::ResourceList* raw, const kx::ResourceList* translated);

    std::unique_ptr<board::SimBoard> board_;
    std::unique_ptr<kx::PhysicalDevice> physical_;
    std::unique_ptr<kx::DriverBase> driver_;
    VexaKORDDevice* device_ = nullptr;
    kx::InProcessContext process_;
    kx::ProcessContextScope scope_;
    std::unique_ptr<kx::FileObject> file_;
    bool removed_ = false;
};

// A request that may be completed later (by the status engine) or cancelled.
class PendingCall {
public:
    PendingCall(kx::MajorFunction major) : request(major) {}
    kx::Request request;
    kx::NTSTATUS dispatch = 0;
    std::atomic<bool> completed{false};
};

// Request word and slots of an id: {id, args...}.
inline std::vector<DF_SLOT> Slots(std::initializer_list<DF_SLOT> values) { return values; }
inline DF_SLOT Addr(const void* p) { return reinterpret_cast<DF_SLOT>(p); }

// Trace lines captured since the last clear that contain `fragment`.
size_t CountTrace(const std::string& fragment);

}  // namespace vexa
