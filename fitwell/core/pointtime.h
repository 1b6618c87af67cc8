#pragma once
// The time stamp a new calibration point takes ("now", days since 1899-12-30, local time). Asking
// for the local time reads the system's time zone file every time, so a loop that makes many
// points (a calibration's load, the instrument's point table) holds a TPointTimeScope: every
// point made on this thread meanwhile takes the time asked once, when the scope began.

#include <optional>

class TPointTimeScope {
public:
    TPointTimeScope();
    ~TPointTimeScope();
    TPointTimeScope(const TPointTimeScope&) = delete;
    TPointTimeScope& operator=(const TPointTimeScope&) = delete;

private:
    std::optional<double> FOuter; // an enclosing scope's time, put back at the end
};

// The scope's time when one is held on this thread, else the time now.
double NewPointTime();
