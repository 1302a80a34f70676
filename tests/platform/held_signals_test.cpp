// The library's own files at the process's file size limit: a write or a size past
// it fails with EFBIG and says so, and SIGXFSZ, at its default action, never ends the
// program.
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../support/child_answer.h"
#include "platform/registry.h"
#include "platform/section.h"

namespace {

TEST(HeldSignals, TheLibrarysFilesAtTheFileSizeLimitEndNoProgram) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/trovan-held-signals-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const struct {
        const char* name;
        std::function<std::string()> make;  // the failure's words, "" when it did not fail
    } cases[] = {
        {"a section larger than the limit",
         [&] {
             ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
             plat::SharedSection section;
             return section.Open("Held", 64 * 1024, [](void*) {}) ? std::string() : section.error();
         }},
        {"a registry store that grows past the limit",
         [&] {
             ::setenv("TROVAN_REGISTRY_FILE", (dir + "/registry").c_str(), 1);
             std::string why;
             return plat::RegistrySetString("Software\\Held", "Value", std::string(4096, 'v'), &why) ? std::string()
                                                                                                      : why;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = testdrv::AnswerFromChild([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1024;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return c.make();
        });
        ASSERT_TRUE(answer.has_value()) << "the child died (SIGXFSZ) or hung";
        EXPECT_NE(answer->find(std::strerror(EFBIG)), std::string::npos) << *answer;
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

}  // namespace
