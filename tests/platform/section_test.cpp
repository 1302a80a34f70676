// Named shared sections: one creator across processes, life while held.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/child_answer.h"
#include "../support/small_file_system.h"
#include "platform/section.h"
#include "platform/sysdir.h"

namespace {

struct Layout {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> inits;
    std::atomic<uint32_t> holders;
};

constexpr uint32_t kMagic = 0x5EC71011;

void Init(void* p) {
    auto* l = static_cast<Layout*>(p);
    // Widen the window in which a second opener could wrongly initialise too.
    usleep(20000);
    l->inits.fetch_add(1);
    l->magic.store(kMagic);
}

class SectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trovan-section-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// Child: opens the section, checks it was initialised exactly once, waits until
// all children hold it and exits with 1 when it was the creator.
[[noreturn]] void RunHolder(int startFd, uint32_t children) {
    char c;
    (void)!read(startFd, &c, 1);  // released when the parent closes the pipe
    plat::SharedSection s;
    if (!s.Open("Race", 4096, Init)) _exit(10);
    auto* l = static_cast<Layout*>(s.data());
    if (l->magic.load() != kMagic || l->inits.load() != 1) _exit(11);
    l->holders.fetch_add(1);
    for (int i = 0; i < 20000 && l->holders.load() < children; ++i) usleep(1000);
    if (l->holders.load() < children) _exit(12);
    _exit(s.created() ? 1 : 0);
}

TEST_F(SectionTest, ProcessesOpeningAtOnceInitialiseItOnce) {
    constexpr uint32_t kChildren = 6;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pids[kChildren];
    for (auto& pid : pids) {
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[1]);
            RunHolder(fds[0], kChildren);
        }
    }
    close(fds[0]);
    close(fds[1]);
    int creators = 0;
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_LE(WEXITSTATUS(status), 1) << "child failed with " << WEXITSTATUS(status);
        creators += WEXITSTATUS(status);
    }
    EXPECT_EQ(creators, 1);
}

TEST_F(SectionTest, LivesWhileHeldAndStartsAfreshAfterTheLastHolder) {
    plat::SharedSection first;
    ASSERT_TRUE(first.Open("Life", 64, Init));
    EXPECT_TRUE(first.created());
    static_cast<char*>(first.data())[40] = 'x';

    plat::SharedSection second;  // another holder, same process
    ASSERT_TRUE(second.Open("Life", 64, [](void*) { FAIL() << "initialised twice"; }));
    EXPECT_FALSE(second.created());
    EXPECT_EQ(static_cast<char*>(second.data())[40], 'x');

    first.Close();
    second.Close();
    plat::SharedSection again;
    ASSERT_TRUE(again.Open("Life", 64, nullptr));
    EXPECT_TRUE(again.created());
    EXPECT_EQ(static_cast<char*>(again.data())[40], 0) << "a new section starts zeroed";
}

TEST_F(SectionTest, RefusesBadNamesAndASectionTooSmall) {
    plat::SharedSection s;
    EXPECT_FALSE(s.Open("", 16, nullptr));
    EXPECT_FALSE(s.Open("a/b", 16, nullptr));
    EXPECT_FALSE(s.Open(nullptr, 16, nullptr));
    ASSERT_TRUE(s.Open("Small", 16, nullptr));
    plat::SharedSection bigger;
    EXPECT_FALSE(bigger.Open("Small", 4096, nullptr));
    EXPECT_EQ(bigger.data(), nullptr);
    EXPECT_EQ(bigger.error(), dir_ + "/trovan-section-Small: smaller than the section");
}

// A new section on a full file system is refused, with the path and the reason:
// its writer (the process that creates it, at load) never dies of SIGBUS. The file
// that the refused open made is not left behind; one that was there before stays.
TEST_F(SectionTest, AFullFileSystemRefusesANewSectionRatherThanKillItsWriter) {
    static constexpr size_t kSize = 64 * 1024;
    const auto answer = testdrv::AnswerFromChild([&]() -> std::string {
        if (!testdrv::MountSmallFileSystem(dir_)) return "refused";
        ::close(::open((dir_ + "/trovan-section-Left").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));  // a holder's that ended
        if (const int full = testdrv::FillFileSystem(dir_); full != ENOSPC) return std::string("not full: ") + std::strerror(full);
        std::string said;
        for (const char* name : {"Full", "Left"}) {
            plat::SharedSection s;
            if (!s.Open(name, kSize, [](void* view) { std::memset(view, 1, kSize); })) {
                said += s.error() + "\n";
                continue;
            }
            std::memset(s.data(), 2, kSize);
            said += "opened\n";
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) said += entry.path().filename().string() + " ";
        return said;
    });
    ASSERT_TRUE(answer.has_value()) << "the child hung";
    if (*answer == "refused") GTEST_SKIP() << "no file system of the test's own here (mount namespaces refused)";
    const std::string nospace = std::strerror(ENOSPC);
    ASSERT_EQ(answer->substr(0, answer->rfind('\n') + 1),
              dir_ + "/trovan-section-Full: " + nospace + "\n" + dir_ + "/trovan-section-Left: " + nospace + "\n")
        << "empty: the writer died";
    std::vector<std::string> left;
    std::istringstream names(answer->substr(answer->rfind('\n') + 1));
    for (std::string name; names >> name;) left.push_back(name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "trovan-section-Full.lock", "trovan-section-Left",
                                              "trovan-section-Left.lock"}));
}

// A section whose file cannot be made says where and why.
TEST_F(SectionTest, FailureNamesThePathAndTheReason) {
    ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/trovan-section-Taken"));
    plat::SharedSection s;
    EXPECT_FALSE(s.Open("Taken", 16, nullptr));
    EXPECT_EQ(s.error(), dir_ + "/trovan-section-Taken: a directory, not a section");
}

// The runtime directory (shared sections, logging pipe) and the device directory
// follow one rule: $XDG_RUNTIME_DIR when it names a private directory of this
// user's, else the per-user fallback; $TROVAN_DEVICE_DIR comes first for the
// devices.
TEST_F(SectionTest, RuntimeAndDeviceDirectoriesFollowOneRule) {
    const std::string fallback = "/tmp/trovan-" + std::to_string(getuid());
    const std::string file = dir_ + "/file";
    std::ofstream(file) << "x";
    const std::string shared = dir_ + "/shared", link = dir_ + "/link", others = dir_ + "/others";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(symlink(dir_.c_str(), link.c_str()), 0);
    struct Case {
        const char* what;
        std::string xdg;  // empty: unset
        std::string deviceDir;  // empty: unset
        std::string runtime, devices;
    };
    std::vector<Case> cases = {
        {"an existing folder", dir_, "", dir_, dir_ + "/trovan"},
        {"a trailing slash", dir_ + "/", "", dir_, dir_ + "/trovan"},
        {"a folder that does not exist", dir_ + "/missing", "", fallback, fallback},
        {"a file", file, "", fallback, fallback},
        {"a folder that other users may enter and write", shared, "", fallback, fallback},
        {"a link to a private folder", link, "", fallback, fallback},
        {"a link with a trailing slash", link + "/", "", fallback, fallback},
        {"unset", "", "", fallback, fallback},
        {"unset, with the device directory given", "", dir_ + "/devices", fallback, dir_ + "/devices"},
    };
    if (getuid() == 0) {  // only root can give a folder away
        ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
        ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
        cases.push_back({"another user's private folder", others, "", fallback, fallback});
    }
    for (const Case& c : cases) {
        if (c.xdg.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", c.xdg.c_str(), 1);
        if (c.deviceDir.empty()) unsetenv("TROVAN_DEVICE_DIR");
        else setenv("TROVAN_DEVICE_DIR", c.deviceDir.c_str(), 1);
        std::string why;
        EXPECT_EQ(plat::RuntimeDirectory(&why), c.runtime) << c.what << ": " << why;
        EXPECT_EQ(plat::UserDeviceDirectory(&why), c.devices) << c.what << ": " << why;
    }
    unsetenv("TROVAN_DEVICE_DIR");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
}

// A runtime folder that is passed over is named on standard error, once however
// often the rule is applied.
TEST_F(SectionTest, PassedOverRuntimeFolderIsNamedOnce) {
    const std::string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string said = dir_ + "/stderr";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(2);
        setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
        const std::string fallback = "/tmp/trovan-" + std::to_string(getuid());
        for (int i = 0; i < 3; ++i)
            if (plat::RuntimeDirectory() != fallback || plat::UserDeviceDirectory() != fallback) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(said);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "trovan: XDG_RUNTIME_DIR is not used: " + shared + ": mode 1777 lets other users enter or write it\n");
}

// What stands at a path, to tell that a refused open left it as it was.
std::string Shape(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string text;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_nlink) + " " +
           std::to_string(st.st_size) + " " + text;
}

// A section's files (its block and its gate, the `.lock` beside it) keep the rule of
// every file that the library locks or maps: a regular file of the user's own with a
// single link, which no other user may open. Anything else is refused and left as it
// is, with the path and the reason: a link is not followed, a hard link to a file
// elsewhere is neither cut nor written, a FIFO or a device is not opened, whoever
// owns the gate or may open it could hold it, whoever owns the block could read and
// write it.
TEST_F(SectionTest, RefusesFilesThatBreakTheRuleOfKeptFiles) {
    const std::string base = dir_ + "/trovan-section-";
    const std::string outside = dir_ + "/outside", precious = outside + "/precious.txt";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    const bool root = getuid() == 0;
    struct Case {
        const char* what;
        std::function<int(const std::string&)> make;  // makes the stand-in at the path
        std::string reason;
        bool rootOnly = false;
    };
    const auto hard = [&](const std::string& path) { return link(precious.c_str(), path.c_str()); };
    const auto foreign = [&](const std::string& path) {
        std::ofstream(path) << std::string(64, '\0');
        return chown(path.c_str(), 65534, 65534);
    };
    const auto shared = [&](const std::string& path) {
        std::ofstream(path) << std::string(64, '\0');
        return chmod(path.c_str(), 0644);
    };
    const std::vector<Case> kinds = {
        {"a link", [&](const std::string& path) { return symlink(precious.c_str(), path.c_str()); }, "a symbolic link, not "},
        {"a hard link", hard, "has 2 hard links"},
        {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }, "a FIFO, not "},
        {"a device", [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)); },
         "a character device, not ", true},
        {"another user's", foreign, "owned by another user (uid 65534)", true},
        {"open to other users", shared, "mode 0644 lets other users open it"},
    };
    int n = 0;
    for (const char* file : {".lock", ""}) {
        const std::string noun = *file ? "a lock file" : "a section";
        for (const Case& c : kinds) {
            if (c.rootOnly && !root) continue;  // only root may make a device or give a file away
            SCOPED_TRACE(std::string(c.what) + " as the " + (*file ? "gate" : "block"));
            std::ofstream(precious) << "keep me";
            const std::string name = "Stand" + std::to_string(n++), path = base + name + file;
            ASSERT_EQ(c.make(path), 0) << std::strerror(errno);
            const std::string before = Shape(path), preciousBefore = Shape(precious);
            plat::SharedSection s;
            EXPECT_FALSE(s.Open(name.c_str(), 16, [](void* view) { std::memset(view, 1, 16); }));
            const std::string reason = c.reason.back() == ' ' ? c.reason + noun : c.reason;
            EXPECT_EQ(s.error(), path + ": " + reason);
            EXPECT_EQ(Shape(path), before);
            EXPECT_EQ(Shape(precious), preciousBefore);
            EXPECT_EQ(Shape(base + name), *file ? "missing" : before) << "the block was made behind a refused gate";
            std::filesystem::remove(path);
        }
    }
}

// A gate that stays locked (an opener that never lets go, or anybody else who got
// hold of the file) fails the open after the wait instead of hanging the process;
// the error says so. The open runs in a child so that a hang fails the test.
TEST_F(SectionTest, GateHeldPastTheWaitFailsTheOpen) {
    const std::string gate = dir_ + "/trovan-section-Held.lock";
    const int holder = open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::optional<std::string> said = testdrv::AnswerFromChild([] {
        plat::SharedSection::SetLockWaitForTest(200);
        plat::SharedSection s;
        return s.Open("Held", 16, nullptr) ? std::string("opened") : s.error();
    });
    close(holder);
    ASSERT_TRUE(said) << "the open waited for the lock without end";
    EXPECT_EQ(*said, gate + ": still locked by another process after 200 ms");
}

// The fallback under /tmp is used only when it is this user's own, not a link, and
// nobody else may enter it or write to it.
TEST_F(SectionTest, PrivateDirectoryCheck) {
    const std::string d = dir_ + "/d";
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(symlink(d.c_str(), (dir_ + "/link").c_str()), 0);
    std::ofstream(dir_ + "/file") << "x";
    struct Case {
        std::string path;
        mode_t mode;  // given to `d` first
        bool ok;
        std::string reason;
    } cases[] = {
        {d, 0700, true, ""},
        {d, 0750, false, "mode 0750 lets other users enter or write it"},
        {d, 0710, false, "mode 0710 lets other users enter or write it"},
        {d, 0702, false, "mode 0702 lets other users enter or write it"},
        {d, 0701, false, "mode 0701 lets other users enter or write it"},
        {dir_ + "/link", 0700, false, "a symbolic link, not a directory"},
        {dir_ + "/file", 0700, false, "not a directory"},
        {dir_ + "/missing", 0700, false, std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(d.c_str(), c.mode), 0);
        std::string why;
        EXPECT_EQ(plat::CheckPrivateDirectory(c.path, &why), c.ok) << c.path << " " << std::oct << c.mode;
        EXPECT_EQ(why, c.ok ? "" : c.path + ": " + c.reason);
    }
    ASSERT_EQ(chmod(d.c_str(), 0700), 0);
    if (getuid() == 0) {  // only root can give the folder away
        ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
        std::string why;
        EXPECT_FALSE(plat::CheckPrivateDirectory(d, &why));
        EXPECT_EQ(why, d + ": owned by another user (uid 65534)");
    }
}

}  // namespace

namespace {

// A system folder that no path can name (longer than PATH_MAX, or with a part longer
// than NAME_MAX) is given back as it is, for its files' opens to fail and say so:
// no part of it is made first.
TEST_F(SectionTest, ASystemFolderNoPathCanNameIsNotMadeInPart) {
    std::string deep = dir_;
    while (deep.size() <= PATH_MAX) deep += "/" + std::string(200, 'd');
    const std::string cases[] = {deep, dir_ + "/a/" + std::string(NAME_MAX + 1, 'n') + "/b"};
    for (const std::string& dir : cases) {
        setenv("TROVAN_SYSTEM_DIR", dir.c_str(), 1);
        EXPECT_EQ(plat::GetSystemDirectory(), dir);
        EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "made: " << std::filesystem::directory_iterator(dir_)->path();
    }
    const std::string fine = dir_ + "/logs/" + std::string(NAME_MAX, 'n');
    setenv("TROVAN_SYSTEM_DIR", fine.c_str(), 1);
    EXPECT_EQ(plat::GetSystemDirectory(), fine);
    EXPECT_TRUE(std::filesystem::is_directory(fine));
    unsetenv("TROVAN_SYSTEM_DIR");
}

}  // namespace
