// The last-error object: built and destroyed in the load order; holds no state.
#pragma once

class CVexaKORDLastError {
public:
    CVexaKORDLastError() = default;
    virtual ~CVexaKORDLastError() = default;
    CVexaKORDLastError(const CVexaKORDLastError&) = delete;
    CVexaKORDLastError& operator=(const CVexaKORDLastError&) = delete;
};

extern CVexaKORDLastError& g_LastError;
