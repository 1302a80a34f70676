// trovan-test-host [--device-dir DIR] [--devices N]: the host with the test driver
// over N stub boards (1 by default).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/run.h"
#include "platform/descriptors.h"
#include "test_driver.h"

int main(int argc, char** argv) {
    // Descriptors 0 to 2 that a service manager closed are opened on /dev/null first,
    // so that none of the host's sockets and files gets their numbers.
    plat::FillStandardDescriptors();
    host::IgnoreWriteSignals();
    host::BlockStopSignals();
    std::string dir;
    int devices = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--device-dir") {
            dir = argv[i + 1];
        } else if (arg == "--devices") {
            devices = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "trovan-test-host: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    std::vector<host::Board> boards(static_cast<size_t>(devices > 0 ? devices : 1));
    for (auto& b : boards) b.bus = testdrv::MakeStubBus();
    host::Host host(testdrv::CreateTestDriver, dir);
    return host::RunHost(host, std::move(boards));
}
