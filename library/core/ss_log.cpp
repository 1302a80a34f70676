// The pipe logging client.
#include "core/ss_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/held_signals.h"
#include "platform/errors.h"
#include "platform/lasting.h"
#include "platform/one_line.h"
#include "platform/registry.h"

namespace {

// The source location of the next message, kept from SetLocation until the
// Write of the same thread under the process-wide location lock.
struct SourceLocation {
    const char* file = nullptr;
    int line = 0;
};

// Created on first use; never destroyed.
struct LocationMutex : std::mutex {};
std::mutex& LocationLock() { return plat::Lasting<LocationMutex>(); }
SourceLocation g_nextLocation;
thread_local bool t_holdsLocationLock = false;

// Releases the location lock when this thread holds it and gives the location.
SourceLocation TakeLocation() {
    SourceLocation location;
    if (t_holdsLocationLock) {
        location = g_nextLocation;
        t_holdsLocationLock = false;
        LocationLock().unlock();
    }
    return location;
}

void CopyName(char (&dest)[kSSLogNameSize], const char* src) {
    std::snprintf(dest, sizeof dest, "%s", src ? src : "");
}

constexpr const char* kValueLoggingDisabled = "LoggingDisabled";
constexpr const char* kValueDestinationName = "DestinationName";
constexpr const char* kValueOutputSizeLimit = "OutputSizeLimitKB";

}  // namespace

SS_Log::SS_Log(const char* szServerName) {
    CopyName(m_szServerName, kSSLogDefaultServerName);
    CopyName(m_szRegistryKey, "VEXATEK_Log\\VEXATEK_Log");
    m_nPipeRoute = 1;
    m_nOutputSizeLimit = -1;
    ReadRegistry();
    m_nDefaultFilter = SS_DEFAULT_FILTER;
    // The pipe is the one the caller names.
    if (szServerName) CopyName(m_szServerName, szServerName);
    m_PipeName = m_szServerName;
    std::lock_guard<std::mutex> lock(m_WriteLock);
    Connect(nullptr);
}

SS_Log::~SS_Log() {
    std::lock_guard<std::mutex> lock(m_WriteLock);
    Disconnect();
}

void SS_Log::ReadRegistry() {
    const std::string key = std::string(kSSLogRegistryRoot) + m_szRegistryKey;
    // A value the registry lacks takes its default, which is stored. While another
    // process holds the registry's lock past the wait, nothing is stored: the
    // values the registry holds are read all the same (reading takes no lock).
    std::string heldLock;
    plat::RegistryCreateKey(key, &heldLock);

    uint32_t dword = 0;
    if (plat::RegistryGetDword(key, kValueLoggingDisabled, dword)) {
        m_bLoggingDisabled = dword != 0;
    } else {
        if (heldLock.empty()) plat::RegistrySetDword(key, kValueLoggingDisabled, 0, &heldLock);
        m_bLoggingDisabled = 0;
    }
    std::string text;
    if (plat::RegistryGetString(key, kValueDestinationName, text)) {
        CopyName(m_szDestinationName, text.c_str());
    } else {
        if (heldLock.empty())
            plat::RegistrySetString(key, kValueDestinationName, kSSLogDefaultDestination, &heldLock);
        CopyName(m_szDestinationName, kSSLogDefaultDestination);
    }
    if (plat::RegistryGetDword(key, kValueOutputSizeLimit, dword)) {
        m_nOutputSizeLimit = static_cast<int>(dword);
    } else {
        if (heldLock.empty()) plat::RegistrySetDword(key, kValueOutputSizeLimit, 0, &heldLock);
        m_nOutputSizeLimit = 0;
    }
    if (!heldLock.empty())
        plat::SayOnStderr("libtrovan: %s: the logging-pipe settings that the registry lacks take their defaults "
                          "and are not stored\n",
                          heldLock.c_str());
}

void SS_Log::SetLocation(const char* file, int line) {
    if (!t_holdsLocationLock) {
        LocationLock().lock();
        t_holdsLocationLock = true;
    }
    g_nextLocation = SourceLocation{file, line};
}

int SS_Log::Write(int filter, const char* pMsg) {
    // The location is kept with the message's origin but is not part of the record.
    (void)TakeLocation();
    if (m_bLoggingDisabled) return SS_WRITE_NOT_SENT;

    if (!(CompleteFilter(filter) & SS_FILTER_DEBUG_BUILD)) return SS_WRITE_NOT_SENT;
    char record[kSSLogRecordSize];
    FormRecord(pMsg ? pMsg : "", record);
    return SendRecord(record);
}

int SS_Log::CompleteFilter(int filter) const {
    if (!(filter & SS_FILTER_DESTINATION_BITS)) filter |= m_nDefaultFilter & SS_FILTER_DESTINATION_BITS;
    if (!(filter & SS_FILTER_BUILD_BITS)) filter |= m_nDefaultFilter & SS_FILTER_BUILD_BITS;
    if (!(filter & SS_FILTER_KIND_BITS)) filter |= m_nDefaultFilter & SS_FILTER_KIND_BITS;
    return filter;
}

void SS_Log::FormRecord(const char* msg, char (&record)[kSSLogRecordSize]) const {
    const plat::LocalTime t = plat::GetLocalTime();
    // Nothing follows the terminating zero: the rest of the record stays zero.
    std::memset(record, 0, sizeof record);
    int n = std::snprintf(record, sizeof record, "%04d-%02d-%02d %02d:%02d:%02d.%03d %d ", t.year, t.month, t.day,
                          t.hour, t.minute, t.second, t.milliseconds, static_cast<int>(getpid()));
    if (n < 0 || n >= kSSLogRecordSize) return;
    // The message is data: its control characters go escaped (one_line.h), so that
    // the record stays one line, and it is cut where the record ends (never inside
    // an escape).
    const size_t room = kSSLogRecordSize - 1 - static_cast<size_t>(n);
    const std::string text = plat::OneLine(msg, room);
    std::memcpy(record + n, text.data(), text.size());
}

// A log server that stops or stalls must not slow the application: a record that
// the socket does not take within the pipe's short wait is dropped, and so is every
// record while the library rests from the server after a failed connect or send.
// The loss is said once on standard error when it begins, and its count when a
// record goes whole again. A record goes whole or not at all: the rest of one that
// went in part goes before anything else on the connection.
int SS_Log::SendRecord(const char (&record)[kSSLogRecordSize]) {
    std::string said;  // for standard error, once the lock is let go
    int result;
    {
        std::lock_guard<std::mutex> lock(m_WriteLock);
        result = Deliver(record, said);
        m_nLastWriteResult = result;
    }
    if (!said.empty()) std::fputs(said.c_str(), stderr);
    return result;
}

int SS_Log::Deliver(const char (&record)[kSSLogRecordSize], std::string& said) {
    const auto dropped = [&](int result) {
        if (m_bLosing) ++m_nDropped;
        return result;
    };
    if (Clock::now() < m_RestUntil) return dropped(m_bConnected ? SS_WRITE_FAILED : SS_WRITE_PIPE_UNAVAILABLE);
    if (!m_bConnected && !Connect(&said)) return dropped(SS_WRITE_PIPE_UNAVAILABLE);
    if (!plat::PipeAvailable(m_hPipe)) {
        // The server closed its end: the next record connects anew.
        Disconnect();
        return dropped(SS_WRITE_PIPE_UNAVAILABLE);
    }
    if (m_nUnsent > 0) {
        const Sent rest = Send(m_Unsent + kSSLogRecordSize - m_nUnsent, m_nUnsent, said);
        if (rest != Sent::kWhole) return dropped(SS_WRITE_FAILED);
    }
    switch (Send(record, sizeof record, said)) {
    case Sent::kWhole:
        if (m_bLosing) {
            said += Named() + std::to_string(m_nDropped) + " records dropped; records go again\n";
            m_bLosing = false;
            m_nDropped = 0;
        }
        return SS_WRITE_OK;
    case Sent::kPart:
        return SS_WRITE_OK;  // the rest goes first once the server reads again
    default:
        return dropped(SS_WRITE_FAILED);
    }
}

SS_Log::Sent SS_Log::Send(const char* data, size_t size, std::string& said) {
    size_t sent = 0;
    if (plat::WritePipe(m_hPipe, data, size, &sent)) {
        m_nUnsent = 0;
        return Sent::kWhole;
    }
    const int error = errno;
    const bool broken = plat::GetLastError() != plat::kErrorTimeout;
    if (broken) {
        Disconnect();
    } else if (sent > 0) {
        // Kept at the end of the buffer: `data` may be the buffer's own rest.
        std::memmove(m_Unsent + kSSLogRecordSize - (size - sent), data + sent, size - sent);
        m_nUnsent = size - sent;
    }
    Fail(broken ? std::strerror(error)
                : "the server took no record within " + std::to_string(plat::PipeWaitMs()) + " ms",
         said);
    return broken ? Sent::kBroken : sent > 0 ? Sent::kPart : Sent::kNone;
}

void SS_Log::Fail(const std::string& why, std::string& said) {
    m_RestUntil = Clock::now() + std::chrono::milliseconds(kRestMs);
    if (m_bLosing) return;
    m_bLosing = true;
    m_nDropped = 0;
    said += Named() + "cannot be written: " + why + "\n";
}

std::string SS_Log::Named() const { return "libtrovan: logging pipe " + plat::PipePath(m_PipeName) + ": "; }

bool SS_Log::Connect(std::string* said) {
    m_hPipe = plat::ConnectPipe(m_PipeName);
    const bool busy = m_hPipe == plat::kInvalidPipe && plat::GetLastError() == plat::kErrorPipeBusy;
    // The records carry what the application does: they go to a log server of
    // this user only.
    if (m_hPipe != plat::kInvalidPipe && !plat::PipeServedByThisUser(m_hPipe)) {
        plat::ClosePipe(m_hPipe);
        m_hPipe = plat::kInvalidPipe;
    }
    m_bConnected = m_hPipe != plat::kInvalidPipe;
    if (m_bConnected || !said) return m_bConnected;
    // No server listens (which is no loss: nothing is said), or one that does not take
    // the connection (stopped, or stuck) holds its queue full.
    m_RestUntil = Clock::now() + std::chrono::milliseconds(kRestMs);
    if (busy)
        Fail("the server did not accept the connection within " + std::to_string(plat::PipeWaitMs()) + " ms",
             *said);
    return false;
}

void SS_Log::Disconnect() {
    plat::ClosePipe(m_hPipe);
    m_hPipe = plat::kInvalidPipe;
    m_bConnected = false;
    // The rest of a record that went in part is lost with its connection.
    if (m_nUnsent > 0 && m_bLosing) ++m_nDropped;
    m_nUnsent = 0;
}

void SS_Log::AcrossFork(plat::ForkStage stage) {
    if (stage != plat::ForkStage::kChild) return;
    plat::RenewInChild(LocationLock());
    g_nextLocation = SourceLocation{};
    t_holdsLocationLock = false;
    plat::RenewInChild(m_WriteLock);
    m_hPipe = plat::kInvalidPipe;
    m_bConnected = false;
    // The parent's rest, loss and part of a record belong to its connection.
    m_nUnsent = 0;
    m_RestUntil = {};
    m_bLosing = false;
    m_nDropped = 0;
}

bool SS_Log::IsConnected() {
    std::lock_guard<std::mutex> lock(m_WriteLock);
    return m_bConnected;
}

int SS_Log::LastWriteResult() {
    std::lock_guard<std::mutex> lock(m_WriteLock);
    return m_nLastWriteResult;
}
