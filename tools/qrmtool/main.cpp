// qrmtool: command-line access to an instrument through the exchange library.

#include "commands.h"
#include "linklock.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {
// A link another process holds makes the tool wait as long as it takes; it says so once.
void SayWaiting(const QString& aName, const QString& aLockFile)
{
    const QByteArray text = QStringLiteral("qrmtool: %1 занят (блокировку %2 держит другой процесс), ожидание продолжается\n")
                                .arg(aName, aLockFile)
                                .toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}
} // namespace

int main(int argc, char** argv)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // --help and --version answer without the application object: a cold start stays quick.
    for (const char* quick : {"--help", "--version", "-h", "-v"})
        if (args.contains(QLatin1String(quick)))
            return RunTool(args, out, err);
    QCoreApplication app(argc, argv);
    LinkLock::SetWaitNotice(SayWaiting);
    args = app.arguments();
    args.removeFirst();
    return RunTool(args, out, err);
}
