// The pipe logging client: its record, its registry values, its filter and its
// connection to trovan-logd.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_answer.h"
#include "../support/proc_entries.h"
#include "../support/tied_child.h"
#include "../support/wait_for.h"
#include "core/kord_log.h"
#include "core/ss_log.h"
#include "log_test_util.h"
#include "platform/file_lock.h"
#include "platform/pipe.h"
#include "platform/registry.h"
#include "trovan/trovan.h"

namespace {

const std::string kKey = "HKEY_CURRENT_USER\\Software\\VEXATEK_Log\\VEXATEK_Log";

using logtest::MatchesShape;
using logtest::RecordShape;

class SSLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = logtest::MakeTempDir();
        setenv("TROVAN_REGISTRY_FILE", (dir_ + "/registry").c_str(), 1);
        static int counter = 0;
        pipe_ = "TestPipe" + std::to_string(++counter);
    }
    std::string OutputPath(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
    std::string pipe_;
};

// A listener of our own, to see the bytes exactly as they arrive. `listenAs`: the
// user it listens as (the one its clients see), which only root can change.
class RawListener {
public:
    explicit RawListener(const std::string& pipeName, uid_t listenAs = geteuid()) {
        const std::string path = plat::PipePath(pipeName);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ListenAs(listenAs);
        path_ = path;
    }
    ~RawListener() { Close(); }
    bool ok() const { return ok_; }
    bool Accept() { return (peer_ = accept(fd_, nullptr, nullptr)) >= 0; }
    // The connection and the listener go: a send that waits on them fails.
    void Close() {
        if (peer_ >= 0) close(peer_);
        if (fd_ >= 0) close(fd_);
        peer_ = fd_ = -1;
        unlink(path_.c_str());
    }
    // What the accepted connection holds now, without waiting.
    std::string Take() {
        std::string bytes;
        char buf[65536];
        for (ssize_t n; (n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            bytes.append(buf, static_cast<size_t>(n));
        return bytes;
    }
    bool Receive(char (&record)[kSSLogRecordSize]) {
        return recv(peer_, record, sizeof record, MSG_WAITALL) == kSSLogRecordSize;
    }
    // The bytes that the connections made so far have sent, without waiting.
    size_t BytesSent() {
        size_t total = 0;
        pollfd waiting{fd_, POLLIN, 0};
        while (poll(&waiting, 1, 0) == 1) {
            const int peer = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (peer < 0) break;
            char buf[kSSLogRecordSize];
            for (ssize_t n; (n = recv(peer, buf, sizeof buf, 0)) > 0;) total += static_cast<size_t>(n);
            close(peer);
        }
        return total;
    }

private:
    // A listener's clients see the user it was when it listened.
    bool ListenAs(uid_t uid) {
        const uid_t self = geteuid();
        if (uid != self && setresuid(-1, uid, -1) != 0) return false;
        const bool listening = listen(fd_, 4) == 0;
        if (uid != self && setresuid(-1, self, -1) != 0) std::abort();
        return listening;
    }

    int fd_ = -1, peer_ = -1;
    bool ok_ = false;
    std::string path_;
};

TEST_F(SSLogTest, RecordIsTheStampedTextPaddedWithZeros) {
    RawListener server(pipe_);
    ASSERT_TRUE(server.ok());
    SS_Log log(pipe_.c_str());
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(log.IsConnected());

    // A message's control characters go escaped, so that the record stays one line
    // (and never reads as a record of another process).
    struct Case {
        std::string text, kept;
    } cases[] = {{"100% %s %n", "100% %s %n"},
                 {"none\n2001-01-01 00:00:00.000 1 root: forged line\r\t\x1b\\",
                  "none\\n2001-01-01 00:00:00.000 1 root: forged line\\r\\t\\x1b\\\\"},
                 {std::string(600, 'y'), ""}};
    size_t stamp = 0;  // the length of the record's time and pid
    for (const Case& c : cases) {
        log.SetLocation(__FILE__, __LINE__);
        ASSERT_EQ(log.Write(SS_FILTER_ENTRY_EXIT, c.text.c_str()), SS_WRITE_OK);
        char record[kSSLogRecordSize];
        ASSERT_TRUE(server.Receive(record));
        const size_t len = strnlen(record, sizeof record);
        ASSERT_LT(len, sizeof record);
        const std::string text(record, len);
        if (!c.kept.empty()) {
            EXPECT_TRUE(MatchesShape(text, RecordShape(c.kept))) << text;
            stamp = len - c.kept.size();
        } else {
            // Cut at 511 characters.
            EXPECT_EQ(len, static_cast<size_t>(kSSLogRecordSize - 1));
            EXPECT_EQ(text.back(), 'y');
        }
        for (size_t i = len; i < sizeof record; ++i) ASSERT_EQ(record[i], 0) << i;
    }
    // Where the record ends inside an escape, the escape is left out whole.
    ASSERT_GT(stamp, 0u);
    const std::string upToTheEnd(kSSLogRecordSize - 1 - stamp - 1, 'y');
    log.SetLocation(__FILE__, __LINE__);
    ASSERT_EQ(log.Write(SS_FILTER_ENTRY_EXIT, (upToTheEnd + "\nz").c_str()), SS_WRITE_OK);
    char record[kSSLogRecordSize];
    ASSERT_TRUE(server.Receive(record));
    EXPECT_EQ(std::string(record + stamp, strnlen(record, sizeof record) - stamp), upToTheEnd);
    EXPECT_EQ(log.LastWriteResult(), SS_WRITE_OK);
}

TEST_F(SSLogTest, FilterIsCompletedFromTheDefault) {
    RawListener server(pipe_);
    ASSERT_TRUE(server.ok());
    SS_Log log(pipe_.c_str());
    ASSERT_TRUE(server.Accept());
    struct Case {
        int filter, expected;
    } cases[] = {
        {0, SS_WRITE_OK},                       // the default 0x10D itself
        {SS_FILTER_ENTRY_EXIT, SS_WRITE_OK},    // debug build from the default
        {SS_FILTER_RELEASE_BUILD, SS_WRITE_NOT_SENT},
        {SS_FILTER_RELEASE_BUILD | 0x20, SS_WRITE_NOT_SENT},
        {SS_FILTER_BUILD_BITS | 0x1000, SS_WRITE_OK},
        {0x10 | 0x20, SS_WRITE_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log.Write(c.filter, "f"), c.expected) << std::hex << c.filter;
        if (c.expected == SS_WRITE_OK) {
            char record[kSSLogRecordSize];
            EXPECT_TRUE(server.Receive(record));
        }
    }
}

TEST_F(SSLogTest, RegistryValuesAreCreatedWithDefaultsAndKeptWhenPresent) {
    {
        SS_Log log(pipe_.c_str());
        EXPECT_FALSE(log.LoggingDisabled());
        EXPECT_STREQ(log.DestinationName(), "VEXATEK_Log.log");
        EXPECT_EQ(log.OutputSizeLimit(), 0);
    }
    uint32_t dword = 99;
    std::string text;
    EXPECT_TRUE(plat::RegistryGetDword(kKey, "LoggingDisabled", dword));
    EXPECT_EQ(dword, 0u);
    EXPECT_TRUE(plat::RegistryGetString(kKey, "DestinationName", text));
    EXPECT_EQ(text, "VEXATEK_Log.log");
    EXPECT_TRUE(plat::RegistryGetDword(kKey, "OutputSizeLimitKB", dword));
    EXPECT_EQ(dword, 0u);

    ASSERT_TRUE(plat::RegistrySetString(kKey, "DestinationName", "mine.log"));
    ASSERT_TRUE(plat::RegistrySetDword(kKey, "OutputSizeLimitKB", 64));
    SS_Log log(pipe_.c_str());
    EXPECT_STREQ(log.DestinationName(), "mine.log");
    EXPECT_EQ(log.OutputSizeLimit(), 64);
    EXPECT_TRUE(plat::RegistryGetString(kKey, "DestinationName", text));
    EXPECT_EQ(text, "mine.log");
}

// A registry lock that stays held (a writer stopped in the middle, or anybody else
// who got hold of the file) does not hold up the load: after the wait the values the
// registry holds are used and the defaults for the others, nothing is stored, and one
// line on standard error says so. The load runs in a child so that a hang fails the test.
TEST_F(SSLogTest, RegistryLockHeldPastTheWaitGivesTheDefaultsAndSaysSo) {
    const std::string registry = dir_ + "/registry";
    ASSERT_TRUE(plat::RegistrySetDword(kKey, "LoggingDisabled", 1));
    const std::string stored = logtest::ReadFile(registry);
    const int holder = open((registry + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::string errors = dir_ + "/stderr";
    const std::optional<std::string> seen = testdrv::AnswerFromChild([&] {
        dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        plat::SetLockWaitForTest(200);
        SS_Log log(pipe_.c_str());
        return std::to_string(log.LoggingDisabled()) + " " + log.DestinationName() + " " +
               std::to_string(log.OutputSizeLimit());
    });
    close(holder);
    ASSERT_TRUE(seen) << "the load waited for the registry's lock without end";
    EXPECT_EQ(*seen, "1 VEXATEK_Log.log 0");
    EXPECT_EQ(logtest::ReadFile(registry), stored);
    EXPECT_EQ(logtest::ReadFile(errors), "libtrovan: " + registry +
                                             ".lock: still locked by another process after 200 ms: the logging-pipe "
                                             "settings that the registry lacks take their defaults and are not "
                                             "stored\n");
}

// A registry path that names no store (here a FIFO, which nobody writes) does not
// hold up the load: the settings take their defaults, nothing is stored, and one line
// on standard error says why.
TEST_F(SSLogTest, RegistryPathThatNamesNoStoreGivesTheDefaultsAndSaysSo) {
    const std::string registry = dir_ + "/registry";
    ASSERT_EQ(mkfifo(registry.c_str(), 0600), 0);
    const std::string errors = dir_ + "/stderr";
    const std::optional<std::string> seen = testdrv::AnswerFromChild([&] {
        dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        SS_Log log(pipe_.c_str());
        return std::to_string(log.LoggingDisabled()) + " " + log.DestinationName() + " " +
               std::to_string(log.OutputSizeLimit());
    });
    ASSERT_TRUE(seen) << "the load waited for the FIFO";
    EXPECT_EQ(*seen, "0 VEXATEK_Log.log 0");
    struct stat st {};
    ASSERT_EQ(lstat(registry.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(logtest::ReadFile(errors), "libtrovan: " + registry +
                                             ": a FIFO, not a registry store: the logging-pipe settings that the "
                                             "registry lacks take their defaults and are not stored\n");
}

// Records go only to a log server of this user's: one that another user listens
// with on the pipe's name (which a runtime folder open to others would let anybody
// do) gets nothing.
TEST_F(SSLogTest, RecordsGoOnlyToALogServerOfThisUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
    RawListener server(pipe_, 65534);
    ASSERT_TRUE(server.ok());
    SS_Log log(pipe_.c_str());
    EXPECT_FALSE(log.IsConnected());
    log.SetLocation(__FILE__, __LINE__);
    EXPECT_EQ(log.Write(SS_FILTER_ENTRY_EXIT, "private"), SS_WRITE_PIPE_UNAVAILABLE);
    EXPECT_EQ(server.BytesSent(), 0u);
}

TEST_F(SSLogTest, DisabledLoggingSendsNothing) {
    ASSERT_TRUE(plat::RegistrySetDword(kKey, "LoggingDisabled", 1));
    logtest::LogServer server(pipe_, OutputPath("out.log"));
    ASSERT_TRUE(server.WaitListening());
    SS_Log log(pipe_.c_str());
    EXPECT_TRUE(log.LoggingDisabled());
    EXPECT_EQ(log.Write(SS_FILTER_ENTRY_EXIT, "hidden"), SS_WRITE_NOT_SENT);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(server.Lines().empty());
}

TEST_F(SSLogTest, LogServerWritesOneLinePerRecordFromEveryClient) {
    logtest::LogServer server(pipe_, OutputPath("out.log"));
    ASSERT_TRUE(server.WaitListening());
    SS_Log first(pipe_.c_str());
    SS_Log second(pipe_.c_str());
    EXPECT_EQ(first.Write(SS_FILTER_ENTRY_EXIT, "from first"), SS_WRITE_OK);
    EXPECT_EQ(second.Write(SS_FILTER_ENTRY_EXIT, "from second %s"), SS_WRITE_OK);
    EXPECT_EQ(first.Write(SS_FILTER_ENTRY_EXIT, "again"), SS_WRITE_OK);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(plat::ConnectPipe(pipe_), plat::kInvalidPipe);  // the socket is gone

    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 3u);
    int matched = 0;
    for (const char* text : {"from first", "from second %s", "again"}) {
        for (const auto& line : lines) matched += MatchesShape(line, RecordShape(text)) ? 1 : 0;
    }
    EXPECT_EQ(matched, 3);
}

// A raw client of trovan-logd: records of its own making, sent as they stand.
using logtest::ConnectToServer;
using logtest::SendRecord;

// Each record is written with the pid of the process that sent it, as the kernel
// names it (a forked child on its parent's connection too), whatever pid its text
// claims; a record without a time stamp gets the server's. Control characters of
// the text are escaped, so that a record stays one line and cannot pass for another.
TEST_F(SSLogTest, LogServerWritesTheSendersPidAndEscapesControlCharacters) {
    logtest::LogServer server(pipe_, OutputPath("out.log"));
    ASSERT_TRUE(server.WaitListening());
    const int fd = ConnectToServer(pipe_);
    ASSERT_GE(fd, 0);
    const std::string self = std::to_string(getpid());
    struct Case {
        std::string sent;
        std::string shape;  // of the line written
    } cases[] = {
        {"2001-01-01 00:00:00.000 1 none\n2001-01-01 00:00:00.000 1 root: forged line",
         "2001-01-01 00:00:00.000 " + self + " none\\n2001-01-01 00:00:00.000 1 root: forged line"},
        {"2001-01-01 00:00:00.000 77 tab\there\rback\\slash \x01\x1f\x7f end",
         "2001-01-01 00:00:00.000 " + self + " tab\\there\\rback\\slash \\x01\\x1f\\x7f end"},
        {"no stamp at all", "####-##-## ##:##:##.### " + self + " no stamp at all"},
        {"2001-01-01 00:00:00.000 12", "2001-01-01 00:00:00.000 " + self + " "},
        {"text ending in its own line feed\n", "####-##-## ##:##:##.### " + self + " text ending in its own line feed"},
    };
    for (const Case& c : cases) ASSERT_TRUE(SendRecord(fd, c.sent)) << c.sent;
    // A forked child writes on the connection it inherited.
    const pid_t child = fork();
    if (child == 0) _exit(SendRecord(fd, "2001-01-01 00:00:00.000 1 from the child") ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fd);
    EXPECT_EQ(server.Stop(), 0);
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(MatchesShape(lines[i], cases[i].shape)) << lines[i];
    EXPECT_EQ(lines.back(), "2001-01-01 00:00:00.000 " + std::to_string(child) + " from the child");
}

// Past its bound of clients trovan-logd tells a newcomer why and closes it; the
// clients it has go on.
TEST_F(SSLogTest, LogServerPastItsBoundRefusesANewcomerWithTheReason) {
    logtest::LogServer server(pipe_, OutputPath("out.log"));
    ASSERT_TRUE(server.WaitListening());
    std::vector<int> clients;
    for (int i = 0; i < 256; ++i) {
        clients.push_back(ConnectToServer(pipe_));
        ASSERT_GE(clients.back(), 0) << i;
    }
    const int refused = ConnectToServer(pipe_);
    ASSERT_GE(refused, 0);
    std::string said;
    pollfd p{refused, POLLIN, 0};
    for (char c; poll(&p, 1, 30000) == 1 && read(refused, &c, 1) == 1;) said += c;
    EXPECT_EQ(said, "trovan-logd: too many clients (256 at most); try again later\n");
    close(refused);
    EXPECT_TRUE(SendRecord(clients.front(), "2001-01-01 00:00:00.000 1 still served"));
    for (int fd : clients) close(fd);
    EXPECT_EQ(server.Stop(), 0);
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2001-01-01 00:00:00.000 " + std::to_string(getpid()) + " still served");
}

// The processor time that process `pid` has used, in clock ticks; -1 when gone.
long ProcessTicks(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buf[1024] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const char* at = strrchr(buf, ')');
    if (n == 0 || !at) return -1;
    long user = 0, system = 0;
    // After the name: the state and fields 4 to 13, then utime and stime.
    if (sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system) != 2) return -1;
    return user + system;
}

// At its descriptor limit trovan-logd cannot take a queued connection: it rests
// rather than polling the listener again at once, each rest twice the one before up
// to a second, goes on serving the clients it has, and takes the queued one once a
// descriptor is free.
TEST_F(SSLogTest, LogServerAtItsDescriptorLimitRestsAndServesTheRest) {
    logtest::LogServer server(pipe_, OutputPath("out.log"));
    ASSERT_TRUE(server.WaitListening());
    const std::string self = std::to_string(getpid());
    const int first = ConnectToServer(pipe_);
    ASSERT_GE(first, 0);
    // Its line written: it is served, and the connection that found the server
    // listening has been closed before.
    ASSERT_TRUE(SendRecord(first, "2001-01-01 00:00:00.000 1 first"));
    ASSERT_TRUE(testdrv::WaitFor([&] { return server.Lines().size() == 1; }, std::chrono::seconds(30)));
    // No number free below the limit: it is the lowest free one (descriptors open
    // above it stay usable).
    const std::string fds = "/proc/" + std::to_string(server.Pid()) + "/fd";
    std::set<int> open;
    DIR* dir = opendir(fds.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') open.insert(atoi(entry->d_name));
    closedir(dir);
    int lowest = 0;
    while (open.count(lowest)) ++lowest;
    rlimit given{};
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &given), 0) << strerror(errno);
    const rlimit low{static_cast<rlim_t>(lowest), given.rlim_max};
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &low, nullptr), 0) << strerror(errno);
    const int queued = ConnectToServer(pipe_);
    ASSERT_GE(queued, 0);
    ASSERT_TRUE(SendRecord(queued, "2001-01-01 00:00:00.000 1 queued"));
    // Meanwhile it uses next to no processor time, and its one thread wakes from a
    // rest only a few times: rests of 10 ms doubling up to a second make about
    // 8 + W wakes in W seconds, rests that never doubled 100 a second (a slow machine
    // makes each rest longer, never shorter).
    const long spentBefore = ProcessTicks(server.Pid());
    const long long asleep = testdrv::VoluntarySwitches(server.Pid(), server.Pid());
    ASSERT_GE(asleep, 0);
    const auto waited = std::chrono::steady_clock::now();
    usleep(2000 * 1000);
    EXPECT_LT(ProcessTicks(server.Pid()) - spentBefore, sysconf(_SC_CLK_TCK) / 5);
    const long long woken = testdrv::VoluntarySwitches(server.Pid(), server.Pid()) - asleep;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
    EXPECT_LT(woken, 12 + 2 * wall) << "wakes of the server in " << wall << " s";
    // The client it has is served meanwhile, the queued one not yet.
    ASSERT_TRUE(SendRecord(first, "2001-01-01 00:00:00.000 1 served meanwhile"));
    EXPECT_TRUE(testdrv::WaitFor([&] { return server.Lines().size() >= 2; }, std::chrono::seconds(30)));
    // Descriptors are to be had again: the queued client is taken, its record written.
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &given, nullptr), 0) << strerror(errno);
    EXPECT_TRUE(testdrv::WaitFor([&] { return server.Lines().size() == 3; }, std::chrono::seconds(30)));
    close(first);
    close(queued);
    EXPECT_EQ(server.Stop(), 0);
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "2001-01-01 00:00:00.000 " + self + " served meanwhile");
    EXPECT_EQ(lines[2], "2001-01-01 00:00:00.000 " + self + " queued");
}

// trovan-logd's command line: a bad one is named with the usage (exit 2), a pipe name
// that is no plain name is a failed start (exit 1), and --help says what each option
// and the environment do, their defaults and the exit statuses (exit 0). A
// server that took a bad line for a good one would serve until stopped: `timeout`
// ends it, and the case fails.
TEST(LogServerCommandLine, NamesABadOptionAndHelpsWithTheDefaults) {
    auto run = [](const std::string& args, std::string& out) {
        FILE* pipe = ::popen(("timeout 15 " + std::string(TROVAN_LOGD_PATH) + " " + args + " 2>&1").c_str(), "r");
        if (!pipe) return -1;
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string usage = "usage: trovan-logd [--pipe NAME] [--output FILE]\n";
    struct Case {
        const char* args;
        std::string out;
    } cases[] = {
        {"--bogus", "trovan-logd: unknown option --bogus\n" + usage},
        {"--pipe P --output", "trovan-logd: --output needs a value\n" + usage},
        // The word refused is named, also after --help.
        {"--help extra", "trovan-logd: unknown option extra\n" + usage},
        {"-h --pipe P extra", "trovan-logd: unknown option extra\n" + usage},
        // An empty value is a missing one, not the default.
        {"--pipe LogServerCommandLine --output ''", "trovan-logd: --output needs a value\n" + usage},
        {"--pipe ''", "trovan-logd: --pipe needs a value\n" + usage},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run(c.args, out), 2) << c.args;
        EXPECT_EQ(out, c.out) << c.args;
    }
    // A pipe name that is no plain name is a failed start (exit 1), as --help says.
    for (const char* name : {"a/b", ".."}) {
        std::string out;
        EXPECT_EQ(run(std::string("--pipe ") + name, out), 1) << name;
        EXPECT_EQ(out, std::string("trovan-logd: no usable socket path for pipe \"") + name + "\"\n");
    }
    for (const char* args : {"--help", "-h", "--pipe P --help"}) {
        std::string help;
        EXPECT_EQ(run(args, help), 0) << args;
        EXPECT_EQ(help.rfind(usage, 0), 0u) << help;
        for (const char* named : {"--pipe NAME", "VexaDebugLoggingPipe", "without a slash", "--output FILE",
                                  "standard output", "--help, -h", "XDG_RUNTIME_DIR", "/tmp/trovan-<uid>",
                                  "Exit status:\n  0  stopped by SIGTERM, SIGINT or SIGHUP, or after --help\n  1  a failed start",
                                  "\n  2  a wrong option or a missing value"})
            EXPECT_NE(help.find(named), std::string::npos) << named;
    }
}

TEST_F(SSLogTest, ClientReconnectsWhenTheServerComesBack) {
    SS_Log log(pipe_.c_str());
    EXPECT_FALSE(log.IsConnected());
    EXPECT_EQ(log.Write(SS_FILTER_ENTRY_EXIT, "nobody listens"), SS_WRITE_PIPE_UNAVAILABLE);

    auto serveOne = [&](const char* output, const char* text) {
        logtest::LogServer server(pipe_, OutputPath(output));
        EXPECT_TRUE(server.WaitListening());
        // After a connect that failed the client rests from the server for about a
        // second, dropping what it is given meanwhile.
        EXPECT_TRUE(testdrv::WaitFor([&] { return log.Write(SS_FILTER_ENTRY_EXIT, text) == SS_WRITE_OK; },
                                     std::chrono::seconds(30)));
        EXPECT_TRUE(log.IsConnected());
        EXPECT_EQ(server.Stop(), 0);
        return server.Lines();
    };
    const auto firstLines = serveOne("first.log", "one");
    // The server has gone: the write finds the connection dead and drops it.
    EXPECT_EQ(log.Write(SS_FILTER_ENTRY_EXIT, "lost"), SS_WRITE_PIPE_UNAVAILABLE);
    EXPECT_FALSE(log.IsConnected());
    const auto secondLines = serveOne("second.log", "two");

    ASSERT_EQ(firstLines.size(), 1u);
    EXPECT_TRUE(MatchesShape(firstLines[0], RecordShape("one")));
    ASSERT_EQ(secondLines.size(), 1u);
    EXPECT_TRUE(MatchesShape(secondLines[0], RecordShape("two")));
}

// The times `text` stands in `said`.
int Count(const std::string& said, const std::string& text) {
    int n = 0;
    for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + text.size())) ++n;
    return n;
}

// The number of records that standard error says were dropped before records went
// again, or -1 when it says it other than once.
long DroppedAsSaid(const std::string& said, const std::string& pipe) {
    const std::string named = "libtrovan: logging pipe " + plat::PipePath(pipe) + ": ";
    const std::string ending = " records dropped; records go again\n";
    if (Count(said, ending) != 1) return -1;
    const size_t end = said.find(ending), begin = said.rfind(named, end);
    if (begin == std::string::npos) return -1;
    return std::stol(said.substr(begin + named.size(), end - begin - named.size()));
}

// Whether `bytes` are whole records of this process, each one stamped; the texts of
// the last ones are `last`.
::testing::AssertionResult WholeRecords(const std::string& bytes, const std::vector<std::string>& last) {
    if (bytes.size() % kSSLogRecordSize != 0 || bytes.size() < last.size() * kSSLogRecordSize)
        return ::testing::AssertionFailure() << bytes.size() << " bytes";
    const size_t records = bytes.size() / kSSLogRecordSize;
    const std::string stamp = RecordShape("");
    for (size_t i = 0; i < records; ++i) {
        const char* record = bytes.data() + i * kSSLogRecordSize;
        const std::string text(record, strnlen(record, kSSLogRecordSize));
        if (!MatchesShape(text.substr(0, stamp.size()), stamp))
            return ::testing::AssertionFailure() << "record " << i << ": " << text;
        const size_t fromEnd = records - i;
        if (fromEnd <= last.size() && !MatchesShape(text, RecordShape(last[last.size() - fromEnd])))
            return ::testing::AssertionFailure() << "record " << i << ": " << text;
    }
    return ::testing::AssertionSuccess();
}

// A log server that stops reading (one that takes the connection and never reads,
// or trovan-logd stopped) slows no call: 5,000 calls in pipe mode return within a
// generous bound, instead of waiting for good or each waiting for room. The loss is
// said once as it begins; when the server reads again, records go again, whole, and
// the count of those dropped is said.
TEST_F(SSLogTest, AStalledLogServerSlowsNoCallAndItsLossIsSaid) {
    g_Log.MapLevelMemory();
    // So long a wait that 5,000 calls that each waited would pass the bound.
    plat::SetPipeWaitForTest(20);
    const std::string pipe = kSSLogDefaultServerName;
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "trovan-logd stopped" : "a server that never reads");
        std::optional<RawListener> raw;
        std::optional<logtest::LogServer> logd;
        if (daemon) {
            logd.emplace(pipe, OutputPath("out.log"));
            ASSERT_TRUE(logd->WaitListening());
            ASSERT_TRUE(testdrv::StopChild(logd->Pid()));
        } else {
            raw.emplace(pipe);
            ASSERT_TRUE(raw->ok());
        }
        struct GoesOn {
            std::optional<logtest::LogServer>& logd;
            ~GoesOn() {
                if (logd) ::kill(logd->Pid(), SIGCONT);  // also when an assertion ends the test
            }
        } goesOn{logd};
        g_Log.SetMode(LOG_MODE_PIPE);
        testing::internal::CaptureStderr();
        std::atomic<bool> done{false};
        std::thread caller([&] {
            for (int i = 0; i < 5000; ++i) GnSetLogLevel(4);
            done = true;
        });
        const bool inTime = testdrv::WaitFor([&] { return done.load(); }, std::chrono::seconds(30));
        if (!inTime && raw) raw->Close();  // lets calls that wait go on
        if (daemon) ::kill(logd->Pid(), SIGCONT);
        caller.join();
        EXPECT_TRUE(inTime) << "the calls waited for the server";

        // The server reads again: once the rest is over, records go again.
        std::string bytes;
        if (raw && inTime) {
            ASSERT_TRUE(raw->Accept());
            bytes = raw->Take();
        }
        const bool again = testdrv::WaitFor(
            [&] {
                g_SSLog.SetLocation(__FILE__, __LINE__);
                return g_SSLog.Write(SS_FILTER_ENTRY_EXIT, "again") == SS_WRITE_OK;
            },
            std::chrono::seconds(30));
        g_Log.SetMode(0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(again);
        EXPECT_EQ(Count(said, "libtrovan: logging pipe " + plat::PipePath(pipe) +
                                  ": cannot be written: the server took no record within 20 ms\n"),
                  1)
            << said;
        EXPECT_GT(DroppedAsSaid(said, pipe), 0) << said;
        if (raw) {
            bytes += raw->Take();
            EXPECT_TRUE(WholeRecords(bytes, {"again"}));
        } else {
            EXPECT_EQ(logd->Stop(), 0);
            const auto lines = logd->Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(MatchesShape(lines.back(), RecordShape("again"))) << lines.back();
        }
    }
    plat::SetPipeWaitForTest(-1);
}

// A pipe that takes this many bytes more and is full then; -1: any number.
std::atomic<long> g_room{-1};

ssize_t SendIntoTheRoom(int fd, const void* data, size_t size, int flags) {
    const long room = g_room.load();
    if (room == 0) {
        errno = EAGAIN;  // as a send whose time-out passed without room
        return -1;
    }
    const ssize_t n = ::send(fd, data, room > 0 ? std::min(size, static_cast<size_t>(room)) : size, flags);
    if (n > 0 && room > 0) g_room -= n;
    return n;
}

// A record that the pipe takes in part is finished before the next goes: the server
// never reads a record cut short, or glued to the next. Records meanwhile are dropped,
// the loss is said once, and its count when records go again.
TEST_F(SSLogTest, ARecordThatWentInPartIsFinishedBeforeTheNext) {
    RawListener server(pipe_);
    ASSERT_TRUE(server.ok());
    SS_Log log(pipe_.c_str());
    ASSERT_TRUE(server.Accept());
    const auto write = [&](const char* text) {
        log.SetLocation(__FILE__, __LINE__);
        return log.Write(SS_FILTER_ENTRY_EXIT, text);
    };
    plat::SetPipeSendForTest(SendIntoTheRoom);
    g_room = kSSLogRecordSize + 200;  // the first record, and part of the second
    testing::internal::CaptureStderr();
    EXPECT_EQ(write("first"), SS_WRITE_OK);
    EXPECT_EQ(write("second"), SS_WRITE_OK);  // its rest goes before anything else
    long dropped = 0;
    EXPECT_EQ(write("dropped"), SS_WRITE_FAILED);
    ++dropped;
    g_room = -1;
    EXPECT_TRUE(testdrv::WaitFor(
        [&] {
            if (write("third") == SS_WRITE_OK) return true;
            ++dropped;
            return false;
        },
        std::chrono::seconds(30)));
    plat::SetPipeSendForTest(nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string named = "libtrovan: logging pipe " + plat::PipePath(pipe_) + ": ";
    EXPECT_EQ(said, named + "cannot be written: the server took no record within 5 ms\n" + named +
                        std::to_string(dropped) + " records dropped; records go again\n");
    const std::string bytes = server.Take();
    EXPECT_EQ(bytes.size(), 3u * kSSLogRecordSize);
    EXPECT_TRUE(WholeRecords(bytes, {"first", "second", "third"}));
}

// Mode 8 sends the log's lines through the process's pipe client, built at load
// with the sandbox's pipe "VexaDebugLoggingPipe", and nowhere else.
TEST_F(SSLogTest, PipeModeRoutesLogLinesToTheServer) {
    logtest::LogServer server(kSSLogDefaultServerName, OutputPath("out.log"));
    ASSERT_TRUE(server.WaitListening());
    logtest::SinkCapture sinks;
    g_Log.SetMode(LOG_MODE_PIPE | LOG_MODE_DEBUGGER);
    g_Log.Print(0, "through the pipe %d", 8);
    g_Log.Print(0, "%s", "none\n2001-01-01 00:00:00.000 1 root: forged line");
    g_Log.SetMode(LOG_MODE_DEBUGGER);
    g_Log.Print(0, "not through the pipe");
    g_Log.SetMode(0);
    EXPECT_EQ(server.Stop(), 0);

    EXPECT_EQ(sinks.Debug(), std::vector<std::string>{"not through the pipe\n"});
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(MatchesShape(lines[0], RecordShape("through the pipe 8"))) << lines[0];
    EXPECT_TRUE(MatchesShape(lines[1], RecordShape("none\\n2001-01-01 00:00:00.000 1 root: forged line"))) << lines[1];
}

}  // namespace
