// The ventora program as a process: a terminating signal stops the running rig the way a
// confirmed close does, with the stop entries in the journal, and the program ends with 0.

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

// Concatenates every events-*.log file in the folder, so the test need not know the date in the
// file name. Unreadable files are skipped, and a missing folder gives an empty string.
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
    // Each signal gets its own process and its own temporary data folder, so journals from earlier
    // runs never mix in.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        QTemporaryDir appData;
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program keeps its data under AppData; its journal ends up in the ventora subfolder,
        // as journalFolder below shows.
        env.insert(QStringLiteral("AppData"), appData.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The binary path comes from the build's QRM_BINARY_DIR. The test waits for the --demo run
        // to reach the connected state.
        run.start(QStringLiteral(QRM_BINARY_DIR "/ventora/app/ventora"), {QStringLiteral("--demo")});
        ASSERT_TRUE(run.waitForStarted(30000));
        const QString journalFolder = appData.path() + QStringLiteral("/ventora");
        QElapsedTimer clock;
        clock.start();
        // The journal is polled about every 100 ms, using waitForFinished as a sleep that also
        // notices an early exit, for at most 60 s.
        while (!ReadJournal(journalFolder).contains(QStringLiteral("Установлена связь с блоком управления"))
               && clock.elapsed() < 60000 && run.state() == QProcess::Running)
            run.waitForFinished(100);
        // If the program exited or never connected in time, the signal would test nothing, so the
        // test stops here.
        ASSERT_EQ(run.state(), QProcess::Running);
        ::kill(pid_t(run.processId()), signalNumber);
        ASSERT_TRUE(run.waitForFinished(60000));
        // A handled signal must end the program normally with code 0, not by the signal itself.
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0);
        const QString journal = ReadJournal(journalFolder);
        EXPECT_TRUE(journal.contains(QStringLiteral("Получен сигнал завершения программы (%1)").arg(signalNumber)))
            << journal.toStdString();
        EXPECT_TRUE(journal.contains(QStringLiteral("Завершается обмен данными с блоком управления...")))
            << journal.toStdString();
        EXPECT_TRUE(journal.contains(
            QStringLiteral("Аэродинамическая установка остановлена, обмен данными с блоком управления завершён")))
            << journal.toStdString();
        // No entry about failing to send zero target values: the stop completed normally.
        EXPECT_FALSE(journal.contains(QStringLiteral("нулевые целевые значения"))) << journal.toStdString();
    }
}
