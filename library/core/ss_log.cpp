// Placeholder until the pipe logging client lands.
#include "ss_log.h"

SS_Log::SS_Log(const char*) {}
SS_Log::~SS_Log() = default;
