// DbgPrint, the kit's trace object, the capture and the output setting.
#include "kernel/trace.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/lasting.h"
#include "kernel/pi_mutex.h"
#include "kernel/thread_name.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kBatchBytes = 64 * 1024;  // whole lines handed to one write
constexpr auto kRoomWait = 100ms;          // a look at the stop while the output takes nothing

// Where the lines go, and how. Only the writer thread writes to it; the last one to
// let go of it closes what the trace opened.
struct Sink {
    int fd = -1;
    bool own = false;          // opened by the trace, closed with it
    bool regular = false;      // a regular file: a line that went in part is taken back
    bool socket = false;       // written with send, never waiting
    bool nonblocking = false;  // a description of the trace's own, with O_NONBLOCK
    bool toStderr = false;     // the trace is standard error: its own messages go in it
    bool failed = false;       // a line did not go, and that was said (until one goes)
    std::string setting;

    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() {
        if (own && fd >= 0) ::close(fd);
    }
};

// Why a regular file took only part of a line: the size limit, or no room.
int WhyShort(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    rlimit limit{};
    if (end >= 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(end) >= limit.rlim_cur)
        return EFBIG;
    return ENOSPC;
}

class TraceHub;
TraceHub& Hub();

class TraceHub {
public:
    // Read without the lock before anything is formatted.
    bool Wanted() const { return wanted_.load(std::memory_order_relaxed); }

    void SetCapture(bool on) {
        std::lock_guard<PiMutex> hold(mutex_);
        capturing_ = on;
        UpdateWanted();
    }

    // The capture takes the record at once; the output's line waits in the queue for
    // the writer thread, or is dropped and counted when the queue is full: no caller
    // waits for the output's reader.
    void Write(const std::string& source, unsigned level, std::string text) {
        if (outputOn_.load(std::memory_order_relaxed)) {
            const bool newline = !text.empty() && text.back() == '\n';
            std::string line;
            line.reserve(source.size() + text.size() + 4);
            line.append("[").append(source).append("] ").append(text);
            if (!newline) line.push_back('\n');
            Enqueue(std::move(line));
        }
        std::lock_guard<PiMutex> hold(mutex_);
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
        std::lock_guard<std::mutex> setting(settingMutex_);
        FinishOutput();
        std::shared_ptr<Sink> sink;
        if (!spec.empty()) sink = OpenSink(spec);
        if (sink && !StartWriter()) {
            Tell(*sink, "cannot be written", EAGAIN);
            sink.reset();
        }
        {
            std::lock_guard<PiMutex> queue(queueMutex_);
            sink_ = sink;
        }
        std::lock_guard<PiMutex> hold(mutex_);
        outputOn_.store(sink != nullptr, std::memory_order_relaxed);
        UpdateWanted();
    }

private:
    friend TraceHub& Lasting<TraceHub>();
    TraceHub() {
        // A child of a fork has no writer thread: it starts with no output, until one
        // is set in it.
        ::pthread_atfork([] { Hub().queueMutex_.lock(); }, [] { Hub().queueMutex_.unlock(); },
                         [] { Hub().AfterForkInChild(); });
        const char* spec = std::getenv("TROVAN_KERNEL_TRACE");
        if (spec != nullptr) SetOutput(spec);
    }

    // The child's one thread: the queue's lock (held for the fork by a thread that is
    // not the child's) and the conditions (the parent's writer may have waited on one)
    // are made anew.
    void AfterForkInChild() {
        new (&queueMutex_) PiMutex;
        new (&work_) PiCondition;
        new (&done_) PiCondition;
        writerStarted_ = false;
        sink_.reset();
        queue_.clear();
        queuedBytes_ = 0;
        dropped_ = 0;
        finishing_ = false;
        outputOn_.store(false, std::memory_order_relaxed);
        UpdateWanted();
    }

    void UpdateWanted() {
        wanted_.store(capturing_ || outputOn_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }

    // "<program>: TROVAN_KERNEL_TRACE <setting>: <what>: <reason>" on standard error.
    static void Tell(const Sink& sink, const char* what, int error) {
        if (sink.toStderr) return;  // nowhere to say it
        std::fprintf(stderr, "%s: TROVAN_KERNEL_TRACE %s: %s: %s\n", program_invocation_short_name,
                     sink.setting.c_str(), what, std::strerror(error));
    }

    // "<program>: TROVAN_KERNEL_TRACE <setting>: N lines dropped: ..." (a newline ends it).
    static std::string DroppedText(const Sink& sink, size_t count) {
        return std::string(program_invocation_short_name) + ": TROVAN_KERNEL_TRACE " + sink.setting + ": " +
               std::to_string(count) + (count == 1 ? " line" : " lines") +
               " dropped: the output did not take them in time\n";
    }

    // The output set by `spec`, or null (and why, on standard error). A FIFO waits for
    // its reader here, on the thread that sets the output, as a program that opens it
    // does; once open it is written without waiting.
    static std::shared_ptr<Sink> OpenSink(const std::string& spec) {
        auto sink = std::make_shared<Sink>();
        sink->setting = spec;
        struct stat st {};
        if (spec == "stderr") {
            sink->toStderr = true;
            sink->fd = STDERR_FILENO;
            if (::fstat(STDERR_FILENO, &st) != 0) return nullptr;
            if (S_ISFIFO(st.st_mode)) {
                // A pipe's description is shared with whoever gave it: one of the
                // trace's own is opened to be made non-blocking.
                const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
                if (fd >= 0) {
                    sink->fd = fd;
                    sink->own = true;
                    sink->nonblocking = true;
                }
            }
        } else {
            int fd;
            do fd = ::open(spec.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
            while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                Tell(*sink, "cannot be opened", errno);
                return nullptr;
            }
            sink->fd = fd;
            sink->own = true;
            if (::fstat(fd, &st) != 0) st.st_mode = S_IFREG;
            if (!S_ISREG(st.st_mode)) sink->nonblocking = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
        }
        sink->regular = S_ISREG(st.st_mode);
        sink->socket = S_ISSOCK(st.st_mode);
        return sink;
    }

    bool StartWriter() {
        if (writerStarted_) return true;
        // The writer takes no signal: a stop signal is the host's to take, and a pipe
        // whose reader went or the file-size limit fail the write instead.
        sigset_t all, was;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &was);
        try {
            std::thread([this] { RunWriter(); }).detach();
            writerStarted_ = true;
        } catch (const std::exception&) {
        }
        ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
        return writerStarted_;
    }

    void Enqueue(std::string line) {
        std::lock_guard<PiMutex> hold(queueMutex_);
        if (!sink_) return;
        if (queuedBytes_ + line.size() > kTraceQueueBytes) {
            ++dropped_;
            return;
        }
        queuedBytes_ += line.size();
        queue_.push_back(std::move(line));
        work_.notify_one();
    }

    // Lets the writer write what waits, for as long as the output takes lines (up to
    // kTraceStopIdle without any going, kTraceStopLimit in all), then drops the rest
    // and says their count. A writer held in a write longer than that keeps the old
    // output to itself; the caller goes on.
    void FinishOutput() {
        std::unique_lock<PiMutex> hold(queueMutex_);
        if (!sink_) return;
        finishing_ = true;
        finishStart_ = Clock::now();
        work_.notify_one();
        const bool finished = done_.wait_until(hold, finishStart_ + kTraceStopLimit + kTraceStopIdle, [&] { return !sink_; });
        if (finished) return;
        queue_.clear();
        queuedBytes_ = 0;
        dropped_ = 0;
        sink_.reset();
        finishing_ = false;
    }

    // Whether a writer that waits for room gives up: the output is being finished and
    // took nothing for kTraceStopIdle, or was given kTraceStopLimit in all.
    bool GiveUp(const Sink& sink, Clock::time_point lastProgress) {
        std::lock_guard<PiMutex> hold(queueMutex_);
        if (sink_.get() != &sink) return true;  // left to this writer by a finish that did not wait
        const auto now = Clock::now();
        return finishing_ && (now - lastProgress >= kTraceStopIdle || now - finishStart_ >= kTraceStopLimit);
    }

    // Writes `data` whole, or stops at a failure (false, errno set) or when the
    // output is finished and gives up (false, errno 0). `ends` are the ends of its
    // lines; `done` is how much went, always at a line's end for a regular file.
    bool WriteOut(Sink& sink, const std::string& data, const std::vector<size_t>& ends, size_t& done) {
        done = 0;
        Clock::time_point lastProgress = Clock::now();
        while (done < data.size()) {
            const char* at = data.data() + done;
            const size_t rest = data.size() - done;
            if (!sink.regular && !sink.socket && !sink.nonblocking) {
                // A description shared with others, left blocking: a write of at most
                // PIPE_BUF bytes once the output has room.
                if (!WaitForRoom(sink, lastProgress)) return false;
            }
            ssize_t n;
            if (sink.socket) n = ::send(sink.fd, at, rest, MSG_DONTWAIT | MSG_NOSIGNAL);
            else n = ::write(sink.fd, at, sink.nonblocking || sink.regular ? rest : std::min<size_t>(rest, PIPE_BUF));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitForRoom(sink, lastProgress)) return false;
                continue;
            }
            if (n < 0) return false;
            if (n == 0) {
                errno = EIO;
                return false;
            }
            if (!sink.regular || static_cast<size_t>(n) == rest) {
                done += static_cast<size_t>(n);
                lastProgress = Clock::now();
                continue;
            }
            // A full file system or the size limit: the part of a line that went in
            // is taken back, so that the file ends at a line's end. Every write goes
            // to the end (O_APPEND), so the part ends where the offset stands now.
            const int why = WhyShort(sink.fd);
            const size_t reached = done + static_cast<size_t>(n);
            size_t whole = done;
            for (size_t end : ends)
                if (end <= reached) whole = std::max(whole, end);
            const off_t offset = ::lseek(sink.fd, 0, SEEK_CUR);
            if (offset >= static_cast<off_t>(reached - whole)) (void)::ftruncate(sink.fd, offset - static_cast<off_t>(reached - whole));
            if (whole == done) {
                errno = why;
                return false;
            }
            done = whole;
            lastProgress = Clock::now();
        }
        return true;
    }

    // Waits until the output may take bytes (true), or until the writer gives up.
    bool WaitForRoom(Sink& sink, Clock::time_point lastProgress) {
        for (;;) {
            pollfd p{sink.fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(kRoomWait.count()));
            if (ready > 0) return true;  // room, or an error that the write will say
            if (ready < 0 && errno != EINTR) return true;
            if (GiveUp(sink, lastProgress)) {
                errno = 0;
                return false;
            }
        }
    }

    void RunWriter() {
        NameCurrentThread("trace");
        size_t unsaid = 0;  // lines dropped, not said yet
        std::unique_lock<PiMutex> hold(queueMutex_);
        for (;;) {
            work_.wait(hold, [&] { return !queue_.empty() || finishing_; });
            std::shared_ptr<Sink> sink = sink_;
            if (!sink || queue_.empty()) {
                // Finished: what was dropped is said, once, and the output goes.
                unsaid += std::exchange(dropped_, 0);
                if (sink && unsaid > 0) {
                    hold.unlock();
                    Say(*sink, DroppedText(*sink, unsaid));
                    hold.lock();
                }
                unsaid = 0;
                queue_.clear();
                queuedBytes_ = 0;
                if (sink_ == sink) {
                    sink_.reset();
                    finishing_ = false;
                }
                done_.notify_all();
                continue;
            }
            unsaid += std::exchange(dropped_, 0);
            std::string batch;
            std::vector<size_t> ends;
            std::string said;  // the count, said when lines go again
            if (unsaid > 0 && sink->toStderr) {
                said = DroppedText(*sink, unsaid);
                batch = said;
                ends.push_back(batch.size());
            }
            while (!queue_.empty() && (ends.size() == (said.empty() ? 0u : 1u) || batch.size() + queue_.front().size() <= kBatchBytes)) {
                batch += queue_.front();
                ends.push_back(batch.size());
                queuedBytes_ -= queue_.front().size();
                queue_.pop_front();
            }
            hold.unlock();
            size_t done = 0;
            const bool whole = WriteOut(*sink, batch, ends, done);
            const int error = errno;
            size_t went = 0;
            for (size_t end : ends) went += end <= done ? 1 : 0;
            const size_t lines = ends.size() - (said.empty() ? 0 : 1);
            const size_t linesWent = went - (said.empty() || went == 0 ? 0 : 1);
            if (linesWent > 0) {
                if (said.empty() && unsaid > 0) std::fputs(DroppedText(*sink, unsaid).c_str(), stderr);
                unsaid = 0;
                sink->failed = false;
            }
            if (!whole && error != 0 && !sink->failed) {
                sink->failed = true;
                Tell(*sink, "cannot be written", error);
            }
            hold.lock();
            if (!whole && error == 0) {
                // Given up at the stop: what is left is dropped at once.
                unsaid += lines - linesWent + queue_.size();
                queue_.clear();
                queuedBytes_ = 0;
            }
        }
    }

    // A message of the trace's own, on standard error or in the trace when that is it.
    void Say(Sink& sink, const std::string& text) {
        if (!sink.toStderr) {
            std::fputs(text.c_str(), stderr);
            return;
        }
        size_t done = 0;
        (void)WriteOut(sink, text, {text.size()}, done);
    }

    PiMutex mutex_;  // the capture
    std::deque<TraceRecord> capture_;
    bool capturing_ = false;
    std::atomic<bool> outputOn_{false};
    std::atomic<bool> wanted_{false};

    std::mutex settingMutex_;  // one setting of the output at a time
    bool writerStarted_ = false;

    PiMutex queueMutex_;  // the queue and the output
    PiCondition work_;    // lines wait, or the output is finished
    PiCondition done_;    // the output was finished
    std::shared_ptr<Sink> sink_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    size_t dropped_ = 0;  // lines the full queue did not take, not yet handed to the writer
    bool finishing_ = false;
    Clock::time_point finishStart_;
};

TraceHub& Hub() { return Lasting<TraceHub>(); }  // traces may be written during exit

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
    if (!Hub().Wanted()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatTraceV(format, args);
    va_end(args);
    Hub().Write("DbgPrint", TraceVerbose, std::move(text));
}

Trace::Trace(const char* name, unsigned outputLevel) : name_(name != nullptr ? name : ""), outputLevel_(outputLevel) {}

void Trace::Print(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintV(level, format, args);
    va_end(args);
}

void Trace::PrintV(unsigned level, const char* format, va_list args) {
    if (level < outputLevel_ || !Hub().Wanted()) return;
    Hub().Write(name_, level, FormatTraceV(format, args));
}

std::vector<TraceRecord> CapturedTrace() { return Hub().Captured(); }

std::vector<std::string> CapturedTraceTexts() {
    std::vector<std::string> texts;
    for (TraceRecord& record : Hub().Captured()) texts.push_back(std::move(record.text));
    return texts;
}

bool TraceCaptureContains(const std::string& fragment) {
    for (const TraceRecord& record : Hub().Captured()) {
        if (record.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void ClearTraceCapture() { Hub().Clear(); }

void SetTraceCapture(bool on) { Hub().SetCapture(on); }

bool TraceWanted() { return Hub().Wanted(); }

void SetTraceOutput(const std::string& spec) { Hub().SetOutput(spec); }

}  // namespace kx
