/*
 * Forwards every driver trace line, with its level, to one shared trace object.
 */
#include "trace.h"

#include <cstdarg>

namespace vexa {

kx::Trace& DriverTrace() {
    // A function-local static, so every caller gets the same object.
    static kx::Trace trace("VexaKORD");
    return trace;
}

void VxTrace(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DriverTrace().PrintV(level, format, args);
    va_end(args);
}

}  // namespace vexa
