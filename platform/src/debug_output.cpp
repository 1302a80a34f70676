// Debugger output: a trace sink chosen by TROVAN_DEBUG_OUTPUT (unset: discarded,
// "stderr": standard error, anything else: a file the text is appended to).
#include "platform/debug_output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "fork_parts.h"
#include "platform/lasting.h"
#include "platform/line_file.h"
#include "platform/numeric.h"

namespace plat {
namespace {

using Capture = std::function<void(const std::string&)>;

struct DebugSink {
    std::mutex mutex;  // guards the capture, for a moment; the fork takes it
    std::shared_ptr<const Capture> capture;
    // The file of TROVAN_DEBUG_OUTPUT=<path>. Its turns order the lines to standard
    // error as well: a write there may wait for room too.
    LineFile file;
};

// Never destroyed: the library writes trace lines while the process unloads it.
DebugSink& Sink() { return Lasting<DebugSink>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

// The whole text, in one write unless the file takes less; `write` makes each.
template <class Write>
void WriteAll(Write write, const char* text, size_t len) {
    while (len > 0) {
        ssize_t n = write(text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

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
        size_t shown = len;
        while (shown > 0 && text[shown - 1] == '\n') --shown;
        std::string line(text, shown);
        if (len > 0) line += '\n';
        const LineFile::Turn turn = sink.file.TakeTurn();
        if (std::strcmp(target, "stderr") == 0) {
            WriteAll([](const char* p, size_t n) { return ::write(STDERR_FILENO, p, n); }, line.data(), line.size());
        } else {
            // Opened again when the path changed or the application took the number.
            LineFile& file = sink.file;
            if (file.Name() != target) file.Open(target);
            WriteAll([&file](const char* p, size_t n) { return file.WriteReopening(p, n); }, line.data(),
                     line.size());
        }
    }
    // Outside the lock, so that a capture may write trace lines itself.
    if (capture) (*capture)(std::string(text, len));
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
