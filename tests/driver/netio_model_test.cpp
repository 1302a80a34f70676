// The channel numberings, totals, input-area layout and checks of the network-node
// model, on node-table entries built here.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "netio_model.h"
#include "trovan/protocol.h"

namespace vexa::netio {
namespace {

constexpr uint32_t kEmpty = 7;

uint32_t Descriptor(uint32_t type, uint32_t channels) { return (type << 4) | (channels << 8); }

// A network I/O node with these modules in slots 0, 1, ...; the other slots empty.
struct TestNode {
    TNodeEntry entry{};
    uint16_t iomode[kSlots] = {};

    explicit TestNode(std::vector<std::pair<uint32_t, uint32_t>> modules) {
        for (unsigned s = 0; s < kSlots; ++s)
            entry.ModuleInfo[s] = s < modules.size() ? Descriptor(modules[s].first, modules[s].second)
                                                     : Descriptor(kEmpty, 0);
        entry.NumMod = static_cast<uint8_t>(modules.size());
        entry.SlaveType = kSlaveNetio;
    }
    NodeView View() const { return NodeView{entry, iomode}; }
};

struct ResolveCase {
    Family family;
    int channel;
    int rc;
    int slot;
    int local;
};

void ExpectResolves(const TestNode& node, const std::vector<ResolveCase>& cases) {
    for (const ResolveCase& c : cases) {
        int16_t slot = -7, local = -7;
        const int rc = Resolve(c.family, node.View(), c.channel, &slot, &local);
        SCOPED_TRACE(::testing::Message() << "family " << int(c.family) << " channel " << c.channel);
        EXPECT_EQ(rc, c.rc);
        if (c.rc != kResolved) {
            EXPECT_EQ(slot, -7);  // nothing written on a failure
            continue;
        }
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(FindSlot(c.family, node.View(), c.channel), c.slot);
        EXPECT_EQ(FindLocal(c.family, node.View(), c.channel), c.local);
    }
}

// Slots [DI, DIO with local channels 0-3 as outputs, DO].
class MixedDigitalNode : public ::testing::Test {
protected:
    MixedDigitalNode() : node({{NIO_MOD_DI, 32}, {NIO_MOD_DIO, 16}, {NIO_MOD_DO, 32}}) { node.iomode[1] = 0x000F; }
    TestNode node;
};

TEST_F(MixedDigitalNode, TheThreeDigitalNumberings) {
    ExpectResolves(node, {
        {Family::kDi, 0, kResolved, 0, 0},
        {Family::kDi, 31, kResolved, 0, 31},
        {Family::kDi, 32, kResolved, 1, 4},   // first input of the DIO module
        {Family::kDi, 43, kResolved, 1, 15},
        {Family::kDi, 44, kModuleIndexError, 0, 0},  // the total
        {Family::kDi, -1, kModuleIndexError, 0, 0},
        {Family::kDo, 0, kResolved, 1, 0},    // outputs of the DIO module come first
        {Family::kDo, 3, kResolved, 1, 3},
        {Family::kDo, 4, kResolved, 2, 0},
        {Family::kDo, 35, kResolved, 2, 31},
        {Family::kDo, 36, kModuleIndexError, 0, 0},
        {Family::kDio, 31, kResolved, 0, 31},
        {Family::kDio, 32, kResolved, 1, 0},
        {Family::kDio, 47, kResolved, 1, 15},
        {Family::kDio, 48, kResolved, 2, 0},
        {Family::kDio, 79, kResolved, 2, 31},
        {Family::kDio, 80, kModuleIndexError, 0, 0},
        {Family::kAi, 0, kModuleIndexError, 0, 0},
    });
    EXPECT_EQ(Total(Family::kDi, node.View()), 44);
    EXPECT_EQ(Total(Family::kDo, node.View()), 36);
    EXPECT_EQ(Total(Family::kDio, node.View()), 80);
}

TEST_F(MixedDigitalNode, DigitalInputChannelOfEachSlotAndLocal) {
    const struct {
        unsigned slot;
        int local;
        int channel;
    } cases[] = {
        {0, 0, 0}, {0, 31, 31}, {1, 4, 32}, {1, 15, 43},
        {1, 3, -1},   // set to output
        {2, 0, -1},   // a DO module
        {0, 32, -1}, {1, 16, -1}, {9, 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiGlobalChannel(node.View(), c.slot, c.local), c.channel) << c.slot << "/" << c.local;
        if (c.channel >= 0) {  // the inverse of the digital-input resolver
            int16_t slot = 0, local = 0;
            ASSERT_EQ(Resolve(Family::kDi, node.View(), c.channel, &slot, &local), kResolved);
            EXPECT_EQ(slot, int(c.slot));
            EXPECT_EQ(local, c.local);
        }
    }
}

TEST(NetioModel, DioDirectionsMoveChannelsBetweenInputsAndOutputs) {
    TestNode node({{NIO_MOD_DIO, 16}, {NIO_MOD_DI, 32}});
    node.iomode[0] = 0xFFFF;  // all outputs: no digital inputs from the DIO slot
    EXPECT_EQ(Total(Family::kDi, node.View()), 32);
    EXPECT_EQ(Total(Family::kDo, node.View()), 16);
    EXPECT_EQ(Total(Family::kDio, node.View()), 48);  // whatever the directions
    node.iomode[0] = 0xA5A5;  // outputs 0, 2, 5, 7, 8, 10, 13, 15
    ExpectResolves(node, {
        {Family::kDi, 0, kResolved, 0, 1},
        {Family::kDi, 2, kResolved, 0, 4},
        {Family::kDi, 7, kResolved, 0, 14},
        {Family::kDi, 8, kResolved, 1, 0},
        {Family::kDo, 0, kResolved, 0, 0},
        {Family::kDo, 3, kResolved, 0, 7},
        {Family::kDo, 7, kResolved, 0, 15},
        {Family::kDo, 8, kModuleIndexError, 0, 0},
    });
}

TEST(NetioModel, AnalogueAndPulseModuleNumberings) {
    // Module channel counts come from the descriptors; empty slots between count nothing.
    TestNode node({{NIO_MOD_AI, 4}, {kEmpty, 0}, {NIO_MOD_AO, 3}, {NIO_MOD_AI, 10}, {NIO_MOD_PM, 2}, {NIO_MOD_PM, 3},
                   {6, 8}});
    ExpectResolves(node, {
        {Family::kAi, 3, kResolved, 0, 3},
        {Family::kAi, 4, kResolved, 3, 0},
        {Family::kAi, 11, kResolved, 3, 7},
        {Family::kAi, 12, kLocalChannelError, 0, 0},  // no range mode beyond the eighth channel
        {Family::kAi, 14, kModuleIndexError, 0, 0},
        {Family::kAo, 2, kResolved, 2, 2},
        {Family::kAo, 3, kModuleIndexError, 0, 0},
        {Family::kPm, 1, kResolved, 4, 1},
        {Family::kPm, 3, kResolved, 5, 1},
        {Family::kPm, 4, kLocalChannelError, 0, 0},  // a module declaring a third channel
        {Family::kDio, 0, kModuleIndexError, 0, 0},  // type 6 belongs to no family
    });
    EXPECT_EQ(Total(Family::kAi, node.View()), 14);
    EXPECT_EQ(Total(Family::kAo, node.View()), 3);
    EXPECT_EQ(Total(Family::kPm, node.View()), 5);
}

TEST(NetioModel, InputAreaPlacesEveryInputAtItsOwnBit) {
    // PM 2, DIO 16 with outputs, DI 32, AI 4: pulse-module data 26 bytes, then 48
    // input bits whatever the directions, then the analogue part.
    TestNode node({{NIO_MOD_PM, 2}, {NIO_MOD_DIO, 16}, {NIO_MOD_DI, 32}, {NIO_MOD_AI, 4}});
    node.iomode[1] = 0x00FF;
    const InputArea area = MakeInputArea(node.entry);
    EXPECT_EQ(area.DiStart(), 26u);
    EXPECT_EQ(area.AiStart(), 26u + 6);
    EXPECT_EQ(area.AiSignStart(), 26u + 6 + 6);
    EXPECT_EQ(area.Size(), 26u + 6 + 6 + 1);
    EXPECT_EQ(DiInputBit(node.entry, 1, 8), 8);
    EXPECT_EQ(DiInputBit(node.entry, 2, 0), 16);  // after all 16 DIO bits, not after its 8 inputs
    EXPECT_EQ(DiInputBit(node.entry, 2, 31), 47);
    EXPECT_EQ(DiInputBit(node.entry, 0, 0), -1);  // a PM slot
    EXPECT_EQ(DiInputBit(node.entry, 2, 32), -1);

    // The area's digital part rounds up to whole bytes.
    TestNode odd({{NIO_MOD_DI, 12}, {NIO_MOD_AI, 2}});
    EXPECT_EQ(MakeInputArea(odd.entry).AiStart(), 2u);
    EXPECT_EQ(DiInputBit(odd.entry, 0, 12), -1);  // counted as 32 by the numbering, delivered as 12
}

TEST(NetioModel, NodeKindAndRunChecks) {
    TNodeEntry entry{};
    const struct {
        uint16_t slaveType;
        int32_t code;
    } kinds[] = {{kSlaveNetio, 0}, {kSlaveServo, DF_ERR_NOT_NETIO_NODE}, {2, DF_ERR_NOT_NETIO_NODE},
                 {kSlaveNone, DF_ERR_NODE_NOT_PRESENT}};
    for (const auto& k : kinds) {
        entry.SlaveType = k.slaveType;
        EXPECT_EQ(CheckNodeKind(entry), k.code) << k.slaveType;
    }

    const struct {
        int total, first, count;
        int32_t code;
    } runs[] = {
        {44, 0, 32, 0}, {44, 12, 32, 0}, {44, 43, 1, 0}, {44, 43, 0, 0},
        {44, 13, 32, DF_ERR_INVALID_CHANNEL},  // past the end
        {44, 44, 0, DF_ERR_INVALID_CHANNEL},   // first at the total
        {80, 0, 33, DF_ERR_INVALID_CHANNEL},   // does not fit the mask
        {44, -1, 2, DF_ERR_INVALID_CHANNEL},
        {44, 3, -1, DF_ERR_INVALID_CHANNEL},
        {0, 0, 0, DF_ERR_INVALID_CHANNEL},
    };
    for (const auto& r : runs)
        EXPECT_EQ(CheckRun(r.total, r.first, r.count), r.code) << r.total << " " << r.first << " " << r.count;
}

TEST(NetioModel, DescribeNodeTakesTheTypeFieldOfEachSlot) {
    TestNode node({{NIO_MOD_DO, 32}, {NIO_MOD_PM, 2}});
    node.entry.ModuleInfo[0] |= 0xFFFF000Fu;  // bits outside the type field are not reported
    const TSlaveInfo info = DescribeNode(node.entry);
    EXPECT_EQ(info.ModuleType[0], NIO_MOD_DO);
    EXPECT_EQ(info.ModuleType[1], NIO_MOD_PM);
    EXPECT_EQ(info.ModuleType[8], kEmpty);
    EXPECT_EQ(info.NumMod, 2);
    EXPECT_EQ(info.SlaveType, kSlaveNetio);
}

}  // namespace
}  // namespace vexa::netio
