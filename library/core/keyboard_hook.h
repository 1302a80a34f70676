// The hot keys of the thread that loaded the library: Alt+F11 switches all log
// output to the console (global level 2) or off again, Alt+F12 does the same for
// the logging pipe; while one is on, the other key is refused.
#pragma once

#include <cstdint>

#include "platform/ui.h"

extern plat::HookHandle g_hKeyboardHook;  // 0 when no hook is installed
extern int g_bConsoleLogOn;                // at most one of the two is 1
extern int g_bPipeLogOn;

// Acts on HC_ACTION messages of a key that was down before (bit 30 of the flags:
// release or auto-repeat) with Alt held (bit 29); always passes the message on
// and returns the next hook's result.
intptr_t KeyboardHookProc(int code, uintptr_t virtualKey, intptr_t keyFlags);
// Hooks the calling thread; returns 1.
int InstallKeyboardHook();
// Unhooks; the result of unhooking, 1 when there was no hook.
int RemoveKeyboardHook();
