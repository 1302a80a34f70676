#include "host/options.h"

namespace host {

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The help is printed only for a line that holds nothing wrong besides it.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string* single = arg == "--device-dir" ? &options.deviceDir : nullptr;
        if (!single && arg != "--board") {
            error = "unknown option " + arg;
            return false;
        }
        // An empty value names nothing: it is refused as a missing one is, rather
        // than taken for the default.
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            error = arg + " needs a value";
            return false;
        }
        if (single)
            *single = argv[++i];
        else
            options.boards.push_back(argv[++i]);
    }
    return true;
}

}  // namespace host
