#include "exchangelog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTime>

#include <atomic>

namespace {

std::atomic<bool> Switches[4] = {false, false, false, false};

QMutex LogMutex; // serialises appends and guards the folder
QString LogFolder;

QString ProgramPath() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString Now() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")); }

QByteArray Hex(const void* aData, int aLength, bool aUpper) {
    if (!aData || aLength <= 0)
        return QByteArray();
    QByteArray h = QByteArray(static_cast<const char*>(aData), aLength).toHex();
    return aUpper ? h.toUpper() : h;
}

// A diagnostic log must never break an exchange: a failed append is dropped.
void Append(const char* aSuffix, const QByteArray& aLine) {
    QMutexLocker lock(&LogMutex);
    const QString folder = LogFolder.isEmpty() ? QFileInfo(ProgramPath()).absolutePath() + QStringLiteral("/debug")
                                               : LogFolder;
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + QFileInfo(ProgramPath()).completeBaseName() + QLatin1String(aSuffix));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(aLine);
    f.write("\n");
    f.flush();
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
