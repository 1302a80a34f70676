// trovan-host's command line: [--device-dir DIR] [--board FILE]... | --help
#pragma once

#include <string>
#include <vector>

namespace host {

inline constexpr const char* kUsage = "usage: trovan-host [--device-dir DIR] [--board FILE]...";
// Printed after the usage when the command line is wrong.
inline constexpr const char* kSeeHelp = "Run 'trovan-host --help' for the options, the environment and the exit codes.";

// What --help prints: the usage, then each option and environment variable with its default.
inline constexpr const char* kHelp =
    "usage: trovan-host [--device-dir DIR] [--board FILE]...\n"
    "Runs the driver over simulated boards and serves their devices until SIGTERM,\n"
    "SIGINT or SIGHUP; prints \"ready\" once every board's device is published.\n"
    "\n"
    "  --device-dir DIR  where the devices and the control socket are published: a\n"
    "                    directory of your own that no other user may enter or write\n"
    "                    (made with mode 0700 when missing; its parent must exist).\n"
    "                    Default: $TROVAN_DEVICE_DIR, else $XDG_RUNTIME_DIR/trovan,\n"
    "                    else /tmp/trovan-<uid>\n"
    "  --board FILE      a simulated board described by a board file; repeat it for\n"
    "                    more boards, each with a board_id of its own. Default: the\n"
    "                    built-in board, number 0: servo drives on nodes 0 to 3,\n"
    "                    network I/O nodes 4 and 5\n"
    "  --help, -h        print this and exit\n"
    "\n"
    "Environment:\n"
    "  TROVAN_DEVICE_DIR    the device directory when --device-dir is not given\n"
    "  XDG_RUNTIME_DIR      without either of the above, and when it names a private\n"
    "                       folder of yours: the device directory is $XDG_RUNTIME_DIR/trovan\n"
    "  TROVAN_KERNEL_TRACE  stderr, or a file the driver's trace lines are appended\n"
    "                       to. Default: no trace\n"
    "\n"
    "Exit status:\n"
    "  0  stopped by SIGTERM, SIGINT or SIGHUP (also before \"ready\"), or after --help\n"
    "  1  a refusal or a failed start: a board file, the device directory, or what the\n"
    "     system could not give (the reason on standard error; nothing is left behind)\n"
    "  2  a wrong option or a missing value";

struct Options {
    std::string deviceDir;            // empty: the default device directory
    std::vector<std::string> boards;  // board files; none: one default board
    bool help = false;                // --help or -h: print kHelp and do nothing else
};

// False with `error` set on an unknown option or a missing or empty value, also
// beside --help.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace host
