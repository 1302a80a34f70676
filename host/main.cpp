// trovan-host [--device-dir DIR] [--board FILE]... | --help | -h
// Runs the driver over simulated boards (one default board without --board) and
// serves device requests until SIGTERM, SIGINT or SIGHUP.
#include <cstdio>
#include <map>
#include <memory>

#include "board/board.h"
#include "host/options.h"
#include "host/run.h"
#include "platform/descriptors.h"
#include "kernel/trace.h"
#include "platform/sysdir.h"

#if TROVAN_HAVE_DRIVER_FACTORY
#include "driver_factory.h"
#endif

namespace {

host::Board MakeBoard(std::unique_ptr<board::SimBoard> made) {
    std::shared_ptr<board::SimBoard> sim(std::move(made));
    host::Board b;
    b.bus = sim;
    b.number = static_cast<int>(sim->Config().boardId);
    board::SimBoard* raw = sim.get();
    b.start = [raw] { return raw->Start(); };
    b.stop = [raw] { raw->Stop(); };
    b.restart = [raw] { raw->ReleaseDspReset(); };
    b.setKnob = [raw](const std::string& key, const std::string& value, std::string& error) {
        return raw->SetKnob(key, value, error);
    };
    b.getKnob = [raw](const std::string& key, std::string& value, std::string& error) {
        return raw->GetKnob(key, value, error);
    };
    b.queryKnob = board::IsQueryKnob;
    return b;
}

std::unique_ptr<kx::DriverBase> MakeDriver() {
#if TROVAN_HAVE_DRIVER_FACTORY
    return CreateVexaKORDDriver();
#else
    return nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Descriptors 0 to 2 that a service manager closed are opened on /dev/null first,
    // so that none of the host's sockets and files gets their numbers.
    plat::FillStandardDescriptors();
    host::IgnoreWriteSignals();
    // Until the host makes anything of its own, a stop signal ends it at once: the
    // board files and the trace file may be FIFOs that nobody writes.
    host::ExitOnStopSignals();
    host::RaiseDescriptorLimit();
    host::Options options;
    std::string error;
    if (!host::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "trovan-host: %s\n%s\n%s\n", error.c_str(), host::kUsage, host::kSeeHelp);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n", host::kHelp);
        return 0;
    }
    std::vector<host::Board> boards;
    if (options.boards.empty()) boards.push_back(MakeBoard(board::SimBoard::MakeDefault()));
    // The file that gave each board number: two boards with one number cannot both be
    // loaded (the library refuses them all), so they are refused here.
    std::map<unsigned, std::string> numbered;
    for (const std::string& file : options.boards) {
        auto sim = board::SimBoard::LoadFile(file, error);
        if (!sim) {
            std::fprintf(stderr, "trovan-host: %s\n", error.c_str());
            return 1;
        }
        const unsigned id = sim->Config().boardId;
        if (auto [first, added] = numbered.emplace(id, file); !added) {
            std::fprintf(stderr, "trovan-host: %s: board_id %u is also that of %s; each board needs its own\n",
                         file.c_str(), id, first->second.c_str());
            return 1;
        }
        boards.push_back(MakeBoard(std::move(sim)));
    }
    // Without --device-dir: the user's device directory, which may be refused (a
    // fallback under /tmp that is not the user's own and private).
    if (options.deviceDir.empty()) {
        options.deviceDir = plat::UserDeviceDirectory(&error);
        if (options.deviceDir.empty()) {
            std::fprintf(stderr, "trovan-host: %s\n", error.c_str());
            return 1;
        }
    }
    // The trace file is opened now, before the host makes anything: a FIFO waits for
    // its reader here, where a stop signal still ends the host at once.
    (void)kx::TraceWanted();
    host::BlockStopSignals();
    host::Host host(MakeDriver, options.deviceDir);
    return host::RunHost(host, std::move(boards));
}
