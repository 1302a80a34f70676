// A firmware update driven step by step through the exports, as an application
// drives it: version and system state, update mode, firmware-update bits and boot
// flag, frames downloaded and verified one by one, the DSP held in reset and released.
#include <cstring>

#include "core/board_table.h"
#include "core/wdm_mgr.h"
#include "service_fixture.h"

namespace {

constexpr int kFirst = 0xA001, kNext = 0xA010, kLast = 0xA100, kVerify = 0x5010;
constexpr int kNotInUpdateMode = 1, kNoGuard = 2;

using FirmwareUpdate = ServiceTest;

int Download(int type, std::vector<int> frame) {
    return AdvFwDnFrame(kBoard, type, frame.data(), static_cast<int>(frame.size()));
}
int Verify(std::vector<int> frame) { return AdvFwDnFrameVerify(kBoard, kVerify, frame.data(), static_cast<int>(frame.size())); }

TEST_F(FirmwareUpdate, ImageIsDownloadedVerifiedAndTheBoardRunsAfterItsReset) {
    unsigned first = 0, second = 0;
    ASSERT_EQ(AdvFwGetVersion(kBoard, &first, &second), 0);
    EXPECT_EQ(first, 0x1u);
    EXPECT_EQ(second, 0x100u);
    int state = -1;
    ASSERT_EQ(AdvFwGetSystemState(kBoard, &state), 0);
    EXPECT_EQ(state, 0);

    const std::vector<std::vector<int>> image = {
        ImageFrame(0, ImageData(0, 100)), ImageFrame(1, ImageData(1, 1026)), ImageFrame(2, ImageData(2, 7))};
    EXPECT_EQ(Download(kFirst, image[0]), kNotInUpdateMode);
    ASSERT_EQ(AdvFwUpdateMode(kBoard, 1), 0);
    ASSERT_EQ(AdvFwGetSystemState(kBoard, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Download(kFirst, image[0]), kNoGuard);

    // The guard goes into status word 1 beside the boot flag and firmware-update bit 1.
    ASSERT_EQ(AdvFwSetFwuBit(kBoard, 1, 1), 0);
    ASSERT_EQ(AdvFwSetFwuBit(kBoard, 0, 1), 0);
    ASSERT_EQ(AdvFwSetBootFlag(kBoard, 1), 0);
    int bit0 = -1, bit1 = -1, boot = -1;
    ASSERT_EQ(AdvFwGetFwuBit(kBoard, 0, &bit0), 0);
    ASSERT_EQ(AdvFwGetFwuBit(kBoard, 1, &bit1), 0);
    ASSERT_EQ(AdvFwGetBootFlag(kBoard, &boot), 0);
    EXPECT_EQ(bit0 + bit1 + boot, 3);
    EXPECT_EQ(Dpram32(board::kDpStatusWord1), DSP_FWU_GUARD | board::kStatusFwuBit1 | board::kStatusBootFlag);

    const int types[] = {kFirst, kNext, kLast};
    for (size_t i = 0; i < image.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Download(types[i], image[i]), 0);
        EXPECT_EQ(Verify(image[i]), 0);
    }
    // The frame area holds the last frame as it was written.
    std::vector<int> area(image[2].size());
    ASSERT_EQ(DpramRead(kBoard, board::kDpFirmwareFrame, static_cast<int>(area.size() * 4), area.data()), 0);
    EXPECT_EQ(area, image[2]);

    // A frame corrupted on its way down is kept as it came and fails verification,
    // whether the intended or the corrupted words are offered; sent again it passes.
    std::vector<int> corrupted = image[1];
    corrupted[500] ^= 0x10;
    ASSERT_EQ(Download(kNext, corrupted), 0);
    EXPECT_NE(Verify(image[1]), 0);
    EXPECT_NE(Verify(corrupted), 0);
    ASSERT_EQ(Download(kNext, image[1]), 0);
    EXPECT_EQ(Verify(image[1]), 0);

    // What the board keeps across the reset, set during the update.
    const uint32_t paramValue = 0x1234;
    ASSERT_EQ(ServoParamWrite(kBoard, 2, 77, 2, &paramValue), 0);
    ASSERT_EQ(AdvSetCmdAckMode(kBoard, 1), 0);

    const int held = AdvFwSystemReset(kBoard, 1);
    ASSERT_EQ(held, 0);
    // The DSP restarts as at power-up: it announces its node table over the change
    // mask and the driver takes it (the mask cleared, the table marked valid). A
    // system state or an axis map read at once may come before that (the DSP answers
    // commands before its first cycle, the driver's copy is the one of before), so
    // the test waits for the take itself: the mask, marked while the DSP is held,
    // reads 0 again with the table valid.
    uint32_t mark = 0xA5A5A5A5u;
    ASSERT_EQ(DpramWrite(kBoard, board::kDpNodeChangeMask, 4, &mark), 0);
    ASSERT_EQ(AdvFwSystemReset(kBoard, 0), 0);
    ASSERT_TRUE(Eventually([&] {
        return Dpram32(board::kDpNodeChangeMask) == 0 &&
               (Dpram32(board::kDpStatusWord1) & board::kStatusNodeTableValid) != 0;
    })) << "the restarted DSP's node table never reached the driver";
    // Running, out of update mode, the image not kept, its servo axes there.
    ASSERT_EQ(AdvFwGetSystemState(kBoard, &state), 0);
    EXPECT_EQ(state, 0);
    unsigned axes = 0;
    ASSERT_EQ(GnGetAxisMap(kBoard, &axes), 0);
    EXPECT_EQ(axes, 0xFu);
    EXPECT_EQ(Verify(image[0]), kNotInUpdateMode);
    int mode = -1;
    ASSERT_EQ(AdvGetCmdAckMode(kBoard, &mode), 0);
    EXPECT_EQ(mode, 0);
    uint8_t value[8] = {};
    ASSERT_EQ(ServoParamRead(kBoard, 2, 77, 2, value), 0);
    EXPECT_EQ(value[0] | value[1] << 8, 0x1234);
    ServoOn(0);
}

TEST_F(FirmwareUpdate, StatusWordBitsKeepTheirNeighbours) {
    ASSERT_EQ(AdvFwSetBootFlag(kBoard, 1), 0);
    ASSERT_EQ(AdvFwSetFwuBit(kBoard, 0, 1), 0);
    EXPECT_EQ(Dpram32(board::kDpStatusWord1), DSP_FWU_GUARD | board::kStatusBootFlag);
    // Clearing bit 0 leaves the rest of the word; bit 1 and the boot flag come and go alone.
    ASSERT_EQ(AdvFwSetFwuBit(kBoard, 0, 0), 0);
    EXPECT_EQ(Dpram32(board::kDpStatusWord1), (DSP_FWU_GUARD & ~1u) | board::kStatusBootFlag);
    ASSERT_EQ(AdvFwSetFwuBit(kBoard, 1, 1), 0);
    ASSERT_EQ(AdvFwSetBootFlag(kBoard, 0), 0);
    EXPECT_EQ(Dpram32(board::kDpStatusWord1), (DSP_FWU_GUARD & ~1u) | board::kStatusFwuBit1);
    ASSERT_EQ(AdvFwSetFwuBit(kBoard, 1, 0), 0);
    ASSERT_EQ(AdvFwSetFwuBit(kBoard, 0, 1), 0);
    EXPECT_EQ(Dpram32(board::kDpStatusWord1), DSP_FWU_GUARD);
    // A bit index the handler does not know leaves the caller's variable alone.
    const int dev = g_DevIndexOfBoard[kBoard];
    int value = 77;
    EXPECT_EQ(g_WdmMgr.SendRequest(dev, DF_AV_FW_GET_FWU_BIT, 2, &value), 0);
    EXPECT_EQ(value, 77);
}

// The driver bounds every frame: nothing is copied from a frame it refuses, and a
// refusal always carries DF_ERR_PARAM_RANGE rather than the request word.
TEST_F(FirmwareUpdate, DriverRefusesFramesItCannotHold) {
    const int dev = g_DevIndexOfBoard[kBoard];
    const uint8_t counter = [&] {
        uint8_t c = 0;
        EXPECT_EQ(DpramRead(kBoard, board::kDpCommandCounter, 1, &c), 0);
        return c;
    }();
    std::vector<int> marker(4, 0x0BADF00D);
    ASSERT_EQ(DpramWrite(kBoard, board::kDpFirmwareFrame, 16, marker.data()), 0);

    std::vector<int> big(1029, 0x11111111);
    EXPECT_EQ(g_WdmMgr.SendRequest(dev, DF_AV_FW_DN_FRAME, kNext, big.data(), 1029), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(g_WdmMgr.SendRequest(dev, DF_AV_FW_DN_FRAME, kNext, big.data(), -1), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(g_WdmMgr.SendRequest(dev, DF_AV_FW_DN_FRAME, kNext, static_cast<int*>(nullptr), 4), DF_ERR_NULL_POINTER);

    // A verification record whose count runs past the words it holds.
    auto verifyRecord = [&](int type, int count, size_t wordsHeld, size_t extraBytes) {
        std::vector<DF_SLOT> record{DF_SLOT(DF_AV_FW_DN_FRAME_VERIFY), DF_SLOT(type), DF_SLOT(count)};
        for (size_t i = 0; i < wordsHeld; ++i) record.push_back(0x22222222u);
        int32_t reply = 0;
        const int inSize = static_cast<int>(record.size() * sizeof(DF_SLOT) + extraBytes);
        record.push_back(0x22222222u);  // room for the extra bytes, never counted as sent
        return g_WdmMgr.SendRecord(dev, record.data(), inSize, &reply, sizeof reply);
    };
    EXPECT_EQ(verifyRecord(kVerify, 6, 5, 0), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(verifyRecord(kVerify, 6, 5, 3), DF_ERR_PARAM_RANGE);  // the sixth word not whole
    EXPECT_EQ(verifyRecord(kVerify, 1029, 1029, 0), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(Dpram32(board::kDpFirmwareFrame), 0x0BADF00Du);
    uint8_t after = 0;
    ASSERT_EQ(DpramRead(kBoard, board::kDpCommandCounter, 1, &after), 0);
    EXPECT_EQ(after, counter);

    // The sixth word's low half is enough; a type other than verification is refused
    // after its words went to the frame area, a download type that is none of the
    // three is written and not announced.
    EXPECT_EQ(verifyRecord(kVerify, 6, 5, 4), 1);  // the DSP: not in update mode
    EXPECT_EQ(verifyRecord(kFirst, 2, 2, 0), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(Dpram32(board::kDpFirmwareFrame), 0x22222222u);
    ASSERT_EQ(DpramRead(kBoard, board::kDpCommandCounter, 1, &after), 0);
    const std::vector<int> other = {5, 6, 7};
    EXPECT_EQ(g_WdmMgr.SendRequest(dev, DF_AV_FW_DN_FRAME, 0x1234, other.data(), 3), 0);
    EXPECT_EQ(Dpram32(board::kDpFirmwareFrame + 8), 7u);
    uint8_t last = 0;
    ASSERT_EQ(DpramRead(kBoard, board::kDpCommandCounter, 1, &last), 0);
    EXPECT_EQ(last, after);
}

}  // namespace
