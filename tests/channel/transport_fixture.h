// The library's transport opened on a test host's device.
#pragma once

#include "channel_test_support.h"
#include "core/wdm_mgr.h"

namespace channeltest {

class TransportTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        int lastError = 0, count = 0;
        ASSERT_TRUE(mgr_.OpenDevices(0, &lastError, &count));
        ASSERT_EQ(count, 1);
    }
    void TearDown() override { mgr_.CloseDevices(); }

    // Runs a send, turning a raised error into its code (0 when nothing was raised).
    template <class F>
    static uint32_t Raised(F send) {
        try {
            send();
        } catch (const plat::RaisedError& e) {
            return e.code;
        }
        return 0;
    }

    CVexaKORDWdmMgr mgr_;
};

}  // namespace channeltest
