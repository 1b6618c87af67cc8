/*
 * Runs an automation list second by second and records how each point went. TAutomationSequence
 * copies the points on Start. Each Tick then counts down the current point and moves on through
 * NextActivePointIndex when the count runs out. TAutomationReport is fed by its caller, apart from
 * the sequence: Begin clears it, PointStarted opens a point, Sample adds each poll's deviation,
 * PointEnded records the ending, Paused and Resumed log holds, and Csv renders the result. Every
 * aMs of one run must come from the same clock.
 */
#include "automationrun.h"

#include "controlrules.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

bool TAutomationSequence::Start(const TAutomationPoints& aPoints, int aSelectedRow)
{
    // NextActivePointIndex looks above its argument, so passing aSelectedRow - 1 includes the
    // selected row itself; for example, row 3 searches from index 3, and no selection searches
    // from index 0.
    const int first = NextActivePointIndex(aPoints, aSelectedRow >= 0 ? aSelectedRow - 1 : -1);
    if (first < 0)
        return false;
    // A failed Start returns before this, so the previous copy, running flag and index stay as
    // they were.
    FPoints = aPoints;
    FRunning = true;
    Take(first);
    return true;
}

void TAutomationSequence::Take(int aIndex)
{
    FIndex = aIndex;
    FValue = FPoints[aIndex].Value;
    FDuration = FPoints[aIndex].Duration;
}

TAutomationSequence::TStep TAutomationSequence::Tick()
{
    if (!FRunning)
        return TStep::Completed;
    // The count is decremented before the test. With D = 2, Take shows 2, the ticks show 1 and 0,
    // and the third tick moves on. With D = 0 the first tick moves on at once.
    if (--FDuration >= 0)
        return TStep::Counting;
    // The search runs on the copy made by Start, so changing the caller's list does not affect a
    // running sequence; inactive points are skipped.
    const int next = NextActivePointIndex(FPoints, FIndex);
    if (next < 0) {
        // FDuration is left at -1 here; AutomationLabelText clamps a negative remainder to 0.
        FRunning = false;
        return TStep::Completed;
    }
    Take(next);
    return TStep::NextPoint;
}

QString AutomationLabelText(int aRemaining, float aValue, const QString& aUnit)
{
    // For example, 3725 seconds gives 01:02:05; hours above 99 take more than two digits.
    const int remaining = std::max(aRemaining, 0);
    return QString::asprintf("%.02d:%.02d:%.02d", remaining / 3600, remaining % 3600 / 60, remaining % 60) +
           QStringLiteral(" @ ") + LocaleNumber(aValue, 2) + QLatin1Char(' ') + aUnit;
}

QString PointEndText(TPointEnd aEnd)
{
    switch (aEnd) {
    case TPointEnd::Passed:
        return QStringLiteral("пройдена");
    case TPointEnd::Stopped:
        return QStringLiteral("остановлена оператором");
    case TPointEnd::LinkLost:
        return QStringLiteral("прервана: потеряна связь");
    case TPointEnd::LinkClosed:
        return QStringLiteral("прервана: обмен данными завершён");
    }
    // Reached only for a value outside the named enumerators, which gets an empty text.
    return QString();
}

void TAutomationReport::Begin(TControlMode aMode, const QDateTime& aStart)
{
    FMode = aMode;
    FStart = aStart;
    FPoints.clear();
    FPauses.clear();
    FPointOpen = false;
    FPauseStartMs = -1;
}

void TAutomationReport::Paused(const QDateTime& aTime, qint64 aMs)
{
    // A second Paused while already paused is ignored, so the first pause's start stands.
    if (FPauseStartMs >= 0)
        return;
    // The pause is charged to the last started point, or to row 0 when no point has started yet.
    FPauses.push_back({FPoints.empty() ? 0 : FPoints.back().Index, aTime, 0});
    FPauseStartMs = aMs;
}

void TAutomationReport::Resumed(qint64 aMs)
{
    if (FPauseStartMs < 0 || FPauses.empty())
        return;
    // For example, paused at 10000 ms and resumed at 12500 ms gives 2.5 seconds.
    FPauses.back().Seconds = double(aMs - FPauseStartMs) / 1000.0;
    FPauseStartMs = -1;
}

void TAutomationReport::PointStarted(int aIndex, float aTarget, qint64 aMs)
{
    // Starting a point while another is open closes the old one as Passed.
    if (FPointOpen)
        PointEnded(TPointEnd::Passed);
    TPointReport point;
    point.Index = aIndex;
    point.Target = aTarget;
    FPoints.push_back(point);
    FPointOpen = true;
    FPointStartMs = aMs;
}

void TAutomationReport::Sample(PZephyrData aData, qint64 aMs)
{
    if (!aData || !FPointOpen)
        return;
    TPointReport& point = FPoints.back();
    const TControlStructure& control = aData->ControlStructure;
    // The compared quantity follows the mode the device reports, not FMode.
    const bool rps = aData->CommonInformation.RPSMode();
    const float actual = rps ? control.CurrentRPS : control.CalculatedFlow;
    const float tolerance = rps ? RPSTolerance(point.Target) : FlowTolerance(point.Target);
    const double deviation = double(actual) - double(point.Target);
    if (!std::isnan(deviation)) {
        point.AllDeviationSum += deviation;
        point.AllLargestDeviation = std::max(point.AllLargestDeviation, std::fabs(deviation));
        ++point.AllSamples;
    }
    // Until reached, each sample is tested against the tolerance, and the negated test keeps NaN
    // outside. The first sample within tolerance sets ReachedSeconds from PointStarted's time and
    // is also counted as held. Later samples count as held even when they leave the tolerance.
    if (std::isnan(point.ReachedSeconds)) {
        if (!(std::fabs(deviation) <= tolerance))
            return;
        point.ReachedSeconds = double(aMs - FPointStartMs) / 1000.0;
    }
    if (std::isnan(deviation))
        return;
    point.DeviationSum += deviation;
    point.LargestDeviation = std::max(point.LargestDeviation, std::fabs(deviation));
    ++point.HeldSamples;
}

void TAutomationReport::PointEnded(TPointEnd aEnd)
{
    // Ignored without an open point, so a second call cannot overwrite the recorded End.
    if (!FPointOpen)
        return;
    FPoints.back().End = aEnd;
    FPointOpen = false;
}

QByteArray TAutomationReport::Csv() const
{
    // The unit follows the mode given to Begin.
    const QString unit = FMode == TControlMode::RPS ? QStringLiteral("об/с") : QStringLiteral("м/с");
    auto number = [&](double aValue, int aDecimals) {
        return std::isnan(aValue) ? QString() : LocaleNumber(aValue, aDecimals);
    };
    QStringList lines;
    lines << QStringLiteral("Автоматический процесс %1").arg(FStart.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    lines << QStringLiteral("Точка;Цель, %1;Выход на режим, с;Среднее отклонение, %1;Наибольшее отклонение, %1;Завершение")
                 .arg(unit);
    for (const TPointReport& point : FPoints) {
        // Held: the deviations since the target was reached; never reached: over the whole point.
        const bool held = point.HeldSamples > 0;
        const bool sampled = point.AllSamples > 0;
        // The mean uses held samples when there are any, otherwise all samples of a point that was
        // never reached. A point with no non-NaN sample gets an empty cell.
        const QString mean = held ? number(point.MeanDeviation(), 3)
                                  : sampled && !point.Reached() ? number(point.AllDeviationSum / point.AllSamples, 3)
                                                                : QString();
        const QString largest = held ? number(point.LargestDeviation, 3)
                                     : sampled && !point.Reached() ? number(point.AllLargestDeviation, 3) : QString();
        // A point that ran out its time without being reached reads as not reached; any other
        // ending keeps its own text.
        const QString end =
            point.End == TPointEnd::Passed && !point.Reached() ? PointNotReachedText : PointEndText(point.End);
        // Rows are shown counted from 1, so row 0 appears as "1".
        lines << QStringList{QString::number(point.Index + 1), number(point.Target, 2), number(point.ReachedSeconds, 1),
                             mean, largest, end}
                     .join(QLatin1Char(';'));
    }
    if (!FPauses.empty()) {
        lines << QString() << QStringLiteral("Пауза;Точка;Начало;Длительность, с");
        for (size_t i = 0; i < FPauses.size(); ++i) {
            const TPauseReport& pause = FPauses[i];
            // The last pause, when still open, has no duration yet and gets an empty cell instead
            // of 0.
            const bool open = i + 1 == FPauses.size() && FPauseStartMs >= 0;
            lines << QStringList{QString::number(i + 1), QString::number(pause.Index + 1),
                                 pause.Start.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                 open ? QString() : number(pause.Seconds, 1)}
                         .join(QLatin1Char(';'));
        }
    }
    // The UTF-8 byte-order mark goes first; lines end with CR LF, the last one included.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

QString AutomationReportFileName(const QString& aPointsFile, const QString& aConfigFolder, const QDateTime& aStart)
{
    const QString stamp = aStart.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Without a points file, the report goes into the configuration folder; an empty folder gives
    // a bare name relative to the current directory.
    if (aPointsFile.isEmpty()) {
        QString folder = aConfigFolder;
        if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        return folder + QStringLiteral("automation-report-") + stamp + QStringLiteral(".csv");
    }
    const QFileInfo info(aPointsFile);
    // completeBaseName drops only the last suffix, so "/data/run.a.zephyrspeedpoints" gives
    // "/data/run.a-report-<stamp>.csv"; a relative path is resolved by absolutePath.
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-report-") + stamp +
           QStringLiteral(".csv");
}
