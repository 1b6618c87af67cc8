// The ventora program as a process: a terminating signal stops the running rig the way a
// confirmed close does, with the stop entries in the journal, and the program ends with 0.

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>

#include <sys/stat.h>

namespace {

// Runs the ventora program as a separate process in demo mode, with no display and a temporary
// AppData folder, and checks its outcome from outside: exit status, exit code and the journal
// text. The first test waits until the journal records the connection, sends a terminating signal
// and expects a normal exit with the stop entries. The second plants a link, a FIFO or a folder
// under the names the program will create today, runs it with a screenshot request and expects it
// to refuse the planted path without harm. ReadJournal joins every events-*.log in a folder, skips
// files it cannot open, and returns an empty string for a missing folder.
QString ReadJournal(const QString& aFolder)
{
    QString text;
    for (const QString& name : QDir(aFolder).entryList({QStringLiteral("events-*.log")}, QDir::Files)) {
        QFile f(aFolder + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

} // namespace

TEST(VentoraProcess, TerminatingSignalsStopTheRigAndRecordIt)
{
    // Each signal runs in a fresh process with its own temporary folder, so one run's journal
    // never mixes with another's.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        QTemporaryDir appData;
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program's data folders are expected under AppData. Pointing it at the temporary
        // folder keeps each run apart and lets the last checks see which folders were made.
        env.insert(QStringLiteral("AppData"), appData.path());
        // The offscreen platform lets the window open without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        run.setProcessEnvironment(env);
        // The program's stderr goes straight to the test's output, which helps when reading a
        // failure.
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // QRM_BINARY_DIR is a string macro, joined here to the rest of the path by literal
        // concatenation.
        run.start(QStringLiteral(QRM_BINARY_DIR "/ventora/app/ventora"), {QStringLiteral("--demo")});
        ASSERT_TRUE(run.waitForStarted(30000));
        // The demo keeps to its own folder.
        const QString journalFolder = appData.path() + QStringLiteral("/ventora-demo");
        QElapsedTimer clock;
        clock.start();
        // The loop polls every 100 ms for up to 60 s. waitForFinished serves as the sleep and also
        // ends the loop early if the program exits.
        while (!ReadJournal(journalFolder).contains(QStringLiteral("Установлена связь с блоком управления"))
               && clock.elapsed() < 60000 && run.state() == QProcess::Running)
            run.waitForFinished(100);
        // The program must still be running, or the signal would test nothing.
        ASSERT_EQ(run.state(), QProcess::Running);
        ::kill(pid_t(run.processId()), signalNumber);
        // Up to 60 s is allowed for the program to stop the rig and exit.
        ASSERT_TRUE(run.waitForFinished(60000));
        // A normal exit with code 0 means the program handled the signal itself. Had the signal's
        // default action killed it, QProcess would report a crash exit.
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0);
        const QString journal = ReadJournal(journalFolder);
        // The entry carries the signal's number, for example 15 for SIGTERM on Linux.
        EXPECT_TRUE(journal.contains(QStringLiteral("Получен сигнал завершения программы (%1)").arg(signalNumber)))
            << journal.toStdString();
        EXPECT_TRUE(journal.contains(QStringLiteral("Завершается обмен данными с блоком управления...")))
            << journal.toStdString();
        EXPECT_TRUE(journal.contains(
            QStringLiteral("Аэродинамическая установка остановлена, обмен данными с блоком управления завершён")))
            << journal.toStdString();
        // A stop by signal must not produce the entry about zero target values.
        EXPECT_FALSE(journal.contains(QStringLiteral("нулевые целевые значения"))) << journal.toStdString();
        // Nothing of the demo's in the operator's own folders.
        EXPECT_FALSE(QFileInfo::exists(appData.path() + QStringLiteral("/ventora")));
        // Both spellings are checked because file names are case-sensitive here.
        EXPECT_FALSE(QFileInfo::exists(appData.path() + QStringLiteral("/Ventora")));
    }
}

// The program as a black box with something planted under the names it makes itself (today's
// journal and recording): nothing is written through a link, nothing waits on a FIFO, a folder
// stops nothing; the window appears (its screenshot is saved) and the program ends normally, and
// the journal, where it can be written, names the path and what it holds.
TEST(VentoraProcess, PlantedFilesUnderItsOwnNamesAreRefused)
{
    // Today's date in yyyyMMdd gives the exact names the program will create during the run.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // Each kind has a name for the trace, a function that creates the object at aPath, and the
    // reason text the journal must give. Only the symlink uses aTarget.
    const struct {
        const char* What;
        std::function<bool(const QString& aPath, const QString& aTarget)> Plant;
        QString Reason;
    } kinds[] = {
        {"symlink", [](const QString& aPath, const QString& aTarget) { return QFile::link(aTarget, aPath); },
         QStringLiteral("это символическая ссылка")},
        {"FIFO", [](const QString& aPath, const QString&) { return ::mkfifo(QFile::encodeName(aPath).constData(), 0600) == 0; },
         QStringLiteral("именованный канал (FIFO)")},
        {"folder", [](const QString& aPath, const QString&) { return QDir().mkpath(aPath); }, QStringLiteral("это папка")},
    };
    // Two names times three kinds make six runs, each in a fresh temporary folder.
    for (const QString& name : {QStringLiteral("events-%1.log").arg(today), QStringLiteral("chart-%1.csv").arg(today)}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(name.toStdString() + " as " + kind.What);
            QTemporaryDir appData;
            const QString folder = appData.path() + QStringLiteral("/ventora-demo"); // the demo's own
            // The recordings folder is made first so that the chart name can be planted inside it.
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/recordings")));
            {
                QFile config(folder + QStringLiteral("/configuration.ini"));
                ASSERT_TRUE(config.open(QIODevice::WriteOnly));
                // The configuration turns recording on, so the program tries to create the chart
                // file. The braces close the file before the program starts.
                config.write("[ChartFrame]\nRecording=1\n");
            }
            // The symlink points at this file. If it still holds "keep" afterwards, nothing was
            // written through the link.
            const QString target = appData.path() + QStringLiteral("/target.txt");
            {
                QFile f(target);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("keep");
            }
            // Chart files go under recordings/ and journal files into the demo folder itself.
            const QString planted =
                folder + (name.startsWith(QLatin1String("chart-")) ? QStringLiteral("/recordings/") : QStringLiteral("/")) + name;
            ASSERT_TRUE(kind.Plant(planted, target));
            // The screenshot file exists only if the window actually appeared.
            const QString shot = appData.path() + QStringLiteral("/shot.png");
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("AppData"), appData.path());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            run.setProcessEnvironment(env);
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start(QStringLiteral(QRM_BINARY_DIR "/ventora/app/ventora"),
                      {QStringLiteral("--demo"), QStringLiteral("--screenshot"), shot});
            ASSERT_TRUE(run.waitForStarted(30000));
            // A program blocked on opening the FIFO would never finish. After 90 s it is killed so
            // no child process is left behind.
            if (!run.waitForFinished(90000)) {
                run.kill();
                run.waitForFinished(10000);
                FAIL() << "the program hung";
            }
            EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.exitCode(), 0);
            EXPECT_TRUE(QFileInfo::exists(shot));
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("keep"));
            // The journal is read only for the chart names: when the journal's own name is
            // planted, the journal may not be writable at all.
            if (name.startsWith(QLatin1String("chart-"))) {
                const QString journal = ReadJournal(folder);
                EXPECT_TRUE(journal.contains(planted)) << journal.toStdString();
                EXPECT_TRUE(journal.contains(kind.Reason)) << journal.toStdString();
            }
        }
    }
}
