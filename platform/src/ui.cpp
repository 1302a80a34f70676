// Beep, message box, thread keyboard hooks and the dispatch of a thread's waiting
// messages. Beeps and message boxes are recorded; key events are queued for the
// thread that installed the newest hook and reach its hooks when that thread
// dispatches its messages.
#include "platform/ui.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "fork_parts.h"
#include "platform/held_signals.h"
#include "platform/lasting.h"

namespace plat {
namespace {

struct Hook {
    HookHandle handle;
    KeyboardHookProc proc;
};

struct KeyEvent {
    uintptr_t vk;
    intptr_t flags;
};

struct ThreadQueue {
    std::vector<Hook> hooks;  // oldest first; the newest is called first
    std::deque<KeyEvent> events;
};

struct UiState {
    std::mutex mutex;
    std::vector<BeepRecord> beeps;
    std::vector<std::string> boxes;
    std::map<std::thread::id, ThreadQueue> threads;
    HookHandle nextHandle = 1;
    std::thread::id newestHookThread;
};

// Never destroyed: the library removes its hook while the process unloads it.
UiState& State() { return plat::Lasting<UiState>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

// The hook that follows `h` in its thread's chain (older), or none.
bool FindNext(UiState& s, HookHandle h, KeyboardHookProc& next, HookHandle& nextHandle) {
    for (auto& [id, q] : s.threads) {
        for (size_t i = 0; i < q.hooks.size(); ++i) {
            if (q.hooks[i].handle != h) continue;
            if (i == 0) return false;
            next = q.hooks[i - 1].proc;
            nextHandle = q.hooks[i - 1].handle;
            return true;
        }
    }
    return false;
}

}  // namespace

// A child forked while another thread held the state finds it whole. The hooks and
// queued key events of the parent's threads stay listed, as the threads' own.
void fork::Ui(ForkStage stage) { HoldAcrossFork(State().mutex, stage); }

void Beep(uint32_t frequencyHz, uint32_t durationMs) {
    UiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.beeps.push_back({frequencyHz, durationMs});
}

int MessageBox(const char* text, const char* caption) {
    UiState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.boxes.emplace_back(text ? text : "");
    }
    SayOnStderr("%s%s%s\n", caption ? caption : "", caption ? ": " : "", text ? text : "");
    return 1;
}

std::vector<BeepRecord> TakeBeepsForTest() {
    UiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::exchange(s.beeps, {});
}

std::vector<std::string> TakeMessageBoxesForTest() {
    UiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::exchange(s.boxes, {});
}

HookHandle SetThreadKeyboardHook(KeyboardHookProc proc) {
    if (!proc) return 0;
    UiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    HookHandle h = s.nextHandle++;
    s.threads[std::this_thread::get_id()].hooks.push_back({h, std::move(proc)});
    s.newestHookThread = std::this_thread::get_id();
    return h;
}

bool UnhookKeyboardHook(HookHandle h) {
    UiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.threads.begin(); it != s.threads.end(); ++it) {
        auto& hooks = it->second.hooks;
        for (auto hk = hooks.begin(); hk != hooks.end(); ++hk) {
            if (hk->handle != h) continue;
            hooks.erase(hk);
            if (hooks.empty()) s.threads.erase(it);
            return true;
        }
    }
    return false;
}

intptr_t CallNextHook(HookHandle h, int code, uintptr_t vk, intptr_t flags) {
    KeyboardHookProc next;
    HookHandle nextHandle = 0;
    {
        UiState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!FindNext(s, h, next, nextHandle)) return 0;
    }
    return next(code, vk, flags);
}

void InjectKeyEvent(uintptr_t vk, intptr_t flags) {
    UiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.threads.find(s.newestHookThread);
    if (it != s.threads.end()) it->second.events.push_back({vk, flags});
}

int DispatchThreadMessages(int max) {
    UiState& s = State();
    int dispatched = 0;
    while (max == 0 || dispatched < max) {
        KeyboardHookProc newest;
        KeyEvent ev{};
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto it = s.threads.find(std::this_thread::get_id());
            if (it == s.threads.end() || it->second.events.empty()) break;
            ev = it->second.events.front();
            it->second.events.pop_front();
            newest = it->second.hooks.back().proc;
        }
        // HC_ACTION: the hook procedures run on this thread, outside the lock.
        newest(0, ev.vk, ev.flags);
        ++dispatched;
    }
    return dispatched;
}

}  // namespace plat
