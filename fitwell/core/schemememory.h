#pragma once
// Which scheme file a calibration was last opened with, by the calibration's technological
// number (the 8 digits of its name) and by its folder, so that a calibration opened without a
// scheme (from the file manager, say) is offered that scheme instead of a bare file dialog.

#include <QString>

class TSchemeMemory {
public:
    // aFile: where the memory is kept; empty for the program's own file (DefaultFile()).
    explicit TSchemeMemory(QString aFile = QString());

    // The program's file: "schemes.json" in its per-user data folder.
    static QString DefaultFile();
    // The technological number a calibration's name carries ("24681357.dpcalib"), else empty.
    static QString TechNumberOf(const QString& aCalibFile);

    // The scheme last used with a calibration of this technological number, else with one in
    // this folder; empty when none is remembered or its file is gone.
    QString Recall(const QString& aCalibFile) const;
    // Remembers the pair under both keys (the newest first, the oldest forgotten beyond a limit).
    // false and the reason in aError when the memory could not be written; the old one stays.
    bool Remember(const QString& aCalibFile, const QString& aSchemeFile, QString* aError = nullptr) const;

    // Entries kept per key kind.
    static constexpr int MaxEntries = 200;

private:
    QString FFile;
};
