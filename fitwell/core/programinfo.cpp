/*
 * Answers where and under what name the running program lives, trying three sources in order: a
 * test override, a command folder taken once from the environment, then the real executable path.
 * ProgramFolder and ProgramName both derive from ProgramFilePath, so an override changes all
 * three. The command folder changes only the folder, and only while no override is set.
 */
#include "programinfo.h"
#include "fitwellerrors.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString& Override()
{
    static QString s;
    return s;
}
} // namespace

QString ExceptionMessage(const std::exception& aError)
{
    // An abort has no message to show, so it yields an empty text.
    if (dynamic_cast<const EAbort*>(&aError))
        return {};
    if (auto e = dynamic_cast<const EFitwellError*>(&aError))
        return e->Message();
    return QString::fromUtf8(aError.what());
}

QString ProgramFilePath()
{
    if (!Override().isEmpty())
        return Override();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

static QString& CommandFolder()
{
    static QString s;
    return s;
}

QString ProgramFolder()
{
    QString dir = Override().isEmpty() && !CommandFolder().isEmpty() ? CommandFolder()
                                                                      : QFileInfo(ProgramFilePath()).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString ProgramName()
{
    return QFileInfo(ProgramFilePath()).completeBaseName();
}

void SetProgramFilePathOverride(const QString& aPath)
{
    Override() = aPath;
}

void AdoptCommandFolderFromEnvironment()
{
    const QString folder = qEnvironmentVariable("QRM_FITWELL_COMMAND_FOLDER");
    qunsetenv("QRM_FITWELL_COMMAND_FOLDER");
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        CommandFolder() = folder;
}
