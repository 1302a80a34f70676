// Caller memory through the in-process context.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "bugcheck_recorder.h"
#include "kernel/kernel.h"

using namespace kx;

namespace {

// One readable+writable page followed by a read-only page and an inaccessible page.
class CallerMemory : public ::testing::Test {
protected:
    // SetUp maps three adjacent pages read/write and then narrows the second to read-only and the
    // third to no access, so a range that starts near a page boundary can cross from one
    // protection into the next. With a 4096-byte page, offsets 0 to 4095 are writable, 4096 to
    // 8191 are read-only and 8192 to 12287 are inaccessible.
    void SetUp() override {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<uint8_t*>(mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(base_, MAP_FAILED);
        ASSERT_EQ(mprotect(base_ + page_, page_, PROT_READ), 0);
        ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_NONE), 0);
    }
    // One munmap of three pages undoes the single three-page mmap made in SetUp.
    void TearDown() override { munmap(base_, 3 * page_); }
    // At turns an offset inside the mapped block into the caller address that the probe and copy
    // calls take.
    UserAddress At(size_t offset) const { return reinterpret_cast<UserAddress>(base_ + offset); }

    InProcessContext self_;
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

}  // namespace

TEST_F(CallerMemory, ValidationAndCopiesFailExactlyWhereTheRangeIsBad) {
    ProcessContextScope caller(&self_);
    struct Case {
        const char* what;
        size_t offset;
        size_t length;
        bool readable;
        bool writable;
    } cases[] = {
        {"writable page", 0, 16, true, true},
        {"read-only page", page_, 16, true, false},
        {"crossing into read-only", page_ - 4, 8, true, false},
        {"inaccessible page", 2 * page_, 4, false, false},
        {"crossing into inaccessible", 2 * page_ - 2, 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buffer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // CopyToCaller writes caller memory, so its expected status follows the case's
        // writability, and CopyFromCaller reads it, so its status follows readability. For
        // example, "crossing into read-only" covers page_-4 to page_+3: every byte can be read,
        // but its last four cannot be written, so ProbeForWrite and CopyToCaller fail while the
        // read calls succeed.
        NTSTATUS readable = c.readable ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
        NTSTATUS writable = c.writable ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
        EXPECT_EQ(ProbeForRead(At(c.offset), c.length), readable);
        EXPECT_EQ(ProbeForWrite(At(c.offset), c.length), writable);
        EXPECT_EQ(CopyToCaller(At(c.offset), buffer, c.length), writable);
        EXPECT_EQ(CopyFromCaller(buffer, At(c.offset), c.length), readable);
    }
    // Address 0 fails a write probe, and a zero-length copy from address 0 into a null buffer
    // still succeeds.
    EXPECT_EQ(ProbeForWrite(0, 4), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(CopyFromCaller(nullptr, 0, 0), STATUS_SUCCESS);
    // A range that starts two bytes below the top of the address space runs past the end, and the
    // probe rejects it instead of letting it wrap around to low addresses.
    EXPECT_EQ(ProbeForRead(~UserAddress{0} - 1, 4), STATUS_ACCESS_VIOLATION);  // wraps
}

TEST_F(CallerMemory, CopiesMoveTheBytesAndAProbeChangesNothing) {
    ProcessContextScope caller(&self_);
    const uint32_t value = 0x12345678;
    ASSERT_EQ(CopyToCaller(At(8), &value, 4), STATUS_SUCCESS);
    uint32_t seen;
    std::memcpy(&seen, base_ + 8, 4);
    EXPECT_EQ(seen, value);
    // A successful write probe must leave the word as it was, and the read-back that follows
    // checks that.
    ASSERT_EQ(ProbeForWrite(At(8), 4), STATUS_SUCCESS);
    uint32_t back = 0;
    ASSERT_EQ(CopyFromCaller(&back, At(8), 4), STATUS_SUCCESS);
    EXPECT_EQ(back, value);
}

// A copy with no ProcessContextScope fails with an access violation and records a NoProcessContext
// bug check. At DISPATCH_LEVEL, even with a context, copies and probes report IrqlNotLessOrEqual.
// TakeOnly clears the record each time, so each check sees only its own call.
TEST_F(CallerMemory, AccessAtDispatchLevelOrWithoutAContextIsDetected) {
    BugCheckRecorder bugs;
    uint32_t word = 0;
    EXPECT_EQ(CopyFromCaller(&word, At(0), 4), STATUS_ACCESS_VIOLATION);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::NoProcessContext));
    ProcessContextScope caller(&self_);
    IrqlScope dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(CopyToCaller(At(0), &word, 4), STATUS_ACCESS_VIOLATION);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
    EXPECT_EQ(ProbeForRead(At(0), 4), STATUS_ACCESS_VIOLATION);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
}
