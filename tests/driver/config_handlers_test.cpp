// The axis configuration handlers: the MIO property words and the speed-pattern
// shadow (what the driver last forwarded), the records they post, the queries the
// DSP answers, and an axis outside 0 to 31.
#include <gtest/gtest.h>

#include <thread>

#include "driver_harness.h"
#include "shadow_defaults.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

class ConfigHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.AwaitAxisMap()) << "the node table never arrived";
    }
    board::TakenCommand LastCommand() { return h.Board().RecentCommands().back(); }
    static DF_SLOT Addr(void* p) { return reinterpret_cast<DF_SLOT>(p); }
    uint32_t GetMio(uint32_t axis, uint32_t property) {
        uint32_t value = 0xDEAD;
        const Outcome o = h.Request({DF_CFG_GET_MIOPROPERTY, axis, property, Addr(&value)});
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        return value;
    }
    std::vector<uint32_t> GetPattern(uint32_t axis) {
        std::vector<uint32_t> v(6, 0xDEAD);
        const Outcome o = h.Request({DF_CFG_GET_SPEEDPATTERN, axis, Addr(&v[0]), Addr(&v[1]), Addr(&v[2]),
                                     Addr(&v[3]), Addr(&v[4]), Addr(&v[5])});
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        return v;
    }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
};

// Each property takes its width; the set posts record 38 as it came.
TEST_F(ConfigHandlers, MioPropertiesKeepTheirWidths) {
    struct Case {
        uint32_t property, value, readBack;
    };
    const Case cases[] = {
        {0, 1, 1}, {2, 2, 0}, {2, 3, 1}, {5, 1, 1}, {6, 5, 1}, {6, 3, 3},
        {7, 0xFFFFFFFF, 0xFFFFFFFF}, {8, 12345, 12345}, {9, 0x80000000, 0x80000000}, {10, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        const Outcome o = h.Request({DF_CFG_SET_MIOPROPERTY, 3, c.property, c.value});
        EXPECT_EQ(o.Word(0), DSP_IMD_REPLY_OK);
        EXPECT_EQ(LastCommand().code, 38);
        EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{3, c.property, c.value}));
        EXPECT_EQ(GetMio(3, c.property), c.readBack);
    }
    // The bit properties share word 0 without touching each other.
    EXPECT_EQ(peer.MioProperty(3)[0], 1u | 1u << 2 | 1u << 5 | 3u << 6 | 1u << 8);
    EXPECT_EQ(GetMio(3, 11), 0u);
    EXPECT_EQ(GetMio(2, 7), 0u);  // another axis is untouched
}

TEST_F(ConfigHandlers, MioPropertyOutsideTheShadowStillPosts) {
    const std::vector<uint32_t> before(peer.MioProperty(0), peer.MioProperty(0) + 4);
    h.Request({DF_CFG_SET_MIOPROPERTY, 40, 7, 99});
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{40, 7, 99}));
    h.Request({DF_CFG_SET_MIOPROPERTY, 1, 11, 99});
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{1, 11, 99}));
    for (uint32_t axis = 0; axis < 4; ++axis)
        EXPECT_EQ(std::vector<uint32_t>(peer.MioProperty(axis), peer.MioProperty(axis) + 4), before);
    // Queries of an axis outside the shadow, or without a variable, write nothing.
    EXPECT_EQ(GetMio(40, 7), 0xDEADu);
    EXPECT_EQ(h.Request({DF_CFG_GET_MIOPROPERTY, 1, 7, 0}).status, kx::STATUS_SUCCESS);
}

TEST_F(ConfigHandlers, SpeedPatternShadowAndRecord) {
    EXPECT_EQ(GetPattern(3), (std::vector<uint32_t>(std::begin(kAxisSpeedPatternDefault),
                                                    std::end(kAxisSpeedPatternDefault))));
    EXPECT_EQ(h.Request({DF_CFG_SET_SPEEDPATTERN, 3, 1, 1000, 2000, 3000, 10, 20}).Word(0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(LastCommand().code, 42);
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{3, 1, 2000, 3000, 1000, 10, 20}));
    EXPECT_EQ(GetPattern(3), (std::vector<uint32_t>{1, 1000, 2000, 3000, 10, 20}));

    // Outside 0 to 31: posted, no shadow changed, the query writes nothing.
    h.Request({DF_CFG_SET_SPEEDPATTERN, 32, 0, 1, 2, 3, 4, 5});
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{32, 0, 2, 3, 1, 4, 5}));
    EXPECT_EQ(GetPattern(32), std::vector<uint32_t>(6, 0xDEAD));
    EXPECT_EQ(GetPattern(3), (std::vector<uint32_t>{1, 1000, 2000, 3000, 10, 20}));
}

// The shadow keeps what was forwarded even when the DSP refused it.
TEST_F(ConfigHandlers, ShadowKeepsARefusedPattern) {
    std::string error;
    ASSERT_TRUE(h.Board().SetKnob("queue_full", "1", error)) << error;
    EXPECT_EQ(h.Request({DF_CFG_SET_SPEEDPATTERN, 1, 0, 7, 8, 9, 1, 2}).Word(0), DSP_QUE_FULL);
    EXPECT_EQ(GetPattern(1), (std::vector<uint32_t>{0, 7, 8, 9, 1, 2}));
}

// The forwarded settings come back from the DSP as the last setter sent them.
TEST_F(ConfigHandlers, ForwardedSettingsRoundTrip) {
    const int32_t neg = -5000;
    h.Request({DF_CFG_SET_SOFTLIMIT, 2, 1, static_cast<uint32_t>(neg), 7000});
    EXPECT_EQ(LastCommand().code, 46);
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{2, 1, static_cast<uint32_t>(neg), 7000}));
    Outcome o = h.Request({DF_CFG_GET_SOFTLIMIT, 2}, 16);
    EXPECT_EQ(LastCommand().code, 48);
    EXPECT_EQ(o.Word(0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(o.Word(1), 1);
    EXPECT_EQ(o.Word(2), neg);
    EXPECT_EQ(o.Word(3), 7000);

    h.Request({DF_CFG_SET_VEL_CORR_RATIO, 2, 55});
    EXPECT_EQ(LastCommand().code, 50);
    o = h.Request({DF_CFG_GET_VEL_CORR_RATIO, 2}, 8);
    EXPECT_EQ(LastCommand().code, 52);
    EXPECT_EQ(o.Word(1), 55);

    h.Request({DF_CFG_SET_SVON_DEV_RANGE, 2, 300, static_cast<uint32_t>(-4)});
    EXPECT_EQ(LastCommand().code, 54);
    o = h.Request({DF_CFG_GET_SVON_DEV_RANGE, 2}, 12);
    EXPECT_EQ(LastCommand().code, 56);
    EXPECT_EQ(o.Word(1), 300);
    EXPECT_EQ(o.Word(2), -4);
}

}  // namespace
}  // namespace vexa
