// trovan-host's command line: [--device-dir DIR] [--board FILE]... | --help
#pragma once

#include <string>
#include <vector>

namespace host {

inline constexpr const char* kUsage = "usage: trovan-host [--device-dir DIR] [--board FILE]...";

struct Options {
    std::string deviceDir;            // empty: the default device directory
    std::vector<std::string> boards;  // board files; none: one default board
    bool help = false;                // --help: print the usage and do nothing else
};

// False with `error` set on an unknown option or a missing value.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace host
