/*
 * Supplies what the monitoring panels show for each quantity of a poll: a caption, a number of
 * decimals and an extended-only flag from a fixed table, the value read out of a TZephyrData, and
 * its text. The deviation quantity is derived by MonitoringDeviation, which picks flow or
 * revolutions by the data's mode and adds a tolerance for that target. Status conditions map to
 * warning texts and are tested against a poll, where a null poll stands for the lost link. Nothing
 * here keeps state between calls.
 */
#include "monitoringvalues.h"

#include <QLocale>

#include <array>
#include <cmath>

const TMonitoringQuantityInfo& MonitoringQuantityInfo(int aQuantity)
{
    // One row per TMonitoringQuantity in enum order, so the row index must stay in step with the
    // enum; voltage, power and both calibration pressures are the rows with the extended-only flag
    // set.
    static const std::array<TMonitoringQuantityInfo, MonitoringQuantityCount> table{{
        {QStringLiteral("Целевая скорость, м/с"), 2, false},
        {QStringLiteral("Расчётная скорость, м/с"), 2, false},
        {QStringLiteral("Измеренная скорость, м/с"), 2, false},
        {QStringLiteral("Целевые обороты, об/с"), 2, false},
        {QStringLiteral("Текущие обороты, об/с"), 2, false},
        {QStringLiteral("Отклонение"), 2, false},
        {QStringLiteral("Напряжение, В"), 1, true},
        {QStringLiteral("Температура блока, °C"), 1, false},
        {QStringLiteral("Температура мехмодуля, °C"), 1, false},
        {QStringLiteral("Температура потока, °C"), 1, false},
        {QStringLiteral("Мощность, %"), 2, true},
        {QStringLiteral("Калибровочное давление Breeze, гПа"), 1, true},
        {QStringLiteral("Калибровочное давление Zephyr, гПа"), 1, true},
    }};
    // Out-of-range quantities are clamped rather than refused: -3 yields the first row and 20 the
    // last (row 12).
    return table[size_t(std::clamp(aQuantity, 0, MonitoringQuantityCount - 1))];
}

double MonitoringValue(const TZephyrData& aData, int aQuantity)
{
    const TControlStructure& c = aData.ControlStructure;
    const TDriverStateStructure& d = aData.DriverStateStructure;
    switch (aQuantity) {
    case mqTargetFlow: return c.TargetFlow;
    case mqCalculatedFlow: return c.CalculatedFlow;
    case mqMeasuredFlow: return c.MeasuredFlow;
    case mqTargetRPS: return c.TargetRPS;
    case mqCurrentRPS: return c.CurrentRPS;
    // The value is calculated minus target in flow mode, or current minus target revolutions in
    // RPS mode.
    case mqDeviation: return MonitoringDeviation(aData).Value;
    case mqVoltage: return d.Voltage;
    case mqBlockTemperature: return d.BlockTemperature;
    case mqTubeTemperature: return c.TubeTemperature;
    case mqMeasuredTemperature: return c.MeasuredTemperature;
    // The stored power is scaled by 100 for the per-cent caption: 0.42 shows as 42.
    case mqPower: return std::isnan(d.Power) ? std::nan("") : double(d.Power) * 100.0;
    case mqBreezeCalibrationPressure: return aData.CommonInformation.BreezeCalibrationPressureHPa;
    case mqZephyrCalibrationPressure: return aData.CommonInformation.ZephyrCalibrationPressureHPa;
    // Any unknown quantity reads as NaN, which FormatMonitoringValue turns into "---".
    default: return std::nan("");
    }
}

QString FormatMonitoringValue(double aValue, int aDecimals)
{
    if (std::isnan(aValue))
        return QStringLiteral("---");
    QLocale locale;
    // Without group separators a value of 1234.5 with one decimal comes out as "1234.5", or
    // "1234,5" under a locale with a comma decimal point.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(aValue, 'f', aDecimals);
}

TDeviation MonitoringDeviation(const TZephyrData& aData)
{
    const TControlStructure& c = aData.ControlStructure;
    // The configuration word's mode decides which pair is compared, so the caption from
    // DeviationCaption must use the same mode.
    const bool rps = aData.CommonInformation.RPSMode();
    const double target = rps ? c.TargetRPS : c.TargetFlow;
    const double actual = rps ? c.CurrentRPS : c.CalculatedFlow;
    // With a NaN target the tolerance is NaN, and so is the value, since actual minus NaN is NaN.
    // Example in flow mode: target 2.0 and calculated 2.3 give a value of about 0.3 and the
    // tolerance FlowTolerance(2.0).
    const double tolerance = std::isnan(target) ? std::nan("")
                                                : double(rps ? RPSTolerance(float(target)) : FlowTolerance(float(target)));
    return {target, actual - target, tolerance};
}

QString DeviationCaption(bool aConnected, bool aRPSMode)
{
    // While disconnected no unit is shown, because there is no mode to take it from.
    if (!aConnected)
        return QStringLiteral("Отклонение");
    return aRPSMode ? QStringLiteral("Отклонение, об/с") : QStringLiteral("Отклонение, м/с");
}

QString StatusConditionText(int aCondition)
{
    switch (aCondition) {
    case scConnectionLost: return QStringLiteral("Обрыв связи с блоком управления!");
    case scTemperatureCable: return QStringLiteral("Температурный кабель не подключен!");
    case scLowVoltage: return QStringLiteral("Напряжение ниже нормы!");
    case scInformationMemory: return QStringLiteral("Сбой информационной памяти!");
    case scBlockOverheat: return QStringLiteral("Перегрев блока управления!");
    case scMotorOverheat: return QStringLiteral("Перегрев двигателя!");
    case scBreezeLink: return QStringLiteral("Ошибка связи с Breeze!");
    case scMotorFailure: return QStringLiteral("Неисправность двигателя!");
    // scConnectionLost and every value outside the enum yield an empty string.
    default: return QString();
    }
}

bool StatusConditionHolds(PZephyrData aPZephyrData, int aCondition)
{
    // The lost link is the only condition that holds without data, and it holds exactly when the
    // poll pointer is null.
    if (aCondition == scConnectionLost)
        return aPZephyrData == nullptr;
    // Condition n tests bit n-1 of the error word, so scLowVoltage (2) reads bit 1. A null poll,
    // or a condition of 0 or below, or of StatusConditionCount or above, gives false.
    return aPZephyrData && aCondition > 0 && aCondition < StatusConditionCount &&
           TestBit(aPZephyrData->ControlStructure.ErrorWord, aCondition - 1);
}

QString CalibrationDateText(double aDateTime)
{
    const QDate date = DateTimeToQDate(aDateTime);
    // An invalid date becomes an empty string, so the panel shows nothing instead of a bogus date.
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}
