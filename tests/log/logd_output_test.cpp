// trovan-logd's output: a reader that does not read, a full disk, the file-size
// limit, a reader that goes, and standard descriptors it was started without.
// Serving clients never waits for the output, and a record goes whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../support/child_answer.h"
#include "../support/small_file_system.h"
#include "../support/wait_for.h"
#include "log_test_util.h"
#include "platform/pipe.h"

namespace {

using logtest::ConnectToServer;
using logtest::ReadFile;
using logtest::SendRecord;
using logtest::SplitLines;
using std::chrono::seconds;

std::string Stamped(const std::string& text) { return "2001-01-01 00:00:00.000 1 " + text; }
// The line a record of this process made with Stamped(text) is written as.
std::string Written(const std::string& text) {
    return "2001-01-01 00:00:00.000 " + std::to_string(getpid()) + " " + text;
}
std::string Numbered(const char* word, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %05d", word, i);
    return text;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The records that the server said it dropped, summed over its messages.
unsigned long long DroppedSaid(const std::string& said) {
    unsigned long long total = 0;
    const std::string key = "records dropped: ";
    for (size_t at = said.find(key); at != std::string::npos; at = said.find(key, at + 1))
        total += std::strtoull(said.c_str() + at + key.size(), nullptr, 10);
    return total;
}

bool SocketGone(const std::string& pipeName) {
    struct stat st {};
    return lstat(plat::PipePath(pipeName).c_str(), &st) != 0 && errno == ENOENT;
}

// Waits until the server has read all that was sent on `client`.
bool AllRead(int client) {
    return testdrv::WaitFor(
        [&] {
            int unread = -1;
            return ioctl(client, SIOCOUTQ, &unread) == 0 && unread == 0;
        },
        seconds(30));
}

// Takes what waits on the reader's descriptor (non-blocking), without waiting for more.
void Take(int fd, std::string& into) {
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
}

// The output of a case: a FIFO that --output names, or a pipe, a socket or a
// terminal that is the server's standard output; the test holds its reader.
enum class Kind { kFifo, kPipe, kSocket, kTerminal };
struct Output {
    const char* what;
    Kind kind;
    int gone;  // the failure once the reader has gone
};
void PrintTo(const Output& output, std::ostream* os) { *os << output.what; }
constexpr Output kOutputs[] = {{"Fifo", Kind::kFifo, EPIPE},
                               {"StandardOutputPipe", Kind::kPipe, EPIPE},
                               {"StandardOutputSocket", Kind::kSocket, EPIPE},
                               {"StandardOutputTerminal", Kind::kTerminal, EIO}};

// A terminal of the test's own: a pseudo-terminal made for it, its lines passed as
// they are. The reader is its master side.
bool OpenTerminal(int& reader, int& writer) {
    reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return false;
    writer = open(ptsname(reader), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (writer < 0 || tcgetattr(writer, &raw) != 0) return false;
    cfmakeraw(&raw);
    return tcsetattr(writer, TCSANOW, &raw) == 0;
}

class LogdOutputTest : public ::testing::TestWithParam<Output> {
protected:
    void SetUp() override {
        dir_ = logtest::MakeTempDir();
        static int counter = 0;
        pipe_ = "OutputPipe" + std::to_string(++counter);
        logtest::LogServerStart start;
        start.stderrPath = dir_ + "/said";
        int writer = -1;
        if (GetParam().kind == Kind::kFifo) {
            const std::string fifo = dir_ + "/out";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
            reader_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            start.options = {"--output", fifo};
            name_ = fifo;
        } else if (GetParam().kind == Kind::kTerminal) {
            if (!OpenTerminal(reader_, writer)) GTEST_SKIP() << "no pseudo-terminal here: " << strerror(errno);
            fcntl(reader_, F_SETFL, O_NONBLOCK);
            start.stdoutFd = writer;
            name_ = "standard output";
        } else {
            // The server's end blocking, as a shell or a service manager gives it.
            int ends[2];
            ASSERT_EQ(GetParam().kind == Kind::kPipe ? pipe2(ends, O_CLOEXEC)
                                                     : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends),
                      0);
            if (GetParam().kind == Kind::kSocket) shutdown(ends[1], SHUT_RD);
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
            reader_ = ends[0];
            writer = start.stdoutFd = ends[1];
            name_ = "standard output";
        }
        ASSERT_GE(reader_, 0);
        server_.emplace(pipe_, start);
        if (writer >= 0) close(writer);
        ASSERT_TRUE(server_->WaitListening());
        client_ = ConnectToServer(pipe_);
        ASSERT_GE(client_, 0);
    }
    void TearDown() override {
        server_.reset();
        if (client_ >= 0) close(client_);
        if (reader_ >= 0) close(reader_);
    }
    std::string Said() const { return ReadFile(dir_ + "/said"); }
    // Every line taken is a whole record that was sent, in the order sent. A terminal
    // takes part of a record at times: when its reader does not read at the stop,
    // the record it took in part is left cut (`cutAtTheEnd`), and is not counted.
    void ExpectWholeRecords(std::string taken, const std::vector<std::string>& sent, bool cutAtTheEnd = false) {
        if (cutAtTheEnd && !taken.empty() && taken.back() != '\n') taken.erase(taken.find_last_of('\n') + 1);
        EXPECT_TRUE(taken.empty() || taken.back() == '\n') << taken.substr(taken.size() - std::min<size_t>(80, taken.size()));
        size_t next = 0;
        for (const std::string& line : SplitLines(taken)) {
            while (next < sent.size() && Written(sent[next]) != line) ++next;
            ASSERT_LT(next, sent.size()) << "not a whole record, or out of order: " << line;
            ++next;
        }
        EXPECT_EQ(SplitLines(taken).size() + DroppedSaid(Said()), sent.size()) << Said();
    }

    std::string dir_, pipe_, name_;
    int reader_ = -1, client_ = -1;
    std::optional<logtest::LogServer> server_;
};

// A reader that does not read: the server goes on taking records (the client's
// sends return), drops and counts those past its queue, and stops at once on
// SIGTERM, its socket removed. A reader that reads again gets whole records, and the
// count of those dropped is said. Every record sent is either written or counted.
TEST_P(LogdOutputTest, AReaderThatDoesNotReadNeverHoldsTheServer) {
    std::vector<std::string> sent;
    const auto flood = [&](const char* word) {
        // Several times what the pipe and the server's queue hold.
        for (int i = 0; i < 20000; ++i) {
            sent.push_back(Numbered(word, i));
            ASSERT_TRUE(SendRecord(client_, Stamped(sent.back()))) << "the server took no record past " << i;
        }
    };
    const std::string full = "trovan-logd: " + name_ + " is not read; records are dropped until it is\n";
    ASSERT_NO_FATAL_FAILURE(flood("first"));
    ASSERT_TRUE(AllRead(client_));
    ASSERT_TRUE(testdrv::WaitFor([&] { return Said().find(full) != std::string::npos; }, seconds(30))) << Said();

    // The reader reads: the records waiting come, then the count of those dropped.
    std::string taken;
    const std::string again = "trovan-logd: " + name_ + " takes records again; records dropped: ";
    ASSERT_TRUE(testdrv::WaitFor(
        [&] {
            Take(reader_, taken);
            return Said().find(again) != std::string::npos;
        },
        seconds(30)))
        << Said();
    sent.push_back("after the reader came back");
    ASSERT_TRUE(SendRecord(client_, Stamped(sent.back())));
    ASSERT_TRUE(testdrv::WaitFor(
        [&] {
            Take(reader_, taken);
            return taken.find(Written(sent.back()) + "\n") != std::string::npos;
        },
        seconds(30)));

    // It stops reading again; SIGTERM ends the server whatever the output does.
    ASSERT_NO_FATAL_FAILURE(flood("second"));
    EXPECT_EQ(server_->Stop(), 0);
    EXPECT_TRUE(SocketGone(pipe_));
    Take(reader_, taken);
    ASSERT_NO_FATAL_FAILURE(ExpectWholeRecords(taken, sent, GetParam().kind == Kind::kTerminal));
    const std::string said = Said();
    EXPECT_EQ(Count(said, full), 2u) << said;
    EXPECT_NE(said.find("trovan-logd: stopping; records dropped: "), std::string::npos) << said;
}

// The reader goes: said once, and the records after it are dropped and counted;
// the server goes on serving and stops cleanly.
TEST_P(LogdOutputTest, AReaderThatGoesIsSaidOnce) {
    ASSERT_TRUE(SendRecord(client_, Stamped("read")));
    std::string taken;
    ASSERT_TRUE(testdrv::WaitFor(
        [&] {
            Take(reader_, taken);
            return taken == Written("read") + "\n";
        },
        seconds(30)))
        << taken;
    close(reader_);
    reader_ = -1;
    const std::string gone = "trovan-logd: cannot write to " + name_ + ": " + strerror(GetParam().gone) + "\n";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(SendRecord(client_, Stamped(Numbered("unread", i))));
    ASSERT_TRUE(testdrv::WaitFor([&] { return Said().find(gone) != std::string::npos; }, seconds(30))) << Said();
    EXPECT_EQ(server_->Stop(), 0);
    EXPECT_TRUE(SocketGone(pipe_));
    const std::string said = Said();
    EXPECT_EQ(Count(said, "cannot write"), 1u) << said;
    EXPECT_NE(said.find("trovan-logd: stopping; records dropped: 5 (not written to " + name_ + ")\n"),
              std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(Outputs, LogdOutputTest, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.what); });

// A file that takes part of a record and no more: a full file system, or the
// file-size limit (SIGXFSZ does not end the server). The failure is said once, the
// part is taken back so that the file ends at a record's end, and once there is
// room again the next record is written whole after the last one, and the records
// dropped meanwhile are said. Run in a child, which may mount a file system of its own.
TEST(LogdOutputFile, AFileWithoutRoomEndsAtARecordsEnd) {
    struct Case {
        const char* what;
        bool fileSystem;  // else the file-size limit
        int error;
    } cases[] = {{"a full file system", true, ENOSPC}, {"the file-size limit", false, EFBIG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = logtest::MakeTempDir();
        const std::string room = dir + "/room", file = room + "/out.log", said = dir + "/said";
        ASSERT_EQ(mkdir(room.c_str(), 0700), 0);
        const std::string pipeName = std::string("OutputFile") + (c.fileSystem ? "Full" : "Limit");
        const std::string failure = "trovan-logd: cannot write to " + file + ": " + strerror(c.error) + "\n";
        const auto answer = testdrv::AnswerFromChild(
            [&]() -> std::string {
                if (c.fileSystem && !testdrv::MountSmallFileSystem(room)) return "refused";
                logtest::LogServer server(pipeName, {{"--output", file}, -1, said, {}});
                const int client = server.WaitListening() ? ConnectToServer(pipeName) : -1;
                std::vector<std::string> sent;
                // Sends a record, and waits until it is written or a failure is said anew.
                const auto send = [&](const std::string& text) {
                    sent.push_back(text);
                    const std::string line = Written(text) + "\n";
                    const auto written = [&] {
                        const std::string all = ReadFile(file);
                        return all.size() >= line.size() && all.compare(all.size() - line.size(), line.size(), line) == 0;
                    };
                    const size_t failures = Count(ReadFile(said), failure);
                    return SendRecord(client, Stamped(text)) &&
                           testdrv::WaitFor([&] { return written() || Count(ReadFile(said), failure) > failures; },
                                            seconds(10), std::chrono::microseconds(500)) &&
                           written();
                };
                // Some records first: the limit, which every file of the server
                // meets, leaves room for its standard error's file.
                int i = 0;
                for (; i < 50; ++i)
                    if (client < 0 || !send(Numbered("record", i))) return "the first records not written";
                if (c.fileSystem) {
                    if (testdrv::FillFileSystem(room) != ENOSPC) return "not full";
                } else {
                    // Room for part of the next record.
                    struct stat st {};
                    const rlimit limit{static_cast<rlim_t>(stat(file.c_str(), &st) == 0 ? st.st_size : 0) + 10,
                                       RLIM_INFINITY};
                    if (prlimit(server.Pid(), RLIMIT_FSIZE, &limit, nullptr) != 0) return "no limit";
                }
                // What is left of the file's last block takes some records, then one
                // in part; three more after it.
                while (i < 2000 && send(Numbered("record", i))) ++i;
                if (Count(ReadFile(said), failure) == 0) return "no failure said";
                for (int more = 1; more <= 3; ++more) {
                    sent.push_back(Numbered("record", i + more));
                    if (!SendRecord(client, Stamped(sent.back()))) return "not sent";
                }
                if (!AllRead(client)) return "not read";
                std::string result = "failure said " + std::to_string(Count(ReadFile(said), failure)) + " time(s)";
                const std::string before = ReadFile(file);
                result += before.back() == '\n' ? "; ends at a record's end" : "; ends in part of a record";
                // Room again.
                if (c.fileSystem) {
                    unlink((room + "/filler").c_str());
                } else {
                    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
                    prlimit(server.Pid(), RLIMIT_FSIZE, &none, nullptr);
                }
                result += send("after the room came back") ? "; the next record whole" : "; the next record not written";
                testdrv::WaitFor([&] { return ReadFile(said).find("takes records again") != std::string::npos; },
                                 seconds(10));
                close(client);
                result += "; exit " + std::to_string(server.Stop());
                // Each line is a whole record, in the order sent; each record is written
                // or counted as dropped.
                const auto lines = SplitLines(ReadFile(file));
                size_t next = 0;
                for (const std::string& line : lines) {
                    while (next < sent.size() && Written(sent[next]) != line) ++next;
                    if (next++ == sent.size()) return result + "; not a record sent: " + line;
                }
                const unsigned long long dropped = DroppedSaid(ReadFile(said));
                result += dropped >= 4 && lines.size() + dropped == sent.size() ? "; every record written or counted"
                                                                                 : "; dropped " + std::to_string(dropped);
                return result;
            },
            50000);
        ASSERT_TRUE(answer.has_value()) << "the child hung";
        if (*answer == "refused") GTEST_SKIP() << "no file system of the test's own here (mount namespaces refused)";
        EXPECT_EQ(*answer,
                  "failure said 1 time(s); ends at a record's end; the next record whole; exit 0; "
                  "every record written or counted")
            << ReadFile(said);
    }
}

// Started without some of its standard descriptors, the server takes none of their
// numbers for its own files (the signalfd, the socket, the output file): they are
// /dev/null, and records go to the output and nowhere else.
TEST(LogdOutputFile, StandardDescriptorsClosedAtTheStartAreNotTaken) {
    struct Case {
        const char* what;
        std::vector<int> closed;
        bool toFile;  // --output FILE, else the standard output
    } cases[] = {
        {"standard output closed", {1}, false},
        {"0 to 2 closed", {0, 1, 2}, false},
        {"0 to 2 closed, --output", {0, 1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = logtest::MakeTempDir();
        const std::string file = dir + "/out.log", said = dir + "/said";
        const std::string pipeName = "OutputClosed" + std::to_string(&c - cases);
        logtest::LogServerStart start;
        start.closed = c.closed;
        start.stderrPath = said;
        if (c.toFile) start.options = {"--output", file};
        logtest::LogServer server(pipeName, start);
        ASSERT_TRUE(server.WaitListening());
        const int client = ConnectToServer(pipeName);
        ASSERT_GE(client, 0);
        for (const char* text : {"one", "two"}) ASSERT_TRUE(SendRecord(client, Stamped(text)));
        if (c.toFile) {
            EXPECT_TRUE(testdrv::WaitFor([&] { return SplitLines(ReadFile(file)).size() == 2; }, seconds(30)));
        }
        for (int fd : c.closed) {
            char target[256] = {};
            const std::string link = "/proc/" + std::to_string(server.Pid()) + "/fd/" + std::to_string(fd);
            EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << fd;
            EXPECT_STREQ(target, "/dev/null") << fd;
        }
        close(client);
        EXPECT_EQ(server.Stop(), 0);
        EXPECT_TRUE(SocketGone(pipeName));
        if (c.toFile) {
            EXPECT_EQ(SplitLines(ReadFile(file)), (std::vector<std::string>{Written("one"), Written("two")}));
        }
        EXPECT_EQ(ReadFile(said).find("cannot write"), std::string::npos) << ReadFile(said);
    }
}

}  // namespace
