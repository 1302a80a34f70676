// trovan-host's command line: [--device-dir DIR] [--board FILE]...
#pragma once

#include <string>
#include <vector>

namespace host {

struct Options {
    std::string deviceDir;            // empty: the default device directory
    std::vector<std::string> boards;  // board files; none: one default board
};

// False with `error` set on an unknown option or a missing value.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace host
