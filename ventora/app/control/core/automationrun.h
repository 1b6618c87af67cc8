#pragma once
// A running automation sequence without any window: which point runs, its countdown, and the run
// report (for each point: how long the rig took to come within its tolerance, the deviations
// while it held the target, how the point ended) written as CSV.

#include "automationpoints.h"
#include "zephyrdata.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cmath>
#include <limits>
#include <vector>

inline const QString AllPointsPassedText = QStringLiteral("Все точки пройдены");
inline const QString AutomationStartedText = QStringLiteral("Запущен автоматический процесс управления аэродинамической установкой");
inline const QString AutomationStoppedText = QStringLiteral("Автоматический процесс управления аэродинамической установкой остановлен");
inline const QString AutomationCompletedText = QStringLiteral("Автоматический процесс управления аэродинамической установкой завершён");
inline const QString AutomationLinkLostText =
    QStringLiteral("Автоматический процесс управления аэродинамической установкой прерван: потеряна связь с блоком управления");
inline const QString AutomationTargetZeroedText =
    QStringLiteral("Целевое значение сброшено в 0: после восстановления связи установка не разгоняется, пока оператор "
                   "не задаст новое значение");
inline const QString AutomationLinkClosedText =
    QStringLiteral("Автоматический процесс управления аэродинамической установкой прерван: обмен данными завершён");

// Steps through a copy of the points once a second. A point of duration D holds for D + 1 ticks
// and its countdown shows D, D - 1, ..., 0.
class TAutomationSequence {
public:
    enum class TStep { Counting, NextPoint, Completed };

    // Begins at the first active point at or after aSelectedRow (-1: none selected, the first
    // active point of the list). False, and nothing runs, when there is none.
    bool Start(const TAutomationPoints& aPoints, int aSelectedRow);
    // One second passed: still counting, the next active point began, or all points are done.
    TStep Tick();
    void Stop() { FRunning = false; }

    bool Running() const { return FRunning; }
    int CurrentIndex() const { return FIndex; }
    float Value() const { return FValue; }
    int Remaining() const { return FDuration; }

private:
    void Take(int aIndex);

    TAutomationPoints FPoints;
    bool FRunning = false;
    int FIndex = -1;
    float FValue = 0;
    int FDuration = 0;
};

// "hh:mm:ss @ value unit" (the value with two decimals in the locale's format).
QString AutomationLabelText(int aRemaining, float aValue, const QString& aUnit);

enum class TPointEnd { Passed, Stopped, LinkLost, LinkClosed };
QString PointEndText(TPointEnd aEnd);
// A point whose time ran out without the rig ever within its tolerance.
inline const QString PointNotReachedText = QStringLiteral("не достигнута");

struct TPointReport {
    int Index = 0;       // row in the list
    float Target = 0;    // as sent
    double ReachedSeconds = std::numeric_limits<double>::quiet_NaN(); // NaN: never within tolerance
    double DeviationSum = 0;   // signed, over the samples since reached
    double LargestDeviation = 0; // absolute
    int HeldSamples = 0;
    // Over every sample of the point: what the report shows when the target was never reached.
    double AllDeviationSum = 0;
    double AllLargestDeviation = 0;
    int AllSamples = 0;
    TPointEnd End = TPointEnd::Passed;
    bool Reached() const { return !std::isnan(ReachedSeconds); }
    double MeanDeviation() const
    {
        return HeldSamples ? DeviationSum / HeldSamples : std::numeric_limits<double>::quiet_NaN();
    }
};

// A pause of a run: on which point, when, and for how long (seconds).
struct TPauseReport {
    int Index = 0;
    QDateTime Start;
    double Seconds = 0;
};

class TAutomationReport {
public:
    void Begin(TControlMode aMode, const QDateTime& aStart);
    // aMs: any monotonic clock in milliseconds, the same for every call of a run.
    void PointStarted(int aIndex, float aTarget, qint64 aMs);
    // One poll result; the reached rule of the journal (|target - actual| within the target's
    // tolerance; a NaN is never within). nullptr (a failed poll) is ignored.
    void Sample(PZephyrData aData, qint64 aMs);
    // Ends the running point (if any) the way given.
    void PointEnded(TPointEnd aEnd);
    // The run held (aMs on the run's clock) and went on; a pause still open when the run ends is
    // closed then.
    void Paused(const QDateTime& aTime, qint64 aMs);
    void Resumed(qint64 aMs);
    const std::vector<TPauseReport>& Pauses() const { return FPauses; }

    bool Empty() const { return FPoints.empty(); }
    const std::vector<TPointReport>& Points() const { return FPoints; }
    QDateTime StartTime() const { return FStart; }
    // Semicolon-separated, numbers in the locale's format, UTF-8 with BOM.
    QByteArray Csv() const;

private:
    TControlMode FMode = TControlMode::Flow;
    QDateTime FStart;
    std::vector<TPointReport> FPoints;
    std::vector<TPauseReport> FPauses;
    bool FPointOpen = false;
    qint64 FPointStartMs = 0;
    qint64 FPauseStartMs = -1; // -1: not paused
};

// Next to the point file ("<name>-report-yyyyMMdd-HHmmss.csv"), or in aConfigFolder when the list
// has no file ("automation-report-yyyyMMdd-HHmmss.csv").
QString AutomationReportFileName(const QString& aPointsFile, const QString& aConfigFolder, const QDateTime& aStart);
