// The transport without any device.
#include <sys/stat.h>

#include <functional>

#include "core/api_frame.h"
#include "core/wdm_mgr.h"
#include "library_sandbox.h"
#include "platform/errors.h"

namespace {

using NoDeviceTest = LibrarySandbox;

// Two passes. The first runs with no devices folder at all; the second runs after that pass has
// made the devices folder and its empty class folder. Each pass must reset the caller's count from
// 7 to 0, leave the manager closed and log only "No devices found".
TEST_F(NoDeviceTest, OpenFindsNothingWithOrWithoutTheClassFolder) {
    CVexaKORDWdmMgr mgr;
    for (int pass = 0; pass < 2; ++pass) {
        int count = 7, lastError = 0;
        EXPECT_FALSE(mgr.OpenDevices(0, &lastError, &count));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(mgr.m_bOpened, 0);
        EXPECT_EQ(TakeLines(), (std::vector<std::string>{"No devices found"}));
        // On the second pass both folders already exist, so these mkdir calls fail, and the test
        // ignores that.
        mkdir((dir_ + "/devices").c_str(), 0700);
        mkdir((dir_ + "/devices/" TROVAN_INTERFACE_CLASS).c_str(), 0700);
    }
}

TEST_F(NoDeviceTest, EveryRequestBeforeOpenRaisesDeviceNotAvailable) {
    CVexaKORDWdmMgr mgr;
    int value = 0, values[32] = {};
    const std::function<void()> sends[] = {
        [&] { mgr.IoControl(0, values, 8, values, 4); },
        [&] { mgr.SendRequest(0, DF_SX_STOP, 1); },
        [&] { mgr.SendRequestEx(0, values, 12, DF_LTC_IS_LATCHED, 1); },
        [&] { mgr.GnGetCommPeriodRequest(0, &value); },
        [&] { mgr.IxLineStartRequest(0, 0, values); },
        [&] { mgr.LmxStartRequest(0, 0, 0, 1); },
        [&] { mgr.IxHelOnceStartRequest(0, 0, 0, 0, 0, 0); },
    };
    // Every kind of sender in the table raises the same 4319 before any open: the raw control
    // call, both generic senders, the typed requests and the test control codes.
    for (const auto& send : sends) EXPECT_EQ(Raised(send), 4319u);
    mgr.CloseDevices();
    EXPECT_EQ(Raised(sends[1]), 4319u) << "closing what was never open changes nothing";

    // Inside a frame, the raised 4319 comes back as the negated return value and stays behind as
    // the thread's last error.
    api::Frame f("Probe", 599);
    EXPECT_EQ(f.Run([&] { return f.Map(mgr.SendRequest(0, DF_SX_STOP, 1)); }, "()"), -4319);
    EXPECT_EQ(plat::GetLastError(), 4319u);
}

TEST(WdmMgr, StartsClosedWithEveryHandleInvalid) {
    CVexaKORDWdmMgr mgr;
    EXPECT_EQ(mgr.m_bOpened, 0);
    EXPECT_EQ(mgr.m_nDeviceCount, 0);
    for (HANDLE h : mgr.m_hDevice) EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CVexaKORDWdmMgr::IsWow64(), 0);
}

}  // namespace
