// The interpolation-map registry of this process.
#pragma once

class CVexaKORDIxMgr {
public:
    CVexaKORDIxMgr() = default;
    virtual ~CVexaKORDIxMgr() = default;
    CVexaKORDIxMgr(const CVexaKORDIxMgr&) = delete;
    CVexaKORDIxMgr& operator=(const CVexaKORDIxMgr&) = delete;
};

extern CVexaKORDIxMgr g_IxMgr;
