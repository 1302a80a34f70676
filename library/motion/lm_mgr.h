// The listed-motion bookkeeping of this process.
#pragma once

class CVexaKORDLmMgr {
public:
    CVexaKORDLmMgr() = default;
    virtual ~CVexaKORDLmMgr() = default;
    CVexaKORDLmMgr(const CVexaKORDLmMgr&) = delete;
    CVexaKORDLmMgr& operator=(const CVexaKORDLmMgr&) = delete;
};

extern CVexaKORDLmMgr g_LmMgr;
