/*
 * Turns raw little-endian memory blocks read from the control block into the data records, and
 * supplies the helpers around them: error texts, Breeze calibration decoding, day-count dates,
 * invalidation and tolerances. The Parse methods copy fixed offsets out of a byte buffer without
 * checking its size, so the caller must pass a full block. ApplyInvalidationRules then overwrites
 * with NaN the fields the rig did not really deliver. Dates go through QDate in both directions,
 * counted in days from the same epoch.
 */
#include "zephyrdata.h"

#include <QtEndian>

#include <cstring>

namespace {

// Reads four bytes at aOffset as a little-endian word and reinterprets its bits as a float, so the
// result does not depend on the host's byte order.
float FloatAt(const uint8_t* aData, int aOffset)
{
    return std::bit_cast<float>(qFromLittleEndian<uint32_t>(aData + aOffset));
}

// Day 0 of the double date-time. DateTimeToQDate and QDateToDateTime both count from it, so for
// whole days each undoes the other.
const QDate kDateTimeEpoch(1899, 12, 30);

} // namespace

QString ControlModeName(TControlMode aMode)
{
    return aMode == TControlMode::RPS ? QStringLiteral("по оборотам") : QStringLiteral("по скорости");
}

QString ZephyrErrorText(int aBit)
{
    switch (aBit) {
    case zeTemperatureCable: return QStringLiteral("температурный кабель не подключен");
    case zeLowVoltage: return QStringLiteral("напряжение ниже нормы");
    case zeInformationMemory: return QStringLiteral("сбой информационной памяти");
    case zeBlockOverheat: return QStringLiteral("перегрев блока управления");
    case zeMotorOverheat: return QStringLiteral("перегрев двигателя");
    case zeBreezeLink: return QStringLiteral("ошибка связи с Breeze");
    case zeMotorFailure: return QStringLiteral("неисправность двигателя");
    default: return QString();
    }
}

// Example: 10132 gives 1013.2 hPa.
float DecodeBreezeCalibrationPressure(uint16_t aWord)
{
    if (aWord == 0 || aWord == 0xFFFF)
        return ZephyrNaN;
    return static_cast<float>(aWord / 10.0);
}

double DecodeBreezeCalibrationDate(uint16_t aWord)
{
    const int day = aWord & 31;
    const int month = (aWord >> 5) & 15;
    const int year = (aWord >> 9) + 2000;
    const QDate date(year, month, day);
    return date.isValid() ? QDateToDateTime(date) : ZephyrDateNaN;
}

QDate DateTimeToQDate(double aDateTime)
{
    // A non-finite value or one outside this fixed range gives an invalid QDate instead of being
    // passed to addDays.
    if (!std::isfinite(aDateTime) || aDateTime < -657434.0 || aDateTime > 2958466.0)
        return QDate();
    // Floor maps a time of day onto its calendar day, also below zero: -0.5 floors to -1, which is
    // 1899-12-29.
    return kDateTimeEpoch.addDays(static_cast<qint64>(std::floor(aDateTime)));
}

double QDateToDateTime(const QDate& aDate)
{
    return aDate.isValid() ? static_cast<double>(kDateTimeEpoch.daysTo(aDate)) : ZephyrDateNaN;
}

void TCommonInformation::ParseBreezeCalibration(const void* aData)
{
    const auto* data = static_cast<const uint8_t*>(aData);
    // The pressure word comes first at offset 0, then the packed date word at offset 2. The buffer
    // needs 4 bytes.
    BreezeCalibrationPressureHPa = DecodeBreezeCalibrationPressure(qFromLittleEndian<uint16_t>(data));
    BreezeCalibrationDate = DecodeBreezeCalibrationDate(qFromLittleEndian<uint16_t>(data + 2));
}

QString TCommonInformation::TechnicalNumberText() const
{
    // Device texts are single-byte; a zero byte ends the visible part.
    const qsizetype end = TechnicalNumber.indexOf('\0');
    // Without a zero byte, all 8 bytes are shown.
    return QString::fromLatin1(end < 0 ? TechnicalNumber : TechnicalNumber.left(end));
}

// Needs 32 bytes. ErrorWord at offset 20 is read as a raw integer, not a float.
void TControlStructure::Parse(const void* aData)
{
    const auto* data = static_cast<const uint8_t*>(aData);
    TargetRPS = FloatAt(data, 0);
    CurrentRPS = FloatAt(data, 4);
    TubeTemperature = FloatAt(data, 8);
    MeasuredFlow = FloatAt(data, 12);
    MeasuredTemperature = FloatAt(data, 16);
    ErrorWord = qFromLittleEndian<uint32_t>(data + 20);
    TargetFlow = FloatAt(data, 24);
    CalculatedFlow = FloatAt(data, 28);
}

// Needs 20 bytes.
void TDriverStateStructure::Parse(const void* aData)
{
    const auto* data = static_cast<const uint8_t*>(aData);
    RPS = FloatAt(data, 0);
    Power = FloatAt(data, 4);
    Voltage = FloatAt(data, 8);
    ManualFrequency = FloatAt(data, 12);
    BlockTemperature = FloatAt(data, 16);
}

// Only sets fields to NaN and never restores them, so it must run after Parse, which would
// otherwise overwrite the NaNs with raw values.
void ApplyInvalidationRules(TControlStructure& aControl, bool aRPSMode)
{
    if (aRPSMode) {
        aControl.TargetFlow = ZephyrNaN;
        aControl.CalculatedFlow = ZephyrNaN;
    }
    if (TestBit(aControl.ErrorWord, zeTemperatureCable))
        aControl.TubeTemperature = ZephyrNaN;
    if (TestBit(aControl.ErrorWord, zeBreezeLink)) {
        aControl.MeasuredFlow = ZephyrNaN;
        aControl.MeasuredTemperature = ZephyrNaN;
    }
}

float FlowTolerance(float aFlow)
{
    // Example: 5 m/s gives 0.12. A NaN flow gives NaN.
    return static_cast<float>(0.02 * aFlow + 0.02);
}

float RPSTolerance(float aRPS)
{
    const double value = 0.005 * aRPS + 0.05;
    // The check is needed because a NaN value fails the comparison below and would otherwise come
    // out as 0.1.
    if (std::isnan(value))
        return ZephyrNaN;
    // Example: 4 rev/s gives 0.07, which is raised to the floor of 0.1. 20 rev/s gives 0.15.
    return static_cast<float>(value > 0.1 ? value : 0.1);
}
