// The pipe logging client: sends each message, stamped with the local time and
// the process id, to the external log server as one fixed 512-byte record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/fork_guard.h"
#include "platform/pipe.h"

// Message filter bits.
enum : int {
    SS_FILTER_DEBUG_BUILD = 0x1,
    SS_FILTER_RELEASE_BUILD = 0x2,
    SS_FILTER_BUILD_BITS = 0x3,
    SS_FILTER_DESTINATION_BITS = 0x1C,  // 0x4, 0x8, 0x10
    SS_FILTER_KIND_BITS = 0x17E0,       // critical 0x20 .. entry and exit 0x400, example 0x1000
    SS_FILTER_ENTRY_EXIT = 0x400,
    SS_DEFAULT_FILTER = 0x10D,
};

// Results of Write.
enum : int {
    SS_WRITE_OK = 0,
    SS_WRITE_NOT_SENT = -100,       // disabled, or filtered out
    SS_WRITE_PIPE_UNAVAILABLE = -3,
    SS_WRITE_FAILED = -4,
};

inline constexpr int kSSLogRecordSize = 512;
inline constexpr int kSSLogNameSize = 260;
// The client's settings under HKEY_CURRENT_USER\Software\<key name>.
inline constexpr const char* kSSLogRegistryRoot = "HKEY_CURRENT_USER\\Software\\";
inline constexpr const char* kSSLogDefaultServerName = "VexaDebugLoggingPipe";
inline constexpr const char* kSSLogDefaultDestination = "VEXATEK_Log.log";

class SS_Log {
public:
    // Reads (or creates with their defaults) the registry values and tries once
    // to connect to the pipe named `szServerName`.
    explicit SS_Log(const char* szServerName);
    virtual ~SS_Log();
    SS_Log(const SS_Log&) = delete;
    SS_Log& operator=(const SS_Log&) = delete;

    // Takes the process-wide location lock and keeps the source location for the
    // next Write, which releases the lock: call both, in this order, on one thread.
    void SetLocation(const char* file, int line);
    // Sends one message; the text is data, never a format. SS_WRITE_OK, or
    // SS_WRITE_NOT_SENT, SS_WRITE_PIPE_UNAVAILABLE, SS_WRITE_FAILED.
    int Write(int filter, const char* pMsg);

    bool IsConnected();
    int LastWriteResult();
    bool LoggingDisabled() const { return m_bLoggingDisabled != 0; }
    const char* DestinationName() const { return m_szDestinationName; }
    int OutputSizeLimit() const { return m_nOutputSizeLimit; }

    // The write and location locks are held across a write to the log server, which
    // a fork does not wait for: the child makes them anew. Its parent's connection is
    // closed in the child (the pipe's own part of the fork), which connects anew at
    // its next line.
    void AcrossFork(plat::ForkStage stage);

private:
    void ReadRegistry();
    int CompleteFilter(int filter) const;
    void FormRecord(const char* msg, char (&record)[kSSLogRecordSize]) const;
    using Clock = std::chrono::steady_clock;
    // How long the library rests from a server after a failed connect or send.
    static constexpr int kRestMs = 1000;
    // What became of the bytes given to the connection.
    enum class Sent { kWhole, kPart, kNone, kBroken };

    int SendRecord(const char (&record)[kSSLogRecordSize]);
    // The rest are called with the write lock held; `said` gathers what standard error
    // is to say.
    int Deliver(const char (&record)[kSSLogRecordSize], std::string& said);
    Sent Send(const char* data, size_t size, std::string& said);
    // A connect or send failed: the library rests from the server, and a loss begins.
    void Fail(const std::string& why, std::string& said);
    std::string Named() const;
    // Without `said` (the first try, at load) a failure neither rests nor says anything.
    bool Connect(std::string* said);
    void Disconnect();

    int m_nDefaultFilter = 0;
    char m_szServerName[kSSLogNameSize] = {};
    char m_szDestinationName[kSSLogNameSize] = {};
    char m_szRegistryKey[kSSLogNameSize] = {};
    int m_nPipeRoute = 0;
    int m_bLoggingDisabled = 0;
    int m_nOutputSizeLimit = 0;
    int m_nLastWriteResult = 0;
    std::string m_PipeName;
    plat::PipeHandle m_hPipe = plat::kInvalidPipe;
    bool m_bConnected = false;
    // Nothing is sent before this, after a failed connect or send.
    Clock::time_point m_RestUntil{};
    // The last m_nUnsent bytes of m_Unsent: the rest of a record that went in part,
    // which goes before anything else on the connection.
    char m_Unsent[kSSLogRecordSize] = {};
    size_t m_nUnsent = 0;
    // A loss began (said once), and the records dropped since: said when one goes again.
    bool m_bLosing = false;
    uint64_t m_nDropped = 0;
    std::mutex m_WriteLock;  // guards the connection, its rest, its loss and the last result
};

extern SS_Log& g_SSLog;
