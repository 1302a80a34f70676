// The cross-process settings block "TIDE_SHARED_MEM" (unit ratios, emergency flags, rotary settings).
#pragma once

class CVexaKORDEnvMgr {
public:
    CVexaKORDEnvMgr() = default;
    virtual ~CVexaKORDEnvMgr() = default;
    CVexaKORDEnvMgr(const CVexaKORDEnvMgr&) = delete;
    CVexaKORDEnvMgr& operator=(const CVexaKORDEnvMgr&) = delete;
};

extern CVexaKORDEnvMgr g_EnvMgr;
