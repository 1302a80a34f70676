// The log hot keys.
#include "core/keyboard_hook.h"

#include "core/kord_log.h"

plat::HookHandle g_hKeyboardHook = 0;
int g_bConsoleLogOn = 0;
int g_bPipeLogOn = 0;

namespace {

constexpr intptr_t kKeyWasDown = intptr_t{1} << 30;
constexpr intptr_t kAltDown = intptr_t{1} << 29;
constexpr int kHcAction = 0;
constexpr int kHotKeyLogLevel = 2;
constexpr int kLogModeOff = 0;

struct BeepTone {
    uint32_t hz, ms;
};

// Each entry's other points at the flag the other entry owns, so a key is refused while the other
// key's output is on; this pairing is what keeps at most one of the two flags at 1.
struct HotKey {
    uintptr_t virtualKey;
    int* own;    // this key's output is on
    int* other;  // the other key's output is on: refused
    int mode;    // the log mode that this key switches on
    BeepTone on, off;
};

constexpr BeepTone kRefused{5000, 10};

const HotKey kHotKeys[] = {
    {plat::kVkF11, &g_bConsoleLogOn, &g_bPipeLogOn, 4, {10000, 50}, {3000, 50}},
    {plat::kVkF12, &g_bPipeLogOn, &g_bConsoleLogOn, 8, {1000, 50}, {300, 50}},
};

// Switching off sets mode 0, which closes the file, frees the console and ends pipe routing;
// switching on first stores the shared global level 2, then the entry's mode: 4 (console) or 8
// (pipe).
void Press(const HotKey& key) {
    if (*key.other) {
        plat::Beep(kRefused.hz, kRefused.ms);
    } else if (*key.own) {
        plat::Beep(key.off.hz, key.off.ms);
        g_Log.SetMode(kLogModeOff);
        *key.own = 0;
    } else {
        plat::Beep(key.on.hz, key.on.ms);
        g_Log.SetLevel(kHotKeyLogLevel);  // the shared global level: every process
        g_Log.SetMode(key.mode);
        *key.own = 1;
    }
}

}  // namespace

intptr_t KeyboardHookProc(int code, uintptr_t virtualKey, intptr_t keyFlags) {
    if (code == kHcAction && (keyFlags & kKeyWasDown) && (keyFlags & kAltDown)) {
        for (const HotKey& key : kHotKeys)
            if (key.virtualKey == virtualKey) Press(key);
    }
    return plat::CallNextHook(g_hKeyboardHook, code, virtualKey, keyFlags);
}

int InstallKeyboardHook() {
    g_hKeyboardHook = plat::SetThreadKeyboardHook(KeyboardHookProc);
    return 1;
}

int RemoveKeyboardHook() {
    // With no hook installed this returns 1 at once; the handle is cleared even when unhooking
    // fails, so a second call also returns 1.
    if (!g_hKeyboardHook) return 1;
    const int result = plat::UnhookKeyboardHook(g_hKeyboardHook) ? 1 : 0;
    g_hKeyboardHook = 0;
    return result;
}
