#pragma once
// What both monitoring panels show of a poll: the quantities with their captions and decimals,
// the deviation from the target with its tolerance, and the status conditions. No widgets.

#include "zephyrdata.h"

#include <QDate>
#include <QString>

enum TMonitoringQuantity : int {
    mqTargetFlow,
    mqCalculatedFlow,
    mqMeasuredFlow,
    mqTargetRPS,
    mqCurrentRPS,
    mqDeviation,
    mqVoltage,
    mqBlockTemperature,
    mqTubeTemperature,
    mqMeasuredTemperature,
    mqPower,
    mqBreezeCalibrationPressure,
    mqZephyrCalibrationPressure,
};
inline constexpr int MonitoringQuantityCount = 13;

struct TMonitoringQuantityInfo {
    QString Caption;
    int Decimals;
    bool ExtendedOnly;
};
const TMonitoringQuantityInfo& MonitoringQuantityInfo(int aQuantity);

// The quantity's value in a poll (power in per cent, the deviation as below); NaN when missing.
double MonitoringValue(const TZephyrData& aData, int aQuantity);
// "---" for NaN, else the value with aDecimals in the locale's format.
QString FormatMonitoringValue(double aValue, int aDecimals);

// Deviation from the target by the data's mode: flow (calculated - target, FlowTolerance) or
// revolutions (current - target, RPSTolerance). aTolerance is NaN when the target is NaN.
struct TDeviation {
    double Target;
    double Value;
    double Tolerance;
};
TDeviation MonitoringDeviation(const TZephyrData& aData);
// "Отклонение", or with the unit of the mode while connected.
QString DeviationCaption(bool aConnected, bool aRPSMode);

// Status conditions: the lost link, then the error bits 0..6.
enum TStatusCondition : int {
    scConnectionLost,
    scTemperatureCable,
    scLowVoltage,
    scInformationMemory,
    scBlockOverheat,
    scMotorOverheat,
    scBreezeLink,
    scMotorFailure,
};
inline constexpr int StatusConditionCount = 8;
QString StatusConditionText(int aCondition);
// Whether the condition holds for a poll (nullptr: the poll failed).
bool StatusConditionHolds(PZephyrData aPZephyrData, int aCondition);

// The Breeze calibration date in the locale's short format; empty when it is not a date.
QString CalibrationDateText(double aDateTime);
