/*
 * Appends timestamped diagnostic lines for serial, TCP and UDP traffic to per-kind text files.
 * Each kind is gated by its own atomic switch, so a disabled log costs one load. Each public
 * logger checks its switch, builds a "[time] ..." prefix, appends the payload as text or hex, and
 * hands the line to Append, which resolves the folder and file name and writes under LogMutex. The
 * WiFi kind reaches a file only through LogTCP's kind argument.
 */
#include "exchangelog.h"

#include "files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTime>

#include <atomic>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One switch per ExchangeLogKind, indexed by the enum value (Serial 0 to WiFi 3). It is atomic, so
// another thread can toggle a log without taking LogMutex.
std::atomic<bool> Switches[4] = {false, false, false, false};

QMutex LogMutex; // serialises appends and guards the folder
QString LogFolder;

// Before a QCoreApplication exists, the program path is resolved through the /proc/self/exe link
// instead.
QString ProgramPath() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString Now() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")); }

// A null pointer or a non-positive length gives an empty string, so the line ends with the prefix
// alone. For example, bytes 0x0A 0xFF give "0aff", or "0AFF" when aUpper is set.
QByteArray Hex(const void* aData, int aLength, bool aUpper) {
    if (!aData || aLength <= 0)
        return QByteArray();
    QByteArray h = QByteArray(static_cast<const char*>(aData), aLength).toHex();
    return aUpper ? h.toUpper() : h;
}

// A diagnostic log must never break an exchange: a failed append is dropped.
void Append(const char* aSuffix, const QByteArray& aLine) {
    QMutexLocker lock(&LogMutex);
    // The default folder is recomputed on every append rather than cached.
    const QString folder = LogFolder.isEmpty() ? QFileInfo(ProgramPath()).absolutePath() + QStringLiteral("/debug")
                                               : LogFolder;
    // The result of mkpath is ignored; a missing folder shows up as a failed open below, which
    // drops the line.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QFileInfo(ProgramPath()).completeBaseName() + QLatin1String(aSuffix);
#ifdef Q_OS_UNIX
    // The log folder may be shared: a symlink, a FIFO or a file of another user planted at the log's
    // name is never written through (no following, no blocking open, own regular files only).
    const int fd = OpenOwnFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || st.st_nlink != 1) { // nor a second name of another file
        ::close(fd);
        return;
    }
    const QByteArray line = aLine + '\n';
    const char* p = line.constData();
    qsizetype left = line.size();
    // write may take fewer bytes than asked, so the loop resumes where it stopped. An interrupted
    // call is retried, while any other error or a zero-byte write abandons the rest of the line.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    ::close(fd);
#else
    // On other platforms QFile is used with no ownership or link checks, and the newline goes out
    // as a separate write.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(aLine);
    f.write("\n");
    f.flush();
#endif
}

} // namespace

void SetExchangeLogEnabled(ExchangeLogKind aKind, bool aEnabled) { Switches[int(aKind)] = aEnabled; }

bool ExchangeLogEnabled(ExchangeLogKind aKind) { return Switches[int(aKind)]; }

void SetExchangeLogFolder(const QString& aFolder) {
    QMutexLocker lock(&LogMutex);
    LogFolder = aFolder;
}

QString ExchangeLogFolder() {
    QMutexLocker lock(&LogMutex);
    return LogFolder.isEmpty() ? QFileInfo(ProgramPath()).absolutePath() + QStringLiteral("/debug") : LogFolder;
}

void LogExchangeText(const QString& aDirection, const QByteArray& aText) {
    if (!Switches[int(ExchangeLogKind::Serial)])
        return;
    Append("_exchange_com.txt", QStringLiteral("[%1]: %2 ").arg(Now(), aDirection).toUtf8() + aText);
}

void LogExchangeBytes(const QString& aDirection, const void* aData, int aLength) {
    if (!Switches[int(ExchangeLogKind::Serial)])
        return;
    Append("_exchange_com.txt",
           QStringLiteral("[%1]: %2 ").arg(Now(), aDirection).toUtf8() + Hex(aData, aLength, false));
}

void LogTCP(const QString& aHost, int aPort, const QString& aEvent, const void* aData, int aLength,
            ExchangeLogKind aKind) {
    if (!Switches[int(aKind)])
        return;
    Append("_exchange_tcp.txt",
           QStringLiteral("[%1] %2:%3: %4 ").arg(Now(), aHost, QString::number(aPort), aEvent).toUtf8() +
               Hex(aData, aLength, true));
}

void LogUDP(const QString& aHost, int aPort, const QString& aDirection, const void* aData, int aLength) {
    if (!Switches[int(ExchangeLogKind::UDP)])
        return;
    Append("_exchange_udp.txt",
           QStringLiteral("[%1] %2:%3: %4 ").arg(Now(), aHost, QString::number(aPort), aDirection).toUtf8() +
               Hex(aData, aLength, true));
}
