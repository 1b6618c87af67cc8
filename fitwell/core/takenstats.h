#pragma once
// What a point taken with "Снять точку" was taken from: how many readings, their mean, SD and
// spread, and the stability light at that moment. Calibration files keep it in section
// "TakenPoints" ("N0", "Mean0", "SD0", "Spread0", "Light0", indexed like "[Points]"), which
// readers that do not know it pass over.

#include <QString>

#include <optional>
#include <vector>

class TCustomIniFile;
class TPlainMemIniFile;
struct TCalibPoint;

// The readings a point was taken from ("Снять точку"): the light's state when it was taken.
enum class TTakenLight { Unknown, Green, Yellow, Red };

struct TTakenStats {
    int N = 0;
    double Mean = 0;
    double StdDev = 0; // sample SD (n - 1); 0 for one reading
    double Spread = 0; // max - min
    TTakenLight Light = TTakenLight::Unknown;
};

QString TakenLightText(TTakenLight aLight);   // "зелёный", "жёлтый", "красный", "—"
QString TakenLightKey(TTakenLight aLight);    // "green", ... as kept in files
TTakenLight TakenLightFromKey(const QString& aKey);

inline const char* TakenPointsSection = "TakenPoints";
// Writes the section anew for aPoints in file order (nothing when no point was taken).
void SaveTakenStats(TCustomIniFile& aIni, const std::vector<TCalibPoint>& aPoints);
// Reads it into aPoints, which are in file order; an entry without a valid N is skipped.
void LoadTakenStats(const TPlainMemIniFile& aIni, std::vector<TCalibPoint>& aPoints);
