// The pipe logging client.
#pragma once

class SS_Log {
public:
    explicit SS_Log(const char* pipeName);
    virtual ~SS_Log();
};

extern SS_Log g_SSLog;
