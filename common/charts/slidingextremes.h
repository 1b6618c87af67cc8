#pragma once
// The smallest and largest value of a series whose points arrive in key order and leave from the
// front (a chart that keeps the last hours): candidates in key order, values rising (lows) or
// falling (highs), so each point is added and dropped once and a cycle never scans the series.

#include <deque>
#include <optional>
#include <utility>

class TSlidingExtremes {
public:
    // NaN (a gap) is ignored. Keys never go back.
    void Add(double aKey, double aValue);
    // Drops the points with keys below aKey.
    void RemoveBefore(double aKey);
    void Clear();
    bool Empty() const { return FLows.empty(); }
    // Defined only when not Empty().
    double Low() const { return FLows.front().second; }
    double High() const { return FHighs.front().second; }

private:
    std::deque<std::pair<double, double>> FLows, FHighs; // (key, value)
};
