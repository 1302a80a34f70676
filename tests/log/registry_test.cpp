// The per-user registry store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/child_answer.h"
#include "../support/small_file_system.h"
#include "core/ss_log.h"
#include "log_test_util.h"
#include "platform/registry.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = logtest::MakeTempDir() + "/sub/registry";
        outside_ = logtest::MakeTempDir();
        setenv("TROVAN_REGISTRY_FILE", path_.c_str(), 1);
    }
    std::string path_;
    std::string outside_;  // a folder of the test's own beside the store's
};

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\A\\B";
    EXPECT_FALSE(plat::RegistryKeyExists(key));
    uint32_t dword = 0;
    std::string text;
    EXPECT_FALSE(plat::RegistryGetDword(key, "n", dword));

    const std::string awkward = "quote \" backslash \\ line\nfeed\ttab \x01 end";
    ASSERT_TRUE(plat::RegistrySetDword(key, "Count", 0xFFFFFFFFu));
    ASSERT_TRUE(plat::RegistrySetString(key, "Text", awkward));
    ASSERT_TRUE(plat::RegistrySetString("HKEY_CURRENT_USER\\Other", "Text", "other"));
    ASSERT_TRUE(plat::RegistrySetDword(key, "count", 5));  // names ignore case

    EXPECT_TRUE(plat::RegistryKeyExists("hkey_current_user\\software\\a\\b"));
    EXPECT_TRUE(plat::RegistryGetDword(key, "COUNT", dword));
    EXPECT_EQ(dword, 5u);
    EXPECT_TRUE(plat::RegistryGetString(key, "Text", text));
    EXPECT_EQ(text, awkward);
    EXPECT_FALSE(plat::RegistryGetDword(key, "Text", dword));  // another type
    EXPECT_TRUE(plat::RegistryGetString("HKEY_CURRENT_USER\\Other", "Text", text));
    EXPECT_EQ(text, "other");
}

// The default store is in the user's home as the system folder has it: with HOME
// unset or empty, the home of the password database, never the current folder.
// Only the path is computed (in a child, whose environment and folder are its own):
// nothing is made in the real home.
TEST_F(RegistryTest, TheDefaultStoreIsInTheHomeOfThePasswordDatabaseWithoutHome) {
    const passwd* pw = getpwuid(getuid());
    const std::string databaseHome = pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : "/";
    const std::string elsewhere = logtest::MakeTempDir();
    struct Case {
        const char* name;
        const char* home;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"HOME unset", nullptr, databaseHome + "/.config/trovan/registry"},
        {"HOME empty", "", databaseHome + "/.config/trovan/registry"},
        {"HOME set", elsewhere.c_str(), elsewhere + "/.config/trovan/registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = testdrv::AnswerFromChild([&] {
            unsetenv("TROVAN_REGISTRY_FILE");
            if (c.home) {
                setenv("HOME", c.home, 1);
            } else {
                unsetenv("HOME");
            }
            if (chdir(elsewhere.c_str()) != 0) return std::string("chdir failed");
            return plat::RegistryStorePath();
        });
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, c.expected);
        EXPECT_EQ(path->front(), '/');
    }
}

TEST_F(RegistryTest, KeyNamesThatWouldBreakTheFileAreRefused) {
    EXPECT_FALSE(plat::RegistryCreateKey(""));
    EXPECT_FALSE(plat::RegistrySetDword("A]\n[B", "x", 1));
    EXPECT_TRUE(plat::RegistryCreateKey("HKEY_CURRENT_USER\\Software\\C"));
    EXPECT_TRUE(plat::RegistryKeyExists("HKEY_CURRENT_USER\\Software\\C"));
}

// What a path named before a write, and after it.
std::string Shape(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISCHR(st.st_mode)) return "device";
    return "file of " + std::to_string(st.st_size) + ": " + logtest::ReadFile(path).substr(0, 64);
}

const std::string kKey = "HKEY_CURRENT_USER\\Software\\Paths";
const std::string kStore = "[HKEY_CURRENT_USER\\Software\\Paths]\n\"Old\"=dword:00000001\n\n";

// A store path that names something other than a store: nothing is read from it or
// written to it, nor beside it, and the setter says why. Each write runs in a child,
// so that one that waits for a FIFO's writer fails the test instead of hanging it.
TEST_F(RegistryTest, APathThatNamesNoStoreIsLeftAsItIs) {
    const std::string dir = path_.substr(0, path_.rfind('/'));
    std::filesystem::create_directories(dir);
    const bool root = ::geteuid() == 0;
    const struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;  // after the path
        bool needsRoot = false;
    } cases[] = {
        {"FIFO", [&] { ::mkfifo(path_.c_str(), 0600); }, ": a FIFO, not a registry store"},
        {"directory", [&] { ::mkdir(path_.c_str(), 0700); }, ": a directory, not a registry store"},
        {"device", [&] { ::mknod(path_.c_str(), S_IFCHR | 0600, makedev(1, 3)); },
         ": a character device, not a registry store", true},
        {"other text", [&] { std::ofstream(path_) << "my notes\nkeep them\n"; }, ": holds no registry store"},
        {"a store with a line it would lose", [&] { std::ofstream(path_) << kStore << "not a value\n"; },
         ": holds no registry store"},
        {"a store with a NUL", [&] { std::ofstream(path_) << kStore << std::string(1, '\0') << "\n"; },
         ": holds no registry store"},
        {"longer than the bound",
         [&] {
             std::ofstream(path_) << kStore;
             ::truncate(path_.c_str(), plat::kRegistryLimit + 1);
         },
         ": longer than 1048576 bytes"},
        {"another user's store",
         [&] {
             std::ofstream(path_) << kStore;
             (void)!::chown(path_.c_str(), 12345, 12345);
         },
         ": owned by another user (uid 12345)", true},
        {"a store of another name too (a hard link)",
         [&] {
             std::ofstream(outside_ + "/precious") << kStore;
             ::link((outside_ + "/precious").c_str(), path_.c_str());
         },
         ": has 2 hard links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        std::filesystem::remove_all(path_);
        c.make();
        const std::string before = Shape(path_);
        const auto answer = testdrv::AnswerFromChild([&] {
            std::string why;
            const bool written = plat::RegistrySetDword(kKey, "New", 2, &why);
            uint32_t old = 0;
            return std::to_string(written) + std::to_string(plat::RegistryGetDword(kKey, "Old", old)) + why;
        });
        ASSERT_TRUE(answer) << "the write did not return";
        EXPECT_EQ(*answer, "00" + path_ + c.why);
        EXPECT_EQ(Shape(path_), before);
        EXPECT_EQ(logtest::ListDir(dir), std::vector<std::string>{"registry"}) << "written beside it";
    }
    EXPECT_EQ(Shape(outside_ + "/precious"), "file of " + std::to_string(kStore.size()) + ": " + kStore.substr(0, 64));
}

// The writers' lock is a lock file as every lock file of the library is: a regular
// file of the user's own with a single link, which no other user may open. Anything
// else at its path is not used, nor written, and the setter says why; the store is
// not made.
TEST_F(RegistryTest, ALockFileThatBreaksTheRuleIsNotUsed) {
    const std::string dir = path_.substr(0, path_.rfind('/')), lock = path_ + ".lock";
    const std::string precious = outside_ + "/precious.txt";
    std::filesystem::create_directories(dir);
    const bool root = ::geteuid() == 0;
    const struct Case {
        const char* name;
        std::function<int()> make;
        std::string why;  // after the lock's path
        bool needsRoot = false;
    } cases[] = {
        {"a hard link", [&] { return ::link(precious.c_str(), lock.c_str()); }, ": has 2 hard links"},
        {"open to other users",
         [&] {
             std::ofstream(lock) << "";
             return ::chmod(lock.c_str(), 0644);
         },
         ": mode 0644 lets other users open it"},
        {"another user's",
         [&] {
             std::ofstream(lock) << "";
             ::chmod(lock.c_str(), 0600);
             return ::chown(lock.c_str(), 12345, 12345);
         },
         ": owned by another user (uid 12345)", true},
        {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0600); }, ": a FIFO, not a lock file"},
        {"a directory", [&] { return ::mkdir(lock.c_str(), 0700); }, ": a directory, not a lock file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        std::ofstream(precious) << "keep me";
        std::filesystem::remove_all(lock);
        ASSERT_EQ(c.make(), 0) << std::strerror(errno);
        const std::string before = Shape(lock);
        const auto answer = testdrv::AnswerFromChild([&] {
            std::string why;
            return std::to_string(plat::RegistrySetDword(kKey, "New", 2, &why)) + why;
        });
        ASSERT_TRUE(answer) << "the write did not return";
        EXPECT_EQ(*answer, "0" + lock + c.why);
        EXPECT_EQ(Shape(lock), before);
        EXPECT_EQ(Shape(path_), "missing");
        EXPECT_EQ(Shape(precious), "file of 7: keep me");
    }
}

// On a file system without room the new file's write fails: the store stays as it
// was and nothing is left beside it (no STORE.tmp.PID). The setter names the new
// file and the reason; a load takes the defaults and says so once.
TEST_F(RegistryTest, AFullDiskLeavesTheStoreAsItWasAndSaysWhy) {
    const std::string fs = logtest::MakeTempDir();
    const std::string store = fs + "/registry";
    const std::string said = outside_ + "/said";
    // Its lines: the child's pid, what the setter gave and said, the store and the
    // names beside it after the write, then what the load said.
    const auto answer = testdrv::AnswerFromChild([&]() -> std::string {
        if (!testdrv::MountSmallFileSystem(fs)) return "refused";
        setenv("TROVAN_REGISTRY_FILE", store.c_str(), 1);
        if (!plat::RegistrySetDword(kKey, "Old", 1)) return "no store to begin with";
        const std::string before = logtest::ReadFile(store);
        if (testdrv::FillFileSystem(fs) != ENOSPC) return "not filled";
        std::string why;
        const bool written = plat::RegistrySetDword(kKey, "New", 2, &why);
        std::string names;
        for (const std::string& name : logtest::ListDir(fs)) names += name + " ";
        const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) return "no standard error";
        SS_Log log("RegistryFullDisk");
        return std::to_string(getpid()) + "\n" + std::to_string(written) + " " + why + "\n" +
               (logtest::ReadFile(store) == before ? "as it was" : "changed") + "\n" + names + "\n" +
               std::to_string(log.LoggingDisabled()) + " " + log.DestinationName() + " " +
               std::to_string(log.OutputSizeLimit());
    });
    ASSERT_TRUE(answer) << "the write did not return";
    if (*answer == "refused") GTEST_SKIP() << "no mount namespace of the test's own here";
    const std::vector<std::string> lines = logtest::SplitLines(*answer);
    ASSERT_EQ(lines.size(), 5u) << *answer;
    const std::string failure = store + ".tmp." + lines[0] + ": No space left on device";
    EXPECT_EQ(lines[1], "0 " + failure);
    EXPECT_EQ(lines[2], "as it was");
    EXPECT_EQ(lines[3], "filler registry registry.lock ");
    EXPECT_EQ(lines[4], "0 VEXATEK_Log.log 0");
    EXPECT_EQ(logtest::ReadFile(said), "libtrovan: " + failure +
                                           ": the logging-pipe settings that the registry lacks take their defaults "
                                           "and are not stored\n");
}

// A link is followed to a store (or to where none is yet), which is replaced where it
// lies, the link kept; a link to something else, or to nothing, is left as it is.
TEST_F(RegistryTest, ALinkIsFollowedToAStoreOnly) {
    const std::string dir = path_.substr(0, path_.rfind('/'));
    const std::string elsewhere = logtest::MakeTempDir();
    const std::string real = elsewhere + "/real";
    std::filesystem::create_directories(dir);
    std::ofstream(real) << kStore;
    ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
    ASSERT_TRUE(plat::RegistrySetDword(kKey, "New", 2));
    EXPECT_EQ(Shape(path_), "link to " + real);
    uint32_t value = 0;
    EXPECT_TRUE(plat::RegistryGetDword(kKey, "Old", value));
    EXPECT_TRUE(plat::RegistryGetDword(kKey, "New", value));
    EXPECT_EQ(value, 2u);
    EXPECT_NE(logtest::ReadFile(real).find("\"New\"=dword:00000002"), std::string::npos);
    EXPECT_EQ(logtest::ListDir(elsewhere), std::vector<std::string>{"real"});

    // A node of the test's own stands for a device: a device where the system lets
    // the test make one, else a FIFO, neither of which is a store.
    const std::string node = elsewhere + "/node";
    const bool device = ::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (!device) {
        ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
    }
    const std::string nodeShape = Shape(node);
    const struct {
        const char* name;
        std::string target;
        std::string why;
    } refused[] = {
        {"to a device", node, node + (device ? ": a character device" : ": a FIFO") + ", not a registry store"},
        {"to nothing", elsewhere + "/missing", path_ + ": a link to nothing"},
        {"to a directory", elsewhere, elsewhere + ": a directory, not a registry store"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        ASSERT_EQ(::symlink(c.target.c_str(), path_.c_str()), 0);
        std::string why;
        EXPECT_FALSE(plat::RegistrySetDword(kKey, "New", 3, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(Shape(path_), "link to " + c.target);
    }
    EXPECT_EQ(logtest::ListDir(elsewhere), (std::vector<std::string>{"node", "real"}));
    EXPECT_EQ(Shape(node), nodeShape);

    // The writers' lock is never a link: one that names a missing file makes none.
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + ".lock");
    ASSERT_EQ(::symlink((elsewhere + "/lock").c_str(), (path_ + ".lock").c_str()), 0);
    std::string why;
    EXPECT_FALSE(plat::RegistrySetDword(kKey, "New", 3, &why));
    EXPECT_EQ(why, path_ + ".lock: a symbolic link, not a lock file");
    EXPECT_EQ(logtest::ListDir(elsewhere), (std::vector<std::string>{"node", "real"}));
    EXPECT_EQ(Shape(path_), "missing");
}

}  // namespace
