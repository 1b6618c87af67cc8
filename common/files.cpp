/*
 * Saves, appends and reads files, giving each failure as a Russian reason for the user. On Unix a
 * save writes a synced temporary beside the target, renames it over the target and syncs the
 * folder, then, once per folder and run, sweeps temporaries that interrupted saves left; elsewhere
 * QSaveFile does the save. Reads and own-file opens open without blocking and check the opened
 * file with fstat, so a FIFO or device is refused before anything is read or written. KindReason
 * is the one source of the wording for what a path is.
 */
#include "files.h"

#include "syserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// AppData first, then XDG_CONFIG_HOME if it is absolute, then ~/.config; the result always uses
// forward slashes and ends with one, so XDG_CONFIG_HOME=cfg gives <home>/.config/.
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

// Why aFolder could not be made: the first part of its path that is no folder, or the system's
// reason for the deepest folder that could not be created.
QString FolderCreateReason(const QString& aFolder)
{
    QString path = QDir::cleanPath(QDir(aFolder).absolutePath());
    QStringList missing;
    // Climbs to the deepest part that exists (or is a link, even a dangling one), stopping at the
    // root, whose parent is itself; for /a/b/c with only /a present, missing becomes /a/b, /a/b/c.
    while (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink() && path != QFileInfo(path).path()) {
        missing.prepend(path);
        path = QFileInfo(path).path();
    }
    const QFileInfo existing(path);
    if (!existing.isDir())
        return QStringLiteral("\"%1\" — не папка").arg(QDir::toNativeSeparators(path));
#ifdef Q_OS_UNIX
    // Creates the missing folders top-down; EEXIST counts as done, since another creator may have
    // got there first, and the first other error is the answer.
    for (const QString& L : missing)
        if (::mkdir(QFile::encodeName(L).constData(), 0755) != 0 && errno != EEXIST)
            return QStringLiteral("папка \"%1\": %2").arg(QDir::toNativeSeparators(L), SystemErrorReason(errno));
#endif
    if (!existing.isWritable())
        return QStringLiteral("нет права записи в папку \"%1\"").arg(QDir::toNativeSeparators(path));
    // No cause found: the folder is named as the caller gave it.
    return QStringLiteral("папка \"%1\" недоступна").arg(QDir::toNativeSeparators(aFolder));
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

// What aStat is when it is no regular file of this user; empty otherwise.
QString KindReason(const struct stat& aStat, bool aAnyOwner)
{
    if (S_ISLNK(aStat.st_mode))
        return QStringLiteral("это символическая ссылка");
    if (S_ISDIR(aStat.st_mode))
        return QStringLiteral("это папка");
    if (S_ISFIFO(aStat.st_mode))
        return QStringLiteral("это не обычный файл, а именованный канал (FIFO)");
    if (S_ISCHR(aStat.st_mode) || S_ISBLK(aStat.st_mode))
        return QStringLiteral("это не обычный файл, а устройство");
    if (S_ISSOCK(aStat.st_mode))
        return QStringLiteral("это не обычный файл, а сокет");
    if (!S_ISREG(aStat.st_mode))
        return QStringLiteral("это не обычный файл");
    if (!aAnyOwner && aStat.st_uid != ::geteuid())
        return QStringLiteral("файл принадлежит другому пользователю");
    return {};
}

// Once per folder and run: this program's temporary files of saves that were interrupted
// (".<name>.<8 hex>.tmp", a regular file of this user untouched for a day) are removed.
void RemoveStaleTemporaries(const QString& aFolder)
{
    static QMutex mutex;
    static QSet<QString> done;
    {
        QMutexLocker lock(&mutex);
        // The folder is marked done before the sweep, so a failing opendir is not retried in this
        // run either.
        if (done.contains(aFolder))
            return;
        done.insert(aFolder);
    }
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.[0-9a-f]{8}\\.tmp$"));
    DIR* dir = ::opendir(Native(aFolder).constData());
    if (!dir)
        return;
    // One day back from now: fresher temporaries may belong to a save still running.
    const time_t limit = ::time(nullptr) - 24 * 60 * 60;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!pattern.match(name).hasMatch())
            continue;
        struct stat st = {};
        const QByteArray path = Native(aFolder + QLatin1Char('/') + name);
        // lstat, so a link with a matching name is never followed; only regular files of this
        // effective user older than the limit are removed.
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_mtime < limit)
            ::unlink(path.constData());
    }
    ::closedir(dir);
}

// The bytes of aData into a fresh file of aFolder, synced; the temporary name, or empty and the reason.
QString WriteTemporary(const QString& aFolder, const QString& aName, const QByteArray& aData, const struct stat* aOld,
                       QString& aReason)
{
    int fd = -1;
    QString temp;
    // Up to 100 random names with O_EXCL; only a name collision (EEXIST) is retried, and any other
    // error ends the attempt at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The 32-bit random number as exactly 8 zero-padded hex digits, the form
        // RemoveStaleTemporaries matches.
        temp = QStringLiteral("%1/.%2.%3.tmp").arg(aFolder, aName).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                       QLatin1Char('0'));
        // 0666 lets the umask decide for a new file, as any other program's save would.
        fd = ::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            aReason = ErrnoText(errno);
            return {};
        }
    }
    // All 100 names were taken.
    if (fd < 0) {
        aReason = ErrnoText(EEXIST);
        return {};
    }
    // From here every failure closes and removes the temporary, so nothing of it stays behind.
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
        // At most 1 MiB per write; an interrupted write is retried, and a write of 0 bytes is
        // reported as ENOSPC so the loop cannot spin.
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
    // The contents reach the disk before the rename makes them the target's.
    if (::fsync(fd) != 0)
        return fail(errno);
    // A failing close can carry a deferred write error; the descriptor is gone either way, so only
    // the unlink is left to do.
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

bool WriteFileAtomic(const QString& aFileName, const QByteArray& aData, QString* aError, TFileOrigin aOrigin)
{
    auto fail = [&](const QString& aReason) {
        if (aError)
            *aError = WriteFileErrorText(aFileName, SystemErrorReason(aReason));
        return false;
    };
    if (aFileName.isEmpty())
        return fail(QStringLiteral("не задано имя файла"));
    QFileInfo info(aFileName);
    // A program's own path must be none of what NonRegularFileReason objects to, a link included;
    // a missing path passes.
    if (aOrigin == TFileOrigin::Program) {
        const QString reason = NonRegularFileReason(aFileName);
        if (!reason.isEmpty())
            return fail(reason);
    }
    if (info.isDir())
        return fail(QStringLiteral("это папка"));
    // The user's own link is followed: its target is the file that gets replaced.
    QString target = aFileName;
    // A user's existing link is resolved to its target; a dangling one is not, and on Unix the
    // lstat below then refuses it as a link.
    if (aOrigin == TFileOrigin::User && info.isSymLink() && info.exists()) {
        target = info.canonicalFilePath();
        info = QFileInfo(target);
    }
    const QString folder = info.absolutePath();
    // mkpath succeeds for an existing folder; only a real failure asks FolderCreateReason for the
    // cause.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("не удалось создать папку \"%1\" (%2)")
                        .arg(QDir::toNativeSeparators(folder), FolderCreateReason(folder)));
#ifdef Q_OS_UNIX
    struct stat old = {};
    // Without an old file the temporary keeps the umask's permissions; a target that is anything
    // but a regular file, of any owner, is refused.
    const bool hasOld = ::lstat(Native(target).constData(), &old) == 0;
    if (hasOld && !S_ISREG(old.st_mode))
        return fail(KindReason(old, true));
    QString reason;
    const QString temp = WriteTemporary(folder, info.fileName(), aData, hasOld ? &old : nullptr, reason);
    if (temp.isEmpty())
        return fail(reason);
    // The temporary lies in the target's own folder, so rename replaces the target in one step and
    // readers see either the old file or the new one.
    if (::rename(Native(temp).constData(), Native(target).constData()) != 0) {
        const int e = errno;
        ::unlink(Native(temp).constData());
        return fail(ErrnoText(e));
    }
    // The rename itself reaches the disk only with the folder.
    const int dir = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // EINVAL means the file system cannot sync a folder, which is accepted; errno is kept
        // before close can change it.
        const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
        const int e = errno;
        ::close(dir);
        // The new contents are already in place when this reports failure.
        if (!synced)
            return fail(QStringLiteral("папка не записана на диск: %1").arg(ErrnoText(e)));
    }
    // Runs only after a successful save.
    RemoveStaleTemporaries(folder);
#else
    // QSaveFile also writes aside and commits by renaming.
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

void WriteFileAtomicOrThrow(const QString& aFileName, const QByteArray& aData, TFileOrigin aOrigin)
{
    QString error;
    if (!WriteFileAtomic(aFileName, aData, &error, aOrigin))
        throw std::runtime_error(error.toStdString());
}

// On Unix only a regular file is read; aData is set only on success.
bool ReadWholeFile(const QString& aFileName, QByteArray& aData, qint64 aMaxSize, QString* aError)
{
    auto fail = [&](const QString& aReason) {
        if (aError)
            *aError = aReason;
        return false;
    };
    // The limit in whole MiB, rounded down: 1.5 MiB shows as 1.
    const QString tooLarge = QStringLiteral("файл больше %1 МБ").arg(aMaxSize / (1024 * 1024));
    QFile file;
#ifdef Q_OS_UNIX
    // Non-blocking open: a FIFO without a writer must not hang the open; anything but a regular
    // file is refused before a byte is read (a device such as /dev/zero never ends).
    const int fd = ::open(Native(aFileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(ErrnoText(errno));
    struct stat st = {};
    // If fstat fails, st stays zeroed and KindReason gives the plain "no regular file" text.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(KindReason(st, true));
    }
    // Back to blocking reads now that the file is known to be regular.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From a successful open QFile owns fd and closes it; on failure it is closed here.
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
    // A known size over the limit is refused without reading.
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
        // At most one chunk past aMaxSize is ever held: refusal comes as soon as the total exceeds
        // it.
        if (data.size() > aMaxSize)
            return fail(tooLarge);
    }
    aData = std::move(data);
    return true;
}

QString NonRegularFileReason(const QString& aFileName, bool aAnyOwner)
{
#ifdef Q_OS_UNIX
    struct stat st = {};
    // A path that cannot be examined, a missing one included, raises no objection here; the caller
    // meets the error when it opens the path.
    if (::lstat(Native(aFileName).constData(), &st) != 0)
        return {};
    return KindReason(st, aAnyOwner);
#else
    Q_UNUSED(aAnyOwner);
    const QFileInfo info(aFileName);
    if (info.isSymLink())
        return QStringLiteral("это символическая ссылка");
    if (info.isDir())
        return QStringLiteral("это папка");
    return {};
#endif
}

#ifdef Q_OS_UNIX
int OpenOwnFile(const QString& aFileName, int aFlags, QString* aReason, bool aAnyOwner, int aMode)
{
    auto fail = [&](const QString& aText) {
        if (aReason)
            *aReason = aText;
        return -1;
    };
    const QByteArray path = Native(aFileName);
    int fd = -1;
    // O_NOFOLLOW refuses a final link, O_NONBLOCK stops a FIFO from hanging the open, and EINTR is
    // retried.
    do
        fd = ::open(path.constData(), aFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, aMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        // A link (ELOOP), a FIFO without a reader (ENXIO), a folder: say what the path holds.
        const QString kind = NonRegularFileReason(aFileName, aAnyOwner);
        return fail(!kind.isEmpty() ? kind : ErrnoText(e));
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(ErrnoText(e));
    }
    // The opened file itself is checked, so what was checked is what gets written.
    const QString kind = KindReason(st, aAnyOwner);
    if (!kind.isEmpty()) {
        ::close(fd);
        return fail(kind);
    }
    // Later writes block normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool AppendOwnFile(const QString& aFileName, const QByteArray& aData, QString* aError, bool aSync)
{
    auto fail = [&](const QString& aReason) {
        if (aError)
            *aError = WriteFileErrorText(aFileName, aReason);
        return false;
    };
    const QString folder = QFileInfo(aFileName).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("не удалось создать папку \"%1\" (%2)")
                        .arg(QDir::toNativeSeparators(folder), FolderCreateReason(folder)));
    QString reason;
    // O_APPEND, so each write lands at the current end.
    const int fd = OpenOwnFile(aFileName, O_WRONLY | O_APPEND | O_CREAT, &reason);
    if (fd < 0)
        return fail(reason);
    struct stat st = {};
    // The size before writing is what a failure truncates back to; -1, when the size is unknown,
    // means no truncation.
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    const char* p = aData.constData();
    qint64 left = aData.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qint64>(left, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A 0-byte write counts as a full disk.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= n;
    }
    if (error == 0 && aSync && ::fsync(fd) != 0)
        error = errno;
    // A failed write or sync cuts the file back to its earlier size, so a partial record does not
    // stay.
    if (error != 0 && before >= 0 && ::ftruncate(fd, before) != 0) {
        // The torn tail stays; the next append still starts after it.
    }
    ::close(fd);
    if (error != 0)
        return fail(ErrnoText(error));
    if (aError)
        aError->clear();
    return true;
}
#else
// Opening by descriptor exists only on Unix; elsewhere it always fails.
int OpenOwnFile(const QString&, int, QString* aReason, bool, int)
{
    if (aReason)
        *aReason = QStringLiteral("не поддерживается");
    return -1;
}

// A failing mkpath is not reported itself; the open then fails with the file's own error.
bool AppendOwnFile(const QString& aFileName, const QByteArray& aData, QString* aError, bool)
{
    QDir().mkpath(QFileInfo(aFileName).absolutePath());
    QFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(aData) != aData.size() || !file.flush()) {
        if (aError)
            *aError = WriteFileErrorText(aFileName, file.errorString());
        return false;
    }
    return true;
}
#endif
