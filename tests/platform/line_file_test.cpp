// The line file at the edges of what the process has: descriptors that run out
// while it opens, and a file that another process shares while a line is cut back.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/child_answer.h"
#include "platform/device_wire.h"
#include "platform/line_file.h"

namespace {

class LineFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trovan-line-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

// Takes every free number below the process's descriptor limit but `keep`; the
// numbers taken, which Release gives back.
std::vector<int> TakeAllNumbersBut(int anchor, int keep) {
    std::vector<int> taken;
    for (int fd; (fd = ::fcntl(anchor, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < keep && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    return taken;
}

// A file opened with two descriptors free, one or none: in a process of several
// threads the open is made on a helper thread and handed over through a socket pair,
// which takes both free numbers. The file still comes (or the open fails with the
// real reason, and makes no file).
TEST_F(LineFileTest, AnOpenWithFewDescriptorsFreeOpensTheFileOrSaysWhy) {
    const struct {
        int free;
        const char* expected;
    } cases[] = {{2, "opened, line\n"}, {1, "opened, line\n"}, {0, "failed: Too many open files, no file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.free) + " free");
        const std::string path = dir_ + "/few-" + std::to_string(c.free) + ".log";
        const auto answer = testdrv::AnswerFromChild([&] {
            // Another thread: the open then goes to its helper thread.
            std::promise<void> end;
            std::thread other([f = end.get_future()] { f.wait(); });
            const int anchor = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const rlimit limit{64, 64};
            std::string answer;
            if (anchor < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                answer = "no limit";
            } else {
                const std::vector<int> taken = TakeAllNumbersBut(anchor, c.free);
                plat::LineFile file;
                bool opened;
                int error;
                {
                    const plat::LineFile::Turn turn = file.TakeTurn();
                    opened = file.Open(path);
                    error = errno;
                    if (opened) opened = file.WriteWhole("line\n", 5);
                    file.Close();
                }
                for (int fd : taken) ::close(fd);
                answer = opened ? "opened, " + Read(path)
                                : std::string("failed: ") + std::strerror(error) +
                                      (::access(path.c_str(), F_OK) == 0 ? ", a file made" : ", no file");
            }
            end.set_value();
            other.join();
            return answer;
        });
        ASSERT_TRUE(answer.has_value()) << "the child died or hung";
        EXPECT_EQ(*answer, c.expected);
    }
}

// A descriptor that the device channel's host passes with a frame to a process with
// no number free is lost, and the frame says so (EMFILE), rather than finding none
// for no reason; with a number free it comes.
TEST_F(LineFileTest, ADescriptorPassedToAProcessWithNoNumberFreeIsSaidLost) {
    namespace wire = plat::wire;
    const struct {
        int free;
        const char* expected;
    } cases[] = {{1, "came"}, {0, "lost: Too many open files"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.free) + " free");
        const auto answer = testdrv::AnswerFromChild([&] {
            int ends[2];
            const int anchor = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (anchor < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return std::string("no socket");
            const wire::MapViewBody body{};
            const wire::FrameHeader header{wire::kMagic, wire::kMapView, 0, sizeof body, 0, 7};
            if (!wire::SendFrame(ends[0], header, &body, sizeof body, nullptr, 0, anchor)) return std::string("unsent");
            const rlimit limit{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
            const std::vector<int> taken = TakeAllNumbersBut(anchor, c.free);
            std::string answer;
            {
                wire::FrameReader reader(ends[1]);
                wire::FrameHeader got{};
                wire::MapViewBody gotBody{};
                if (!reader.Next(got) || !reader.Read(&gotBody, sizeof gotBody)) {
                    answer = "no frame";
                } else {
                    const int fd = reader.TakeFd();
                    answer = fd >= 0 ? "came" : std::string("lost: ") + std::strerror(errno);
                    if (fd >= 0) ::close(fd);
                }
            }
            for (int fd : taken) ::close(fd);
            return answer;
        });
        ASSERT_TRUE(answer.has_value()) << "the child died or hung";
        EXPECT_EQ(*answer, c.expected);
    }
}

// The file's other writer, a process of its own, for the seam below.
std::string g_path;
bool g_otherWrites = false;
void AnotherProcessAppends() {
    if (!g_otherWrites) return;
    const pid_t other = ::fork();
    if (other == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;  // this writer has room
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = ::open(g_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const bool wrote = fd >= 0 && ::write(fd, "other line\n", 11) == 11;
        ::_exit(wrote ? 0 : 1);
    }
    int status = 0;
    if (other > 0) ::waitpid(other, &status, 0);
}

// A line that the file size limit cuts short is taken back, unless another process
// appended a line of its own after it meanwhile: that line stays, and so does the
// part, which the writer is told.
TEST_F(LineFileTest, ACutBackNeverTakesALineThatAnotherProcessAppended) {
    const struct {
        bool otherWrites;
        const char* file;
        bool partLeft;
    } cases[] = {{false, "first line\n", false}, {true, "first line\nsecother line\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.otherWrites ? "another process appends" : "alone");
        g_path = dir_ + (c.otherWrites ? "/shared.log" : "/alone.log");
        g_otherWrites = c.otherWrites;
        const auto answer = testdrv::AnswerFromChild([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            plat::LineFile file;
            const plat::LineFile::Turn turn = file.TakeTurn();
            if (!file.Open(g_path) || !file.WriteWhole("first line\n", 11)) return std::string("no first line");
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 11 + 3;  // three bytes of the next line fit
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
            plat::SetLineFileShortForTest(AnotherProcessAppends);
            const bool whole = file.WriteWhole("second line\n", 12);
            const int error = errno;
            plat::SetLineFileShortForTest(nullptr);
            return std::string(whole ? "whole" : std::strerror(error)) + (file.PartLeft() ? ", part left" : "");
        });
        ASSERT_TRUE(answer.has_value()) << "the child died or hung";
        EXPECT_EQ(*answer, std::string(std::strerror(EFBIG)) + (c.partLeft ? ", part left" : ""));
        EXPECT_EQ(Read(g_path), c.file);
    }
}

}  // namespace
