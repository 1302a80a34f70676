// A library sender's result, or −c when it raised the code c (through the library's
// common exception handler, as an export's frame does).
#pragma once

#include "core/api_frame.h"

namespace testdrv {

template <class F>
int RawStatus(F send) {
    try {
        return send();
    } catch (...) {
        int result = 0;
        api::ApiExceptionFilter(api::CurrentExceptionCode(), &result);
        return result;
    }
}

}  // namespace testdrv
