// Beeps, message boxes and the thread keyboard hook.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui.h"

namespace {

// One recorded hook call: which hook ran (1 for the older, 2 for the newer) and its arguments. The
// defaulted == lets whole vectors be compared.
struct Call {
    int hook;
    int code;
    uintptr_t vk;
    intptr_t flags;
    bool operator==(const Call&) const = default;
};

TEST(KeyboardHook, InjectedKeysReachTheHooksOnlyWhenTheThreadDispatches) {
    std::vector<Call> calls;
    // newer is captured by reference, so the newer hook reads the handle stored by the assignment
    // below; hooks run only on dispatch, after both handles are set.
    plat::HookHandle older = 0, newer = 0;
    older = plat::SetThreadKeyboardHook([&](int code, uintptr_t vk, intptr_t flags) -> intptr_t {
        calls.push_back({1, code, vk, flags});
        return 7;
    });
    newer = plat::SetThreadKeyboardHook([&](int code, uintptr_t vk, intptr_t flags) -> intptr_t {
        calls.push_back({2, code, vk, flags});
        // Passing on to the next hook in the chain reaches the older one, so one key yields two
        // calls, newer first.
        return plat::CallNextHook(newer, code, vk, flags);
    });
    ASSERT_NE(older, 0);
    ASSERT_NE(newer, 0);

    // Injected from another thread; nothing runs until this thread dispatches.
    std::thread([] {
        plat::InjectKeyEvent(plat::kVkF11, 0x60000001);
        plat::InjectKeyEvent(plat::kVkF12, 0x20000001);
    }).join();
    EXPECT_TRUE(calls.empty());
    // An argument of 1 dispatches at most one key and returns how many it dispatched, leaving F12
    // queued.
    EXPECT_EQ(plat::DispatchThreadMessages(1), 1);
    EXPECT_EQ(calls, (std::vector<Call>{{2, 0, plat::kVkF11, 0x60000001}, {1, 0, plat::kVkF11, 0x60000001}}));
    calls.clear();
    EXPECT_EQ(plat::DispatchThreadMessages(), 1);
    EXPECT_EQ(calls.size(), 2u);
    // The queue is empty now, so nothing is dispatched.
    EXPECT_EQ(plat::DispatchThreadMessages(), 0);

    // The oldest hook is the last of the chain.
    EXPECT_EQ(plat::CallNextHook(older, 0, plat::kVkF11, 0), 0);
    EXPECT_TRUE(plat::UnhookKeyboardHook(newer));
    // The second unhook of the same handle fails.
    EXPECT_FALSE(plat::UnhookKeyboardHook(newer));
    calls.clear();
    plat::InjectKeyEvent(plat::kVkF12, 0);
    EXPECT_EQ(plat::DispatchThreadMessages(), 1);
    // Only the older hook remains, so a key gives a single call.
    EXPECT_EQ(calls, (std::vector<Call>{{1, 0, plat::kVkF12, 0}}));
    EXPECT_TRUE(plat::UnhookKeyboardHook(older));

    // Without a hook the key goes nowhere.
    plat::InjectKeyEvent(plat::kVkF12, 0);
    EXPECT_EQ(plat::DispatchThreadMessages(), 0);
}

TEST(Ui, BeepsAndMessageBoxesAreRecorded) {
    // The Take functions return and clear what was recorded, so these first calls drop anything
    // left by earlier tests.
    plat::TakeBeepsForTest();
    plat::TakeMessageBoxesForTest();
    plat::Beep(5000, 10);
    plat::Beep(300, 50);
    // MessageBox is only recorded, and gives 1.
    EXPECT_EQ(plat::MessageBox("text", "caption"), 1);
    const auto beeps = plat::TakeBeepsForTest();
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_EQ(beeps[0].frequencyHz, 5000u);
    EXPECT_EQ(beeps[1].durationMs, 50u);
    EXPECT_EQ(plat::TakeMessageBoxesForTest(), (std::vector<std::string>{"text"}));
    // The earlier take emptied the beep record.
    EXPECT_TRUE(plat::TakeBeepsForTest().empty());
}

}  // namespace
