#include "files.h"

#include "syserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

namespace {
#ifdef Q_OS_UNIX
QString ErrnoText(int aErrno)
{
    return SystemErrorReason(aErrno);
}

QByteArray Native(const QString& aPath)
{
    return QFile::encodeName(aPath);
}

// The bytes of aData into a fresh file of aFolder, synced; the temporary name, or empty and the reason.
QString WriteTemporary(const QString& aFolder, const QString& aName, const QByteArray& aData, const struct stat* aOld,
                       QString& aReason)
{
    int fd = -1;
    QString temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = QStringLiteral("%1/.%2.%3.tmp").arg(aFolder, aName).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                       QLatin1Char('0'));
        // 0666 lets the umask decide for a new file, as any other program's save would.
        fd = ::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            aReason = ErrnoText(errno);
            return {};
        }
    }
    if (fd < 0) {
        aReason = ErrnoText(EEXIST);
        return {};
    }
    auto fail = [&](int aErrno) {
        aReason = ErrnoText(aErrno);
        ::close(fd);
        ::unlink(Native(temp).constData());
        return QString();
    };
    if (aOld) {
        // The replacement keeps the old file's permissions (and owner, where allowed).
        if (::fchown(fd, aOld->st_uid, aOld->st_gid) != 0) {
            // Only root may give a file away; an ordinary user's save keeps its own owner.
        }
        ::fchmod(fd, aOld->st_mode & 07777);
    }
    const char* p = aData.constData();
    qint64 left = aData.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qint64>(left, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            return fail(ENOSPC);
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(Native(temp).constData());
        aReason = ErrnoText(e);
        return {};
    }
    return temp;
}
#endif
} // namespace

QString WriteFileErrorText(const QString& aFileName, const QString& aReason)
{
    return QStringLiteral("Не удалось записать файл \"%1\": %2").arg(QDir::toNativeSeparators(aFileName), aReason);
}

bool WriteFileAtomic(const QString& aFileName, const QByteArray& aData, QString* aError)
{
    auto fail = [&](const QString& aReason) {
        if (aError)
            *aError = WriteFileErrorText(aFileName, SystemErrorReason(aReason));
        return false;
    };
    if (aFileName.isEmpty())
        return fail(QStringLiteral("не задано имя файла"));
    QFileInfo info(aFileName);
    if (info.isDir())
        return fail(QStringLiteral("это папка"));
    // A symlink is followed: its target is the file that gets replaced.
    QString target = aFileName;
    if (info.isSymLink() && info.exists()) {
        target = info.canonicalFilePath();
        info = QFileInfo(target);
    }
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("не удалось создать папку \"%1\"").arg(QDir::toNativeSeparators(folder)));
#ifdef Q_OS_UNIX
    struct stat old = {};
    const bool hasOld = ::lstat(Native(target).constData(), &old) == 0;
    if (hasOld && !S_ISREG(old.st_mode))
        return fail(QStringLiteral("это не обычный файл"));
    QString reason;
    const QString temp = WriteTemporary(folder, info.fileName(), aData, hasOld ? &old : nullptr, reason);
    if (temp.isEmpty())
        return fail(reason);
    if (::rename(Native(temp).constData(), Native(target).constData()) != 0) {
        const int e = errno;
        ::unlink(Native(temp).constData());
        return fail(ErrnoText(e));
    }
    // The rename itself reaches the disk only with the folder.
    const int dir = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
        const int e = errno;
        ::close(dir);
        if (!synced)
            return fail(QStringLiteral("папка не записана на диск: %1").arg(ErrnoText(e)));
    }
#else
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(aData) != aData.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
#endif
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

bool ReadWholeFile(const QString& aFileName, QByteArray& aData, qint64 aMaxSize, QString* aError)
{
    auto fail = [&](const QString& aReason) {
        if (aError)
            *aError = aReason;
        return false;
    };
    const QString tooLarge = QStringLiteral("файл больше %1 МБ").arg(aMaxSize / (1024 * 1024));
    QFile file;
#ifdef Q_OS_UNIX
    // Non-blocking open: a FIFO without a writer must not hang the open; anything but a regular
    // file is refused before a byte is read (a device such as /dev/zero never ends).
    const int fd = ::open(Native(aFileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(ErrnoText(errno));
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? QStringLiteral("это папка") : QStringLiteral("это не обычный файл"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
#else
    file.setFileName(aFileName);
    if (QFileInfo(aFileName).isDir())
        return fail(QStringLiteral("это папка"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
#endif
    if (!file.isSequential() && file.size() > aMaxSize)
        return fail(tooLarge);
    // Read in chunks and stop past the limit: a file that grows or reports no size is still bounded.
    QByteArray data;
    if (!file.isSequential())
        data.reserve(file.size());
    char chunk[65536];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            return fail(file.errorString());
        if (n == 0)
            break;
        data.append(chunk, n);
        if (data.size() > aMaxSize)
            return fail(tooLarge);
    }
    aData = std::move(data);
    return true;
}
