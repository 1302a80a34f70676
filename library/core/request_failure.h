// For exports whose reply status otherwise does not decide their result: a request
// that failed in the transport or the driver (a driver refusal, −5, −6, −60) still
// gives its mapped status; a DSP's own non-negative reply word gives 0.
#pragma once

#include "core/api_frame.h"

namespace api {

inline int FailedRequest(int status) {
    const int mapped = ConvertDriverStatus(status);
    return mapped < 0 ? mapped : 0;
}

}  // namespace api
