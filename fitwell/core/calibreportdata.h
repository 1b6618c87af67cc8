#pragma once
// What a calibration report holds; gathered by the command line or the window, drawn by
// fitwell/report.

#include "calib.h"
#include "checkpoints.h"
#include "qscheme.h"
#include "standards.h"
#include "uncertainty.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct TCalibReportData {
    TQScheme Scheme;
    // The instrument: its identification text (empty when it was not asked), and what it gives.
    QString Identification;
    QString IdentificationError; // why the instrument gave none when it was asked
    QString DeviceName;
    QString Version;
    QString TechNumber;
    QDateTime When;
    QString Operator;
    QString ReferenceStandard;
    QString Conditions;
    TCalib Calib;
    std::optional<TCalib> AsFound;
    std::optional<TCheckTolerance> Tolerance;
    QStringList WriteLogEntry; // the last entry of the write log, when the run wrote
    QString VerifyText;        // the read-back's result, when there was one
    QString CalibFile;         // the file whose SHA-256 the report gives (may be empty)

    // The certificate: its number, the laboratory, customer, method and people.
    QString ReportNumber;
    QString LabName, LabAddress, LabAccreditation;
    QString Customer, Method;
    QString PerformerName, PerformerRole, ApproverName, ApproverRole;
    std::vector<TReferenceStandard> Standards;
    TDecisionRule Rule = TDecisionRule::Simple;
    QDateTime CalibrationDate;     // the write's time; invalid: When
    QDateTime PreviousCalibration; // the instrument's stamp read as found; invalid: unknown
    // Where the number comes from when the report is written without one (empty pattern: none).
    QString NumberPattern;
    QString CounterFile;
    bool RefuseExpired = false; // an expired standard refuses the report
};

// Fills the identity from an identification text ("QRM-DEMO 12345678 r1.05").
void SetReportIdentification(TCalibReportData& aData, const QString& aIdentification);
// SHA-256 of a file as lower-case hex; empty when it cannot be read.
QString FileSha256(const QString& aFile);
// What a calibration file holds of the calibration a report shows.
struct TCalibFileMatch {
    // The file's SHA-256 when it holds the same calibration: the same active points (in any order)
    // and parameters; empty when it holds another one or cannot be read.
    QString Sha256;
    // It also holds the same check points (inactive points); an as-left file holds none.
    bool SameCheckPoints = false;
    bool FileHasCheckPoints = false;
};
TCalibFileMatch MatchCalibFile(const QString& aFile, const TCalib& aCalib, const TQScheme& aScheme);

// Writes the report to a PDF file; returns an empty text or why it was not written.
using TCalibReportWriter = std::function<QString(const TCalibReportData& aData, const QString& aFile)>;
// Why no report can be written on this system (its font is missing); empty when it can.
using TCalibReportCheck = std::function<QString()>;

// Why a report cannot be written at this path (no name, a folder, a folder that does not exist or
// cannot be written); empty when it can.
QString ReportPathRefusal(const QString& aFile);

class TFitwellSession;
// The report of the session's calibration: scheme, technological number, now, the user, the
// remembered reference standard and conditions, the tolerance of the file or the scheme (else the
// remembered one), the last entry of the write log when aWithLog; aCalibFile's SHA-256.
TCalibReportData ReportDataFromSession(const TFitwellSession& aSession, const QString& aCalibFile, bool aWithLog);
