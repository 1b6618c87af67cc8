/*
 * Wraps an ISerialPort as a stream channel. Open retries the port with a pause between tries and
 * stops early on cancel. Sent and received data go to the serial exchange log as text or bytes.
 * The lock name is derived once from the device the port name resolves to, so every spelling of
 * one device shares one lock.
 */
#include "serialchannel.h"

#include "exchangelog.h"
#include "exchangestatus.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The path with every link resolved; empty when it names nothing. The kernel resolves it in one
// open, where a walk would ask for every part of the path on its own.
QString ResolvedPath(const QString& aPath)
{
    // O_PATH opens the name without opening the device itself; /proc/self/fd then shows the path
    // the kernel resolved.
    const int fd = ::open(QFile::encodeName(aPath).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return QString();
    char target[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target);
    ::close(fd);
    // Only a complete absolute target is used. A result filling the whole buffer may be cut short,
    // and a target that is not absolute is treated as unresolved.
    if (n > 0 && n < ssize_t(sizeof target) && target[0] == '/')
        return QFile::decodeName(QByteArray(target, n));
    return QFileInfo(aPath).canonicalFilePath(); // no /proc
}

} // namespace

QString PortLockName(const QString& aPort)
{
    QString path = SerialDevicePath(aPort);
    const QString resolved = ResolvedPath(path);
    if (!resolved.isEmpty())
        path = resolved;
    const QString dev = QStringLiteral("/dev/");
    // Example: /dev/serial/by-id/x resolving to /dev/ttyUSB0 gives ttyUSB0. A path in a subfolder
    // of /dev, outside /dev, or a bare "/dev/" is kept whole.
    if (path.startsWith(dev) && path.size() > dev.size() && !path.mid(dev.size()).contains(QLatin1Char('/')))
        return path.mid(dev.size());
    return path;
}

TSerialChannel::TSerialChannel(const QString& aPort, int aBaud, int aTries, TLog aLog)
    : TSerialChannel(std::make_unique<TermiosSerialPort>(), aPort, aBaud, aTries, aLog)
{
}

TSerialChannel::TSerialChannel(std::unique_ptr<ISerialPort> aSerialPort, const QString& aPort, int aBaud,
                               int aTries, TLog aLog)
    : FPort(std::move(aSerialPort)), FPortName(aPort), FBaud(aBaud), FTries(aTries), FLog(aLog)
{
}

TSerialChannel::~TSerialChannel() { Close(); }

QString TSerialChannel::LockName() const
{
    // Resolved at the first call only, so a link that changes later does not move this channel's
    // lock.
    if (FLockName.isEmpty())
        FLockName = PortLockName(FPortName);
    return FLockName;
}

bool TSerialChannel::Open()
{
    // An empty name fails without touching the port.
    if (FPortName.isEmpty())
        return false;
    for (int i = 0; i < FTries; ++i) {
        if (FPort->open(FPortName, FBaud))
            return true;
        // A cancelled exchange stops the retries at once instead of sleeping through the remaining
        // tries.
        if (ExchangeCancelled())
            return false;
        // No pause follows the last try, so with aTries 3 the pauses add up to 50 ms in all.
        if (i + 1 < FTries)
            QThread::msleep(25);
    }
    return false;
}

void TSerialChannel::Close()
{
    if (FPort->isOpen())
        FPort->close();
}

void TSerialChannel::Purge() { FPort->purge(); }

bool TSerialChannel::Send(const QByteArray& aFrame)
{
    if (ExchangeLogEnabled(ExchangeLogKind::Serial)) {
        if (FLog == TLog::Text)
            LogExchangeText(QStringLiteral(">>"), aFrame);
        else
            LogExchangeBytes(QStringLiteral(">>"), aFrame.constData(), int(aFrame.size()));
    }
    return FPort->write(aFrame);
}

QByteArray TSerialChannel::ReadAvailable() { return FPort->readAvailable(); }

bool TSerialChannel::WaitReadable(int aMs) { return FPort->waitReadable(aMs); }

void TSerialChannel::LogReceived(const QByteArray& aData)
{
    if (!ExchangeLogEnabled(ExchangeLogKind::Serial))
        return;
    if (FLog == TLog::Text)
        LogExchangeText(QStringLiteral("<<"), aData);
    else
        LogExchangeBytes(QStringLiteral("<<"), aData.constData(), int(aData.size()));
}
