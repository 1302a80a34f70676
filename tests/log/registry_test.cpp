// The per-user registry store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log_test_util.h"
#include "platform/registry.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = logtest::MakeTempDir() + "/sub/registry";
        setenv("TROVAN_REGISTRY_FILE", path_.c_str(), 1);
    }
    std::string path_;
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

TEST_F(RegistryTest, KeyNamesThatWouldBreakTheFileAreRefused) {
    EXPECT_FALSE(plat::RegistryCreateKey(""));
    EXPECT_FALSE(plat::RegistrySetDword("A]\n[B", "x", 1));
    EXPECT_TRUE(plat::RegistryCreateKey("HKEY_CURRENT_USER\\Software\\C"));
    EXPECT_TRUE(plat::RegistryKeyExists("HKEY_CURRENT_USER\\Software\\C"));
}

}  // namespace
