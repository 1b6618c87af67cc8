#pragma once
// The control panel's rules without any window: pressure units and conversions, the target limits
// of each control mode, the mode's texts and scale, and the panel's journal texts.

#include "zephyrdata.h"

#include <QString>

#include <cstdint>

// Stored as its ordinal; a stored value outside 0 and 1 is kept but never indexes the name tables.
enum class TPressureUnits : uint8_t { hPa = 0, mmHg = 1 };

inline constexpr float MmHgToHPa = 1.33322f;

// "гектопаскали" / "миллиметры ртутного столба"; hPa's names for an unknown unit.
QString PressureUnitsFullName(TPressureUnits aUnits);
// "гПа" / "мм.рт.ст."
QString PressureUnitsShortName(TPressureUnits aUnits);
// NaN for an unknown unit.
float PressureToHPa(TPressureUnits aUnits, float aValue);
float ConvertPressure(TPressureUnits aFromUnits, TPressureUnits aToUnits, float aValue);
// "%.1f %s" in the locale's format, or the text that says no correction is made.
QString PressureButtonText(bool aPressureUsed, float aPressureValue, TPressureUnits aUnits);

// What a control mode shows and allows.
struct TControlModeSettings {
    QString Label;             // above the target bar
    QString StartTextConnected; // the start button while connected
    QString Unit;               // "м/с" / "об/с"
    QString ValueHeader;        // the automation grid's value column
    double BarMinimum, BarMaximum, BarHighYellow, BarHighRed;
    int BarMajorTicks, BarMinorTicks;
    double TargetMaximum; // the number box's maximum; the minimum is 0
};
const TControlModeSettings& ControlModeSettings(TControlMode aMode);

inline const QString StartZephyrText = QStringLiteral("Запустить аэродинамическую установку");
inline const QString StopZephyrText = QStringLiteral("Остановить аэродинамическую установку");

// A target taken from the bar: one decimal (halves up), never below 0, capped at the mode's maximum.
double RoundBarTarget(double aValue, TControlMode aMode);
// A target typed or taken from a point: limited to 0 ... the mode's maximum (NaN gives 0).
double ClampTarget(double aValue, TControlMode aMode);

// A number with aDecimals decimals in the locale's format, without group separators ("%.*f").
QString LocaleNumber(double aValue, int aDecimals);

// Journal texts (numbers with two decimals in the locale's format).
QString NewTargetEventText(TControlMode aMode, double aValue);
QString NewPressureEventText(const QString& aPressureButtonText);
QString NewControlModeEventText(const QString& aModeName);
