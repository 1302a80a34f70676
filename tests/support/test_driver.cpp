/*
 * Implements the test driver declared in test_driver.h. DeviceControl on each TestDevice reads the
 * function id from slot 0 of the request and dispatches it to a handler, which completes the
 * request at once, waits first, or hands it to PendingList. PendingList keeps pending requests and
 * runs a timer thread that completes them when due. Clean-up, stop and remove cancel what is left.
 * Each device keeps its counters, its per-key call counts, its mapped blocks and its stop-asked
 * flag under one mutex. One process-wide atomic counts the requests that a stop or remove query
 * let go.
 */
#include "test_driver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "kernel/pnp.h"
#include "kernel/process.h"
#include "trovan/protocol.h"

namespace testdrv {

namespace {

using namespace kx;
using Clock = std::chrono::steady_clock;

// Atomic because the handlers that raise it and ReleasedByStopQueries read it without any device's
// lock.
std::atomic<uint32_t> g_releasedByStopQueries{0};

// Reads return 0, writes and the interrupt sink are dropped, and there are no resources.
class StubBus : public BusDevice {
public:
    std::vector<BusResource> Resources() const override { return {}; }
    uint32_t ReadMemory32(unsigned, uint32_t) override { return 0; }
    void WriteMemory32(unsigned, uint32_t, uint32_t) override {}
    uint32_t ReadPort32(unsigned, uint32_t) override { return 0; }
    void WritePort32(unsigned, uint32_t, uint32_t) override {}
    void SetInterruptSink(std::function<void()>) override {}
};

// Requests left pending: completed by the timer thread when due or when released, or
// cancelled by their handle's clean-up or by stop and remove.
class PendingList {
public:
    ~PendingList() { Shutdown(); }

    // The worker thread starts on the first Add, and again after a Shutdown has joined it. The
    // notify makes Run recompute its wait, so a new entry due in 5 ms is not held behind a wait
    // that runs to a later deadline. Untimed entries are never completed by the timer.
    void Add(Request& request, Clock::time_point due, bool timed, bool releasable = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({&request, due, timed, releasable});
        if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
        changed_.notify_all();
    }

    // Cancels the pending requests of one file object (all when null).
    void Cancel(FileObject* file) {
        // Entries are spliced out under the lock and completed after it is released, so Complete
        // never runs while mutex_ is held.
        std::list<Entry> cancelled;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                // The next position is taken before the splice, because splice moves the node into
                // the other list and `it` then walks that list.
                auto next = std::next(it);
                if (!file || it->request->File() == file)
                    cancelled.splice(cancelled.end(), entries_, it);
                it = next;
            }
        }
        for (Entry& e : cancelled) e.request->Complete(STATUS_CANCELLED, 0);
    }

    // Completes the releasable requests.
    void Release() {
        std::list<Entry> released;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto next = std::next(it);
                if (it->releasable) released.splice(released.end(), entries_, it);
                it = next;
            }
        }
        // Completed with the whole output length, so the word 0 that Pend wrote comes back to the
        // caller.
        for (Entry& e : released) e.request->Complete(STATUS_SUCCESS, e.request->OutputLength());
    }

    // Sets stopping_ and joins the worker, then cancels every entry still held, including timed
    // ones not yet due. It then clears stopping_ so a later Add can start a new worker. A second
    // call finds no joinable worker and an empty list.
    void Shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
        Cancel(nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }

private:
    struct Entry {
        Request* request;
        Clock::time_point due;
        bool timed;
        bool releasable;
    };

    // Each pass takes out every due timed entry and completes it unlocked, then rescans, because
    // the list may have changed meanwhile. With no timed entry it waits with no deadline;
    // otherwise it waits until the earliest due time. A spurious wake-up only causes a rescan.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            Clock::time_point next = Clock::time_point::max();
            std::list<Entry> due;
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto following = std::next(it);
                if (it->timed && it->due <= Clock::now())
                    due.splice(due.end(), entries_, it);
                else if (it->timed && it->due < next)
                    next = it->due;
                it = following;
            }
            if (!due.empty()) {
                lock.unlock();
                for (Entry& e : due) e.request->Complete(STATUS_SUCCESS, e.request->OutputLength());
                lock.lock();
                continue;
            }
            if (next == Clock::time_point::max())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Entry> entries_;
    std::thread worker_;
    bool stopping_ = false;
};

class TestDevice : public PnpDevice {
public:
    TestDevice(PhysicalDevice& physical, uint32_t unit)
        : PnpDevice(physical, Properties(unit)) {}

    ~TestDevice() override {
        pending_.Shutdown();
        for (auto& [address, fd] : blocks_) {
            ::munmap(address, kBlockSize);
            ::close(fd);
        }
    }

protected:
    NTSTATUS Create(Request& request) override {
        // Once a kFailCreates request has set the flag, every later open fails.
        NTSTATUS status = failCreates_ ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
        return request.Complete(status, 0);
    }
    NTSTATUS Close(Request& request) override { return request.Complete(STATUS_SUCCESS, 0); }
    // Only the closing handle's pending requests are cancelled; those of other handles stay.
    NTSTATUS CleanUp(Request& request) override {
        pending_.Cancel(request.File());
        return request.Complete(STATUS_SUCCESS, 0);
    }
    // Clearing the flag on start makes kUntilStopAsked wait again after the device restarts.
    NTSTATUS OnStartDevice(Request&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        stopAsked_ = false;
        return STATUS_SUCCESS;
    }
    // A stop or remove query wakes the handlers waiting on stopAsked_, and the query is passed
    // down either way.
    NTSTATUS DefaultPnp(Request& request) override {
        if (request.Minor() == PNP_QUERY_STOP_DEVICE || request.Minor() == PNP_QUERY_REMOVE_DEVICE) {
            std::lock_guard<std::mutex> lock(mutex_);
            stopAsked_ = true;
            stopAskedChanged_.notify_all();
        }
        return PassDown(request);
    }
    NTSTATUS OnStopDevice(Request&) override {
        pending_.Shutdown();
        return STATUS_SUCCESS;
    }
    NTSTATUS OnRemoveDevice(Request&) override {
        pending_.Shutdown();
        return STATUS_SUCCESS;
    }
    NTSTATUS Read(Request& request) override { return request.Complete(STATUS_SUCCESS, 0); }
    // Reports every input byte as written.
    NTSTATUS Write(Request& request) override {
        return request.Complete(STATUS_SUCCESS, request.InputLength());
    }

    NTSTATUS DeviceControl(Request& request) override {
        if (request.ControlCode() != IOCTL_VEXAKORD_REQUEST)
            return request.Complete(STATUS_INVALID_DEVICE_REQUEST, 0);
        DF_SLOT word;
        // Input too short to hold slot 0 is refused with DF_ERR_PARAM_RANGE, as a missing slot is
        // in every handler.
        if (!Slot(request, 0, word)) return Refuse(request, DF_ERR_PARAM_RANGE);
        switch (static_cast<uint32_t>(word) & DF_COMMAND_ID_MASK) {
        case kAnswerWrite: return AnswerWrite(request);
        case kRefuse: return RefuseWith(request);
        // Counted as executed even though it completes as cancelled.
        case kBusy:
            Executed();
            return request.Complete(STATUS_CANCELLED, 0);
        case kImmediate: return Immediate(request);
        case kQueueFull: return QueueFull(request);
        case kTimeout:
            Executed();
            return Status(request, DSP_IMD_REPLY_TIMEOUT);
        case kPendLater: return Pend(request, PendKind::kLater);
        case kPendForever: return Pend(request, PendKind::kForever);
        case kPendUntilReleased: return Pend(request, PendKind::kUntilReleased);
        // No Executed call, so releasing is not counted.
        case kReleasePending:
            pending_.Release();
            return request.Complete(STATUS_SUCCESS, 0);
        // Neither kExecuted, kFailCreates nor kCallsWithKey calls Executed, so the reported count
        // leaves out these queries.
        case kExecuted: return ReportExecuted(request);
        case kMapBlock: return MapBlock(request);
        case kFailCreates: {
            DF_SLOT flag;
            if (!Slot(request, 1, flag)) return Refuse(request, DF_ERR_PARAM_RANGE);
            failCreates_ = flag != 0;
            return request.Complete(STATUS_SUCCESS, 0);
        }
        case kCallsWithKey: return CallsWithKey(request);
        case kUntilStopAsked: return UntilStopAsked(request);
        case kWriteLateOnStop: return WriteLateOnStop(request);
        default:
            return request.Complete(STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    }

private:
    static constexpr size_t kBlockSize = 4096;

    // With unit 2 the name is TROVAN_DEVICE_NAME_PREFIX followed by "2".
    static DeviceProperties Properties(uint32_t unit) {
        DeviceProperties p;
        p.name = TROVAN_DEVICE_NAME_PREFIX + std::to_string(unit);
        p.flags = DO_BUFFERED_IO | DO_POWER_PAGABLE;
        p.interfaceClass = TROVAN_INTERFACE_CLASS;
        return p;
    }

    // Slot k of the request; false when the input does not hold it.
    static bool Slot(Request& request, unsigned k, DF_SLOT& value) {
        // With 8-byte slots, slot 2 needs at least 24 input bytes.
        if (request.InputLength() < (k + 1) * sizeof(DF_SLOT)) return false;
        std::memcpy(&value, static_cast<uint8_t*>(request.SystemBuffer()) + k * sizeof(DF_SLOT),
                    sizeof value);
        return true;
    }

    static void PutWord(Request& request, unsigned index, int32_t value) {
        // A word that the system buffer cannot hold is dropped silently. For example, index 3
        // needs 16 bytes.
        if (request.SystemBufferLength() >= (index + 1) * 4)
            std::memcpy(static_cast<uint8_t*>(request.SystemBuffer()) + index * 4, &value, 4);
    }

    // A validation refusal as the router makes it: word 0 the error, completed with
    // success and 4 bytes while the dispatch returns STATUS_INVALID_PARAMETER.
    static NTSTATUS Refuse(Request& request, int32_t error) {
        PutWord(request, 0, error);
        request.Complete(STATUS_SUCCESS, 4);
        return STATUS_INVALID_PARAMETER;
    }

    // Completes with the whole output length, so words that the handler wrote past word 0 also
    // reach the caller.
    static NTSTATUS Status(Request& request, int32_t status) {
        PutWord(request, 0, status);
        return request.Complete(STATUS_SUCCESS, request.OutputLength());
    }

    void Executed() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++executed_;
    }

    NTSTATUS AnswerWrite(Request& request) {
        DF_SLOT address, value;
        if (!Slot(request, 1, address) || !Slot(request, 2, value)) return Refuse(request, DF_ERR_PARAM_RANGE);
        int32_t v = static_cast<int32_t>(value);
        // The address is checked before Executed, so a failing address leaves the count unchanged.
        if (ProbeForWrite(address, sizeof v) != STATUS_SUCCESS)
            return request.Complete(STATUS_ACCESS_VIOLATION, 0);
        Executed();
        NTSTATUS status = CopyToCaller(address, &v, sizeof v);
        return request.Complete(status, 0);
    }

    NTSTATUS RefuseWith(Request& request) {
        DF_SLOT error;
        if (!Slot(request, 1, error)) return Refuse(request, DF_ERR_PARAM_RANGE);
        Executed();
        return Refuse(request, static_cast<int32_t>(error));
    }

    NTSTATUS Immediate(Request& request) {
        DF_SLOT base;
        if (!Slot(request, 1, base)) return Refuse(request, DF_ERR_PARAM_RANGE);
        Executed();
        // Word 0 is left for Status. With a 16-byte output and base 10, words 1 to 3 get 11, 12
        // and 13.
        for (unsigned i = 1; i * 4 < request.OutputLength(); ++i)
            PutWord(request, i, static_cast<int32_t>(base) + static_cast<int32_t>(i));
        return Status(request, DSP_IMD_REPLY_OK);
    }

    NTSTATUS QueueFull(Request& request) {
        DF_SLOT count, key;
        if (!Slot(request, 1, count) || !Slot(request, 2, key)) return Refuse(request, DF_ERR_PARAM_RANGE);
        Executed();
        bool full;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // seen is the count before this call, and operator[] starts an unseen key at 0. With n
            // = 2, the calls that see 0 and 1 get DSP_QUE_FULL, and from the third call on the
            // reply is 0.
            uint32_t seen = calls_[key]++;
            int32_t n = static_cast<int32_t>(count);
            full = n < 0 || seen < static_cast<uint32_t>(n);
        }
        return Status(request, full ? DSP_QUE_FULL : 0);
    }

    NTSTATUS CallsWithKey(Request& request) {
        DF_SLOT key, address;
        if (!Slot(request, 1, key) || !Slot(request, 2, address)) return Refuse(request, DF_ERR_PARAM_RANGE);
        uint32_t seen;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // operator[] adds an unseen key with count 0, and 0 is reported.
            seen = calls_[key];
        }
        return request.Complete(CopyToCaller(address, &seen, sizeof seen), 0);
    }

    enum class PendKind { kForever, kLater, kUntilReleased };

    // kForever reads no slot. Only kLater is timed, with due time now plus slot 1 in milliseconds
    // (50 gives about 50 ms). The others are added with the maximum due time and end only by
    // release, clean-up or shutdown. Word 0 is written before pending, so the later completion
    // returns it.
    NTSTATUS Pend(Request& request, PendKind kind) {
        DF_SLOT delay = 0, word = 0;
        const bool later = kind == PendKind::kLater;
        if ((later && (!Slot(request, 1, delay) || !Slot(request, 2, word))) ||
            (kind == PendKind::kUntilReleased && !Slot(request, 1, word)))
            return Refuse(request, DF_ERR_PARAM_RANGE);
        Executed();
        PutWord(request, 0, static_cast<int32_t>(word));
        request.MarkPending();
        pending_.Add(request, later ? Clock::now() + std::chrono::milliseconds(delay) : Clock::time_point::max(), later,
                     kind == PendKind::kUntilReleased);
        return STATUS_PENDING;
    }

    NTSTATUS ReportExecuted(Request& request) {
        DF_SLOT address;
        if (!Slot(request, 1, address)) return Refuse(request, DF_ERR_PARAM_RANGE);
        uint32_t count;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            count = executed_;
        }
        return request.Complete(CopyToCaller(address, &count, sizeof count), 0);
    }

    NTSTATUS MapBlock(Request& request) {
        DF_SLOT address, first;
        if (!Slot(request, 1, address) || !Slot(request, 2, first)) return Refuse(request, DF_ERR_PARAM_RANGE);
        if (ProbeForWrite(address, sizeof(uint64_t)) != STATUS_SUCCESS)
            return request.Complete(STATUS_ACCESS_VIOLATION, 0);
        // A 4096-byte memory file is mapped in the driver, its first word set from slot 2, and
        // then mapped into the requesting process. If the caller's mapping fails, the driver's
        // mapping and descriptor are undone and the request fails. Only success counts as
        // executed.
        int fd = ::memfd_create("testdrv-block", MFD_CLOEXEC);
        void* block = fd < 0 || ::ftruncate(fd, kBlockSize) != 0
                          ? MAP_FAILED
                          : ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (block == MAP_FAILED) {
            if (fd >= 0) ::close(fd);
            return request.Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
        }
        uint32_t value = static_cast<uint32_t>(first);
        std::memcpy(block, &value, sizeof value);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Kept so the destructor can unmap the block and close its descriptor.
            blocks_[block] = fd;
        }
        ProcessContext* caller = request.Requestor();
        UserAddress view = caller ? caller->Map(fd, kBlockSize) : 0;
        if (view == 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                blocks_.erase(block);
            }
            ::munmap(block, kBlockSize);
            ::close(fd);
            return request.Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
        }
        Executed();
        uint64_t v = view;
        return request.Complete(CopyToCaller(address, &v, sizeof v), 0);
    }

    // Counted before the wait, which holds the calling thread for up to 30 s with mutex_ released.
    // A time-out completes with success. A stop or remove query completes as a removed device and
    // raises the global count.
    NTSTATUS UntilStopAsked(Request& request) {
        Executed();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopAskedChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return stopAsked_; }))
            return request.Complete(STATUS_SUCCESS, 0);
        ++g_releasedByStopQueries;
        return request.Complete(STATUS_DEVICE_NOT_CONNECTED, 0);
    }

    NTSTATUS WriteLateOnStop(Request& request) {
        DF_SLOT address, value, mark;
        if (!Slot(request, 1, address) || !Slot(request, 2, value) || !Slot(request, 3, mark))
            return Refuse(request, DF_ERR_PARAM_RANGE);
        Executed();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait result is ignored, so after 30 s with no query the handler goes on anyway.
            stopAskedChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return stopAsked_; });
        }
        const auto until = Clock::now() + std::chrono::seconds(1);
        // Polls the caller's word every millisecond for up to 1 s. A failed read counts as not yet
        // marked. The value is written whether the mark was seen or not.
        for (;;) {
            uint32_t seen = 0;
            if (CopyFromCaller(&seen, address, sizeof seen) == STATUS_SUCCESS && seen == static_cast<uint32_t>(mark))
                break;
            if (Clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint32_t v = static_cast<uint32_t>(value);
        return request.Complete(CopyToCaller(address, &v, sizeof v), 0);
    }

    // Members are destroyed in reverse order, so pending_ goes last, and the destructor body has
    // already shut it down.
    PendingList pending_;
    std::mutex mutex_;
    std::condition_variable stopAskedChanged_;
    bool stopAsked_ = false;
    uint32_t executed_ = 0;
    // Per key, the number of kQueueFull calls seen so far.
    std::map<DF_SLOT, uint32_t> calls_;
    // Driver-side block address to its memory-file descriptor.
    std::map<void*, int> blocks_;
    bool failCreates_ = false;
};

class TestDriver : public DriverBase {
public:
    NTSTATUS AddDevice(PhysicalDevice& physical) override {
        auto* device = new (std::nothrow) TestDevice(physical, m_Unit);
        if (!device) return STATUS_INSUFFICIENT_RESOURCES;
        // The unit number advances only when construction succeeded, so device units follow one
        // another without gaps.
        ++m_Unit;
        return STATUS_SUCCESS;
    }
};

}  // namespace

std::unique_ptr<kx::DriverBase> CreateTestDriver() { return std::make_unique<TestDriver>(); }

uint32_t ReleasedByStopQueries() { return g_releasedByStopQueries.load(); }

// Each call returns a new stub, one per board.
std::shared_ptr<kx::BusDevice> MakeStubBus() { return std::make_shared<StubBus>(); }

}  // namespace testdrv
