// What libtrovan.so gives a process: exactly the functions that the public headers
// declare, and nothing that keeps it loaded once the process lets it go.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// The names of the functions declared TROVAN_API in include/trovan/*.h.
std::set<std::string> DeclaredExports() {
    const std::regex declaration(R"(^TROVAN_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\()");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TROVAN_PUBLIC_HEADERS)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, declaration)) names.insert(m[1]);
    }
    return names;
}

// The symbols the library's dynamic table defines, as nm lists them.
std::set<std::string> DefinedDynamicSymbols() {
    std::set<std::string> names;
    FILE* nm = popen("nm -D --defined-only '" TROVAN_LIBRARY "'", "r");
    if (!nm) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, nm)) {
        char type = 0;
        char name[4000];
        if (std::sscanf(line, "%*s %c %3999s", &type, name) == 2) names.insert(name);
    }
    EXPECT_EQ(pclose(nm), 0);
    return names;
}

TEST(LibraryExports, AreTheDeclaredApiAndNothingElse) {
    const std::set<std::string> declared = DeclaredExports();
    EXPECT_EQ(declared.size(), 366u);  // 365 exports and TrovanGetLastError
    const std::set<std::string> defined = DefinedDynamicSymbols();
    for (const std::string& name : defined) EXPECT_TRUE(declared.count(name)) << "exported beyond the API: " << name;
    for (const std::string& name : declared) EXPECT_TRUE(defined.count(name)) << "not exported: " << name;
}

TEST(LibraryExports, DlcloseUnloadsTheLibrary) {
    // The library's files go to a folder of the test's own.
    char dir[] = "/tmp/trovan-exports-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir;
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("TROVAN_DEVICE_DIR", (root + "/devices").c_str(), 1);
    setenv("TROVAN_SYSTEM_DIR", (root + "/system").c_str(), 1);
    setenv("TROVAN_REGISTRY_FILE", (root + "/registry").c_str(), 1);

    void* lib = dlopen(TROVAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto lastError = reinterpret_cast<unsigned (*)()>(dlsym(lib, "TrovanGetLastError"));
    ASSERT_NE(lastError, nullptr);
    lastError();
    ASSERT_EQ(dlclose(lib), 0);
    void* still = dlopen(TROVAN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "libtrovan.so stayed loaded after dlclose";
    if (still) dlclose(still);
    std::filesystem::remove_all(root);
}

}  // namespace
