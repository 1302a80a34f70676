// Placeholder until the API log lands: writes nothing.
#include "kord_log.h"

KORDLog::KORDLog(int, int, const char*, bool) {}
KORDLog::~KORDLog() = default;
void KORDLog::Print(int, const char*, ...) {}
void KORDLog::SetMode(int) {}
int KORDLog::GetMode() { return 0; }
void KORDLog::SetLevel(int) {}
int KORDLog::GetLevel() { return 0; }
void KORDLog::SetFuncLevel(int, int) {}
void KORDLog::RestoreFuncLevel(int) {}
int KORDLog::GetFuncLevel(int) { return 5; }
