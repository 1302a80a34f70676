// Beep, message box, the keyboard hook of the loading thread and window-message
// dispatch of the wait loops.
//
// There is no window system here: beeps and message boxes are recorded (the box
// text also goes to standard error), and key events are injected by tests or a
// tool into the hooked thread's queue, where they reach the hook the next time
// that thread dispatches its messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

void Beep(uint32_t frequencyHz, uint32_t durationMs);
// Shows (records) a message box with an OK button; returns 1 (IDOK).
int MessageBox(const char* text, const char* caption);

struct BeepRecord { uint32_t frequencyHz, durationMs; };
std::vector<BeepRecord> TakeBeepsForTest();
std::vector<std::string> TakeMessageBoxesForTest();

// Keyboard hook: the procedure gets (code, virtual key, key flags) and returns the
// next hook's result; CallNextHook gives it.
using KeyboardHookProc = std::function<intptr_t(int code, uintptr_t vk, intptr_t flags)>;
using HookHandle = intptr_t;
constexpr uintptr_t kVkF11 = 0x7A;
constexpr uintptr_t kVkF12 = 0x7B;
// Installs a hook for the calling thread; 0 on failure.
HookHandle SetThreadKeyboardHook(KeyboardHookProc proc);
bool UnhookKeyboardHook(HookHandle h);
intptr_t CallNextHook(HookHandle h, int code, uintptr_t vk, intptr_t flags);

// Queues a key event for the thread that installed the hook (any thread may call).
void InjectKeyEvent(uintptr_t vk, intptr_t flags);
// Dispatches the calling thread's waiting messages (key events reach its hook);
// returns how many were dispatched. `max` 0 means all.
int DispatchThreadMessages(int max = 0);

}  // namespace plat
