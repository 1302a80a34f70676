// The thread's last error and raised errors.
#include "platform/errors.h"

namespace plat {
namespace {
thread_local uint32_t t_lastError = kErrorSuccess;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

void RaiseError(uint32_t code) { throw RaisedError{code}; }

}  // namespace plat
