// The descriptors the platform keeps, in a program that closes descriptors it does
// not own (a daemon's sweep) and opens files that get the numbers: a number that
// changed hands is never written to or closed by us.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "platform/descriptors.h"
#include "platform/pipe.h"
#include "platform/section.h"

namespace {

// The number that names `path` now, or -1.
int Naming(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

class ReusedNumberTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trovan-descriptors-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (app_ >= 0) ::close(app_);
        ::unsetenv("TROVAN_DEBUG_OUTPUT");
        std::filesystem::remove_all(dir_);
    }

    // The program closes `fd` and opens a file of its own that gets the number.
    void Reuse(int fd) { ReuseFor(fd, ::open((dir_ + "/app").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)); }
    // The program closes `fd` and gives the number to its own descriptor `app`.
    void ReuseFor(int fd, int app) {
        ASSERT_GE(fd, 3);
        ASSERT_GE(app, 0);
        ::close(fd);
        app_ = app;
        if (app_ != fd) {
            ASSERT_EQ(::dup2(app_, fd), fd);
            ::close(app_);
            app_ = fd;
        }
    }

    // The program's file is still open and nothing was written to it.
    void ExpectTheProgramsFileUntouched() {
        EXPECT_NE(::fcntl(app_, F_GETFD), -1);
        struct stat st {};
        ASSERT_EQ(::fstat(app_, &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }

    std::string dir_;
    int app_ = -1;
};

TEST_F(ReusedNumberTest, ASectionClosesNoNumberItNoLongerHolds) {
    plat::SharedSection section;
    ASSERT_TRUE(section.Open("Reused", 64, nullptr)) << section.error();
    Reuse(Naming(dir_ + "/trovan-section-Reused"));
    section.Close();
    ExpectTheProgramsFileUntouched();
}

TEST_F(ReusedNumberTest, APipeWritesToAndClosesNoNumberItNoLongerHolds) {
    const std::string path = plat::PipePath("ReusedPipe");
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    const plat::PipeHandle h = plat::ConnectPipe("ReusedPipe");
    ASSERT_NE(h, plat::kInvalidPipe);
    // The number goes to a socket of the program's own, where a record sent to it
    // would arrive.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int peer = pair[1];
    ReuseFor(h, pair[0]);
    EXPECT_FALSE(plat::PipeAvailable(h));
    EXPECT_FALSE(plat::WritePipe(h, "record", 6));
    plat::ClosePipe(h);
    EXPECT_NE(::fcntl(app_, F_GETFD), -1) << "the program's socket was closed";
    char received[8];
    EXPECT_EQ(::recv(peer, received, sizeof received, MSG_DONTWAIT), -1) << "the record reached the program's socket";
    EXPECT_EQ(errno, EAGAIN);
    ::close(peer);
    ::close(server);
}

// A program started with one of its standard descriptors closed (a service's): a
// descriptor the platform takes lands at 3 or above, and the closed number stays
// free for the program, whichever of the three it is.
using StandardNumberTest = ReusedNumberTest;
TEST_F(StandardNumberTest, ATakenDescriptorLandsAboveTheClosedStandardNumber) {
    for (int closed = 0; closed <= 2; ++closed) {
        SCOPED_TRACE("standard descriptor " + std::to_string(closed) + " closed");
        // The other two open (whatever the test started with), the three put back at
        // the end; nothing is reported while one is closed.
        int saved[3];
        for (int fd = 0; fd <= 2; ++fd) {
            saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (saved[fd] < 0) {
                ASSERT_EQ(::open("/dev/null", O_RDWR), fd);
            }
        }
        ::close(closed);
        const int opened = ::open((dir_ + "/taken").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int taken = plat::AboveStandard(opened);
        const bool free = ::fcntl(closed, F_GETFD) == -1 && errno == EBADF;
        const bool closeOnExec = (::fcntl(taken, F_GETFD) & FD_CLOEXEC) != 0;
        ::close(taken);
        for (int fd = 0; fd <= 2; ++fd) {
            if (saved[fd] < 0) {
                ::close(fd);
            } else {
                ::dup2(saved[fd], fd);
                ::close(saved[fd]);
            }
        }
        EXPECT_EQ(opened, closed) << "the open got the closed number";
        EXPECT_GE(taken, 3);
        EXPECT_TRUE(closeOnExec);
        EXPECT_TRUE(free) << "the taken descriptor still holds the closed number";
    }
}

// The debugger output's file is opened again, and the line goes there.
TEST_F(ReusedNumberTest, TheDebugOutputFileIsOpenedAgain) {
    const std::string path = dir_ + "/debug.out";
    ::setenv("TROVAN_DEBUG_OUTPUT", path.c_str(), 1);
    plat::OutputDebugString("one\n");
    Reuse(Naming(path));
    plat::OutputDebugString("two\n");
    ExpectTheProgramsFileUntouched();
    std::string text(64, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    text.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(fd, text.data(), text.size()))));
    ::close(fd);
    EXPECT_EQ(text, "one\ntwo\n");
}

}  // namespace
