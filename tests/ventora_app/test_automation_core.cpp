// The control panel's rules without a window: pressure units, target limits, point files in both
// formats (and hostile ones), the sequence's stepping and the run report.

#include "automationrun.h"
#include "controlrules.h"
#include "meminifile.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Numbers in the Russian format (decimal comma) for the test's life.
class TRussianLocale {
public:
    // FOld is default-constructed before this body runs, so it holds the default locale in force
    // before the switch, and the destructor can put that locale back.
    TRussianLocale() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    // Runs also when an ASSERT returns early from the test, so later tests never inherit the
    // decimal comma.
    ~TRussianLocale() { QLocale::setDefault(FOld); }

private:
    QLocale FOld;
};

// Truncate lets a shorter text replace a longer one written earlier to the same path, as the
// hostile-file loop does. The QFile destructor closes and flushes before the loader reads the
// file.
void WriteFile(const QString& aPath, const QByteArray& aData)
{
    QFile file(aPath);
    // ASSERT_TRUE in a void helper ends only this helper on failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(aData);
}

// Only the target and the calculated flow are set; the report derives each deviation as actual
// minus target. For example, (10, 8) gives -2.
TZephyrData FlowRecord(float aTarget, float aActual)
{
    TZephyrData data;
    data.ControlStructure.TargetFlow = aTarget;
    data.ControlStructure.CalculatedFlow = aActual;
    return data;
}

} // namespace

TEST(ControlRules, PressureUnits)
{
    // 760 mmHg is about 1013.25 hPa, one mmHg being 1.33322 hPa.
    EXPECT_FLOAT_EQ(PressureToHPa(TPressureUnits::mmHg, 760), 760 * 1.33322f);
    EXPECT_FLOAT_EQ(ConvertPressure(TPressureUnits::mmHg, TPressureUnits::hPa, 760), 760 * 1.33322f);
    // The reverse direction divides by the same factor, so standard pressure comes back to 760
    // within 0.01.
    EXPECT_NEAR(ConvertPressure(TPressureUnits::hPa, TPressureUnits::mmHg, 1013.25f), 760.0, 0.01);
    // A stored unit outside the table: no name past the two, no conversion.
    const auto unknown = static_cast<TPressureUnits>(255);
    EXPECT_TRUE(std::isnan(PressureToHPa(unknown, 1000)));
    EXPECT_TRUE(std::isnan(ConvertPressure(TPressureUnits::hPa, unknown, 1000)));
    // The name lookup falls back to the hPa label, while the conversions above give NaN.
    EXPECT_EQ(PressureUnitsShortName(unknown), QStringLiteral("гПа"));
    // Switched only now: the conversions above do not depend on the locale, but the button texts
    // below do.
    TRussianLocale russian;
    // The value gets one decimal place with the locale's comma, followed by the unit's short name.
    EXPECT_EQ(PressureButtonText(true, 760, TPressureUnits::mmHg), QStringLiteral("760,0 мм.рт.ст."));
    // With pressure off, the value and the unit are ignored and a fixed text is shown instead.
    EXPECT_EQ(PressureButtonText(false, 1013, TPressureUnits::hPa), QStringLiteral("<пересчёт по давлению не производится>"));
}

TEST(ControlRules, TargetsFromTheBarAndTheBox)
{
    // Bar is the expected RoundBarTarget result and Box the expected ClampTarget result for the
    // same input and mode.
    struct TCase {
        double Value;
        TControlMode Mode;
        double Bar, Box;
    };
    // Flow: the bar rounds to tenths (14.04 gives 14.0, 14.05 gives 14.1), and both functions cap
    // at 30 and floor at 0. RPS: the bar rounds to whole revolutions (51.96 gives 52), and both
    // cap at 52, so 54.9 gives 52. NaN becomes 0 in both.
    const TCase cases[] = {
        {14.04, TControlMode::Flow, 14.0, 14.04}, {14.05, TControlMode::Flow, 14.1, 14.05},
        {-1, TControlMode::Flow, 0, 0},           {45, TControlMode::Flow, 30, 30},
        {54.9, TControlMode::RPS, 52, 52},        {51.96, TControlMode::RPS, 52, 51.96},
        {NAN, TControlMode::RPS, 0, 0},
    };
    for (const TCase& c : cases) {
        // Tags any failure with the input value, because the loop checks several cases with the
        // same line.
        SCOPED_TRACE(c.Value);
        EXPECT_DOUBLE_EQ(RoundBarTarget(c.Value, c.Mode), c.Bar);
        EXPECT_DOUBLE_EQ(ClampTarget(c.Value, c.Mode), c.Box);
    }
    TRussianLocale russian;
    // Two decimals and the mode's wording and unit; the value is printed as given, with no
    // clamping.
    EXPECT_EQ(NewTargetEventText(TControlMode::Flow, 30), QStringLiteral("Задано новое значение целевой скорости: 30,00 м/с"));
    EXPECT_EQ(NewTargetEventText(TControlMode::RPS, 12.5), QStringLiteral("Задано новое значение целевых оборотов: 12,50 об/с"));
}

TEST(AutomationPoints, FileRoundTripKeepsInactivePoints)
{
    TRussianLocale russian;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.zephyrspeedpoints"));
    // Fields are Active, Value, Duration, as the loader's cases below show. The inactive middle
    // point must survive the round trip.
    const TAutomationPoints list{{true, 5, 60}, {false, 10.5f, 120}, {true, 0.25f, 0}};
    SavePointsFile(file, list);
    QFile text(file);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QByteArray written = text.readAll();
    EXPECT_TRUE(written.contains("[Automation]"));
    // Keys are numbered from 0, and the value is written with the current locale's decimal comma.
    EXPECT_TRUE(written.contains("Value1=10,5")) << written.toStdString();
    // An inactive point is written with Active=0 rather than dropped.
    EXPECT_TRUE(written.contains("Active1=0"));
    // The list starts non-empty, so an equal result proves that loading replaces the list and does
    // not append to it.
    TAutomationPoints loaded{{true, 99, 1}};
    LoadPointsFile(file, loaded);
    EXPECT_EQ(loaded, list);

    // Saving again keeps other sections and replaces the list.
    WriteFile(file, "[Note]\nA=1\n[Automation]\nValue0=1\nValue1=2\nValue2=3\n");
    // The file already holds a Note section and three Value keys. Saving one point must remove
    // Value1 and Value2, which would otherwise load as extra points, and must keep Note.
    SavePointsFile(file, {{true, 7, 7}});
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Note"), QStringLiteral("A"), QString()), QStringLiteral("1"));
    LoadPointsFile(file, loaded);
    // Only one point comes back, so the stale keys are gone.
    EXPECT_EQ(loaded, (TAutomationPoints{{true, 7, 7}}));
}

TEST(AutomationPoints, OldFormatFirstThenNew)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.ini"));
    WriteFile(file, "[Automation]\nValue0=20\nDuration0=5\nActive0=0\nValue1=21\n"
                    "[points]\npoint0=5,5|60\npoint1=bad\npoint2=6|x\npoint3=7|8|9\npoint4=8.25|30\n");
    TAutomationPoints list;
    QStringList problems;
    // The problem list is optional; when given, each rejected or replaced entry adds one message.
    LoadPointsFile(file, list, &problems);
    // Entries that are no pair are skipped, an unreadable part is 0, each with its line; missing
    // new-format keys default to 0 / inactive.
    EXPECT_EQ(list, (TAutomationPoints{{true, 5.5f, 60}, {true, 6, 0}, {true, 8.25f, 30}, {false, 20, 5}, {false, 21, 0}}));
    // The three messages come from "bad" and "7|8|9" (not a pair, skipped) and from "6|x" (x read
    // as 0). The missing Duration1 and Active1 add none. Old-format points load as active and come
    // before the new-format ones.
    EXPECT_EQ(problems.size(), 3) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(AutomationPoints, HostileFilesAreMendedOrRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.zephyrspeedpoints"));
    // Each line is hostile in its own way: negative value and duration, NaN, infinity, a value far
    // beyond float range, and a duration beyond int range.
    WriteFile(file, "[Automation]\nValue0=-3\nDuration0=-10\nActive0=1\nValue1=nan\nActive1=1\nValue2=inf\n"
                    "Value3=1e300\nValue4=12\nDuration4=99999999999\n");
    TAutomationPoints list;
    QStringList problems;
    LoadPointsFile(file, list, &problems);
    // All five indices survive: bad values are mended in place, not dropped.
    ASSERT_EQ(list.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list[i].Value, 0) << i; // never negative, never non-finite
    EXPECT_EQ(list[0].Duration, 0);
    EXPECT_EQ(list[4].Value, 12);
    EXPECT_EQ(list[4].Duration, 0); // not an integer: the default, said
    // One message per mended value: Value0, Duration0, Value1, Value2, Value3 and Duration4.
    EXPECT_EQ(problems.size(), 6) << problems.join(QLatin1Char('\n')).toStdString();

    // The sentinel list that each refused file must leave untouched.
    const TAutomationPoints before{{true, 1, 1}};
    struct TCase {
        const char* Name;
        QByteArray Data;
        const char* Message;
    };
    // The explicit length 25 keeps the NUL and the two control bytes after the 22 text bytes.
    // "huge" is one byte over the size limit.
    const TCase refused[] = {
        {"binary", QByteArray("[Automation]\nValue0=1\n\0\x01\x02", 25), "не является файлом списка точек"},
        {"huge", QByteArray(MaxPointsFileSize + 1, 'a'), "слишком велик"},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Name);
        WriteFile(file, c.Data);
        list = before;
        try {
            LoadPointsFile(file, list);
            // Non-fatal, so the check that the list is unchanged still runs when the loader
            // wrongly accepts a file.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& E) {
            // Only part of the message is compared, so the file name and other wording may vary.
            EXPECT_TRUE(QString::fromStdString(E.what()).contains(QString::fromUtf8(c.Message))) << E.what();
        }
        // A refused file leaves the caller's list exactly as it was, not half filled.
        EXPECT_EQ(list, before);
    }
    // A file that does not exist is refused with an exception too, not read as an empty list.
    EXPECT_THROW(LoadPointsFile(dir.filePath(QStringLiteral("missing")), list), std::runtime_error);
}

// Every value replaced or clamped is named; the list holds what the grid shows and the rig gets.
TEST(AutomationPoints, BadValuesTable)
{
    TRussianLocale russian;
    const struct {
        const char* Name;
        QByteArray Lines;
        TAutomationPoint Expected;
        // Problem holds only a fragment of the message; the check below looks for it inside the
        // single problem text.
        const char* Problem; // nullptr: none
    } cases[] = {
        {"letters", "Value0=abc\nDuration0=5\nActive0=1\n", {true, 0, 5}, "значение «abc» не является числом"},
        {"broken bytes", "Value0=\xff\xfe" "5\nDuration0=5\nActive0=1\n", {true, 0, 5}, "не является числом"},
        {"duration letters", "Value0=5\nDuration0=x\nActive0=1\n", {true, 5, 0}, "время «x» не является"},
        {"huge duration", "Value0=5\nDuration0=99999999999\nActive0=1\n", {true, 5, 0}, "время «99999999999»"},
        {"above the mode", "Value0=1e30\nDuration0=5\nActive0=1\n", {true, 30, 5}, "заменено на 30,00"},
        {"just above", "Value0=30,5\nDuration0=5\nActive0=1\n", {true, 30, 5}, "больше наибольшего"},
        {"point as separator", "Value0=12.5\nDuration0=5\nActive0=1\n", {true, 12.5f, 5}, nullptr},
        {"active letters", "Value0=5\nDuration0=5\nActive0=yes\n", {false, 5, 5}, "признак «yes»"},
        {"negative", "Value0=-1\nDuration0=5\nActive0=1\n", {true, 0, 5}, "недопустимое значение"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAutomationPoints list;
        QStringList problems;
        // The bytes are parsed directly. "x" is the name used in messages, and 30 is the largest
        // value allowed, the flow mode's cap. Point 0 lands as row 1.
        LoadPointsText("[Automation]\n" + c.Lines, QStringLiteral("x"), list, &problems, 30);
        ASSERT_EQ(list.size(), 1u);
        // Under the Russian locale, "12.5" is still read with a point, while "30,5" with a comma
        // exceeds 30 and is cut to it.
        EXPECT_EQ(list[0], c.Expected);
        if (c.Problem) {
            ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
            // Messages number points from 1, so key index 0 is "Точка 1".
            EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Точка 1: ")));
            EXPECT_TRUE(problems[0].contains(QString::fromUtf8(c.Problem))) << problems[0].toStdString();
        } else {
            // A value that was read and kept produces no message at all.
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// Byte-order marks are read: UTF-16 in both orders and UTF-8.
TEST(AutomationPoints, ByteOrderMarks)
{
    // CRLF line ends, as files saved on Windows have them.
    const QString text = QStringLiteral("[Automation]\r\nValue0=7\r\nDuration0=3\r\nActive0=1\r\n");
    // FF FE marks little-endian UTF-16 and FE FF marks big-endian; each array starts with its
    // mark.
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    // The text is plain ASCII, so each character is one UTF-16 unit. Its low and high bytes are
    // appended in the order each encoding needs.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        le += char(u & 0xFF);
        le += char(u >> 8);
        be += char(u >> 8);
        be += char(u & 0xFF);
    }
    // The third case is the UTF-8 mark followed by the UTF-8 text. All three must decode to the
    // same single point.
    for (const QByteArray& data : {le, be, QByteArray("\xEF\xBB\xBF") + text.toUtf8()}) {
        TAutomationPoints list;
        LoadPointsText(data, QStringLiteral("x"), list);
        EXPECT_EQ(list, (TAutomationPoints{{true, 7, 3}}));
    }
}

// A list longer than any sequence anyone writes by hand is loaded whole and saved whole.
TEST(AutomationPoints, LongListsAreNeverCut)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long.zephyrspeedpoints"));
    QByteArray data("[Automation]\n");
    // 13333 points give about 40,000 keys. The value i % 30 stays within the flow cap, so no value
    // is clamped.
    for (int i = 0; i < 13333; ++i)
        data += QStringLiteral("Value%1=%2\nDuration%1=1\nActive%1=1\n").arg(i).arg(i % 30).toUtf8();
    WriteFile(file, data);
    TAutomationPoints list;
    LoadPointsFile(file, list);
    ASSERT_EQ(list.size(), 13333u);
    // 13332 = 30 × 444 + 12, so the last value is 12.
    EXPECT_EQ(list.back().Value, 13332 % 30);
    // Saved over the same file, then read back into a fresh list, so nothing is carried over in
    // memory.
    SavePointsFile(file, list);
    TAutomationPoints again;
    LoadPointsFile(file, again);
    EXPECT_EQ(again, list);
}

TEST(AutomationPoints, EmbeddedUnderAPrefix)
{
    // No file behind it; the settings live only in memory.
    TMemIniFile ini;
    const TAutomationPoints list{{true, 3, 4}, {false, 5, 6}};
    // The prefix goes before each key inside the named section. This is the layout the panel uses
    // for points kept in its configuration, such as FlowAutomationValue0 in [ControlFrame].
    SavePoints(ini, list, QStringLiteral("RPSAutomation"), QStringLiteral("ControlFrame"));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("ControlFrame"), QStringLiteral("RPSAutomationValue0")));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("ControlFrame"), QStringLiteral("RPSAutomationActive1")));
    TAutomationPoints loaded;
    LoadPoints(ini, loaded, QStringLiteral("RPSAutomation"), QStringLiteral("ControlFrame"));
    EXPECT_EQ(loaded, list);
}

TEST(AutomationSequence, SkipsInactivePointsAndCountsDown)
{
    TRussianLocale russian;
    // The middle point is inactive and the last lasts 0 seconds, so one tick both skips a row and
    // moves to a point with no time.
    const TAutomationPoints list{{true, 5, 2}, {false, 7, 5}, {true, 9, 0}};
    using TStep = TAutomationSequence::TStep;
    TAutomationSequence sequence;
    // -1 means no selected row: the run starts at the first active point. The call returns whether
    // any point can run.
    ASSERT_TRUE(sequence.Start(list, -1));
    // The label before any tick shows the first point's full 2 seconds.
    QStringList labels{AutomationLabelText(sequence.Remaining(), sequence.Value(), QStringLiteral("м/с"))};
    std::vector<TStep> steps;
    // Each Tick is one second. 2 to 1 and 1 to 0 are Counting, the next tick jumps past index 1 to
    // index 2 (NextPoint), and since that point has 0 seconds the following tick is Completed.
    while (sequence.Running()) {
        steps.push_back(sequence.Tick());
        // No label is recorded after completion; the panel shows its own completion text then.
        if (sequence.Running())
            labels << AutomationLabelText(sequence.Remaining(), sequence.Value(), QStringLiteral("м/с"));
    }
    EXPECT_EQ(steps, (std::vector<TStep>{TStep::Counting, TStep::Counting, TStep::NextPoint, TStep::Completed}));
    EXPECT_EQ(labels, (QStringList{"00:00:02 @ 5,00 м/с", "00:00:01 @ 5,00 м/с", "00:00:00 @ 5,00 м/с",
                                   "00:00:00 @ 9,00 м/с"}));
    // The index stays on the last point after the run ends.
    EXPECT_EQ(sequence.CurrentIndex(), 2);

    // From a selected inactive row the first active point at or after it runs.
    ASSERT_TRUE(sequence.Start(list, 1));
    // The same object is reused after completion. Start resets it, and row 1, being inactive,
    // yields index 2.
    EXPECT_EQ(sequence.CurrentIndex(), 2);
    EXPECT_EQ(sequence.Value(), 9);
    // A list with no active point cannot start.
    EXPECT_FALSE(sequence.Start({{false, 1, 1}}, -1));
    // Row 3 lies past the last index, 2, so nothing starts.
    EXPECT_FALSE(sequence.Start(list, 3));
    // 3725 s = 1 h + 2 min + 5 s; the value has two decimals.
    EXPECT_EQ(AutomationLabelText(3725, 1.5f, QStringLiteral("об/с")), QStringLiteral("01:02:05 @ 1,50 об/с"));
}

// A point whose time ran out away from its target says so, with how far it stayed; pauses are
// listed with their point, start and length.
TEST(AutomationReport, NotReachedPointsAndPauses)
{
    TRussianLocale russian;
    TAutomationReport report;
    const QDateTime start(QDate(2026, 5, 4), QTime(10, 0, 0));
    // Only the start is a wall-clock time; every later call takes milliseconds on the run's own
    // clock.
    report.Begin(TControlMode::Flow, start);
    report.PointStarted(0, 10, 0);
    const TZephyrData low = FlowRecord(10, 8), lower = FlowRecord(10, 6);
    // Target 10, actual 8: deviation -2 at 0.5 s.
    report.Sample(&low, 500);
    // The first pause starts at the wall time 10:00:01 and at 1000 ms on the run clock.
    report.Paused(start.addSecs(1), 1000);
    // Still counted while paused: deviation -4. The row's mean is (-2 + -4) / 2 = -3, and its
    // largest deviation, by size, is 4.
    report.Sample(&lower, 1500);
    // 3500 - 1000 = 2500 ms, shown as 2,5 s in the pause table.
    report.Resumed(3500);
    report.PointStarted(1, 12, 4000); // the first point's time ran out
    report.Paused(start.addSecs(5), 5000); // still paused when the run ends
    // The pause open when the point ends is still closed by Resumed: 6000 - 5000 gives 1,0 s. The
    // second point had no samples, so its deviation columns stay empty.
    report.PointEnded(TPointEnd::Stopped);
    report.Resumed(6000);
    const QString csv = QString::fromUtf8(report.Csv());
    // Columns: point number (index + 1), target, reach time (empty when not reached), mean
    // deviation, largest deviation, outcome. Rows end in CRLF.
    EXPECT_TRUE(csv.contains(QStringLiteral("\n1;10,00;;-3,000;4,000;не достигнута\r\n"))) << csv.toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("\n2;12,00;;;;остановлена оператором\r\n"))) << csv.toStdString();
    // The pause table follows an empty line and numbers each pause, names its point by number and
    // gives its start and length.
    EXPECT_TRUE(csv.contains(QStringLiteral("\r\n\r\nПауза;Точка;Начало;Длительность, с\r\n"
                                            "1;1;04.05.2026 10:00:01;2,5\r\n2;2;04.05.2026 10:00:05;1,0\r\n")))
        << csv.toStdString();
    ASSERT_EQ(report.Pauses().size(), 2u);
}

TEST(AutomationReport, ReachedTimeAndDeviationsWhileHeld)
{
    TRussianLocale russian;
    TAutomationReport report;
    report.Begin(TControlMode::Flow, QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0)));
    // The point starts at 1000 ms, so the reach time counts from there.
    report.PointStarted(0, 10, 1000);
    const TZephyrData far = FlowRecord(10, 5), near = FlowRecord(10, 9.9f), over = FlowRecord(10, 10.2f);
    // 5 against 10 is far outside the tolerance, so the point is not yet reached.
    report.Sample(&far, 1000);
    // A missing record adds nothing to any count.
    report.Sample(nullptr, 1500);
    // 9.9 is within the tolerance: reached at (3000 - 1000) / 1000 = 2.0 s, and this sample is the
    // first held one.
    report.Sample(&near, 3000); // tolerance 0.22 m/s at 10 m/s
    report.Sample(&over, 4000);
    report.Sample(&far, 5000); // held points count every later sample
    // Starting another point closes the first as passed. Index 2 is reported as point 3, since
    // numbers come from the index, not from the order of calls.
    report.PointStarted(2, 20, 6000);
    // Target 20, actual 5: deviation -15.
    report.Sample(&far, 7000);
    report.PointEnded(TPointEnd::Stopped);
    ASSERT_EQ(report.Points().size(), 2u);
    const TPointReport& first = report.Points()[0];
    EXPECT_DOUBLE_EQ(first.ReachedSeconds, 2.0);
    EXPECT_EQ(first.HeldSamples, 3);
    // The held samples are -0.1, +0.2 and -5, so the mean is about -1.633, and the largest by size
    // is 5.
    EXPECT_NEAR(first.MeanDeviation(), (-0.1 + 0.2 - 5) / 3, 1e-5);
    EXPECT_NEAR(first.LargestDeviation, 5, 1e-6);
    EXPECT_EQ(first.End, TPointEnd::Passed);
    // A point never reached has NaN as its reach time, which the CSV shows as an empty cell.
    EXPECT_TRUE(std::isnan(report.Points()[1].ReachedSeconds));
    const QString csv = QString::fromUtf8(report.Csv());
    EXPECT_TRUE(csv.contains(QStringLiteral("Точка;Цель, м/с;Выход на режим, с")));
    EXPECT_TRUE(csv.contains(QStringLiteral("\n1;10,00;2,0;-1,633;5,000;пройдена\r\n"))) << csv.toStdString();
    // Never reached: the deviation over the whole point.
    EXPECT_TRUE(csv.contains(QStringLiteral("\n3;20,00;;-15,000;15,000;остановлена оператором\r\n"))) << csv.toStdString();
    // With no pauses, the pause table and its heading are left out entirely.
    EXPECT_FALSE(csv.contains(QStringLiteral("Пауза")));

    const QDateTime start(QDate(2026, 5, 4), QTime(10, 0, 0));
    // With a list file, the report sits beside it: the file's base name, then "-report-" and the
    // start as yyyyMMdd-hhmmss. The configuration folder is not used.
    EXPECT_EQ(AutomationReportFileName(QStringLiteral("/data/lists/run.zephyrspeedpoints"), QStringLiteral("/cfg"), start),
              QStringLiteral("/data/lists/run-report-20260504-100000.csv"));
    // With no list file, the configuration folder is used, its trailing slash not doubled, with
    // the base name automation-report.
    EXPECT_EQ(AutomationReportFileName(QString(), QStringLiteral("/cfg/"), start),
              QStringLiteral("/cfg/automation-report-20260504-100000.csv"));
}
