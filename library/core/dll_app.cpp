// The application object.
#include "core/dll_app.h"

#include <atomic>

#include "core/keyboard_hook.h"
#include "platform/ui.h"

namespace {

// String resource 101, Korean.
constexpr const char kSocketInitFailed[] = "Windows 소켓 초기화에 실패하였습니다.";

std::atomic<bool> g_failSocketStartup{false};

// Sockets need no start-up here; only the test seam makes it fail.
bool StartSockets() { return !g_failSocketStartup.load(); }

}  // namespace

BOOL CVexaKORDDllApp::InitInstance() {
    if (!StartSockets()) {
        plat::MessageBox(kSocketInitFailed, "Trovan");
        return 0;
    }
    InstallKeyboardHook();
    return 1;
}

int CVexaKORDDllApp::ExitInstance() {
    RemoveKeyboardHook();
    return 0;
}

void CVexaKORDDllApp::FailSocketStartupForTest(bool fail) { g_failSocketStartup.store(fail); }
