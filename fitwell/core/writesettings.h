#pragma once
// The window's switches for the steps around a write ("Настройки") and the report's remembered
// fields, in "<AppData>/<program>/fitwell-write.ini".

#include <QString>

struct TWriteSettings {
    bool AsFound = true;     // read and keep the instrument's calibration before a write
    bool Verify = true;      // read the write back and compare
    bool Comparison = true;  // show "Было / Стало" after a verified write
    QString ReferenceStandard;
    QString Conditions;
    QString Tolerance;       // check points, when neither the file nor the scheme gives one

    static QString File();
    // Defaults when the file is missing or unreadable.
    static TWriteSettings Load();
    // Throws std::runtime_error when the file cannot be written.
    void Save() const;
};
