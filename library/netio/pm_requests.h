// The shapes shared by the pulse-module exports (configuration, homing, status,
// motion and interpolation): a setter of plain integers and a getter of integers
// through a typed sender, each one request in the pulse-module frame, and what
// follows a request that failed.
#pragma once

#include <tuple>

#include "core/api_frame.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"

namespace pm {

// After a failed request an export either writes its exit line with the status
// (the pointer form of its arguments, for a getter) or returns at once.
enum class OnFailure { kExitLine, kNoLine };

template <class... Args>
int FailedRequest(api::Frame& f, OnFailure onFailure, const char* args, Args... values) {
    f.nLastError = f.nError;
    if (onFailure == OnFailure::kExitLine) f.Exit(args, values...);
    return f.nLastError;
}

// An export that ends with `result` (a refusal's code, or the status of a failed
// request) in its exit line at the export's error level.
template <class... Args>
int EndAtErrorLevel(api::Frame& f, const char* name, int funcIndex, int result, const char* args, Args... values) {
    f.nLastError = result;
    ErrorLevelExit(name, funcIndex, f.nLastError, args, values...);
    return f.nLastError;
}

// The lines of a setter: its argument text, what follows a failed request, and the
// entry line's own ending where it is not the frame's (" - - + -").
struct SetLines {
    const char* args;
    OnFailure onFailure;
    const char* entryEnding = nullptr;
};

// A setter whose values after the node (the channel first, where it has one) go to
// the driver as they are: node check, entry, request, exit line on success.
template <class... Values>
int SetInts(const char* name, int funcIndex, int board, int node, int id, SetLines lines, Values... values) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckNode(node);
            if (lines.entryEnding != nullptr)
                WriteLine(g_Log.GetFuncLevel(funcIndex), name, lines.entryEnding, lines.args, node, values...);
            else
                f.Entry(lines.args, node, values...);
            if (f.Map(g_WdmMgr.SendRequest(dev, id, node, values...)))
                return FailedRequest(f, lines.onFailure, lines.args, node, values...);
            f.Exit(lines.args, node, values...);
            return f.nLastError;
        },
        lines.args, node, values...);
}

// A getter of integers through a typed sender `send(dev)`: node check, each pointer
// (the code -10 when null), entry with the pointers, request, exit with the values.
// `lead` holds the integer arguments between the node and the pointers.
template <class Lead, class Send, class... Out>
int GetInts(const char* name, int funcIndex, int board, int node, Lead lead, const char* entryArgs,
            const char* exitArgs, OnFailure onFailure, Send send, Out*... out) {
    api::Frame f(name, funcIndex);
    return std::apply(
        [&](auto... l) {
            return f.Run(
                [&] {
                    const int dev = f.Board(board);
                    CheckNode(node);
                    (CheckPointer(out), ...);
                    f.Entry(entryArgs, node, l..., static_cast<const void*>(out)...);
                    if (f.Map(send(dev)))
                        return FailedRequest(f, onFailure, entryArgs, node, l..., static_cast<const void*>(out)...);
                    f.Exit(exitArgs, node, l..., *out...);
                    return f.nLastError;
                },
                entryArgs, node, l..., static_cast<const void*>(out)...);
        },
        lead);
}

}  // namespace pm
