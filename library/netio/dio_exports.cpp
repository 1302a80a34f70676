// The digital I/O exports: inversion logic, directions and values of the digital
// channels of network I/O nodes. Each checks the board, the node and its own
// arguments, sends one request and returns the driver's status; channels, counts
// and masks are the driver's to check.
#include <cstdint>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

// Nodes 0 to 31 pass. Any other node raises the export's nodeCode, and only after the board has
// been checked.
constexpr int kMaxNode = 31;
// DiGetOne and DoPutOne refuse a node outside 0 to 31 with this code.
constexpr uint32_t kErrorNodeOfOneChannel = 97;

// When the exit line is written: after every request, or on status 0 only.
enum class ExitLine { kAlways, kOnSuccess };

// Holds one export's fixed data. name starts every log line, funcIndex selects the frame and its
// log level, and functionId is the request sent to the driver. EXPORT_OF's extra arguments fill
// the two defaulted fields in declaration order, so an export that needs its own nodeCode must
// also name an ExitLine.
struct Export {
    const char* name;
    int funcIndex;
    int functionId;
    // By default a failed request returns without an exit line.
    ExitLine exit = ExitLine::kOnSuccess;
    // This is the code raised for a node outside 0 to 31; only DiGetOne and DoPutOne change it.
    uint32_t nodeCode = plat::kErrorInvalidParameter;
};

// Raises code when ok is false. It is only ever given nodes, pointers and levels, never channels,
// counts or masks.
void Check(bool ok, uint32_t code = plat::kErrorInvalidParameter) {
    if (!ok) plat::RaiseError(code);
}

// Board, then node.
int CheckBoardAndNode(api::Frame& f, const Export& e, int board, int node) {
    // Every request of the export is sent to the device number returned by the board check.
    const int dev = f.Board(board);
    Check(node >= 0 && node <= kMaxNode, e.nodeCode);
    return dev;
}

// The mapped status, after the exit line where the export writes one.
template <class WriteExit>
int Finish(api::Frame& f, const Export& e, int status, WriteExit writeExit) {
    // f.Map turns the driver status into the frame's error. With kOnSuccess a nonzero result
    // returns before the exit line; with kAlways the exit line is written after a failed request
    // too. Both paths return f.nError, so the caller gets the mapped status either way.
    if (f.Map(status) != 0 && e.exit == ExitLine::kOnSuccess) return f.nError;
    writeExit();
    return f.nError;
}

// {node, channel, int*}: entry "(%d,%d,%p)", exit with the value read.
int GetOne(const Export& e, int board, int node, int channel, int* value) {
    // The frame carries the export's name and index, and f.Run also gets the same arguments the
    // entry line prints.
    api::Frame f(e.name, e.funcIndex);
    return f.Run(
        [&] {
            // Board, node and pointer are all checked before the entry line, so a refused call
            // writes no entry line.
            const int dev = CheckBoardAndNode(f, e, board, node);
            Check(value != nullptr);
            // The cast to void* is needed because %p expects one.
            f.Entry("(%d,%d,%p)", node, channel, static_cast<void*>(value));
            // The request writes *value and the exit line reads it back, so the line shows what
            // the driver left there.
            return Finish(f, e, g_WdmMgr.SendRequest(dev, e.functionId, node, channel, value),
                          [&] { f.Exit("(%d,%d,%d)", node, channel, *value); });
        },
        "(%d,%d,%p)", node, channel, static_cast<void*>(value));
}

// {node, channel, value}: a logic, direction or level, 0 or 1.
int SetOne(const Export& e, int board, int node, int channel, int value) {
    api::Frame f(e.name, e.funcIndex);
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, e, board, node);
            // Only the level is checked. The channel goes to the driver as given, so DoPutOne(b,
            // 3, 40, 1) reaches the request with channel 40.
            Check(value == 0 || value == 1);
            f.Entry("(%d,%d,%d)", node, channel, value);
            return Finish(f, e, g_WdmMgr.SendRequest(dev, e.functionId, node, channel, value),
                          [&] { f.Exit("(%d,%d,%d)", node, channel, value); });
        },
        "(%d,%d,%d)", node, channel, value);
}

// "<name> <args> - - + +", the entry line of DoGetLogicMulti.
void EntryPlusPlus(const Export& e, int node, int first, int count, const void* mask) {
    // Formatting into a fixed kLogLineSize buffer bounds the line. The text is then passed as a
    // "%s" argument, so a '%' inside it prints as is.
    char text[kLogLineSize];
    plat::FormatText(text, sizeof text, "%s (%d,%d,%d,%p) - - + +", e.name, node, first, count, mask);
    g_Log.Print(g_Log.GetFuncLevel(e.funcIndex), "%s", text);
}

// kPlusPlus is used by DoGetLogicMulti only; its entry line ends in "- - + +" instead of being the
// frame's usual entry line.
enum class EntryTail { kUsual, kPlusPlus };

// {node, first, count, uint32_t*}: entry "(%d,%d,%d,%p)", exit with the mask read.
int GetMulti(const Export& e, int board, int node, int first, int count, uint32_t* mask,
             EntryTail tail = EntryTail::kUsual) {
    api::Frame f(e.name, e.funcIndex);
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, e, board, node);
            // Only the mask pointer is checked; first and count go to the driver as given.
            Check(mask != nullptr);
            if (tail == EntryTail::kPlusPlus) {
                EntryPlusPlus(e, node, first, count, mask);
            } else {
                f.Entry("(%d,%d,%d,%p)", node, first, count, static_cast<void*>(mask));
            }
            // The exit line prints the mask read as eight hex digits, e.g. 0x0000000f when the low
            // four bits are set.
            return Finish(f, e, g_WdmMgr.SendRequest(dev, e.functionId, node, first, count, mask),
                          [&] { f.Exit("(%d,%d,%d,0x%08x)", node, first, count, *mask); });
        },
        "(%d,%d,%d,%p)", node, first, count, static_cast<void*>(mask));
}

// {node, first, count, mask}: any mask.
int SetMulti(const Export& e, int board, int node, int first, int count, uint32_t mask) {
    // Only board and node are checked here. The mask is a value, so any 32-bit pattern passes.
    api::Frame f(e.name, e.funcIndex);
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, e, board, node);
            // For example, mask 5 is logged as 0x00000005 in both the entry and the exit line.
            f.Entry("(%d,%d,%d,0x%08x)", node, first, count, mask);
            return Finish(f, e, g_WdmMgr.SendRequest(dev, e.functionId, node, first, count, mask),
                          [&] { f.Exit("(%d,%d,%d,0x%08x)", node, first, count, mask); });
        },
        "(%d,%d,%d,0x%08x)", node, first, count, mask);
}

// Builds an Export from the bare export name: #Name gives the name string, FI_##Name gives its
// function index, and ##__VA_ARGS__ drops the trailing comma when no extras are given. For
// example, EXPORT_OF(DoGetOne, DF_NETIO_DO_GET_ONE, ExitLine::kAlways) gives {"DoGetOne",
// FI_DoGetOne, DF_NETIO_DO_GET_ONE, ExitLine::kAlways} with the default nodeCode.
#define EXPORT_OF(Name, Id, ...) \
    Export { #Name, FI_##Name, Id, ##__VA_ARGS__ }

}  // namespace

// ---- digital inputs ----------------------------------------------------------------

int DiGetLogic(int board, int node, int channel, int* logic) {
    return GetOne(EXPORT_OF(DiGetLogic, DF_NETIO_DI_GET_LOGIC), board, node, channel, logic);
}
int DiSetLogic(int board, int node, int channel, int logic) {
    return SetOne(EXPORT_OF(DiSetLogic, DF_NETIO_DI_SET_LOGIC), board, node, channel, logic);
}
int DiGetLogicMulti(int board, int node, int first, int count, uint32_t* mask) {
    return GetMulti(EXPORT_OF(DiGetLogicMulti, DF_NETIO_DI_GET_LOGIC_MULTI), board, node, first, count, mask);
}
int DiSetLogicMulti(int board, int node, int first, int count, uint32_t mask) {
    return SetMulti(EXPORT_OF(DiSetLogicMulti, DF_NETIO_DI_SET_LOGIC_MULTI), board, node, first, count, mask);
}
int DiGetOne(int board, int node, int channel, int* value) {
    // kOnSuccess is spelled out only to reach the fifth field, so node 32 raises 97 instead of the
    // invalid-parameter code.
    return GetOne(EXPORT_OF(DiGetOne, DF_NETIO_DI_GET_ONE, ExitLine::kOnSuccess, kErrorNodeOfOneChannel), board, node,
                  channel, value);
}
int DiGetMulti(int board, int node, int first, int count, uint32_t* mask) {
    return GetMulti(EXPORT_OF(DiGetMulti, DF_NETIO_DI_GET_MULTI), board, node, first, count, mask);
}

// ---- digital outputs ---------------------------------------------------------------

int DoGetLogic(int board, int node, int channel, int* logic) {
    return GetOne(EXPORT_OF(DoGetLogic, DF_NETIO_DO_GET_LOGIC), board, node, channel, logic);
}
int DoSetLogic(int board, int node, int channel, int logic) {
    return SetOne(EXPORT_OF(DoSetLogic, DF_NETIO_DO_SET_LOGIC), board, node, channel, logic);
}
int DoGetLogicMulti(int board, int node, int first, int count, uint32_t* mask) {
    // This is the only export that uses EntryTail::kPlusPlus.
    return GetMulti(EXPORT_OF(DoGetLogicMulti, DF_NETIO_DO_GET_LOGIC_MULTI), board, node, first, count, mask,
                    EntryTail::kPlusPlus);
}
int DoSetLogicMulti(int board, int node, int first, int count, uint32_t mask) {
    return SetMulti(EXPORT_OF(DoSetLogicMulti, DF_NETIO_DO_SET_LOGIC_MULTI), board, node, first, count, mask);
}
int DoPutOne(int board, int node, int channel, int value) {
    // The exit line follows every request, and a node outside 0 to 31 raises 97.
    return SetOne(EXPORT_OF(DoPutOne, DF_NETIO_DO_PUT_ONE, ExitLine::kAlways, kErrorNodeOfOneChannel), board, node,
                  channel, value);
}
int DoGetOne(int board, int node, int channel, int* value) {
    // With kAlways the exit line follows a failed read too. A bad node raises the default code,
    // not 97.
    return GetOne(EXPORT_OF(DoGetOne, DF_NETIO_DO_GET_ONE, ExitLine::kAlways), board, node, channel, value);
}
int DoPutMulti(int board, int node, int first, int count, uint32_t mask) {
    // The exit line is written after every request, failed or not.
    return SetMulti(EXPORT_OF(DoPutMulti, DF_NETIO_DO_PUT_MULTI, ExitLine::kAlways), board, node, first, count, mask);
}
int DoGetMulti(int board, int node, int first, int count, uint32_t* mask) {
    return GetMulti(EXPORT_OF(DoGetMulti, DF_NETIO_DO_GET_MULTI, ExitLine::kAlways), board, node, first, count, mask);
}

// ---- all digital channels -------------------------------------------------------------

int DioGetIomode(int board, int node, int channel, int* direction) {
    return GetOne(EXPORT_OF(DioGetIomode, DF_NETIO_DIO_GET_IOMODE), board, node, channel, direction);
}
int DioSetIomode(int board, int node, int channel, int direction) {
    return SetOne(EXPORT_OF(DioSetIomode, DF_NETIO_DIO_SET_IOMODE), board, node, channel, direction);
}
int DioGetIomodeMulti(int board, int node, int first, int count, uint32_t* mask) {
    return GetMulti(EXPORT_OF(DioGetIomodeMulti, DF_NETIO_DIO_GET_IOMODE_MULTI), board, node, first, count, mask);
}
int DioSetIomodeMulti(int board, int node, int first, int count, uint32_t mask) {
    return SetMulti(EXPORT_OF(DioSetIomodeMulti, DF_NETIO_DIO_SET_IOMODE_MULTI), board, node, first, count, mask);
}
int DioGetLogic(int board, int node, int channel, int* logic) {
    return GetOne(EXPORT_OF(DioGetLogic, DF_NETIO_DIO_GET_LOGIC), board, node, channel, logic);
}
int DioSetLogic(int board, int node, int channel, int logic) {
    return SetOne(EXPORT_OF(DioSetLogic, DF_NETIO_DIO_SET_LOGIC), board, node, channel, logic);
}
int DioGetLogicMulti(int board, int node, int first, int count, uint32_t* mask) {
    return GetMulti(EXPORT_OF(DioGetLogicMulti, DF_NETIO_DIO_GET_LOGIC_MULTI), board, node, first, count, mask);
}
int DioSetLogicMulti(int board, int node, int first, int count, uint32_t mask) {
    return SetMulti(EXPORT_OF(DioSetLogicMulti, DF_NETIO_DIO_SET_LOGIC_MULTI), board, node, first, count, mask);
}
int DioPutOne(int board, int node, int channel, int value) {
    // Unlike DoPutOne, this export keeps the defaults: no exit line on failure and the usual node
    // code.
    return SetOne(EXPORT_OF(DioPutOne, DF_NETIO_DIO_PUT_ONE), board, node, channel, value);
}
int DioGetOne(int board, int node, int channel, int* value) {
    return GetOne(EXPORT_OF(DioGetOne, DF_NETIO_DIO_GET_ONE), board, node, channel, value);
}
int DioPutMulti(int board, int node, int first, int count, uint32_t mask) {
    return SetMulti(EXPORT_OF(DioPutMulti, DF_NETIO_DIO_PUT_MULTI), board, node, first, count, mask);
}
int DioGetMulti(int board, int node, int first, int count, uint32_t* mask) {
    return GetMulti(EXPORT_OF(DioGetMulti, DF_NETIO_DIO_GET_MULTI), board, node, first, count, mask);
}
