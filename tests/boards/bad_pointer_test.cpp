// Bad caller pointers given to every export that takes a pointer and runs in the
// export frame: each pointer in turn is null, 0x10, an unreadable page and, for the
// pointers the export may write, a read-only page; the others point to
// zeroed buffers. The frame catches an access violation as it catches a raised
// code: the export returns 0xC0000005 itself, a negative value like every failure,
// with the thread's last error 0xC0000005 (or the driver refuses the address with
// -998, or a check refuses the call first), and the process goes on. Nothing may end
// the caller.
//
// The list of exports is the public headers' own: the headers are read at run time
// and every declared export with a pointer parameter must be in the table below,
// with the same parameters, unless it has no frame. The cases run in a child
// process, so that a fault the library does not catch fails the case that caused
// it instead of the test binary; the child reports each case before and after it
// runs, and a new child takes over after the case that killed the last one.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "boards_sandbox.h"
#include "core/board_table.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "platform/debug_output.h"
#include "real_host.h"
#include "trovan/trovan.h"

namespace {

constexpr int kAccessViolation = static_cast<int>(0xC0000005u);
constexpr int kBoard = 0;
constexpr int kIoNode = 4;  // digital and analogue I/O
constexpr int kPmNode = 5;  // a pulse module (channels 0 and 1)

const std::string kBoardFile =
    "board_id = 0\n"
    "[node 0]\nkind = servo\n[node 1]\nkind = servo\n"
    "[node 4]\nkind = io\nmodule = DO 32\nmodule = DI 32\nmodule = DIO 16\nmodule = AI 4\nmodule = AO 4\n"
    "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\n";

// ---- the exports as the public headers declare them ------------------------------------

struct Declared {
    std::string name;
    std::vector<std::string> params;  // the parameter names
    std::vector<bool> pointers;       // per parameter: a pointer
};

// The text with its comments and preprocessor lines blanked.
std::string WithoutComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool lineStart = true;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            out += ' ';
        } else if (text.compare(i, 2, "//") == 0 || (lineStart && text[i] == '#')) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else {
            if (text[i] == '\n') lineStart = true;
            else if (!std::isspace(static_cast<unsigned char>(text[i]))) lineStart = false;
            out += text[i++];
        }
    }
    return out;
}

std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

// The last identifier of a text: a declaration's or a parameter's name.
std::string LastName(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && !(std::isalnum(static_cast<unsigned char>(s[end - 1])) || s[end - 1] == '_')) --end;
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(s[begin - 1])) || s[begin - 1] == '_')) --begin;
    return s.substr(begin, end - begin);
}

// Every "TROVAN_API <type> <name>(<parameters>);" of the headers.
std::vector<Declared> DeclaredExports() {
    std::vector<Declared> out;
    for (const auto& entry : std::filesystem::directory_iterator(TROVAN_PUBLIC_HEADERS)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = WithoutComments(text.str());
        for (size_t at = source.find("TROVAN_API"); at != std::string::npos; at = source.find("TROVAN_API", at + 1)) {
            const size_t open = source.find('(', at), close = source.find(')', open), end = source.find(';', at);
            if (open == std::string::npos || close == std::string::npos || end == std::string::npos || end < close)
                continue;
            Declared d{LastName(source.substr(at, open - at)), {}, {}};
            std::stringstream params(source.substr(open + 1, close - open - 1));
            for (std::string p; std::getline(params, p, ',');) {
                p = Trimmed(p);
                if (p.empty() || p == "void") continue;
                const bool array = !p.empty() && p.back() == ']';
                if (array) p = p.substr(0, p.rfind('['));
                d.params.push_back(LastName(p));
                d.pointers.push_back(array || p.find('*') != std::string::npos);
            }
            out.push_back(std::move(d));
        }
    }
    return out;
}

// The exports that take a pointer but have no frame: the build stamps copy their
// text into the caller's buffer as they are (their own rules say what they do).
const std::set<std::string> kUnframed = {"AdvGetBuildDate", "AdvGetBuildTime"};

// ---- the table ----------------------------------------------------------------------------

struct Export {
    const char* name;
    std::vector<bool> pointers;  // per parameter, as the C++ declaration has it
    std::vector<bool> writable;  // per parameter: a pointer to non-const
    std::function<int(const std::vector<double>&, const std::vector<void*>&)> call;
};

template <class T>
T Argument(double scalar, void* pointer) {
    if constexpr (std::is_pointer_v<T>) return static_cast<T>(pointer);
    else return static_cast<T>(scalar);
}

template <class R, class... A, size_t... I>
int Apply(R (*fn)(A...), const std::vector<double>& s, const std::vector<void*>& p, std::index_sequence<I...>) {
    return static_cast<int>(fn(Argument<A>(s[I], p[I])...));
}

template <class R, class... A>
Export Make(const char* name, R (*fn)(A...)) {
    return {name,
            {std::is_pointer_v<A>...},
            {(std::is_pointer_v<A> && !std::is_const_v<std::remove_pointer_t<A>>)...},
            [fn](const std::vector<double>& s, const std::vector<void*>& p) {
                return Apply(fn, s, p, std::index_sequence_for<A...>{});
            }};
}

#define EXPORT(fn) Make(#fn, &fn)

// GnLoadDevice first (the child loads again after it); the exports that send what
// they read to the board last.
const std::vector<Export>& Table() {
    static const std::vector<Export> table = {
        EXPORT(GnLoadDevice),
        // device
        EXPORT(GnGetAxisMap), EXPORT(GnGetCommStates), EXPORT(GnGetCommPeriod), EXPORT(GnGetSimulMode),
        EXPORT(GnGetEmergency), EXPORT(GnGetEmergencyAll), EXPORT(GnGetStatusUpdateInterval), EXPORT(GnGetParam540),
        EXPORT(GnGetLogMode), EXPORT(GnGetLogLevel), EXPORT(GnGetFuncLevel), EXPORT(GnGetServoOn),
        EXPORT(GnGetAlarmRes), EXPORT(GnInitFromFile),
        // configuration
        EXPORT(CfgGetMioProperty), EXPORT(CfgGetUnitDist), EXPORT(CfgGetUnitSpeed), EXPORT(CfgGetSpeedPattern),
        EXPORT(CfgGetSpeedPattern_T), EXPORT(CfgGetSoftLimit), EXPORT(CfgGetVelCorrRatio), EXPORT(CfgGetSvonDevRange),
        // extensions
        EXPORT(LtcGetConfig), EXPORT(LtcIsLatched), EXPORT(LtcReadLatch), EXPORT(GnGetABSMode), EXPORT(CfgGetRingCntr),
        EXPORT(MsGetMasterAxis), EXPORT(GnGetAlarmCode), EXPORT(CfgGetRotateAxisInfo),
        // homing and override
        EXPORT(HomeGetOffset), EXPORT(HomeGetConfig), EXPORT(HomeGetSpeedPattern), EXPORT(HomeGetSpeedPattern_T),
        EXPORT(HomeMoveAll), EXPORT(HomeMoveAllStart), EXPORT(HomeIsBusy), EXPORT(HomeGetSuccess),
        EXPORT(HomeGetPosClrMode), EXPORT(OverrideMove), EXPORT(OverrideMoveTo),
        // interpolation
        EXPORT(IxGetSpeedPattern), EXPORT(IxGetSpeedPattern_T), EXPORT(IxGetMapIndex), EXPORT(IxLine),
        EXPORT(IxLineStart), EXPORT(IxLineTo), EXPORT(IxLineToStart), EXPORT(IxArc3P), EXPORT(IxArc3PStart),
        EXPORT(IxArc3PTo), EXPORT(IxArc3PToStart), EXPORT(IxIsDone), EXPORT(IxHelOnceStart), EXPORT(IxSplineStart),
        // listed motion
        EXPORT(LmxGetStates), EXPORT(LmxGetSeqMode), EXPORT(LmxGetNextItemId), EXPORT(LmxGetNextItemParam),
        EXPORT(LmxGetRunItemParam), EXPORT(LmxGetRunItemStaPos), EXPORT(LmxGetRunItemTargPos), EXPORT(LmxGetSeqId),
        // single- and multi-axis motion, status
        EXPORT(StGetCount), EXPORT(SxIsDone), EXPORT(SxGetCorrection), EXPORT(MxMove), EXPORT(MxMoveStart),
        EXPORT(MxMoveTo), EXPORT(MxMoveToStart), EXPORT(MxVMoveStart), EXPORT(MxStop), EXPORT(MxStopEmg),
        EXPORT(MxIsDone), EXPORT(MxWaitDone), EXPORT(StGetPosition), EXPORT(StGetSpeed), EXPORT(StGetTorque),
        EXPORT(StSxReadMotionState), EXPORT(StIxReadMotionState), EXPORT(StReadMioStatuses), EXPORT(StGetMotionMode),
        EXPORT(StSxGetLastError), EXPORT(StIxGetLastError), EXPORT(StGetMultiRevCnt), EXPORT(StGetOneRevPos),
        // network I/O
        EXPORT(GnGetNodeInfo), EXPORT(GnTotalDIOChannel), EXPORT(GnTotalAIChannel), EXPORT(GnTotalAOChannel),
        EXPORT(DiGetLogic), EXPORT(DiGetLogicMulti), EXPORT(DiGetOne), EXPORT(DiGetMulti), EXPORT(DoGetLogic),
        EXPORT(DoGetLogicMulti), EXPORT(DoGetOne), EXPORT(DoGetMulti), EXPORT(DioGetIomode),
        EXPORT(DioGetIomodeMulti), EXPORT(DioGetLogic), EXPORT(DioGetLogicMulti), EXPORT(DioGetOne),
        EXPORT(DioGetMulti), EXPORT(AiGetVoltRangeMode), EXPORT(AiGetRangeDigit), EXPORT(AiGetDigit),
        EXPORT(AiGetVolt), EXPORT(AiGetCurrent),
        // pulse modules
        EXPORT(PmGnGetServoOn), EXPORT(PmSxIsDone), EXPORT(PmSxGetTargetPos), EXPORT(PmSxGetSpeedRatio),
        EXPORT(PmSxGetOptIniSpeed), EXPORT(PmSxGetOptRdpOffset), EXPORT(PmSxGetCorrection),
        EXPORT(PmSxGetOptSyncMode), EXPORT(PmSxGetOptSyncOut), EXPORT(PmMxMove), EXPORT(PmMxMoveStart),
        EXPORT(PmMxMoveTo), EXPORT(PmMxMoveToStart), EXPORT(PmMxIsDone), EXPORT(PmCfgGetMioProperty),
        EXPORT(PmCfgGetFilter), EXPORT(PmCfgGetFilterAB), EXPORT(PmCfgGetInMode), EXPORT(PmCfgGetOutMode),
        EXPORT(PmCfgGetCtrlMode), EXPORT(PmCfgGetInOutRatio), EXPORT(PmCfgGetSpeedRange),
        EXPORT(PmCfgGetVelCorrRatio), EXPORT(PmCfgGetSeqMode), EXPORT(PmCfgGetUnitDist), EXPORT(PmCfgGetUnitSpeed),
        EXPORT(PmCfgGetSpeedPattern), EXPORT(PmCfgGetSpeedPattern_T), EXPORT(PmCfgGetSoftLimit),
        EXPORT(PmCfgGetRingCntr), EXPORT(PmHomeGetConfig), EXPORT(PmHomeGetPosClrMode), EXPORT(PmHomeGetSpeedPattern),
        EXPORT(PmHomeGetSpeedPattern_T), EXPORT(PmHomeGetSuccess), EXPORT(PmOverrideMove), EXPORT(PmOverrideMoveTo),
        EXPORT(PmStGetCount), EXPORT(PmStGetPosition), EXPORT(PmStGetSpeed), EXPORT(PmStReadMotionState),
        EXPORT(PmStReadMIOStatus), EXPORT(PmLtcIsLatched), EXPORT(PmLtcReadLatch), EXPORT(PmIxGetVelCorrMode),
        EXPORT(PmIxGetSpeedPattern), EXPORT(PmIxGetSpeedPattern_T), EXPORT(PmIxLineStart), EXPORT(PmIxLineToStart),
        EXPORT(PmIxIsDone),
        // raw access, real-time status, service
        EXPORT(GetResources), EXPORT(ReadMemPortDW), EXPORT(DpramRead), EXPORT(FbDpramRead), EXPORT(AdvNGet),
        EXPORT(AdvFWGet), EXPORT(AdvGetRtsMemPtr), EXPORT(AdvGetRtsEnable), EXPORT(AdvGetRtsMode),
        EXPORT(AdvGetRtsUpdateInterval), EXPORT(AdvQWNodeCfgRead), EXPORT(AdvGetCmdAckMode), EXPORT(AdvFwGetVersion),
        EXPORT(AdvFwGetSystemState), EXPORT(AdvFwGetFwuBit), EXPORT(AdvFwGetBootFlag), EXPORT(ServoParamRead),
        EXPORT(AdvDeviceIDRead),
        // these send what they read
        EXPORT(ServoParamWrite), EXPORT(ServoParamSet), EXPORT(DpramWrite), EXPORT(AdvFwDnFrame),
        EXPORT(AdvFwDnFrameVerify), EXPORT(AdvQWNodeCfgWrite),
    };
    return table;
}

// The value of a scalar parameter, by its name in the header: the board and nodes of
// the board file, one element for the counts and masks, four bytes for the sizes,
// wait mode 1 (no message dispatch), override distances of one unit, 0 for
// everything else (axis 0, map 0, ...).
double ScalarFor(const std::string& exportName, const std::string& param) {
    if (param == "node") return exportName.rfind("Pm", 0) == 0 ? kPmNode : kIoNode;
    static const std::map<std::string, double> values = {
        {"board", kBoard},  {"count", 1},    {"portCount", 1}, {"memCount", 1},  {"mask", 1},
        {"length", 4},      {"dataSize", 4}, {"waitMode", 1},  {"distance", 1},  {"target", 1},
    };
    const auto it = values.find(param);
    return it == values.end() ? 0.0 : it->second;
}

// ---- the cases ----------------------------------------------------------------------------

enum class Bad { kNull, kLow, kUnreadable, kReadOnly };
const char* const kBadNames[] = {"null", "0x10", "unreadable", "read-only"};

struct Case {
    size_t exportIndex;
    size_t param;
    Bad bad;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto& table = Table();
    for (size_t e = 0; e < table.size(); ++e)
        for (size_t p = 0; p < table[e].pointers.size(); ++p) {
            if (!table[e].pointers[p]) continue;
            for (Bad bad : {Bad::kNull, Bad::kLow, Bad::kUnreadable, Bad::kReadOnly})
                if (bad != Bad::kReadOnly || table[e].writable[p]) cases.push_back({e, p, bad});
        }
    return cases;
}

// "<export> <parameter>", the parameter by its name in the header.
std::string Key(const Case& c, const std::vector<Declared>& declared) {
    const Export& e = Table()[c.exportIndex];
    std::string param = "parameter " + std::to_string(c.param);
    for (const Declared& d : declared)
        if (d.name == e.name && c.param < d.params.size()) param = d.params[c.param];
    return std::string(e.name) + " " + param;
}

std::string Describe(const Case& c, const std::vector<Declared>& declared) {
    return Key(c, declared) + " " + kBadNames[static_cast<int>(c.bad)];
}

// A bad address that the export reaches gives the access violation or the driver's
// refusal of the address. Not reached: the pointers below, and a read-only page for
// the pointers that are only read.
const std::set<std::string> kOnlyRead = {
    "LmxGetSeqMode mode",         "LmxGetRunItemStaPos pos", "LmxGetRunItemTargPos pos", "MxMove distances",
    "MxMoveStart distances",      "MxMoveTo positions",      "MxMoveToStart positions",  "DpramWrite buffer",
};
const std::map<std::string, const char*> kNotReached = {
    {"HomeGetPosClrMode mode", "the export does nothing"},
    {"OverrideMove reserved", "nothing reads or writes it"},
    {"OverrideMoveTo reserved", "nothing reads or writes it"},
    {"AiGetCurrent milliamperes", "the channel is in a voltage range: the driver refuses it first"},
    {"AdvFwDnFrame words", "frame type 0 is refused first: no firmware is sent"},
    {"AdvFwDnFrameVerify words", "frame type 0 is refused first"},
    {"AdvQWNodeCfgWrite id_table", "values 0 are refused first: no node configuration is written"},
    {"AdvQWNodeCfgWrite crdlen_table", "values 0 are refused first"},
    {"AdvQWNodeCfgWrite slv_type", "values 0 are refused first"},
};
constexpr int kDriverRefusesAddress = -998;

// What the child writes for each case: before it runs (result unset), after it.
struct Record {
    int32_t index;
    int32_t done;
    int32_t result;
    uint32_t lastError;
};
constexpr int32_t kSetUpFailed = -1;
constexpr int32_t kAllRan = -2;

class BadPointer : public BoardsSandbox {
protected:
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), std::vector<std::string>{kBoardFile});
        ASSERT_TRUE(host_->Ready());
    }
    void TearDown() override {
        host_.reset();
        BoardsSandbox::TearDown();
    }

    // The child's state for the cases: the board loaded, every line formatted (an
    // entry line that reads the caller's memory reads it), servos on, map 0 over
    // axes 0 and 1, pulse-module map 0 over both channels.
    static bool Prepare() {
        if (GnLoadDevice(nullptr, nullptr, nullptr) != 0) return false;
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        g_Log.SetLevel(4);
        for (int i = 0; i < kFuncIndexCount; ++i) g_Log.SetFuncLevel(i, 1);
        // The servos only let the moves get further; one that does not come on
        // makes a pre-check refuse sooner.
        for (int axis = 0; axis < 2; ++axis) GnSetServoOn(kBoard, axis, 1);
        return IxMapAxes(kBoard, 0, 0x3, 0) == 0 && PmIxMapAxes(kBoard, kPmNode, 0, 0x3) == 0;
    }

    // Runs the cases from `first` on, reporting each through `fd`; never returns.
    [[noreturn]] static void Child(const std::vector<Case>& cases, const std::vector<Declared>& declared, size_t first,
                                   int fd) {
        plat::SetDebugOutputCapture([](const std::string&) {});
        auto send = [fd](Record r) {
            if (::write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(3);
        };
        if (!Prepare()) {
            send({kSetUpFailed, 0, 0, 0});
            ::_exit(2);
        }
        // Kept mapped for the child's life, so that nothing else comes to live there.
        void* unreadable = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* readOnly = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* const bads[] = {nullptr, reinterpret_cast<void*>(0x10), unreadable, readOnly};
        // One zeroed buffer per parameter, ample for every array and struct.
        std::vector<std::vector<char>> buffers;
        for (size_t i = first; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const Export& e = Table()[c.exportIndex];
            std::vector<double> scalars(e.pointers.size());
            std::vector<void*> pointers(e.pointers.size());
            if (buffers.size() < e.pointers.size()) buffers.resize(e.pointers.size(), std::vector<char>(4096));
            const Declared* d = nullptr;
            for (const Declared& x : declared)
                if (x.name == e.name) d = &x;
            for (size_t p = 0; p < e.pointers.size(); ++p) {
                std::fill(buffers[p].begin(), buffers[p].end(), 0);
                pointers[p] = buffers[p].data();
                scalars[p] = d != nullptr ? ScalarFor(e.name, d->params[p]) : 0.0;
            }
            pointers[c.param] = bads[static_cast<int>(c.bad)];
            send({static_cast<int32_t>(i), 0, 0, 0});
            const int result = e.call(scalars, pointers);
            send({static_cast<int32_t>(i), 1, result, TrovanGetLastError()});
            if (std::string(e.name) == "GnLoadDevice") {
                GnUnloadDevice();
                if (!Prepare()) {
                    send({kSetUpFailed, 0, 0, 0});
                    ::_exit(2);
                }
            }
        }
        // The library still serves the board.
        int level = -1;
        double position = 1;
        const bool served = GnGetFuncLevel(0, &level) == 0 && StGetPosition(kBoard, 0, 0, &position) == 0;
        send({kAllRan, served ? 1 : 0, 0, 0});
        ::_exit(0);
    }

    std::unique_ptr<RealHost> host_;
};

// The table holds every framed export with a pointer parameter, as declared.
TEST_F(BadPointer, TableHoldsEveryFramedExportWithAPointer) {
    const std::vector<Declared> declared = DeclaredExports();
    ASSERT_GT(declared.size(), 300u) << "the headers were not read from " << TROVAN_PUBLIC_HEADERS;
    std::map<std::string, const Export*> table;
    for (const Export& e : Table()) EXPECT_TRUE(table.emplace(e.name, &e).second) << e.name << " twice";
    std::set<std::string> seen;
    for (const Declared& d : declared) {
        seen.insert(d.name);
        const bool hasPointer = std::find(d.pointers.begin(), d.pointers.end(), true) != d.pointers.end();
        const auto it = table.find(d.name);
        if (!hasPointer || kUnframed.count(d.name)) {
            EXPECT_TRUE(it == table.end()) << d.name << " takes no pointer or has no frame";
            continue;
        }
        if (it == table.end()) {
            ADD_FAILURE() << d.name << " takes a pointer and is missing from the table";
            continue;
        }
        EXPECT_EQ(it->second->pointers, d.pointers) << d.name << ": the header's parameters differ";
    }
    for (const auto& [name, e] : table) EXPECT_TRUE(seen.count(name)) << name << " is not declared in the headers";
}

TEST_F(BadPointer, NoExportEndsTheCaller) {
    const std::vector<Case> cases = Cases();
    const std::vector<Declared> declared = DeclaredExports();
    size_t next = 0;
    bool finished = false;
    constexpr int kMaxHangs = 3;  // each costs the whole bound
    int hangs = 0;
    while (!finished) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            Child(cases, declared, next, fds[1]);
        }
        ::close(fds[1]);
        int running = -1;  // the case the child started last and did not finish
        bool hung = false;
        for (;;) {
            // A generous bound per case: only a hang reaches it.
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 60000) == 0) {
                hung = true;
                ::kill(pid, SIGKILL);
                break;
            }
            Record r{};
            if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
            if (r.index == kSetUpFailed) {
                ADD_FAILURE() << "the child could not load and prepare the board";
                finished = true;
            } else if (r.index == kAllRan) {
                EXPECT_EQ(r.done, 1) << "the board is not served after the cases";
                finished = true;
            } else if (r.done == 0) {
                running = r.index;
            } else {
                running = -1;
                const Case& c = cases[static_cast<size_t>(r.index)];
                const std::string key = Key(c, declared);
                if (r.result == kAccessViolation) {
                    EXPECT_EQ(r.lastError, 0xC0000005u) << Describe(c, declared);
                }
                // A failure is negative, but for the frame's two positive codes (10 for
                // the code -10, a raw export's null buffer); 1 is the success of the
                // status-interval exports.
                EXPECT_TRUE(r.result <= 1 || r.result == 10 || r.result == API_ERR_NULL_BUFFER)
                    << Describe(c, declared) << ": " << r.result;
                const bool reached = c.bad != Bad::kNull && !kNotReached.count(key) &&
                                     !(c.bad == Bad::kReadOnly && kOnlyRead.count(key));
                if (reached) {
                    EXPECT_TRUE(r.result == kAccessViolation || r.result == kDriverRefusesAddress)
                        << Describe(c, declared) << ": " << r.result;
                }
            }
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (finished) break;
        if (running < 0) {
            ADD_FAILURE() << "the child ended between cases (status " << status << ")";
            break;
        }
        const std::string what = Describe(cases[static_cast<size_t>(running)], declared);
        if (hung) {
            ADD_FAILURE() << what << ": no answer (a lock left held by an earlier case, or a hang)";
            if (++hangs == kMaxHangs) break;
        } else {
            ADD_FAILURE() << what << ": ended the caller"
                          << (WIFSIGNALED(status) ? " with signal " + std::to_string(WTERMSIG(status)) : std::string());
        }
        next = static_cast<size_t>(running) + 1;  // a new child goes on after it
    }
}

}  // namespace
