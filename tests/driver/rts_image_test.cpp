// The real-time status image: the node and enable flags with their refusals, the
// block rebuilt from the cyclic data on a board with servo and I/O nodes (each
// digital module's value in the word of its kind, a pulse module's channel
// records), the update interval, the masks cleared when a node leaves, and the
// views of the block. The image cases run the ticks themselves with the firmware frozen, so the
// window holds what the test put there.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "driver_harness.h"
#include "netio_model.h"
#include "servo_data.h"
#include "trovan/api_rts_types.h"

namespace vexa {
namespace {

constexpr const char* kBoardText =
    "[node 0]\nkind = servo\n"
    "[node 1]\nkind = servo\n"
    "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\n"
    "[node 7]\nkind = io\nmodule = DI 32\n"
    "[node 9]\nkind = io\nmodule = DO 32\nmodule = DIO 16\nmodule = DI 32\n";

std::unique_ptr<board::SimBoard> RtsBoard() {
    board::BoardConfig config;
    std::string error;
    EXPECT_TRUE(board::ParseBoardConfig(kBoardText, "rts.board", config, error)) << error;
    return std::make_unique<board::SimBoard>(config);
}

bool Mapped(const void* address) {
    const long page = sysconf(_SC_PAGESIZE);
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t(page - 1));
    return msync(start, static_cast<size_t>(page), MS_ASYNC) == 0;
}

class RtsImage : public ::testing::Test {
protected:
    RtsImage() : h(RtsBoard()) {
        EXPECT_EQ(h.Start(), kx::STATUS_SUCCESS);
        auto call = h.Begin({DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER}, 4, h.File());
        EXPECT_TRUE(WaitCompleted(*call));
    }

    int32_t Word0(std::vector<DF_SLOT> slots) { return h.Request(slots).Word(0); }
    uint32_t Read(std::vector<DF_SLOT> slots) {
        uint32_t var = 77;
        slots.push_back(Addr(&var));
        EXPECT_EQ(h.Request(slots).Word(0), 0);
        return var;
    }
    const TRtsMemory* View() {
        void* view = nullptr;
        const Outcome o = h.Request({DF_AV_GET_RTS_MEMPTR, Addr(&view)});
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        return static_cast<const TRtsMemory*>(view);
    }
    // Freezes the firmware and the automatic ticks: only RunTicks rebuilds the image.
    void Freeze() {
        h.Board().Stop();
        peer.StopAutomaticTicks();
    }
    void PokeServo(uint32_t axis, uint32_t offset, uint32_t value) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        h.Board().PokeFdpram(fdpram::kCyclicData + peer.Node(axis).DPRAMoffset + offset, bytes);
    }
    void PokeBlock(uint32_t node, uint32_t offset, uint32_t value, size_t width) {
        std::vector<uint8_t> bytes(width);
        std::memcpy(bytes.data(), &value, width);
        h.Board().PokeFdpram(netio::rtdpaddrRTS + peer.Node(node).DPRAMoffset + offset, bytes);
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
};

TEST(RtsLayout, OffsetsOfTheBlock) {
    EXPECT_EQ(sizeof(TRtsMemory), 14604u);
    EXPECT_EQ(offsetof(TRtsMemory, Axis[3]), 4u + 24 * 3);
    EXPECT_EQ(offsetof(TRtsMemory, Axis[0].FeedbackSpeed), 24u);
    EXPECT_EQ(offsetof(TRtsMemory, PmNodeMask), 772u);
    EXPECT_EQ(offsetof(TRtsMemory, Pm[2][4]), 776u + 324 * 2 + 36 * 4);
    EXPECT_EQ(offsetof(TRtsMemory, Pm[0][0].Channel[1].Speed), 776u + 32);
    EXPECT_EQ(offsetof(TRtsMemory, IoNodeMask), 11144u);
    EXPECT_EQ(offsetof(TRtsMemory, Io[1].DioValue[8]), 11148u + 108 + 4 * 26);
}

TEST(RtsLayout, MioWordMovesTheHighNibble) {
    EXPECT_EQ(RtsMioWord(0xFFFFFFFFu), 0x000FFFFDu);
    EXPECT_EQ(RtsMioWord(0x50000002u), 0x00050000u);
    EXPECT_EQ(RtsPmStateWord(0x1F, 1, 0x1FFFF), 0xFu | 0x10u | (0xFFFFu << 5));
}

TEST_F(RtsImage, FlagsAndTheirRefusals) {
    EXPECT_EQ(Word0({DF_AV_SET_RTS_MODE, 3, 1}), 0);
    EXPECT_EQ(Read({DF_AV_GET_RTS_ENABLE}), 1u);
    EXPECT_EQ(Read({DF_AV_GET_RTS_MODE, 3}), 1u);
    EXPECT_EQ(Word0({DF_AV_SET_RTS_MODE, 3, 2}), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(Word0({DF_AV_SET_RTS_MODE, 32, 1}), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(Word0({DF_AV_GET_RTS_MODE, 32, Addr(nullptr)}), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(Word0({DF_AV_SET_RTS_ENABLE, 2}), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(Read({DF_AV_GET_RTS_MODE, 3}), 1u);
    EXPECT_EQ(Read({DF_AV_GET_RTS_ENABLE}), 1u);

    // The last node off switches the image off.
    EXPECT_EQ(Word0({DF_AV_SET_RTS_MODE, 4, 1}), 0);
    EXPECT_EQ(Word0({DF_AV_SET_RTS_MODE, 3, 0}), 0);
    EXPECT_EQ(Read({DF_AV_GET_RTS_ENABLE}), 1u);
    EXPECT_EQ(Word0({DF_AV_SET_RTS_MODE, 4, 0}), 0);
    EXPECT_EQ(Read({DF_AV_GET_RTS_ENABLE}), 0u);

    EXPECT_EQ(Read({DF_AV_GET_RTS_UPDATE_INTERVAL}), 1u);
    EXPECT_EQ(Word0({DF_AV_SET_RTS_UPDATE_INTERVAL, 7}), 0);
    EXPECT_EQ(Read({DF_AV_GET_RTS_UPDATE_INTERVAL}), 7u);
}

TEST_F(RtsImage, RebuiltFromTheCyclicData) {
    const TRtsMemory* image = View();
    ASSERT_NE(image, nullptr);
    Freeze();
    const uint32_t status = 0xFFFu | (3u << 13) | (2u << 17) | (0xFEu << 21) | servo::kHomingSucceeded | (1u << 7);
    PokeServo(1, servo::kMioStatus, 0x30000086u);
    PokeServo(1, servo::kStatusWord, status);
    PokeServo(1, servo::kCommandCounter, 1000);
    PokeServo(1, servo::kFeedbackCounter, static_cast<uint32_t>(-990));
    PokeServo(1, servo::kCommandSpeed, 50);
    PokeServo(1, servo::kFeedbackSpeed, 49);
    for (uint32_t node : {1u, 5u, 7u}) ASSERT_EQ(Word0({DF_AV_SET_RTS_MODE, node, 1}), 0);
    ASSERT_EQ(Word0({DF_AV_SET_RTS_UPDATE_INTERVAL, 0}), 0);
    peer.RunTicks(1);

    EXPECT_EQ(image->ServoNodeMask, 1u << 1);  // node 0 is not included
    EXPECT_EQ(image->PmNodeMask, 1u << 5);
    EXPECT_EQ(image->IoNodeMask, (1u << 5) | (1u << 7));
    const TRtsAxisStatus& axis = image->Axis[1];
    EXPECT_EQ(axis.MioStatus, 0x00030084u);
    EXPECT_EQ(axis.Status, status);  // the status queries' layout, unchanged
    EXPECT_EQ(axis.CommandPos, 1000);
    EXPECT_EQ(axis.FeedbackPos, -990);
    EXPECT_EQ(axis.CommandSpeed, 50);
    EXPECT_EQ(axis.FeedbackSpeed, 49);
    // The same values as the driver's queries.
    EXPECT_EQ(static_cast<int32_t>(Read({DF_ST_GET_TORQUE, 1})), static_cast<int32_t>(axis.Status << 20) >> 20);
    EXPECT_EQ(static_cast<int32_t>(Read({DF_ST_GET_COUNT, 1, 1})), axis.FeedbackPos);
    EXPECT_EQ(image->Axis[0].CommandPos, 0);

    // A node that leaves is out of the masks at once; its record keeps its contents.
    ASSERT_EQ(Word0({DF_AV_SET_RTS_MODE, 5, 0}), 0);
    EXPECT_EQ(image->PmNodeMask, 0u);
    EXPECT_EQ(image->IoNodeMask, 1u << 7);
    EXPECT_EQ(image->ServoNodeMask, 1u << 1);
    ASSERT_EQ(Word0({DF_AV_SET_RTS_ENABLE, 0}), 0);
    EXPECT_EQ(image->ServoNodeMask | image->IoNodeMask, 0u);
    EXPECT_EQ(axis.CommandPos, 1000);
}

// Node 9 numbers its digital channels DO 0-31 (slot 0), DIO 32-47 (slot 1, all
// inputs) and DI 48-79 (slot 2). Each module shows a pattern of its own, and only
// in the word of its kind and slot.
TEST_F(RtsImage, EachDigitalModuleInTheWordOfItsKindAndSlot) {
    const TRtsMemory* image = View();
    ASSERT_NE(image, nullptr);
    const uint32_t outputs = 0x80000011u, dioInputs = 1u << 2, inputs = (1u << 0) | (1u << 2) | (1u << 31);
    ASSERT_EQ(h.Request({DF_NETIO_DO_PUT_MULTI, 9, 0, 32, outputs}).Word(0), DSP_IMD_REPLY_OK);
    for (const char* input : {"9 34 1", "9 48 1", "9 50 1", "9 79 1"}) Knob("input", input);
    const auto run = [this](uint32_t first, uint32_t count) {
        return Read({DF_NETIO_DIO_GET_MULTI, 9, first, count});
    };
    ASSERT_TRUE(h.Until([&] { return run(0, 32) == outputs && run(32, 16) == dioInputs && run(48, 32) == inputs; }));
    Freeze();
    ASSERT_EQ(Word0({DF_AV_SET_RTS_MODE, 9, 1}), 0);
    ASSERT_EQ(Word0({DF_AV_SET_RTS_UPDATE_INTERVAL, 0}), 0);
    peer.RunTicks(1);

    EXPECT_EQ(image->IoNodeMask, 1u << 9);
    TRtsIoNodeValues expected{};
    expected.DoValue[0] = outputs;
    expected.DioValue[1] = dioInputs;
    expected.DiValue[2] = inputs;
    const TRtsIoNodeValues& io = image->Io[9];
    for (uint32_t m = 0; m < TROVAN_RTS_MODULE_SLOTS; ++m) {
        SCOPED_TRACE(::testing::Message() << "slot " << m);
        EXPECT_EQ(io.DiValue[m], expected.DiValue[m]);
        EXPECT_EQ(io.DoValue[m], expected.DoValue[m]);
        EXPECT_EQ(io.DioValue[m], expected.DioValue[m]);
    }
}

// The pulse module of node 5 (slot 0) shows its two channels from the node's block:
// state word, both counters apart and the speed; the DI module's slot has no
// pulse-module record.
TEST_F(RtsImage, PulseModuleRecordShowsBothChannelsFromTheBlock) {
    const TRtsMemory* image = View();
    ASSERT_NE(image, nullptr);
    Freeze();
    PokeBlock(5, 0, 0x2u | (0x3u << 4) | (1u << 14), 2);  // channel 0 state 2 servo on, channel 1 state 3
    PokeBlock(5, 2, 0x0101, 2);                            // MIO of channel 0
    PokeBlock(5, 4, 0x0842, 2);                            // MIO of channel 1
    PokeBlock(5, 6, 1111, 4);
    PokeBlock(5, 10, static_cast<uint32_t>(-2222), 4);
    PokeBlock(5, 14, 33, 2);
    PokeBlock(5, 16, 4444, 4);
    PokeBlock(5, 20, 5555, 4);
    PokeBlock(5, 24, 66, 2);
    ASSERT_EQ(Word0({DF_AV_SET_RTS_MODE, 5, 1}), 0);
    ASSERT_EQ(Word0({DF_AV_SET_RTS_UPDATE_INTERVAL, 0}), 0);
    peer.RunTicks(1);

    EXPECT_EQ(image->PmNodeMask, 1u << 5);
    const TRtsPmModuleStatus& pm = image->Pm[5][0];
    EXPECT_EQ(pm.Reserved, 0u);
    const struct {
        uint32_t state;
        int32_t count0, count1;
        uint32_t speed;
    } channels[] = {{0x2u | (1u << 4) | (0x0101u << 5), 1111, -2222, 33}, {0x3u | (0x0842u << 5), 4444, 5555, 66}};
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(::testing::Message() << "channel " << ch);
        EXPECT_EQ(pm.Channel[ch].State, channels[ch].state);
        EXPECT_EQ(pm.Channel[ch].Count0, channels[ch].count0);
        EXPECT_EQ(pm.Channel[ch].Count1, channels[ch].count1);
        EXPECT_EQ(pm.Channel[ch].Speed, channels[ch].speed);
    }
    const TRtsPmModuleStatus none{};
    EXPECT_EQ(std::memcmp(&image->Pm[5][1], &none, sizeof none), 0);
}

TEST_F(RtsImage, IntervalThreeRebuildsEveryFourthTick) {
    const TRtsMemory* image = View();
    Freeze();
    ASSERT_EQ(Word0({DF_AV_SET_RTS_MODE, 0, 1}), 0);
    ASSERT_EQ(Word0({DF_AV_SET_RTS_UPDATE_INTERVAL, 3}), 0);
    PokeServo(0, servo::kCommandCounter, 1);
    int ticks = 0;
    while (image->Axis[0].CommandPos != 1 && ticks < 8) {
        peer.RunTicks(1);
        ++ticks;
    }
    ASSERT_EQ(image->Axis[0].CommandPos, 1);
    for (int32_t value = 2; value < 5; ++value) {
        PokeServo(0, servo::kCommandCounter, static_cast<uint32_t>(value));
        peer.RunTicks(3);
        EXPECT_EQ(image->Axis[0].CommandPos, value - 1);
        peer.RunTicks(1);
        EXPECT_EQ(image->Axis[0].CommandPos, value);
    }
}

// A request in flight does not stall the block: while a post waits for a DSP that
// never answers (the firmware is frozen; the post gives up after about 200 ms), the
// block is still rebuilt every (interval + 1) ticks.
TEST_F(RtsImage, RebuiltOnTimeWhileAPostWaits) {
    const TRtsMemory* image = View();
    Freeze();
    ASSERT_EQ(Word0({DF_AV_SET_RTS_MODE, 0, 1}), 0);
    ASSERT_EQ(Word0({DF_AV_SET_RTS_UPDATE_INTERVAL, 1}), 0);
    std::atomic<bool> done{false};
    std::thread request([&] {
        h.Request({DF_GN_SET_ALARM_RES, 0});
        done = true;
    });
    for (int pass = 0; pass < 5000 && (h.Board().PeekDpram32(dpram::kCommandHeader) >> 24) == 0 && !done; ++pass)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    peer.RunTicks(2);  // whatever was pending of the interval
    for (int32_t value = 10; value < 13; ++value) {
        PokeServo(0, servo::kCommandCounter, static_cast<uint32_t>(value));
        peer.RunTicks(2);
        EXPECT_EQ(image->Axis[0].CommandPos, value);
    }
    EXPECT_FALSE(done) << "the post ended before the ticks ran: nothing was in flight";
    request.join();
    EXPECT_EQ(peer.EngineStepsDeferred(), 0u);
}

TEST_F(RtsImage, OneViewPerProcessUnmappedWithItsLastHandle) {
    auto file = h.OpenFile();
    const TRtsMemory* first = View();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(View(), first);
    EXPECT_TRUE(Mapped(first));

    // Stop and start keep the block and the view.
    ASSERT_EQ(h.Stop(), kx::STATUS_SUCCESS);
    ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    EXPECT_EQ(View(), first);

    // The view goes with the process's last handle.
    h.CleanUp(*file);
    EXPECT_TRUE(Mapped(first));
    EXPECT_EQ(View(), first);
    h.CleanUp(h.File());
    EXPECT_FALSE(Mapped(first));
    const TRtsMemory* again = View();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(Mapped(again));
    h.CleanUp(h.File());
    EXPECT_FALSE(Mapped(again));
}

// A caller whose view cannot be made (its connection ended while the view was
// being made): the request fails, and nothing is written into the caller after the
// attempt, since its call may have returned meanwhile.
class NoViewProcess : public kx::InProcessContext {
public:
    kx::UserAddress Map(int, size_t) override {
        mapAsked = true;
        return 0;
    }
    bool Write(kx::UserAddress address, const void* buffer, size_t length) override {
        if (mapAsked) ++writesAfterMap;
        return kx::InProcessContext::Write(address, buffer, length);
    }
    bool mapAsked = false;
    int writesAfterMap = 0;
};

TEST_F(RtsImage, AViewThatCannotBeMadeWritesNothingIntoItsCaller) {
    NoViewProcess process;
    kx::ProcessContextScope scope(&process);
    void* view = reinterpret_cast<void*>(0x1234);
    const Outcome o = h.Request({DF_AV_GET_RTS_MEMPTR, Addr(&view)});
    EXPECT_EQ(o.status, kx::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(process.mapAsked);
    EXPECT_EQ(process.writesAfterMap, 0);
    EXPECT_EQ(view, reinterpret_cast<void*>(0x1234));
}

TEST(RtsImageNotStarted, NoBlockNoView) {
    DriverHarness h;
    void* view = reinterpret_cast<void*>(0x1234);
    const Outcome o = h.Request({DF_AV_GET_RTS_MEMPTR, Addr(&view)});
    EXPECT_NE(o.status, kx::STATUS_SUCCESS);
    EXPECT_EQ(view, reinterpret_cast<void*>(0x1234));
}

}  // namespace
}  // namespace vexa
