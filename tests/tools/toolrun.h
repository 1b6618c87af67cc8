#pragma once
// qrmtool as a child process of a test: its exit status (-1 when it did not end by itself in time)
// and what it printed.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct TToolRun {
    int Status = -1;
    QString Out;
    QString Err;
};

inline QString QrmToolPath() { return QStringLiteral(QRM_BINARY_DIR "/tools/qrmtool"); }

// The outcome of a process that has ended (or -1 and nothing when it still runs: it is killed).
inline TToolRun ToolRunOf(QProcess& aProcess)
{
    TToolRun r;
    if (aProcess.state() != QProcess::NotRunning) {
        aProcess.kill();
        aProcess.waitForFinished();
        return r;
    }
    r.Status = aProcess.exitStatus() == QProcess::NormalExit ? aProcess.exitCode() : -1;
    r.Out = QString::fromUtf8(aProcess.readAllStandardOutput());
    r.Err = QString::fromUtf8(aProcess.readAllStandardError());
    return r;
}

inline TToolRun RunQrmTool(const QStringList& aArgs,
                           const QProcessEnvironment& aEnv = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(aEnv);
    p.start(QrmToolPath(), aArgs);
    if (!p.waitForStarted(30000))
        return TToolRun(); // never started: never a success
    p.waitForFinished(60000);
    return ToolRunOf(p);
}
