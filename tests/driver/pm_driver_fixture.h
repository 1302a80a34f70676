// The harness of the pulse-module handler tests: the driver over a simulated board
// with one- and two-module nodes and a node without a pulse module, the node
// information fetched; the reading of a delayed reply's words.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/config.h"
#include "driver_harness.h"

namespace vexa {
namespace {

constexpr int kOnePm = 5;  // PM 2 + DI 32
constexpr int kTwoPm = 6;  // PM 2 + PM 2
constexpr int kNoPm = 7;   // DI 32

constexpr const char* kBoardText =
    "board_id = 0\n"
    "[node 0]\nkind = servo\n"
    "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\n"
    "[node 6]\nkind = io\nmodule = PM 2\nmodule = PM 2\n"
    "[node 7]\nkind = io\nmodule = DI 32\n";

bool Accepted(int32_t word) { return word == 0 || word == DSP_IMD_REPLY_OK; }

// A getter that answers later: its request and the values after the reply word.
struct DelayedCase {
    const char* what;
    std::vector<DF_SLOT> slots;
    std::vector<int32_t> values;
};

class PmDriverTest : public ::testing::Test {
protected:
    PmDriverTest() : h(PmBoard()) {
        EXPECT_EQ(h.Start(), kx::STATUS_SUCCESS);
        auto call = h.Begin({DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER}, 4, h.File());
        EXPECT_TRUE(WaitCompleted(*call));
    }
    static std::unique_ptr<board::SimBoard> PmBoard() {
        board::BoardConfig config;
        std::string error;
        EXPECT_TRUE(board::ParseBoardConfig(kBoardText, "pm.board", config, error)) << error;
        return std::make_unique<board::SimBoard>(config);
    }
    static int32_t OutWord(PendingCall& call, size_t k) {
        int32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(call.request.SystemBuffer()) + 4 * k, 4);
        return v;
    }
    // Each case pends, then completes with success and its values after the reply word.
    template <class Cases>
    void ExpectDelayedReplies(const Cases& cases) {
        for (const DelayedCase& c : cases) {
            SCOPED_TRACE(c.what);
            const uint32_t length = 4 * static_cast<uint32_t>(1 + c.values.size());
            auto call = h.Begin(c.slots, length, h.File());
            ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
            ASSERT_TRUE(WaitCompleted(*call));
            EXPECT_EQ(call->request.IoStatus.Status, kx::STATUS_SUCCESS);
            for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(OutWord(*call, 1 + k), c.values[k]);
        }
    }

    DriverHarness h;
};

}  // namespace
}  // namespace vexa
