// DbgPrint, the kit's trace object, the capture and the output setting.
#include "kernel/trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "kernel/pi_mutex.h"

namespace kx {
namespace {

class TraceHub {
public:
    static TraceHub& Get() {
        static TraceHub* hub = new TraceHub;  // traces may be written during exit
        return *hub;
    }

    // Read without the lock before anything is formatted.
    bool Wanted() const { return wanted_.load(std::memory_order_relaxed); }

    void SetCapture(bool on) {
        std::lock_guard<PiMutex> hold(mutex_);
        capturing_ = on;
        UpdateWanted();
    }

    void Write(const std::string& source, unsigned level, std::string text) {
        std::lock_guard<PiMutex> hold(mutex_);
        if (output_ != nullptr) {
            bool newline = !text.empty() && text.back() == '\n';
            const bool written = std::fprintf(output_, "[%s] %s%s", source.c_str(), text.c_str(), newline ? "" : "\n") >= 0;
            const int error = errno;
            if ((std::fflush(output_) != 0 || !written) && !writeFailed_) {
                // Said once for the output, until it is set again.
                writeFailed_ = true;
                Tell("cannot be written", written ? errno : error);
            }
        }
        if (!capturing_) return;
        if (capture_.size() >= kTraceCaptureLimit) capture_.pop_front();
        capture_.push_back(TraceRecord{source, level, std::move(text)});
    }

    std::vector<TraceRecord> Captured() {
        std::lock_guard<PiMutex> hold(mutex_);
        return std::vector<TraceRecord>(capture_.begin(), capture_.end());
    }

    void Clear() {
        std::lock_guard<PiMutex> hold(mutex_);
        capture_.clear();
        capturing_ = true;
        UpdateWanted();
    }

    void SetOutput(const std::string& spec) {
        std::lock_guard<PiMutex> hold(mutex_);
        if (output_ != nullptr && output_ != stderr) std::fclose(output_);
        output_ = nullptr;
        setting_ = spec;
        writeFailed_ = false;
        if (spec == "stderr") {
            output_ = stderr;
        } else if (!spec.empty()) {
            output_ = std::fopen(spec.c_str(), "a");
            // The program goes on without the trace, and its standard error says why.
            if (output_ == nullptr) Tell("cannot be opened", errno);
        }
        UpdateWanted();
    }

private:
    TraceHub() {
        const char* spec = std::getenv("TROVAN_KERNEL_TRACE");
        if (spec != nullptr) SetOutput(spec);
    }

    void UpdateWanted() { wanted_.store(capturing_ || output_ != nullptr, std::memory_order_relaxed); }

    // "<program>: TROVAN_KERNEL_TRACE <path>: <what>: <reason>" on standard error.
    void Tell(const char* what, int error) {
        if (output_ == stderr) return;  // nowhere to say it
        std::fprintf(stderr, "%s: TROVAN_KERNEL_TRACE %s: %s: %s\n", program_invocation_short_name, setting_.c_str(), what,
                     std::strerror(error));
    }

    PiMutex mutex_;
    std::deque<TraceRecord> capture_;
    FILE* output_ = nullptr;
    std::string setting_;       // what the output was set to
    bool writeFailed_ = false;  // a line did not go to the output, and that was said
    bool capturing_ = false;
    std::atomic<bool> wanted_{false};
};

void AppendFormatted(std::string& out, const char* spec, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(std::string& out, const char* spec, ...) {
    va_list args;
    va_start(args, spec);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, spec, copy);
    va_end(copy);
    if (n > 0) {
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, spec, args);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(args);
}

}  // namespace

// Walks the format one conversion at a time so that "%p" can be printed the kernel's
// way; every other conversion is printf's own, given the argument of its type.
std::string FormatTraceV(const char* format, va_list args) {
    std::string out;
    va_list ap;
    va_copy(ap, args);
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        std::string spec = "%";
        int stars[2];
        int starCount = 0;
        while (*p != '\0' && std::string_view("-+ #0'").find(*p) != std::string_view::npos) spec.push_back(*p++);
        auto digits = [&] {
            if (*p == '*') {
                stars[starCount++] = va_arg(ap, int);
                spec.push_back(*p++);
            }
            while (*p >= '0' && *p <= '9') spec.push_back(*p++);
        };
        digits();
        if (*p == '.') {
            spec.push_back(*p++);
            digits();
        }
        std::string length;
        while (*p != '\0' && std::string_view("hljztL").find(*p) != std::string_view::npos) length.push_back(*p++);
        char conversion = *p;
        if (conversion == '\0') {
            out.append(start);
            break;
        }
        ++p;
        spec += length;
        spec.push_back(conversion);
        // Applies the format to one argument, with the '*' values before it.
        auto emit = [&](auto value) {
            if (starCount == 2) {
                AppendFormatted(out, spec.c_str(), stars[0], stars[1], value);
            } else if (starCount == 1) {
                AppendFormatted(out, spec.c_str(), stars[0], value);
            } else {
                AppendFormatted(out, spec.c_str(), value);
            }
        };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        switch (conversion) {
            case 'd':
            case 'i':
                if (length == "ll" || length == "j") emit(va_arg(ap, long long));
                else if (length == "l" || length == "z" || length == "t") emit(va_arg(ap, long));
                else emit(va_arg(ap, int));
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                if (length == "ll" || length == "j") emit(va_arg(ap, unsigned long long));
                else if (length == "l" || length == "z" || length == "t") emit(va_arg(ap, unsigned long));
                else emit(va_arg(ap, unsigned));
                break;
            case 'c':
                emit(va_arg(ap, int));
                break;
            case 's': {
                const char* text = va_arg(ap, const char*);
                emit(text != nullptr ? text : "(null)");
                break;
            }
            case 'p':
                AppendFormatted(out, "%016llX",
                                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
                break;
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
                if (length == "L") emit(va_arg(ap, long double));
                else emit(va_arg(ap, double));
                break;
            case 'n':
                (void)va_arg(ap, void*);  // writes nothing back
                break;
            default:
                out.append(start, p);  // not a conversion: kept as written
                break;
        }
#pragma GCC diagnostic pop
    }
    va_end(ap);
    return out;
}

std::string FormatTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTraceV(format, args);
    va_end(args);
    return text;
}

void DbgPrint(const char* format, ...) {
    if (!TraceHub::Get().Wanted()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatTraceV(format, args);
    va_end(args);
    TraceHub::Get().Write("DbgPrint", TraceVerbose, std::move(text));
}

Trace::Trace(const char* name, unsigned outputLevel) : name_(name != nullptr ? name : ""), outputLevel_(outputLevel) {}

void Trace::Print(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintV(level, format, args);
    va_end(args);
}

void Trace::PrintV(unsigned level, const char* format, va_list args) {
    if (level < outputLevel_ || !TraceHub::Get().Wanted()) return;
    TraceHub::Get().Write(name_, level, FormatTraceV(format, args));
}

std::vector<TraceRecord> CapturedTrace() { return TraceHub::Get().Captured(); }

std::vector<std::string> CapturedTraceTexts() {
    std::vector<std::string> texts;
    for (TraceRecord& record : TraceHub::Get().Captured()) texts.push_back(std::move(record.text));
    return texts;
}

bool TraceCaptureContains(const std::string& fragment) {
    for (const TraceRecord& record : TraceHub::Get().Captured()) {
        if (record.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void ClearTraceCapture() { TraceHub::Get().Clear(); }

void SetTraceCapture(bool on) { TraceHub::Get().SetCapture(on); }

bool TraceWanted() { return TraceHub::Get().Wanted(); }

void SetTraceOutput(const std::string& spec) { TraceHub::Get().SetOutput(spec); }

}  // namespace kx
