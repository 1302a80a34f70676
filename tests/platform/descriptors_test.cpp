// The descriptors the platform keeps, in a program that closes descriptors it does
// not own (a daemon's sweep) and opens files that get the numbers: a number that
// changed hands is never written to or closed by us.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/debug_output.h"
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
    void Reuse(int fd) {
        ASSERT_GE(fd, 3);
        ::close(fd);
        app_ = ::open((dir_ + "/app").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(app_, 0);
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
    Reuse(h);
    EXPECT_FALSE(plat::PipeAvailable(h));
    EXPECT_FALSE(plat::WritePipe(h, "record", 6));
    plat::ClosePipe(h);
    ExpectTheProgramsFileUntouched();
    ::close(server);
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
