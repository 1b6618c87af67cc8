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

QString ProgramFolder()
{
    QString dir = QFileInfo(ProgramFilePath()).absolutePath();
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
