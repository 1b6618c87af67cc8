/*
 * Both lookups try the file beside the executable first, then the same file name in the program's
 * subfolder of the documentation directory that QrmDocDirFromBinDir gives relative to the binary
 * folder. The first candidate that is an existing regular file wins, not a folder; otherwise an
 * empty string comes back.
 */
#include "manuals.h"

#include "qrmversion.h"

#include <QDir>
#include <QFileInfo>

QString FindProgramManual(const QString& aProgramFolder, const QString& aProgram)
{
    const QDir folder(aProgramFolder);
    const QStringList candidates = {
        folder.filePath(QStringLiteral("manual.pdf")),
        QDir::cleanPath(folder.filePath(QrmDocDirFromBinDir() + QLatin1Char('/') + aProgram + QStringLiteral("/manual.pdf"))),
    };
    for (const QString& file : candidates)
        if (QFileInfo(file).isFile())
            return file;
    return {};
}

QString FindProgramChangelog(const QString& aProgramFolder, const QString& aProgram)
{
    const QDir folder(aProgramFolder);
    const QStringList candidates = {
        folder.filePath(QStringLiteral("changelog.html")),
        QDir::cleanPath(folder.filePath(QrmDocDirFromBinDir() + QLatin1Char('/') + aProgram + QStringLiteral("/changelog.html"))),
    };
    for (const QString& file : candidates)
        if (QFileInfo(file).isFile())
            return file;
    return {};
}
