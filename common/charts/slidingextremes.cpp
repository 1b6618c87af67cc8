/*
 * Keeps two deques of (key, value) candidates, values rising in FLows and falling in FHighs, so
 * the front of each is the current low or high.
 */
#include "slidingextremes.h"

#include <cmath>

void TSlidingExtremes::Add(double aKey, double aValue)
{
    if (std::isnan(aValue))
        return; // a gap leaves the scale alone
    // Adding 5, 3, 4 leaves lows 3, 4 and highs 5, 4.
    while (!FLows.empty() && FLows.back().second >= aValue)
        FLows.pop_back();
    FLows.emplace_back(aKey, aValue);
    while (!FHighs.empty() && FHighs.back().second <= aValue)
        FHighs.pop_back();
    FHighs.emplace_back(aKey, aValue);
}

void TSlidingExtremes::RemoveBefore(double aKey)
{
    while (!FLows.empty() && FLows.front().first < aKey)
        FLows.pop_front();
    while (!FHighs.empty() && FHighs.front().first < aKey)
        FHighs.pop_front();
}

void TSlidingExtremes::Clear()
{
    FLows.clear();
    FHighs.clear();
}
