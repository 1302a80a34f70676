// trovan-host with the real driver over simulated boards, one per board file,
// serving a private device directory. The constructor starts it and waits for its
// "ready" line; the destructor stops it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/tied_child.h"

class RealHost {
public:
    // `boards`: the text of each board file; the files go to `workDir`. The
    // devices enumerate in the order of the files.
    RealHost(const std::string& workDir, const std::string& deviceDir, const std::vector<std::string>& boards) {
        std::vector<std::string> args{TROVAN_HOST, "--device-dir", deviceDir};
        for (size_t i = 0; i < boards.size(); ++i) {
            const std::string file = workDir + "/board" + std::to_string(i) + ".board";
            std::ofstream(file) << boards[i];
            args.push_back("--board");
            args.push_back(file);
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The host's output goes to a file, so that whatever it writes after
        // "ready" never blocks it.
        const std::string outFile = workDir + "/host.out";
        ::unlink(outFile.c_str());  // an earlier host's "ready" is not this one's
        pid_ = testdrv::ForkTiedChild([&] {
            const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, STDOUT_FILENO);
            ::execv(argv[0], argv.data());
        });
        // Waits for the line while the host runs (the test's own time-out bounds it).
        while (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            std::ifstream in(outFile);
            std::string line;
            if (std::getline(in, line) && !in.eof()) {
                ready_ = line == "ready";
                return;
            }
            ::usleep(2000);
        }
        pid_ = -1;  // it ended before it was ready
    }
    ~RealHost() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    RealHost(const RealHost&) = delete;
    RealHost& operator=(const RealHost&) = delete;

    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }
    // Kills the host as a crash would: nothing is cleaned up, its sockets stay.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Stops and continues the host process: while it is stopped no request is served.
    // The pause returns once every thread of the host has stopped.
    void Pause() { testdrv::StopChild(pid_); }
    void Resume() { if (pid_ > 0) ::kill(pid_, SIGCONT); }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};
