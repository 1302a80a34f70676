// Memory and I/O ranges over a fake bus device.
#include <gtest/gtest.h>

#include "bugcheck_recorder.h"
#include "fake_bus.h"
#include "kernel/kernel.h"

using namespace kx;

namespace {

// Each test gets a fresh fake bus and raw and translated resource lists read from it; the lists
// are declared after bus_, so they are built from an already constructed bus.
class Ranges : public ::testing::Test {
protected:
    FakeBus bus_;
    ResourceList raw_ = ResourceList::RawFrom(bus_);
    ResourceList translated_ = ResourceList::TranslatedFrom(bus_);
};

}  // namespace

TEST_F(Ranges, InitialiseByOrdinalAndRouteAccessesToTheBus) {
    MemoryRange mem0, mem1;
    IoRange port;
    ASSERT_EQ(mem0.Initialize(&raw_, &translated_, 0), STATUS_SUCCESS);
    ASSERT_EQ(mem1.Initialize(&raw_, &translated_, 1), STATUS_SUCCESS);
    ASSERT_EQ(port.Initialize(&raw_, &translated_, 0), STATUS_SUCCESS);
    EXPECT_EQ(mem1.BusAddress(), 0xF0001000u);
    EXPECT_EQ(mem1.Length(), 0x2000u);
    EXPECT_EQ(port.PortBase(), 0xE000u);

    mem1.Write32(0x1000, 0xCAFE);
    WriteRegister32(mem0.MappedBase() + 3, 0xBEEF);  // byte offset 12 through the mapped base
    // Poke sets the bus's value directly and adds nothing to the log, which holds only the four
    // accesses made through the ranges below.
    bus_.Poke(false, 1, 0x1FFC, 77);
    EXPECT_EQ(ReadRegister32(mem1.MappedBase() + 0x1FFC / 4), 77u);
    // The port base 0xE000 plus 8 reaches the bus as offset 8 of port ordinal 0, so the log
    // records offsets relative to each range.
    WritePort32(port.PortBase() + 8, 5);
    std::vector<FakeBus::Access> log = bus_.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].write && !log[0].port && log[0].index == 1 && log[0].offset == 0x1000 && log[0].value == 0xCAFE);
    EXPECT_TRUE(log[1].write && log[1].index == 0 && log[1].offset == 12);
    EXPECT_TRUE(!log[2].write && log[2].index == 1 && log[2].offset == 0x1FFC);
    EXPECT_TRUE(log[3].write && log[3].port && log[3].index == 0 && log[3].offset == 8);

    // Two mappings of one bus never share an address.
    EXPECT_NE(mem0.MappedBase(), mem1.MappedBase());
}

TEST_F(Ranges, AMissingOrdinalFailsAndMapsNothing) {
    MemoryRange third;
    IoRange secondPort;
    // The fake bus gives two memory ranges and one port range, so memory ordinal 2 and port
    // ordinal 1 do not exist.
    EXPECT_EQ(third.Initialize(&raw_, &translated_, 2), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(secondPort.Initialize(&raw_, &translated_, 1), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(third.Initialize(nullptr, &translated_, 0), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_FALSE(third.IsValid());
    third.Invalidate();  // never mapped: nothing to undo, not a bug
}

TEST_F(Ranges, UnmapExactlyOnceAndMapAgain) {
    BugCheckRecorder bugs;
    MemoryRange mem;
    ASSERT_EQ(mem.Initialize(&raw_, &translated_, 0), STATUS_SUCCESS);
    // A range that is already mapped refuses a second Initialize and keeps its first mapping.
    EXPECT_EQ(mem.Initialize(&raw_, &translated_, 0), STATUS_INVALID_DEVICE_STATE);
    volatile uint32_t* oldBase = mem.MappedBase();
    mem.Invalidate();
    EXPECT_TRUE(bugs.None());
    mem.Invalidate();
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::DoubleUnmap));
    EXPECT_EQ(ReadRegister32(oldBase), 0xFFFFFFFFu);  // the old mapping is gone
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::RegisterAccessViolation));
    ASSERT_EQ(mem.Initialize(&raw_, &translated_, 0), STATUS_SUCCESS);  // a second start
    mem.Write32(0, 1);
    EXPECT_TRUE(bugs.None());
}

TEST_F(Ranges, OutOfRangeUnalignedAndUnmappedAccessesAreDetected) {
    BugCheckRecorder bugs;
    MemoryRange mem;  // 0x80 bytes
    ASSERT_EQ(mem.Initialize(&raw_, &translated_, 0), STATUS_SUCCESS);
    struct Case {
        uint32_t offset;
    } bad[] = {{0x80}, {0x7E}, {2}, {0xFFFFFFFC}};
    for (const Case& c : bad) {
        EXPECT_EQ(mem.Read32(c.offset), 0xFFFFFFFFu);
        EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::RegisterAccessViolation)) << c.offset;
        mem.Write32(c.offset, 1);
        EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::RegisterAccessViolation)) << c.offset;
    }
    // One byte past the mapped base gives a misaligned register address.
    WriteRegister32(reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(mem.MappedBase()) + 1), 0);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::RegisterAccessViolation));
    // No range covers port 0x1234.
    EXPECT_EQ(ReadPort32(0x1234), 0xFFFFFFFFu);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::RegisterAccessViolation));
    // 0x7C plus 4 ends exactly at 0x80, so this read is accepted.
    EXPECT_EQ(mem.Read32(0x7C), 0u);  // the last word is inside
    EXPECT_TRUE(bugs.None());
    EXPECT_TRUE(bus_.Log().size() == 1u);  // only the valid access reached the bus
}
