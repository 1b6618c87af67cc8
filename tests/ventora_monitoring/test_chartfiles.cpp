/*
 * Tests the chart's settings storage and its CSV recording. Settings are saved to an in-memory ini
 * and loaded back over a defaults object, both in a Russian number locale and with hostile values.
 * Recording is driven either through a TChartPanel, with its hooks catching status and failure
 * texts, or through a TChartRecorder directly. Each recorder writes one CRLF file per day holding
 * a header and one row per poll. The two helpers read such a file back as lines and turn a poll,
 * or a lost link, into a row.
 */
#include "chartpanel.h"
#include "chartsettings.h"
#include "meminifile.h"
#include "monitoringtestutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns an empty list when the file cannot be opened, so a missing file counts as zero lines;
// SkipEmptyParts drops the part after the final CRLF, so the count is the header plus the rows.
QStringList Lines(const QString& aFile)
{
    QFile f(aFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Removing U+FEFF lets the first line match ChartCsvHeader() whether or not the writer put a
    // byte order mark in front of it.
    return QString::fromUtf8(f.readAll()).remove(QChar(0xFEFF)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// A null poll, meaning a lost link, gives NaN in every series, and the recorder writes NaN as an
// empty cell.
TChartRow ChartRowOf(const TZephyrData* aData)
{
    TChartRow row;
    for (int i = 0; i < ChartSeriesCount; ++i)
        row[size_t(i)] = aData ? ChartSeriesValue(*aData, i) : std::nan("");
    return row;
}

TEST(ChartSettings, RoundTripInTheLocalesNumbers)
{
    TRussianLocale locale;
    TChartSettings s;
    s.ShowLabels = true;
    s.SlidingFrame = 3'600'000;
    s.ExportWidth = 800;
    // The fields run Active, Color, LabelX, LabelY, as the key checked next and the cases in the
    // following test show.
    s.Series[csVoltage] = {false, 0xFF123456, 120.5, 33.25};
    s.Recording = true;
    s.RecordingFolder = QStringLiteral("/tmp/записи");
    TMemIniFile ini;
    SaveChartSettings(ini, s);
    // The Russian locale uses a decimal comma, so 120.5 is stored as "120,5", not "120.5".
    EXPECT_EQ(ini.ReadString(ChartFrameSection, QStringLiteral("VoltageLabelRectanglePositionX"), {}), QStringLiteral("120,5"));
    // Opaque colours are negative numbers.
    EXPECT_EQ(ini.ReadString(ChartFrameSection, QStringLiteral("VoltageColor"), {}), QString::number(qint32(0xFF123456)));
    // Loading over a default object must restore every field, compared through the settings'
    // operator==.
    EXPECT_EQ(LoadChartSettings(ini, TChartSettings()), s);
}

// Each case writes one key into an empty ini and loads over the defaults. Negative, overflowing or
// non-numeric values fall back to defaults, while 0 is a valid SlidingFrame. 20000 is the largest
// ExportHeight kept. Colours outside 32 bits fall back, and 255 gets an opaque alpha. Non-finite
// or huge LabelX gives -1, and LabelY -30 is clamped to 0.
TEST(ChartSettings, HostileValuesLoadAsDefaultsOrClamped)
{
    struct TCase {
        const char* Key;
        const char* Value;
        std::function<bool(const TChartSettings&)> Check;
    };
    const TChartSettings def;
    const TCase cases[] = {
        {"SlidingFrame", "-1", [&](const TChartSettings& s) { return s.SlidingFrame == def.SlidingFrame; }},
        {"SlidingFrame", "9223372036854775807", [&](const TChartSettings& s) { return s.SlidingFrame == def.SlidingFrame; }},
        {"SlidingFrame", "0", [](const TChartSettings& s) { return s.SlidingFrame == 0; }},
        {"SlidingFrame", "zwei", [&](const TChartSettings& s) { return s.SlidingFrame == def.SlidingFrame; }},
        {"ExportWidth", "0", [](const TChartSettings& s) { return s.ExportWidth == 1280; }},
        {"ExportWidth", "-640", [](const TChartSettings& s) { return s.ExportWidth == 1280; }},
        {"ExportHeight", "20001", [](const TChartSettings& s) { return s.ExportHeight == 1024; }},
        {"ExportHeight", "20000", [](const TChartSettings& s) { return s.ExportHeight == 20000; }},
        {"PowerColor", "rot", [](const TChartSettings& s) { return s.Series[csPower].Color == 0xFF6495ED; }},
        {"PowerColor", "99999999999", [](const TChartSettings& s) { return s.Series[csPower].Color == 0xFF6495ED; }},
        {"PowerColor", "255", [](const TChartSettings& s) { return s.Series[csPower].Color == 0xFF0000FF; }}, // made opaque
        {"PowerLabelRectanglePositionX", "nan", [](const TChartSettings& s) { return s.Series[csPower].LabelX == -1; }},
        {"PowerLabelRectanglePositionX", "inf", [](const TChartSettings& s) { return s.Series[csPower].LabelX == -1; }},
        {"PowerLabelRectanglePositionX", "1e300", [](const TChartSettings& s) { return s.Series[csPower].LabelX == -1; }},
        {"PowerLabelRectanglePositionY", "-30", [](const TChartSettings& s) { return s.Series[csPower].LabelY == 0; }},
        {"PowerLabelRectanglePositionY", "-1", [](const TChartSettings& s) { return s.Series[csPower].LabelY == -1; }},
        {"PowerActive", "ja", [](const TChartSettings& s) { return s.Series[csPower].Active; }},
    };
    for (const TCase& c : cases) {
        TMemIniFile ini;
        ini.WriteString(ChartFrameSection, QString::fromLatin1(c.Key), QString::fromLatin1(c.Value));
        // Streaming key and value names the failing case in the output.
        EXPECT_TRUE(c.Check(LoadChartSettings(ini, def))) << c.Key << "=" << c.Value;
    }
}

TEST(ChartRecording, AppendsEveryPollAndReadsBack)
{
    TRussianLocale locale;
    QTemporaryDir dir;
    TChartPanel panel;
    QStringList status;
    panel.Hooks.DefaultRecordingFolder = dir.path();
    panel.Hooks.RecordingStatus = [&](const QString& aText) { status << aText; };
    // Triggering the action starts recording in the default folder, and the status hook receives
    // text naming that folder in native separators.
    panel.RecordingAction->trigger();
    ASSERT_TRUE(panel.Recording());
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.last().contains(QDir::toNativeSeparators(dir.path())));
    // 23:59:59 puts the first poll on 4 May and the next two on 5 May, so the run crosses
    // midnight.
    const QDateTime t(QDate(2026, 5, 4), QTime(23, 59, 59));
    const TZephyrData d = FlowPoll();
    panel.ZephyrDataReadAt(&d, t);
    panel.ZephyrDataReadAt(nullptr, t.addSecs(1)); // after midnight: the next day's file
    panel.ZephyrDataReadAt(&d, t.addSecs(2));
    // If the wait reports failure, the test stops before any file is read.
    ASSERT_TRUE(panel.WaitForRecording());
    const QStringList first = Lines(dir.path() + QStringLiteral("/chart-20260504.csv"));
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], ChartCsvHeader());
    // The row starts with the timestamp as dd.MM.yyyy hh:mm:ss.zzz, then the time relative to the
    // file's first row, then the first series with three decimals and a comma.
    EXPECT_TRUE(first[1].startsWith(QStringLiteral("04.05.2026 23:59:59.000;00:00:00;10,000;")));
    const QStringList second = Lines(dir.path() + QStringLiteral("/chart-20260505.csv"));
    // Header, the lost-link row at 00:00:00, and the poll at 00:00:01.
    ASSERT_EQ(second.size(), 3);
    // Each day's file counts from its own first row.
    EXPECT_EQ(second[1], QStringLiteral("05.05.2026 00:00:00.000;00:00:00;;;;;;;;;;"));
    // The status text follows the latest file.
    EXPECT_TRUE(status.last().contains(QStringLiteral("chart-20260505.csv")));

    // Off: nothing more is written; an existing file is never rewritten.
    panel.RecordingAction->trigger();
    panel.ZephyrDataReadAt(&d, t.addSecs(3));
    ASSERT_TRUE(panel.WaitForRecording());
    EXPECT_EQ(Lines(dir.path() + QStringLiteral("/chart-20260505.csv")).size(), 3);
    // When recording is off, the status text is empty.
    EXPECT_TRUE(status.last().isEmpty());
}

// Missed polls (a stalled window, a restart) leave a row of empty cells, so no line bridges the
// hole; a later run resumes the day's file with the relative time counting on from its first row.
TEST(ChartRecording, GapRowAfterMissedPollsAndRelativeTimeAcrossARestart)
{
    TRussianLocale locale;
    QTemporaryDir dir;
    const TZephyrData d = FlowPoll();
    const QDateTime t(QDate(2026, 5, 4), QTime(9, 0, 0));
    const QString file = dir.path() + QStringLiteral("/chart-20260504.csv");
    {
        // Each block is one run; the recorder's scope ends the run, and the next block opens the
        // same day's file anew.
        TChartRecorder recorder(dir.path());
        ASSERT_TRUE(recorder.Append(t, ChartRowOf(&d)));
        ASSERT_TRUE(recorder.Append(t.addSecs(1), ChartRowOf(&d)));
        ASSERT_TRUE(recorder.Append(t.addSecs(27), ChartRowOf(&d))); // 25 polls missed
        ASSERT_TRUE(recorder.Append(t.addSecs(28), ChartRowOf(&d)));
    }
    QStringList lines = Lines(file);
    // Header, rows at 09:00:00 and 09:00:01, one gap row, then rows at 09:00:27 and 09:00:28.
    ASSERT_EQ(lines.size(), 6);
    // The gap row carries the time one second after the last written row, 09:00:02, not the time
    // of the late poll.
    EXPECT_EQ(lines[3], QStringLiteral("04.05.2026 09:00:02.000;00:00:02;;;;;;;;;;"));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("04.05.2026 09:00:27.000;00:00:27;10,000;")));
    {
        // The next run an hour later: a gap row, then the time counts on from 09:00:00.
        TChartRecorder recorder(dir.path());
        ASSERT_TRUE(recorder.Append(t.addSecs(3600), ChartRowOf(&d)));
        ASSERT_TRUE(recorder.Append(t.addSecs(3601), ChartRowOf(&d)));
    }
    lines = Lines(file);
    // 6 earlier lines plus a gap row and two new rows.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], ChartCsvHeader()); // one header
    // The new run finds its last row, 09:00:28, in the file and places the gap row one second
    // later.
    EXPECT_EQ(lines[6], QStringLiteral("04.05.2026 09:00:29.000;00:00:29;;;;;;;;;;"));
    // The relative time 01:00:00 is measured from the file's first row at 09:00:00, not from the
    // start of this run.
    EXPECT_TRUE(lines[7].startsWith(QStringLiteral("04.05.2026 10:00:00.000;01:00:00;10,000;")));
    EXPECT_TRUE(lines[8].startsWith(QStringLiteral("04.05.2026 10:00:01.000;01:00:01;")));
    // A link loss already is a gap: no second empty row for it.
    {
        TChartRecorder recorder(dir.path());
        // 3602 follows the last row, 3601, by one second, so no gap row is written before this
        // empty row.
        ASSERT_TRUE(recorder.Append(t.addSecs(3602), ChartRowOf(nullptr)));
        ASSERT_TRUE(recorder.Append(t.addSecs(3610), ChartRowOf(&d)));
    }
    // Only the two rows are added, 9 + 2 = 11, even though 3610 comes eight seconds after 3602.
    EXPECT_EQ(Lines(file).size(), 11);
}

// A folder that cannot be made names why.
TEST(ChartRecording, UncreatableFolderSaysWhy)
{
    QTemporaryDir dir;
    const QString blocker = dir.path() + QStringLiteral("/file");
    // A regular file at this path means "blocker/Ventora" cannot be created, because its parent is
    // not a folder.
    QFile(blocker).open(QIODevice::WriteOnly);
    TChartRecorder recorder(blocker + QStringLiteral("/Ventora"));
    QString error;
    EXPECT_FALSE(recorder.Append(QDateTime(QDate(2026, 5, 4), QTime(9, 0, 0)), ChartRowOf(nullptr), &error));
    // "не папка" means "not a folder"; the message must also name the blocking path.
    EXPECT_TRUE(error.contains(QStringLiteral("не папка"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(blocker))) << error.toStdString();
    // The message must give the real reason, not a generic "Неизвестная" (unknown) error.
    EXPECT_FALSE(error.contains(QStringLiteral("Неизвестная"))) << error.toStdString();
}

TEST(ChartRecording, UnwritableFolderIsReportedOnceAndRecovers)
{
    // A file where the folder should be: no one can write into it, root neither.
    QTemporaryDir dir;
    const QString locked = dir.path() + QStringLiteral("/locked");
    QFile(locked).open(QIODevice::WriteOnly);
    TChartPanel panel;
    QStringList failures;
    panel.Hooks.DefaultRecordingFolder = locked;
    panel.Hooks.ReportFailure = [&](const QString& aText) { failures << aText; };
    // Turns recording on directly, without the action.
    panel.SetRecording(true);
    const TZephyrData d = FlowPoll();
    const QDateTime t(QDate(2026, 5, 4), QTime(12, 0, 0));
    for (int i = 0; i < 3; ++i)
        panel.ZephyrDataReadAt(&d, t.addSecs(i));
    ASSERT_TRUE(panel.WaitForRecording());
    // All three polls fail, yet the failure hook fires only once.
    EXPECT_EQ(failures.size(), 1);
    // The status text starts with "chart recording interrupted".
    EXPECT_TRUE(panel.RecordingStatusText().startsWith(QStringLiteral("Запись графика прервана")));
    EXPECT_EQ(panel.Chart->Series(0)->data()->size(), 3); // the chart goes on

    // With the file gone, the next poll can create the folder.
    QFile::remove(locked);
    panel.ZephyrDataReadAt(&d, t.addSecs(3));
    ASSERT_TRUE(panel.WaitForRecording());
    // The hook fires a second time after recording recovers.
    EXPECT_EQ(failures.size(), 2);
    // Header plus only the poll at +3 seconds; the three failed polls are not written later.
    EXPECT_EQ(Lines(locked + QStringLiteral("/chart-20260504.csv")).size(), 2);
}

// The day's file is a name the program makes: whatever is planted there is refused, named in the
// message, and neither written through nor waited on (a FIFO without a reader never blocks).
TEST(ChartRecording, PlantedFilesAreRefusedNamedAndLeftAlone)
{
    const QDateTime t(QDate(2026, 5, 4), QTime(12, 0, 0));
    // Each case plants something at the day's own path and checks four things: Append fails, the
    // message names the path, the message names the reason, and target.txt still holds "keep".
    const struct {
        const char* What;
        std::function<bool(const QString& aPath, const QString& aTarget)> Plant;
        QString Reason;
    } cases[] = {
        {"a symlink", [](const QString& aPath, const QString& aTarget) { return QFile::link(aTarget, aPath); },
         QStringLiteral("символическая ссылка")},
        {"a link to /dev/full", [](const QString& aPath, const QString&) { return QFile::link(QStringLiteral("/dev/full"), aPath); },
         QStringLiteral("символическая ссылка")},
        {"a FIFO", [](const QString& aPath, const QString&) { return ::mkfifo(QFile::encodeName(aPath).constData(), 0600) == 0; },
         QStringLiteral("именованный канал")},
        {"a folder", [](const QString& aPath, const QString&) { return QDir().mkpath(aPath); }, QStringLiteral("папка")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target.txt"));
        {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        TChartRecorder recorder(dir.path());
        // FileFor gives the exact path Append would write for that date, so the plant lands where
        // the recorder looks.
        const QString path = recorder.FileFor(t.date());
        ASSERT_TRUE(c.Plant(path, target));
        QString error;
        EXPECT_FALSE(recorder.Append(t, TChartRow{}, &error));
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
        EXPECT_TRUE(error.contains(c.Reason)) << error.toStdString();
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // An unchanged target shows that nothing was written through the planted entry.
        EXPECT_EQ(f.readAll(), QByteArray("keep"));
    }
}

// The child appends five rows, then kills itself with SIGKILL, so no destructor or exit-time flush
// runs. Six lines, a header plus five rows, prove that each Append left its row outside the
// process's own buffers before returning.
TEST(ChartRecording, SurvivesAKill)
{
    QTemporaryDir dir;
    const QDateTime t(QDate(2026, 5, 4), QTime(12, 0, 0));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TChartRecorder recorder(dir.path());
        TChartRow row;
        row.fill(1.5);
        for (int i = 0; i < 5; ++i)
            recorder.Append(t.addSecs(i), row);
        ::kill(::getpid(), SIGKILL);
        // Reached only if the kill fails; _exit keeps the child from running gtest's or Qt's exit
        // handlers.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have died by the signal, not by a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Lines(dir.path() + QStringLiteral("/chart-20260504.csv")).size(), 6);
}

} // namespace
