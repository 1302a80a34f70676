// Fuzz target of the device channel: the bytes of one input are what one client
// connection sends. They go through a socket to the wire's frame reader, each request
// frame is checked as the host checks it and dispatched, as a buffered request in the
// client's context, to the real driver over a simulated board (router, caller-memory
// capture, handlers), while the board's firmware and the driver's status timer run.
// At the end of the input the connection closes (CleanUp, Close), which cancels what
// is still pending. Every request must complete exactly once, by then or by the
// clean-up.
//
// The client's memory is a 64 KiB arena at kArenaBase: addresses inside it are the
// client's variables, everything else faults, as bad caller pointers do.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "driver_factory.h"
#include "host/host.h"
#include "kernel/kernel.h"
#include "platform/device_wire.h"
#include "trovan/protocol.h"

namespace {

namespace wire = plat::wire;

constexpr uint64_t kArenaBase = 0x10000000;
constexpr size_t kArenaSize = 64 * 1024;

class ArenaProcess : public kx::ProcessContext {
public:
    ArenaProcess() : arena_(kArenaSize, 0) {}
    pid_t Pid() const override { return 4242; }
    bool Read(kx::UserAddress address, void* buffer, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Inside(address, length)) return false;
        std::memcpy(buffer, arena_.data() + (address - kArenaBase), length);
        return true;
    }
    bool Write(kx::UserAddress address, const void* buffer, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Inside(address, length)) return false;
        std::memcpy(arena_.data() + (address - kArenaBase), buffer, length);
        return true;
    }
    kx::UserAddress Map(int memfd, size_t length) override {
        void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, memfd, 0);
        return view == MAP_FAILED ? 0 : reinterpret_cast<kx::UserAddress>(view);
    }
    bool Unmap(kx::UserAddress address, size_t length) override {
        return ::munmap(reinterpret_cast<void*>(address), length) == 0;
    }

private:
    static bool Inside(kx::UserAddress address, size_t length) {
        return address >= kArenaBase && length <= kArenaSize && address - kArenaBase <= kArenaSize - length;
    }
    std::mutex mutex_;
    std::vector<uint8_t> arena_;
};

// The folder of the host's files, removed as the process exits (a run that fails
// aborts: scripts/fuzz gives it a temporary folder of its own, TMPDIR, and removes that).
std::string g_folder;
void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

// The host with the real driver and the default board, started once.
struct World {
    World() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/trovan-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz host: mkdtemp");
            std::abort();
        }
        dir = g_folder = pattern;
        std::atexit(RemoveFolder);
        kx::SetTraceOutput("");
        host = std::make_unique<host::Host>([] { return CreateVexaKORDDriver(); }, dir + "/devices");
        std::string error;
        if (!host->Start(error)) {
            std::fprintf(stderr, "fuzz host: %s\n", error.c_str());
            std::abort();
        }
        std::shared_ptr<board::SimBoard> sim(board::SimBoard::MakeDefault());
        host::Board b;
        b.bus = sim;
        b.start = [raw = sim.get()] { return raw->Start(); };
        b.stop = [raw = sim.get()] { raw->Stop(); };
        if (host->AddBoard(b, error) != 0) {
            std::fprintf(stderr, "fuzz host: %s\n", error.c_str());
            std::abort();
        }
        device = host->DeviceOf(0);
    }
    std::string dir;
    std::unique_ptr<host::Host> host;
    kx::PnpDevice* device = nullptr;
};

World& TheWorld() {
    static World* world = new World;  // lives to the end of the process
    return *world;
}

struct Tally {
    std::atomic<int> issued{0};
    std::atomic<int> completed{0};
};

kx::NTSTATUS Call(kx::DeviceObject& device, kx::Request& request) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    request.SetCompletionSink([&](kx::Request&) {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    kx::NTSTATUS status = device.Dispatch(request);
    if (status == kx::STATUS_PENDING || request.IsPending()) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
    return status;
}

// One request in flight: freed by whichever of its completion and its dispatch's
// return comes last, as the host's I/O manager does.
struct Op {
    explicit Op(kx::MajorFunction major) : request(major) {}
    kx::Request request;
    std::atomic<bool> completed{false};
    std::atomic<int> refs{2};
    void Release() {
        if (refs.fetch_sub(1) == 1) delete this;
    }
};

void Dispatch(kx::DeviceObject& device, ArenaProcess& process, kx::FileObject& file, const wire::FrameHeader& header,
              const wire::RequestBody& body, const std::vector<uint8_t>& input, Tally& tally) {
    kx::MajorFunction major = header.kind == wire::kRead    ? kx::MajorFunction::Read
                              : header.kind == wire::kWrite ? kx::MajorFunction::Write
                                                            : kx::MajorFunction::DeviceControl;
    auto* op = new Op(major);
    kx::Request& request = op->request;
    const uint32_t outSize = std::min<uint32_t>(body.outSize, 4096);
    switch (header.kind) {
        case wire::kRead: request.SetRead(outSize); break;
        case wire::kWrite: request.SetWrite(input.data(), body.inSize); break;
        default: request.SetDeviceControl(body.code, input.data(), body.inSize, outSize); break;
    }
    request.SetFileObject(&file);
    request.SetRequestor(&process);
    request.SetCompletionSink([op, &tally](kx::Request&) {
        op->completed = true;
        tally.completed++;
        op->Release();
    });
    tally.issued++;
    kx::NTSTATUS status;
    {
        kx::ProcessContextScope scope(&process);
        status = device.Dispatch(request);
    }
    // A dispatch that neither completed nor pended leaves the request to its caller.
    if (status != kx::STATUS_PENDING && !op->completed.load()) request.Complete(status, 0);
    op->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    if (world.device == nullptr) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    std::thread writer([&] {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::send(fds[0], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fds[0], SHUT_WR);
    });

    ArenaProcess process;
    kx::FileObject file(&process);
    {
        kx::Request create(kx::MajorFunction::Create);
        create.SetFileObject(&file);
        create.SetRequestor(&process);
        kx::ProcessContextScope scope(&process);
        Call(*world.device, create);
    }
    Tally tally;
    wire::FrameReader reader(fds[1]);
    std::vector<uint8_t> input;
    for (int frames = 0; frames < 64; ++frames) {
        wire::FrameHeader header;
        if (!reader.Next(header)) break;
        if (header.type == wire::kMapAnswer) {
            wire::MapAnswerBody answer;
            if (header.size != sizeof answer || !reader.Read(&answer, sizeof answer)) break;
            continue;
        }
        wire::RequestBody body{};
        if (header.type != wire::kRequest || header.size < sizeof body || !reader.Read(&body, sizeof body) ||
            header.size != sizeof body + body.inSize || body.outSize > wire::kMaxBody)
            break;
        input.resize(body.inSize);
        if (!reader.Read(input.data(), body.inSize)) break;
        Dispatch(*world.device, process, file, header, body, input, tally);
    }
    {
        kx::ProcessContextScope scope(&process);
        kx::Request cleanup(kx::MajorFunction::Cleanup);
        cleanup.SetFileObject(&file);
        cleanup.SetRequestor(&process);
        Call(*world.device, cleanup);
        // Cancelling is not instantaneous: a request that another thread of the driver
        // holds at that moment (a start routine running, the status engine taking the
        // DSP's reply) is completed by that thread when it is done with it. As the host
        // keeps a handle's file until its last request is done, the close waits for
        // them (bounded below the fuzzer's time-out, so that a lost one is reported).
        for (int ms = 0; ms < 20000 && tally.completed.load() != tally.issued.load(); ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kx::Request close(kx::MajorFunction::Close);
        close.SetFileObject(&file);
        close.SetRequestor(&process);
        Call(*world.device, close);
    }
    ::shutdown(fds[1], SHUT_RDWR);
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    if (tally.completed.load() != tally.issued.load()) {
        std::fprintf(stderr, "%d requests issued, %d completed after the clean-up\n", tally.issued.load(),
                     tally.completed.load());
        std::abort();
    }
    return 0;
}
