// SimBoard: the PCI function the host sees. Routes every 32-bit bus access to the
// bridge, the DPRAM or the board registers, and counts the accesses that a correct
// driver never makes.
#include "board/board.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "board/registers.h"
#include "board_state.h"
#include "firmware/firmware.h"

namespace board {

namespace {

// Bus addresses: each board gets its own block of address space.
std::atomic<uint32_t> g_nextSlot{0};
// Slot s's memory windows start at base + s * slot stride, and window i lies a further i * window
// stride on. So slot 2's window 1 is at 0xD0210000.
constexpr uint32_t kMemoryBusBase = 0xD0000000u;
constexpr uint32_t kMemorySlotStride = 0x00100000u;
constexpr uint32_t kMemoryWindowStride = 0x00010000u;
// Slot 2's port block starts at 0xC200.
constexpr uint32_t kPortBusBase = 0x0000C000u;
constexpr uint32_t kPortSlotStride = 0x100u;
constexpr uint32_t kInterruptLevel = 11;
// Each slot gets its own vector, base plus slot (0x32 for slot 2), all at one level.
constexpr uint32_t kInterruptVectorBase = 0x30;
// Slots wrap modulo this count, so the 257th board constructed reuses slot 0's addresses.
constexpr uint32_t kSlots = 256;

// Indexed by memory window. The two unused windows pass Check, but they read 0 and ignore writes
// through the switch defaults below.
constexpr uint32_t kWindowLengths[kMemoryWindows] = {kBridgeLength, kDpramLength, kUnusedWindowLength,
                                                     kUnusedWindowLength, kRegistersLength};

// A board file is a few lines; anything near this size is not one.
constexpr size_t kMaxBoardFileSize = 1 << 20;

// The whole of the file at `path`; false with `error` = "<path>: cannot be read: <reason>".
bool ReadBoardFile(const std::string& path, std::string& text, std::string& error) {
    // O_CLOEXEC keeps the descriptor out of processes started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // `why` holds the first error; a failed open skips the read loop.
    int why = fd < 0 ? errno : 0;
    char buf[4096];
    while (why == 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A zero-byte read means end of file.
        if (n == 0) break;
        // EINTR leaves `why` at 0, so an interrupted read is retried.
        if (n < 0 && errno != EINTR) why = errno;
        if (n > 0) text.append(buf, static_cast<size_t>(n));
        // The check comes after appending, so a file that grows past 1048576 bytes is refused with
        // EFBIG.
        if (text.size() > kMaxBoardFileSize) why = EFBIG;
    }
    // The descriptor is closed on success and on every read error.
    if (fd >= 0) ::close(fd);
    if (why == 0) return true;
    error = path + ": cannot be read: " + std::strerror(why);
    return false;
}

}  // namespace

struct SimBoard::Impl {
    // fetch_add gives each constructed board a distinct counter value, even across threads. The
    // resulting slot is fixed for the board's life.
    explicit Impl(const BoardConfig& cfg)
        : config(cfg), slot(g_nextSlot.fetch_add(1) % kSlots), hw(cfg.boardId), firmware(hw, cfg) {}

    // True when the access may go ahead; counts it otherwise.
    bool Check(uint32_t length, uint32_t offset) {
        // Alignment is tested before range, so an unaligned offset that is also out of range
        // counts only as unaligned.
        if (offset % 4 != 0) {
            ++unaligned;
            return false;
        }
        // The offset must be below the window length, so offset 0x100 in a 0x100-byte window is
        // rejected.
        if (offset >= length) {
            ++outOfRange;
            return false;
        }
        return true;
    }

    const BoardConfig config;
    const uint32_t slot;
    // This must be declared before firmware: members are built in declaration order, and firmware
    // is constructed with a reference to hw.
    BoardState hw;
    Firmware firmware;
    // Atomic, so that counting and reading them from different threads do not race.
    std::atomic<uint64_t> unaligned{0};
    std::atomic<uint64_t> outOfRange{0};
};

SimBoard::SimBoard(const BoardConfig& config) : impl_(std::make_unique<Impl>(config)) {}

// Stopping the firmware first keeps it from running while Impl's members are destroyed.
SimBoard::~SimBoard() { Stop(); }

std::unique_ptr<SimBoard> SimBoard::LoadFile(const std::string& path, std::string& error) {
    std::string text;
    if (!ReadBoardFile(path, text, error)) return nullptr;
    BoardConfig config;
    // Returns null on either failure; `error` carries what the failing step reported.
    if (!ParseBoardConfig(text, path, config, error)) return nullptr;
    return std::make_unique<SimBoard>(config);
}

std::unique_ptr<SimBoard> SimBoard::MakeDefault() { return std::make_unique<SimBoard>(DefaultBoardConfig()); }

bool SimBoard::SetKnob(const std::string& key, const std::string& value, std::string& error) {
    return impl_->firmware.SetKnob(key, value, error);
}

bool SimBoard::GetKnob(const std::string& key, std::string& value, std::string& error) const {
    return impl_->firmware.GetKnob(key, value, error);
}

std::string SimBoard::GetKnob(const std::string& key) const {
    std::string value, error;
    // A failed lookup and an empty value both give an empty string.
    return GetKnob(key, value, error) ? value : std::string();
}

bool SimBoard::Start() { return impl_->firmware.Start(); }
void SimBoard::Stop() { impl_->firmware.Stop(); }

void SimBoard::ReleaseDspReset() {
    BoardState& hw = impl_->hw;
    // The read-modify-write clears only the reset bit and keeps the other control bits.
    hw.WriteRegister(kRegControl, hw.ReadRegister(kRegControl) & ~kControlDspReset);
}

const BoardConfig& SimBoard::Config() const { return impl_->config; }

std::vector<kx::BusResource> SimBoard::Resources() const {
    std::vector<kx::BusResource> resources;
    const uint32_t memoryBase = kMemoryBusBase + impl_->slot * kMemorySlotStride;
    for (unsigned i = 0; i < kMemoryWindows; ++i) {
        resources.push_back({kx::ResourceKind::Memory, memoryBase + i * kMemoryWindowStride, kWindowLengths[i], 0, 0});
    }
    resources.push_back({kx::ResourceKind::Port, kPortBusBase + impl_->slot * kPortSlotStride, kPortLength, 0, 0});
    resources.push_back(
        {kx::ResourceKind::Interrupt, kInterruptVectorBase + impl_->slot, 0, kInterruptLevel, 1});
    return resources;
}

uint32_t SimBoard::ReadMemory32(unsigned index, uint32_t offset) {
    if (index >= kMemoryWindows) {
        ++impl_->outOfRange;
        // A bad window index reads all ones and counts as out of range. A rejected offset in a
        // valid window reads the same value.
        return 0xFFFFFFFFu;
    }
    if (!impl_->Check(kWindowLengths[index], offset)) return 0xFFFFFFFFu;
    BoardState& hw = impl_->hw;
    switch (index) {
        case kWindowBridge: return hw.ReadBridge(offset);
        case kWindowDpram: return hw.dpram.Read32(offset);
        case kWindowRegisters:
            // The registers window holds two areas. Offsets from kFdpramWindowOffset up read
            // fdpram, rebased to its start; lower offsets read the board registers.
            return offset >= kFdpramWindowOffset ? hw.fdpram.Read32(offset - kFdpramWindowOffset)
                                                 : hw.ReadRegister(offset);
        default: return 0;
    }
}

void SimBoard::WriteMemory32(unsigned index, uint32_t offset, uint32_t value) {
    if (index >= kMemoryWindows) {
        ++impl_->outOfRange;
        return;
    }
    if (!impl_->Check(kWindowLengths[index], offset)) return;
    BoardState& hw = impl_->hw;
    switch (index) {
        case kWindowBridge: hw.WriteBridge(offset, value); break;
        case kWindowDpram: hw.dpram.Write32(offset, value); break;
        case kWindowRegisters:
            if (offset >= kFdpramWindowOffset) ++impl_->outOfRange;  // the status window is read only
            else hw.WriteRegister(offset, value);
            break;
        default: break;
    }
}

uint32_t SimBoard::ReadPort32(unsigned index, uint32_t offset) {
    // Only port range 0 exists, and it reaches the same bridge registers as the bridge memory
    // window.
    if (index != 0) {
        ++impl_->outOfRange;
        return 0xFFFFFFFFu;
    }
    return impl_->Check(kPortLength, offset) ? impl_->hw.ReadBridge(offset) : 0xFFFFFFFFu;
}

void SimBoard::WritePort32(unsigned index, uint32_t offset, uint32_t value) {
    if (index != 0) {
        ++impl_->outOfRange;
        return;
    }
    if (impl_->Check(kPortLength, offset)) impl_->hw.WriteBridge(offset, value);
}

void SimBoard::SetInterruptSink(std::function<void()> sink) { impl_->hw.SetSink(std::move(sink)); }

std::vector<uint8_t> SimBoard::PeekDpram(uint32_t offset, uint32_t length) const {
    // Unlike bus accesses, peeks and pokes outside the memory are not counted. A bad peek returns
    // `length` zero bytes.
    std::vector<uint8_t> bytes(length);
    if (impl_->hw.dpram.Contains(offset, length)) impl_->hw.dpram.ReadBytes(offset, bytes.data(), length);
    return bytes;
}

void SimBoard::PokeDpram(uint32_t offset, const std::vector<uint8_t>& bytes) {
    const auto length = static_cast<uint32_t>(bytes.size());
    // The whole poke is dropped when any byte of it lies outside the memory.
    if (impl_->hw.dpram.Contains(offset, length)) impl_->hw.dpram.WriteBytes(offset, bytes.data(), length);
}

uint32_t SimBoard::PeekDpram32(uint32_t offset) const {
    // The offset is rounded down to its word, so offset 6 reads the word at 4. A word outside the
    // memory gives 0.
    return impl_->hw.dpram.Contains(offset & ~3u, 4) ? impl_->hw.dpram.Read32(offset & ~3u) : 0;
}

void SimBoard::PokeDpram32(uint32_t offset, uint32_t value) {
    if (impl_->hw.dpram.Contains(offset & ~3u, 4)) impl_->hw.dpram.Write32(offset & ~3u, value);
}

std::vector<uint8_t> SimBoard::PeekFdpram(uint32_t offset, uint32_t length) const {
    std::vector<uint8_t> bytes(length);
    if (impl_->hw.fdpram.Contains(offset, length)) impl_->hw.fdpram.ReadBytes(offset, bytes.data(), length);
    return bytes;
}

void SimBoard::PokeFdpram(uint32_t offset, const std::vector<uint8_t>& bytes) {
    const auto length = static_cast<uint32_t>(bytes.size());
    if (impl_->hw.fdpram.Contains(offset, length)) impl_->hw.fdpram.WriteBytes(offset, bytes.data(), length);
}

uint32_t SimBoard::PeekFdpram32(uint32_t offset) const {
    return impl_->hw.fdpram.Contains(offset & ~3u, 4) ? impl_->hw.fdpram.Read32(offset & ~3u) : 0;
}

uint64_t SimBoard::UnalignedAccessCount() const { return impl_->unaligned.load(); }
uint64_t SimBoard::OutOfRangeAccessCount() const { return impl_->outOfRange.load(); }

std::vector<TakenCommand> SimBoard::RecentCommands() const { return impl_->firmware.RecentCommands(); }
uint64_t SimBoard::CommandsTaken() const { return impl_->firmware.CommandsTaken(); }
NodeOutputs SimBoard::Outputs(unsigned node) const { return impl_->firmware.Outputs(node); }
uint64_t SimBoard::CycleCount() const { return impl_->firmware.CycleCount(); }
uint64_t SimBoard::FirmwareWakes() const { return impl_->firmware.ThreadWakes(); }
bool SimBoard::FirmwareRealTime() const { return impl_->firmware.ThreadMeans().fifo; }

bool SimBoard::WaitCycles(uint64_t count, std::chrono::milliseconds timeout) const {
    return impl_->firmware.WaitCycles(count, timeout);
}

void SimBoard::SetManualCycles(bool manual) { impl_->firmware.SetManualCycles(manual); }

bool SimBoard::RunCycles(uint64_t count, std::chrono::milliseconds timeout) const {
    return impl_->firmware.RunCycles(count, timeout);
}

bool SimBoard::WaitCommandsTaken(uint64_t total, std::chrono::milliseconds timeout) const {
    return impl_->firmware.WaitCommandsTaken(total, timeout);
}

// Takes regions as the DSP would, dropping bits outside kRegionMask. It returns false when the
// host's grant covers any of them.
bool SimBoard::HoldRegion(uint32_t mask) { return impl_->hw.locks.TryTake(mask & kRegionMask); }
void SimBoard::ReleaseRegion(uint32_t mask) { impl_->hw.locks.Give(mask & kRegionMask); }

void SimBoard::RequestStatusWriteBack() { impl_->firmware.RequestStatusWriteBack(); }

}  // namespace board
