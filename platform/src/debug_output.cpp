// Debugger output: a trace sink chosen by TROVAN_DEBUG_OUTPUT (unset: discarded,
// "stderr": standard error, anything else: a file the text is appended to).
#include "platform/debug_output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fork_parts.h"
#include "platform/held_signals.h"
#include "platform/lasting.h"
#include "platform/line_file.h"
#include "platform/numeric.h"
#include "platform/one_line.h"

namespace plat {
namespace {

using Capture = std::function<void(const std::string&)>;

struct DebugSink {
    std::mutex mutex;  // guards the capture, for a moment; the fork takes it
    std::shared_ptr<const Capture> capture;
    // The file of TROVAN_DEBUG_OUTPUT=<path>. Its turns order the lines to standard
    // error as well: a write there may wait for room too.
    LineFile file;
    // The hash of the file whose last line did not go in, 0 when it went in: its
    // failure is said once, until a line goes in again. One word, whole in a child
    // forked at any moment of a turn.
    std::atomic<size_t> failed{0};
};

// Never destroyed: the library writes trace lines while the process unloads it.
DebugSink& Sink() { return Lasting<DebugSink>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

}  // namespace

// The child appends to the same file, through its copy of the descriptor. A line
// that a parent's thread was writing (or a file it was opening) is not waited for.
void fork::DebugSink(ForkStage stage) {
    auto& sink = Sink();
    if (stage == ForkStage::kPrepare) {
        HoldAcrossFork(sink.mutex, stage);
        sink.file.AcrossFork(stage);
    } else {
        sink.file.AcrossFork(stage);
        HoldAcrossFork(sink.mutex, stage);
    }
}

void OutputDebugString(const char* text) {
    if (!text) return;
    DebugSink& sink = Sink();
    std::shared_ptr<const Capture> capture;
    const size_t len = std::strlen(text);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        capture = sink.capture;
    }
    const char* target = std::getenv("TROVAN_DEBUG_OUTPUT");
    if (target && *target) {
        // Each message is a line of its own, as a debugger shows it: one that does
        // not end a line gets the line end, in the same write, and the line ends a
        // message closes with are one (no empty line after it).
        // Its control characters are written escaped (one_line.h), so that the
        // message stays one line.
        size_t shown = len;
        while (shown > 0 && text[shown - 1] == '\n') --shown;
        std::string line = OneLine(std::string_view(text, shown));
        if (len > 0) line += '\n';
        const LineFile::Turn turn = sink.file.TakeTurn();
        if (std::strcmp(target, "stderr") == 0) {
            // Its failure has nowhere to be said.
            (void)HeldWriteAll(STDERR_FILENO, line.data(), line.size());
        } else {
            // Opened again when the path changed or the application took the number.
            // A line goes in whole or not at all; a file that takes none is said once.
            LineFile& file = sink.file;
            const std::string path = target;
            bool notOpened = file.Name() != path && !file.Open(path);
            const size_t named = std::hash<std::string>{}(path) | 1;
            if (!notOpened && file.WriteWhole(line.data(), line.size(), &notOpened)) {
                sink.failed.store(0, std::memory_order_relaxed);
            } else if (const int error = errno; sink.failed.exchange(named, std::memory_order_relaxed) != named) {
                // Said on standard error: the output has nowhere else to say it.
                SayOnStderr("libtrovan: TROVAN_DEBUG_OUTPUT %s: %s: %s%s\n", path.c_str(),
                            notOpened ? "cannot be opened" : "cannot be written", std::strerror(error),
                            !notOpened && file.PartLeft() ? LineFile::kPartLeftNote : "");
            }
        }
    }
    // Outside the lock, so that a capture may write trace lines itself. It has the
    // text as the output shows it.
    if (capture) (*capture)(OneLine(std::string_view(text, len)));
}

void DebugTrace(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    {
        const CLocaleScope cLocale;
        std::vsnprintf(buf, sizeof buf, fmt, ap);
    }
    va_end(ap);
    OutputDebugString(buf);
}

void SetDebugOutputCapture(std::function<void(const std::string&)> capture) {
    DebugSink& sink = Sink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.capture = capture ? std::make_shared<const Capture>(std::move(capture)) : nullptr;
}

}  // namespace plat
