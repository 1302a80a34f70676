// Bad caller pointers given to the exports that read or write them in the library
// itself (not through the driver, which refuses them with −998): the export's frame
// catches the access violation as it catches a raised code. The export returns the
// 32-bit negation of 0xC0000005, the thread's last error is 0xC0000005, and the
// process goes on.
#include <sys/mman.h>

#include <functional>
#include <memory>

#include "boards_sandbox.h"
#include "core/board_table.h"
#include "real_host.h"
#include "trovan/trovan.h"

namespace {

constexpr int kAccessViolation = static_cast<int>(0u - 0xC0000005u);

std::string BoardFile() {
    std::string text = "board_id = 0\n";
    for (int n = 0; n < 2; ++n) text += "[node " + std::to_string(n) + "]\nkind = servo\n";
    return text;
}

class BadPointer : public BoardsSandbox {
protected:
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), std::vector<std::string>{BoardFile()});
        ASSERT_TRUE(host_->Ready());
        unmapped_ = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        readOnly_ = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(unmapped_, MAP_FAILED);
        ASSERT_NE(readOnly_, MAP_FAILED);
        ::munmap(unmapped_, 4096);  // an address with nothing mapped
    }
    void TearDown() override {
        GnUnloadDevice();
        host_.reset();
        ::munmap(readOnly_, 4096);
        BoardsSandbox::TearDown();
    }
    // The three bad addresses of the issue: near zero, an unmapped page, a read-only page.
    std::vector<std::pair<const char*, void*>> BadAddresses() const {
        return {{"0x10", reinterpret_cast<void*>(0x10)}, {"unmapped", unmapped_}, {"read-only", readOnly_}};
    }
    void Load() {
        int count = 0, total = 0, ids[20] = {};
        ASSERT_EQ(GnLoadDevice(&count, ids, &total), 0);
    }

    std::unique_ptr<RealHost> host_;
    void* unmapped_ = nullptr;
    void* readOnly_ = nullptr;
};

TEST_F(BadPointer, GnLoadDeviceOutputs) {
    for (const auto& [what, bad] : BadAddresses()) {
        for (int output = 0; output < 3; ++output) {
            int count = 0, total = 0, ids[20] = {};
            int* p[3] = {&count, ids, &total};
            p[output] = static_cast<int*>(bad);
            EXPECT_EQ(GnLoadDevice(p[0], p[1], p[2]), kAccessViolation) << what << " output " << output;
            EXPECT_EQ(TrovanGetLastError(), 0xC0000005u);
            GnUnloadDevice();
        }
    }
    Load();  // and the library still loads the boards afterwards
}

TEST_F(BadPointer, ExportsThatWriteTheirResultsThemselves) {
    Load();
    using Call = std::function<int(void*)>;
    const std::vector<std::pair<const char*, Call>> exports = {
        {"GnGetAlarmRes", [](void* p) { return GnGetAlarmRes(0, 0, static_cast<int*>(p)); }},
        {"StGetPosition", [](void* p) { return StGetPosition(0, 0, 0, static_cast<double*>(p)); }},
        {"StGetSpeed", [](void* p) { return StGetSpeed(0, 0, 0, static_cast<double*>(p)); }},
        {"StGetTorque", [](void* p) { return StGetTorque(0, 0, static_cast<int*>(p)); }},
        {"SxGetCorrection mode",
         [](void* p) {
             double a, s;
             int f;
             return SxGetCorrection(0, 0, static_cast<int*>(p), &a, &s, &f);
         }},
        {"SxGetCorrection amount",
         [](void* p) {
             double s;
             int m, f;
             return SxGetCorrection(0, 0, &m, static_cast<double*>(p), &s, &f);
         }},
        {"LmxGetStates", [](void* p) { return LmxGetStates(0, 0, 0, static_cast<int*>(p)); }},
        {"LmxGetRunItemStaPos", [](void* p) { return LmxGetRunItemStaPos(0, 0, 0, static_cast<double*>(p)); }},
        {"GnGetLogMode", [](void* p) { return GnGetLogMode(static_cast<int*>(p)); }},
        {"GnGetFuncLevel", [](void* p) { return GnGetFuncLevel(0, static_cast<int*>(p)); }},
    };
    for (const auto& [name, call] : exports) {
        for (const auto& [what, bad] : BadAddresses()) {
            const int result = call(bad);
            // Where the driver writes the variable it refuses the address first;
            // LmxGetRunItemStaPos only reads its variable, which a read-only page allows.
            const bool readsOnly = std::string(name) == "LmxGetRunItemStaPos" && bad == readOnly_;
            EXPECT_TRUE(result == kAccessViolation || result == -998 || (readsOnly && result == 0))
                << name << " " << what << ": " << result;
            if (result == kAccessViolation) EXPECT_EQ(TrovanGetLastError(), 0xC0000005u) << name;
        }
    }
    // The board is still served.
    int level = -1;
    EXPECT_EQ(GnGetFuncLevel(0, &level), 0);
    double position = 1;
    EXPECT_EQ(StGetPosition(0, 0, 0, &position), 0);
}

}  // namespace
