// trovan-host's threads as ps -L, top -H, gdb and the sanitizers name them: each but
// the main one says what it does, and one that serves a board carries the board's
// number (its board_id), whatever the order the boards were given in.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "platform/device_io.h"
#include "proc_entries.h"
#include "raw_client.h"
#include "trovan/protocol.h"
#include "wait_for.h"

namespace {

using testdrv::ThreadNames;

// Threads that the sanitizer's runtime starts in the host (built as this test is)
// and that keep the process's name: ThreadSanitizer's background thread.
#ifndef __has_feature
#define __has_feature(feature) 0
#endif
#if defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
constexpr size_t kRuntimeThreads = 1;
#else
constexpr size_t kRuntimeThreads = 0;
#endif

std::string Listed(const std::map<pid_t, std::string>& names) {
    std::ostringstream out;
    for (const auto& [tid, name] : names) out << "\n  " << tid << " " << name;
    return out.str();
}

// What is wrong with the names of host `pid`'s threads, "" when nothing: a thread
// other than the main one (and the runtime's) that has the process's name, a
// board's thread or this process's control session missing, a number of a board
// the host does not have.
std::string Faults(pid_t pid, const std::map<pid_t, std::string>& names, const std::set<unsigned>& boards) {
    std::string faults;
    auto it = names.find(pid);
    if (it == names.end() || it->second != "trovan-host") faults += " the main thread is not \"trovan-host\";";
    std::set<std::string> seen;
    std::string unnamed;
    size_t unnamedCount = 0;
    for (const auto& [tid, name] : names) {
        seen.insert(name);
        if (tid != pid && (name.empty() || name == "trovan-host")) {
            unnamed += " " + std::to_string(tid);
            ++unnamedCount;
        }
        static const std::regex numbered(".* b([0-9]+)");
        std::smatch board;
        if (std::regex_match(name, board, numbered) && !boards.count(static_cast<unsigned>(std::stoul(board[1]))))
            faults += " \"" + name + "\" names no board of the host;";
    }
    if (unnamedCount > kRuntimeThreads) faults += " unnamed threads:" + unnamed + ";";
    const std::string self = std::to_string(::getpid());
    std::vector<std::string> wanted{"control " + self};
    const std::vector<std::string> roles{"dsp", "listed", "accept", "pid " + self};  // the last: the client
    for (unsigned id : boards)
        for (const std::string& role : roles) wanted.push_back(role + " b" + std::to_string(id));
    for (const std::string& name : wanted)
        if (!seen.count(name)) faults += " no \"" + name + "\";";
    return faults;
}

// The default board, four boards given out of their numbers' order, and a board
// whose device was stopped and started again through the control socket (its
// listed-motion thread is then made by a control session's thread: it must not
// take that thread's name).
TEST(HostThreadNames, EachThreadSaysWhatItDoesAndWhichBoard) {
    char made[] = "/tmp/trovan-thread-names-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    struct Case {
        const char* what;
        std::vector<unsigned> boardIds;  // empty: the default board, board_id 0
        std::vector<std::string> commands;
    } cases[] = {
        {"default board", {}, {}},
        {"four boards", {3, 12, 0, 7}, {}},
        {"restarted device", {5}, {"stop 0", "start 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        std::set<unsigned> boards;
        for (unsigned id : c.boardIds) {
            const std::string file = dir + "/b" + std::to_string(id) + ".board";
            std::ofstream(file) << "board_id = " << id << "\n[node 0]\nkind = servo\n";
            args.insert(args.end(), {"--board", file});
            boards.insert(id);
        }
        if (boards.empty()) boards.insert(0);
        testdrv::HostProcess host(TROVAN_HOST, args);
        ASSERT_TRUE(host.Ready());
        for (const std::string& command : c.commands) ASSERT_EQ(host.Control(command), "ok") << command;
        // A client on each device and a control session, each with its thread.
        std::vector<std::string> paths;
        ASSERT_TRUE(plat::EnumerateDeviceInterfaces(TROVAN_INTERFACE_CLASS, paths));
        ASSERT_EQ(paths.size(), boards.size());
        std::vector<std::unique_ptr<testdrv::RawClient>> clients;
        for (const std::string& path : paths) {
            clients.push_back(std::make_unique<testdrv::RawClient>(path));
            ASSERT_EQ(clients.back()->Open(), 0) << path;
        }
        testdrv::RawClient session(host.DeviceDir() + "/control");
        ASSERT_TRUE(session.Connected());
        // The threads name themselves as they start, which may be after "ready".
        std::map<pid_t, std::string> names;
        testdrv::WaitFor(
            [&] {
                names = ThreadNames(host.Pid());
                return Faults(host.Pid(), names, boards).empty();
            },
            std::chrono::seconds(15));  // each case: all three fit in the suite's time-out when they fail
        EXPECT_EQ(Faults(host.Pid(), names, boards), "") << Listed(names);
    }
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
