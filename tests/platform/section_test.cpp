// Named shared sections: one creator across processes, life while held.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/section.h"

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
}

}  // namespace
