// Tagged pool: accounting, fault injection, mappable blocks and their views.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "bugcheck_recorder.h"
#include "kernel/kernel.h"

using namespace kx;

namespace {
// PoolUsageOf is called in these tests with both a tag and its four-character text.
constexpr PoolTag kTag = MakePoolTag("Tst1");
}

// Usage is counted per tag, whatever the pool type: "Tst1" holds 100 + 14604 = 14704 bytes in 2
// blocks. Freeing both brings it back to zero, while "Oth1" still counts its own block.
TEST(Pool, AccountsBytesAndBlocksPerTag) {
    EXPECT_EQ(PoolTagText(MakePoolTag("Vexa")), "Vexa");
    void* a = AllocatePool(100, kTag);
    void* b = AllocatePool(PoolType::NonPagedMappable, 14604, kTag);
    void* other = AllocatePool(8, MakePoolTag("Oth1"));
    ASSERT_TRUE(a && b && other);
    EXPECT_EQ(PoolUsageOf("Tst1").bytes, 100u + 14604u);
    EXPECT_EQ(PoolUsageOf("Tst1").blocks, 2u);
    FreePool(a);
    FreePool(b);
    EXPECT_EQ(PoolUsageOf("Tst1").bytes, 0u);
    EXPECT_EQ(PoolUsageOf("Tst1").blocks, 0u);
    EXPECT_EQ(PoolUsageOf("Oth1").blocks, 1u);
    FreePool(other);
}

// Freeing the same block twice records exactly one BadPoolFree, and the tag's block count stays at
// 0 instead of going below it.
TEST(Pool, FreeOfAnUnknownOrFreedBlockIsDetected) {
    BugCheckRecorder bugs;
    void* a = AllocatePool(16, kTag);
    FreePool(a);
    FreePool(a);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::BadPoolFree));
    EXPECT_EQ(PoolUsageOf(kTag).blocks, 0u);
}

// PoolFailNext(2, mine) fails only the next two allocations with that tag, and a PoolNew counts as
// one of them, so the third allocation succeeds and holds 5. PoolFailNth(3) fails only the third
// allocation after it, so the injected-failure counter rises by 2 + 1 = 3.
TEST(Pool, FaultInjectionFailsTheChosenAllocations) {
    PoolTag mine = MakePoolTag("Tst2");
    uint64_t injectedBefore = PoolInjectedFailures();
    PoolFailNext(2, mine);
    void* otherTag = AllocatePool(4, MakePoolTag("Tst3"));  // another tag is not affected
    EXPECT_NE(otherTag, nullptr);
    FreePool(otherTag);
    EXPECT_EQ(AllocatePool(4, mine), nullptr);
    EXPECT_EQ(PoolNew<int>(mine, 5), nullptr);
    int* third = PoolNew<int>(mine, 5);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(*third, 5);
    PoolDelete(third);

    PoolFailNth(3);
    void* first = AllocatePool(4, mine);
    void* second = AllocatePool(4, mine);
    EXPECT_EQ(AllocatePool(4, mine), nullptr);
    void* fourth = AllocatePool(4, mine);
    EXPECT_TRUE(first && second && fourth);
    EXPECT_EQ(PoolInjectedFailures() - injectedBefore, 3u);
    for (void* p : {first, second, fourth}) FreePool(p);
    EXPECT_EQ(PoolUsageOf(mine).blocks, 0u);
    PoolClearFaults();
}

// A NonPagedMappable block is backed by a memfd at least as large as the request. The Mdl's view
// shares its pages, so the driver's write shows through at once. Unmap succeeds only once per
// view, and the Mdl's scope ends before the block is freed.
TEST(Pool, AMappableBlockIsAZeroedMemfdAndItsViewIsLive) {
    auto* block = static_cast<uint8_t*>(AllocatePool(PoolType::NonPagedMappable, 14604, kTag));
    ASSERT_NE(block, nullptr);
    int fd = PoolBlockMemfd(block);
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_GE(info.st_size, 14604);

    InProcessContext self;
    ProcessContextScope caller(&self);
    {
        Mdl mdl(block, 14604);
        ASSERT_TRUE(mdl.IsValid());
        UserAddress view = mdl.MapIntoCurrentProcess();
        ASSERT_NE(view, 0u);
        auto* seen = reinterpret_cast<const uint8_t*>(view);
        EXPECT_EQ(seen[14603], 0);
        block[14603] = 0x5A;  // the driver writes its block ...
        EXPECT_EQ(seen[14603], 0x5A);  // ... and the view shows it at once
        EXPECT_EQ(mdl.ViewCount(), 1u);
        EXPECT_TRUE(mdl.Unmap(self, view));
        EXPECT_FALSE(mdl.Unmap(self, view));
        EXPECT_EQ(mdl.ViewCount(), 0u);
    }
    // An ordinary block cannot be mapped.
    void* plain = AllocatePool(64, kTag);
    // An ordinary block has no memfd, which is reported as -1. An Mdl over it is invalid, and
    // mapping it yields 0.
    EXPECT_EQ(PoolBlockMemfd(plain), -1);
    Mdl notMappable(plain, 64);
    EXPECT_FALSE(notMappable.IsValid());
    EXPECT_EQ(notMappable.MapIntoCurrentProcess(), 0u);
    FreePool(plain);
    FreePool(block);
    EXPECT_EQ(PoolUsageOf(kTag).blocks, 0u);
}

// Mapping needs a process context below DISPATCH_LEVEL. Without a context it returns 0 with
// NoProcessContext, and at DISPATCH_LEVEL it returns 0 with IrqlNotLessOrEqual.
TEST(Mdl, MappingAtDispatchOrWithoutAProcessIsDetected) {
    BugCheckRecorder bugs;
    void* block = AllocatePool(PoolType::NonPagedMappable, 4096, kTag);
    {
        Mdl mdl(block, 4096);
        EXPECT_EQ(mdl.MapIntoCurrentProcess(), 0u);
        EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::NoProcessContext));
        InProcessContext self;
        ProcessContextScope caller(&self);
        IrqlScope dispatch(DISPATCH_LEVEL);
        EXPECT_EQ(mdl.MapIntoCurrentProcess(), 0u);
        EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
    }
    FreePool(block);
}
