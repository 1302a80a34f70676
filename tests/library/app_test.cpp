// The application object and the log hot keys of the loading thread.
#include "core/dll_app.h"
#include "core/keyboard_hook.h"
#include "library_sandbox.h"
#include "platform/ui.h"

namespace {

constexpr intptr_t kAltRepeat = (intptr_t{1} << 30) | (intptr_t{1} << 29) | 1;

using HotKeyTest = LibrarySandbox;

// The hook was installed for this (the loading) thread when the library loaded;
// an injected key reaches it when the thread dispatches its messages.
TEST_F(HotKeyTest, AltF11AndAltF12SwitchTheLogAndRefuseEachOther) {
    ASSERT_TRUE(theApp.Loaded());
    ASSERT_NE(g_hKeyboardHook, 0);
    g_bConsoleLogOn = g_bPipeLogOn = 0;
    plat::TakeBeepsForTest();
    const struct {
        uintptr_t key;
        uint32_t hz, ms;
        int mode, console, pipe;
    } steps[] = {
        {plat::kVkF11, 10000, 50, 4, 1, 0},  // console on, global level 2
        {plat::kVkF12, 5000, 10, 4, 1, 0},   // refused
        {plat::kVkF11, 3000, 50, 0, 0, 0},   // console off
        {plat::kVkF12, 1000, 50, 8, 0, 1},   // pipe on
        {plat::kVkF11, 5000, 10, 8, 0, 1},   // refused
        {plat::kVkF12, 300, 50, 0, 0, 0},    // pipe off
    };
    for (const auto& s : steps) {
        g_Log.SetLevel(0);
        plat::InjectKeyEvent(s.key, kAltRepeat);
        ASSERT_EQ(plat::DispatchThreadMessages(), 1);
        const auto beeps = plat::TakeBeepsForTest();
        ASSERT_EQ(beeps.size(), 1u);
        EXPECT_EQ(beeps[0].frequencyHz, s.hz);
        EXPECT_EQ(beeps[0].durationMs, s.ms);
        EXPECT_EQ(g_Log.GetMode(), s.mode);
        EXPECT_EQ(g_bConsoleLogOn, s.console);
        EXPECT_EQ(g_bPipeLogOn, s.pipe);
        const bool switchedOn = s.hz == 10000 || s.hz == 1000;
        EXPECT_EQ(g_Log.GetLevel(), switchedOn ? 2 : 0);
    }
    g_Log.SetMode(1);
}

TEST_F(HotKeyTest, OnlyRepeatsAndReleasesWithAltAct) {
    g_bConsoleLogOn = g_bPipeLogOn = 0;
    plat::TakeBeepsForTest();
    const intptr_t ignored[] = {
        (intptr_t{1} << 29) | 1,  // first press: the key was not down before
        (intptr_t{1} << 30) | 1,  // no Alt
    };
    for (intptr_t flags : ignored) {
        plat::InjectKeyEvent(plat::kVkF11, flags);
        plat::DispatchThreadMessages();
    }
    plat::InjectKeyEvent('A', kAltRepeat);
    plat::DispatchThreadMessages();
    EXPECT_EQ(KeyboardHookProc(3, plat::kVkF11, kAltRepeat), 0) << "not HC_ACTION: passed on only";
    EXPECT_TRUE(plat::TakeBeepsForTest().empty());
    EXPECT_EQ(g_bConsoleLogOn, 0);
}

TEST_F(HotKeyTest, FailedSocketStartupShowsTheMessageAndFailsTheStart) {
    theApp.ExitInstance();
    EXPECT_EQ(g_hKeyboardHook, 0);
    EXPECT_EQ(RemoveKeyboardHook(), 1) << "no hook: 1";
    plat::TakeMessageBoxesForTest();

    CVexaKORDDllApp::FailSocketStartupForTest(true);
    EXPECT_EQ(theApp.InitInstance(), 0);
    CVexaKORDDllApp::FailSocketStartupForTest(false);
    EXPECT_EQ(plat::TakeMessageBoxesForTest(), (std::vector<std::string>{"Windows 소켓 초기화에 실패하였습니다."}));
    EXPECT_EQ(g_hKeyboardHook, 0) << "no hook after a failed start";

    EXPECT_EQ(theApp.InitInstance(), 1);
    EXPECT_NE(g_hKeyboardHook, 0);
    EXPECT_TRUE(plat::TakeMessageBoxesForTest().empty());
}

}  // namespace
