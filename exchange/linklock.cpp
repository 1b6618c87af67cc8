#include "linklock.h"

#include "exchangestatus.h"
#include "files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString LinkLock::LockFolder() {
    const QByteArray env = qgetenv("QRM_LOCK_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    if (::access("/run/lock", W_OK) == 0)
        return QStringLiteral("/run/lock");
    return QDir::tempPath();
}

QString LinkLock::LockFilePath(const QString& aName) {
    QString safe;
    safe.reserve(aName.size());
    for (QChar c : aName) {
        const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('_') || c == QLatin1Char('-');
        safe += ok ? c : QLatin1Char('_');
    }
    // The "QRM_" prefix also keeps a name like ".." from being a folder of its own.
    return LockFolder() + QStringLiteral("/QRM_") + safe + QStringLiteral(".lock");
}

namespace {
std::atomic<LinkLock::TWaitNotice> WaitNotice{nullptr};
} // namespace

void LinkLock::SetWaitNotice(TWaitNotice aNotice) { WaitNotice = aNotice; }

LinkLock::LinkLock(const QString& aName) : FPath(LockFilePath(aName)) {
    // Every account shares the lock files, so any owner's will do; but only a regular file: a
    // symlink, FIFO or device planted at the name is never opened through or waited on.
    constexpr bool anyOwner = true;
    // Another thread or process may create the file between a failed open and the look at the
    // name: open again then, rather than calling the link unreachable.
    for (int attempt = 0; attempt < 3 && FFd < 0; ++attempt) {
        FFd = OpenOwnFile(FPath, O_RDWR, &FRefusal, anyOwner, 0666);
        if (FFd >= 0)
            break;
        struct stat st = {};
        if (::lstat(QFile::encodeName(FPath).constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                break;
            continue;
        }
        if (errno != ENOENT)
            break;
        QDir().mkpath(QFileInfo(FPath).absolutePath());
        FFd = OpenOwnFile(FPath, O_RDWR | O_CREAT | O_EXCL, &FRefusal, anyOwner, 0666);
        // Every account must be able to take the lock, whatever the umask; only its creator sets that.
        if (FFd >= 0)
            ::fchmod(FFd, 0666);
    }
    if (FFd >= 0)
        FRefusal.clear();
    if (FFd < 0)
        return;
    // A thread that can be cancelled polls, so a cancel is seen while it waits for the link; so
    // does one that is to say it waits, until it has said so.
    const bool cancellable = ExchangeCancellable();
    const TWaitNotice notice = WaitNotice.load();
    bool noticed = notice == nullptr;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const bool poll = cancellable || !noticed;
        if (::flock(FFd, poll ? LOCK_EX | LOCK_NB : LOCK_EX) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK && poll) {
            if (cancellable && ExchangeCancelled()) {
                FCancelled = true;
                break;
            }
            if (!noticed && waited.elapsed() >= 1000) {
                noticed = true;
                notice(aName, FPath);
            }
            QThread::msleep(5);
            continue;
        }
        break;
    }
    ::close(FFd);
    FFd = -1;
}

LinkLock::~LinkLock() {
    // Closing the only descriptor of the open file lets go of the lock; O_CLOEXEC keeps children
    // from holding on to it past their exec.
    if (FFd >= 0)
        ::close(FFd);
}

TExchangeResult LinkLockFailure(const LinkLock& aLock) {
    if (aLock.Cancelled())
        return ExchangeFail(TExchangeFailure::Cancelled);
    if (!aLock.Refusal().isEmpty())
        return ExchangeFail(TExchangeFailure::CannotOpen,
                            QStringLiteral("файл блокировки %1: %2").arg(aLock.FilePath(), aLock.Refusal()));
    return ExchangeFail(TExchangeFailure::LinkBusy);
}
