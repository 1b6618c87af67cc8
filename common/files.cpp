#include "files.h"

#include "syserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

QString AppDataFolder()
{
    QString folder = qEnvironmentVariable("AppData");
    if (folder.isEmpty()) {
        folder = qEnvironmentVariable("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is invalid and must be ignored.
        if (!folder.isEmpty() && QDir::isRelativePath(folder))
            folder.clear();
    }
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    folder = QDir::fromNativeSeparators(folder);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

bool WriteFileAtomic(const QString& aFileName, const QByteArray& aData, QString* aError)
{
    auto fail = [&](const QString& aReason) {
        if (aError)
            *aError = QStringLiteral("Не удалось записать файл \"%1\": %2")
                          .arg(QDir::toNativeSeparators(aFileName), SystemErrorReason(aReason));
        return false;
    };
    if (aFileName.isEmpty())
        return fail(QStringLiteral("не задано имя файла"));
    const QFileInfo info(aFileName);
    if (info.isDir())
        return fail(QStringLiteral("это папка"));
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("не удалось создать папку \"%1\"").arg(QDir::toNativeSeparators(folder)));
    QSaveFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(aData) != aData.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    if (aError)
        aError->clear();
    return true;
}

void WriteFileAtomicOrThrow(const QString& aFileName, const QByteArray& aData)
{
    QString error;
    if (!WriteFileAtomic(aFileName, aData, &error))
        throw std::runtime_error(error.toStdString());
}

bool ReadWholeFile(const QString& aFileName, QByteArray& aData, qint64 aMaxSize)
{
    QFile file(aFileName);
    if (QFileInfo(aFileName).isDir() || !file.open(QIODevice::ReadOnly))
        return false;
    if (!file.isSequential() && file.size() > aMaxSize)
        return false;
    // Read in chunks and stop past the limit: a file that grows or reports no size is still bounded.
    QByteArray data;
    if (!file.isSequential())
        data.reserve(file.size());
    char chunk[65536];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        data.append(chunk, n);
        if (data.size() > aMaxSize)
            return false;
    }
    aData = std::move(data);
    return true;
}
