#pragma once
// Calibration points, the piecewise quadratic curve and calibration files.

#include "files.h"
#include "qscheme.h"
#include "takenstats.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The instrument's table never holds more; a calibration text with more is refused.
constexpr size_t MaxCalibPoints = 65536;

class TCustomIniFile;
class TPlainMemIniFile;

// "Значения файла \"…\", которые калибровка не может хранить как есть: X0 = NaN, …" for a
// calibration whose FUnkeptValues are not empty.
class TCalib;
QString UnkeptValuesText(const TCalib& aCalib);

// Date-time as days since 1899-12-30, local time.
double NowAsDateTime();

struct TCalibPoint {
    float X;
    float Y;
    float Z;
    bool Automatic = false;
    double DateTime;
    bool Active = false;
    // The instrument's 4 bytes of X or Y when what it holds there is no finite number (kept so a
    // record says exactly what was found); empty otherwise.
    QByteArray RawX, RawY;
    // The readings of "Снять точку" it was taken from; none for a point typed or read.
    std::optional<TTakenStats> Taken;

    TCalibPoint(); // X, Y, Z not set, now, inactive
    TCalibPoint(float aX, float aY, float aZ, bool aActive);

    // (alpha, red, green, blue) packed as 0xAARRGGBB.
    uint32_t GetAlphaColor() const;

    void SavePoint(TCustomIniFile& aIniFile, const QString& aSection, int aIndex) const;
    void LoadPoint(const TCustomIniFile& aIniFile, const QString& aSection, int aIndex);
};
using PCalibPoint = TCalibPoint*;

class TCalib {
public:
    bool FChanged = false;
    QString FFilePath;
    std::vector<TCalibPoint> Points;
    std::vector<float> FloatParameters;
    std::vector<int64_t> IntegerParameters;
    // Float parameters whose value in the loaded file was a number no single holds: they show
    // their default, and the calibration is not written until each is set again.
    QStringList FDamagedParameters;
    // Read from the instrument: the stored bytes of each float parameter (by its scheme name)
    // whose value is no finite number, and the time stamp of its last write. Files keep both in
    // section "Raw" ("X0", "Y0", the parameter's name, "WriteDateTime"; bytes in hex).
    std::map<QString, QByteArray> FRawParameters;
    QByteArray FDeviceStamp;
    // Values of the loaded file that the calibration cannot hold as the file says them (a NaN or
    // infinite X, a Y beyond a single's range, an unreadable parameter), as "Y0 = 1e300": saving
    // would change what the file says.
    QStringList FUnkeptValues;
    // "[CheckPoints] Tolerance" of the loaded file, as written there (empty when none): carried
    // into every file this calibration is saved as.
    QString FCheckTolerance;

    // Sizes the value lists to the scheme and fills them with its defaults.
    void SizeToScheme(const TQScheme& aScheme);
    void Clear(const TQScheme* aPQScheme);
    int ActivePointsCount() const;
    float CCalc(float aX) const;
    // Sorts the table by X (points without X go last).
    void SortPoints();

    // Own format. Throws EFitwellError when the file cannot be written (the calibration then stays
    // marked as changed). When the file exists and holds more active points than this calibration
    // (or cannot be read as a calibration), it is first copied to "<file>.bak" (one generation,
    // atomically); the name of that backup is returned, else an empty text. A backup that cannot be
    // made refuses the save and leaves the file as it was. A file that does not read as a
    // calibration (junk, a UTF-16 copy) is replaced whole, never merged into; aOldUnreadable tells.
    // aOrigin Program: a name the program made (as-found, as-left): no link is followed.
    QString Save(const QString& aFile, const TQScheme* aPQScheme, bool* aOldUnreadable = nullptr,
                 TFileOrigin aOrigin = TFileOrigin::User);
    // Any of the three formats; a missing file (or an empty name) gives no points and defaults.
    // Numbers are read with "." or "," as the decimal separator, whatever the locale.
    // Throws EFitwellError for a malformed point-list line.
    // False when an existing file held nothing of a calibration (no signature, no point, no
    // parameter): the caller says so instead of showing an empty table as the file's content.
    bool Load(const QString& aFile, const TQScheme* aPQScheme);

    void LoadDelphiFormat(const TPlainMemIniFile& aIni, const TQScheme* aPQScheme);
    void LoadBreezeTuneDeskFormat(const TPlainMemIniFile& aIni, const TQScheme* aPQScheme);
    bool LoadCPPFormat(TPlainMemIniFile& aIni, const TQScheme* aPQScheme);

    // Section "Raw" of the own format (FRawParameters, FDeviceStamp, the points' raw bytes).
    void SaveRawItems(TCustomIniFile& aIni, const TQScheme* aPQScheme) const;
    void LoadRawItems(const TPlainMemIniFile& aIni, const TQScheme* aPQScheme);

    // Class operations on own-format files (file-name forms write the file back also on failure).
    static void AppendPoint(TCustomIniFile& aIni, const TCalibPoint& aPoint);
    static void AppendPoint(const QString& aFile, const TCalibPoint& aPoint);
    static void InactivatePoints(TCustomIniFile& aIni);
    static void InactivatePoints(const QString& aFile);
    static int GetActivePointsCount(const TCustomIniFile& aIni);
    static int GetActivePointsCount(const QString& aFile);
};
