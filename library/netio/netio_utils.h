// The analogue conversion object: converts between digits and physical units.
#pragma once

class CVexaKORDNetioUtils {
public:
    CVexaKORDNetioUtils() = default;
    virtual ~CVexaKORDNetioUtils() = default;
    CVexaKORDNetioUtils(const CVexaKORDNetioUtils&) = delete;
    CVexaKORDNetioUtils& operator=(const CVexaKORDNetioUtils&) = delete;
};

extern CVexaKORDNetioUtils g_NetioUtils;
