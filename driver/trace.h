// The driver's trace: every line goes through the kit's trace object "VexaKORD".
// Lifecycle and request lines are written at level 1, start failures at level 2 and
// the construction failure at level 3.
#pragma once

#include "kernel/trace.h"

namespace vexa {

constexpr unsigned kTraceLevel = kx::TraceInfo;         // 1
constexpr unsigned kTraceStartFail = kx::TraceWarning;  // 2
constexpr unsigned kTraceConstructFail = kx::TraceError;  // 3

// The driver's trace object (built before DriverEntry runs).
kx::Trace& DriverTrace();

void VxTrace(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vexa
