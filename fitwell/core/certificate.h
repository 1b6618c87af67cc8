#pragma once
// What turns a calibration report into a certificate a laboratory signs: the laboratory, the
// customer and method, the reference standards, the dates, per-point uncertainty and the
// decision rule's verdicts as found and as left.

#include "calib.h"
#include "checkpoints.h"
#include "laboratory.h"
#include "standards.h"
#include "uncertainty.h"

#include <QDateTime>

#include <optional>
#include <vector>

struct TCalibReportData;

// The instrument's write time stamp in a scheme's format ("talvo2", "talvo6", "unixlike",
// "unixutc"); invalid for an unknown format, the wrong length or an impossible date.
QDateTime DecodeWriteStamp(const QString& aFormat, const QByteArray& aBytes);

// The date of calibration: the one given, else the time of the write-log entry the report holds,
// else the report's own time.
QDateTime CalibrationDateOf(const TCalibReportData& aData);

// Fills the report's laboratory, people, method, rule, customer, conditions (when none given)
// and the standards in use.
void ApplyLaboratory(TCalibReportData& aData, const TLaboratorySettings& aLab, const TStandardsRegister& aStandards);

// "Срок действия эталона истёк: …" naming each expired standard of the report on its day; empty
// when none is.
QString ExpiredStandardsWarning(const TCalibReportData& aData);

// The budget of one point with the report's standards: those whose unit is Y's (or given without
// one) count, each as U / k. The reading's parts (X's last shown digit, the taken readings' SD)
// are in X's unit and enter multiplied by the sensitivity |dY/dX|.
TUncertaintyBudget ReportPointUncertainty(const TCalibReportData& aData, const TCalibPoint& aPoint);
// |dY/dX| of the calibration's curve at the point's X (1 where the curve gives no slope): what an
// error of the reading becomes in Y.
double PointSensitivity(const TCalibReportData& aData, const TCalibPoint& aPoint);
// Each standard's part of it (U / k; 0 for a standard of another unit), in aData.Standards' order.
std::vector<double> StandardContributions(const TCalibReportData& aData);

// A check point judged as found (against the curve the instrument held) and as left.
struct TCheckVerdict {
    size_t Point = 0; // index into aData.Calib.Points
    std::optional<double> FoundDeviation, LeftDeviation;
    std::optional<bool> FoundPass, LeftPass;
    TUncertaintyBudget Budget;
};
std::vector<TCheckVerdict> CheckVerdicts(const TCalibReportData& aData);
