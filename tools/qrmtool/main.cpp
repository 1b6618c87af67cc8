// qrmtool: command-line access to an instrument through the exchange library.

#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // --help and --version answer without the application object: a cold start stays quick.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("--version")))
        return RunTool(args, out, err);
    QCoreApplication app(argc, argv);
    args = app.arguments();
    args.removeFirst();
    return RunTool(args, out, err);
}
