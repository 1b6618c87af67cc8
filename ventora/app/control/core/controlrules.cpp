/*
 * Holds the panel's stateless rules: locale number formatting, pressure unit names and conversions
 * through hectopascals, a settings table for each control mode, the rounding and clamping of
 * targets, and the journal texts. The only shared data are the two function-local static tables of
 * ControlModeSettings.
 */
#include "controlrules.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

QString LocaleNumber(double aValue, int aDecimals)
{
    QLocale locale;
    // Grouping is dropped so that large values print as one digit run with only the locale's
    // decimal separator.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(aValue, 'f', aDecimals);
}

QString PressureUnitsFullName(TPressureUnits aUnits)
{
    // Any value other than mmHg, including an out-of-range ordinal, gets the hPa names.
    return aUnits == TPressureUnits::mmHg ? QStringLiteral("миллиметры ртутного столба") : QStringLiteral("гектопаскали");
}

QString PressureUnitsShortName(TPressureUnits aUnits)
{
    return aUnits == TPressureUnits::mmHg ? QStringLiteral("мм.рт.ст.") : QStringLiteral("гПа");
}

float PressureToHPa(TPressureUnits aUnits, float aValue)
{
    switch (aUnits) {
    case TPressureUnits::hPa:
        return aValue;
    case TPressureUnits::mmHg:
        return aValue * MmHgToHPa;
    }
    // Reached only for an ordinal outside the enum; the NaN then carries through ConvertPressure.
    return ZephyrNaN;
}

float ConvertPressure(TPressureUnits aFromUnits, TPressureUnits aToUnits, float aValue)
{
    // Every conversion passes through hPa: 750 mmHg becomes 999.915 hPa, and converting back
    // divides by the same factor, so mmHg to mmHg may differ by float rounding.
    const float h = PressureToHPa(aFromUnits, aValue);
    switch (aToUnits) {
    case TPressureUnits::hPa:
        return h;
    case TPressureUnits::mmHg:
        return h / MmHgToHPa;
    }
    return ZephyrNaN;
}

QString PressureButtonText(bool aPressureUsed, float aPressureValue, TPressureUnits aUnits)
{
    if (!aPressureUsed)
        return QStringLiteral("<пересчёт по давлению не производится>");
    return LocaleNumber(aPressureValue, 1) + QLatin1Char(' ') + PressureUnitsShortName(aUnits);
}

const TControlModeSettings& ControlModeSettings(TControlMode aMode)
{
    // The numbers fill, in order, BarMinimum, BarMaximum, BarHighYellow, BarHighRed,
    // BarMajorTicks, BarMinorTicks and TargetMaximum; flow allows targets up to 30 on a 0 to 35
    // bar.
    static const TControlModeSettings flow{QStringLiteral("Скорость потока, м/с"),
                                           QStringLiteral("Задать скорость потока"),
                                           QStringLiteral("м/с"),
                                           QStringLiteral("Скорость, м/с"),
                                           0, 35, 25, 30, 8, 6, 30};
    static const TControlModeSettings rps{QStringLiteral("Обороты двигателя, об/с"),
                                          QStringLiteral("Задать обороты двигателя"),
                                          QStringLiteral("об/с"),
                                          QStringLiteral("Обороты, об/с"),
                                          0, 55, 40, 52, 12, 6, 52};
    // Any mode other than RPS gets the flow settings.
    return aMode == TControlMode::RPS ? rps : flow;
}

double RoundBarTarget(double aValue, TControlMode aMode)
{
    if (std::isnan(aValue))
        return 0;
    // Rounds halves up: 12.25 becomes 12.3 and -0.04 becomes 0. The clamp then caps the result, so
    // a flow value of 31.2 becomes 30.
    const double rounded = std::floor(aValue * 10 + 0.5) / 10;
    return std::clamp(rounded, 0.0, ControlModeSettings(aMode).TargetMaximum);
}

double ClampTarget(double aValue, TControlMode aMode)
{
    if (std::isnan(aValue))
        return 0;
    return std::clamp(aValue, 0.0, ControlModeSettings(aMode).TargetMaximum);
}

QString NewTargetEventText(TControlMode aMode, double aValue)
{
    const QString number = LocaleNumber(aValue, 2);
    return aMode == TControlMode::RPS ? QStringLiteral("Задано новое значение целевых оборотов: %1 об/с").arg(number)
                                      : QStringLiteral("Задано новое значение целевой скорости: %1 м/с").arg(number);
}

QString NewPressureEventText(const QString& aPressureButtonText)
{
    // The journal's established wording, misspelling included.
    return QStringLiteral("Установлено новое значение текущего атомосферного давления (%1)").arg(aPressureButtonText);
}

QString NewControlModeEventText(const QString& aModeName)
{
    return QStringLiteral("Установлен новый режим управления аэродинамической установкой (%1)").arg(aModeName);
}
