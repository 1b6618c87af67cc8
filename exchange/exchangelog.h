#pragma once
// Diagnostic exchange logs, off by default. Each log appends lines to
// <log folder>/<program name>_exchange_{com,tcp,udp}.txt under one process-wide lock.

#include <QByteArray>
#include <QString>



enum class ExchangeLogKind { Serial, TCP, UDP, WiFi };

void SetExchangeLogEnabled(ExchangeLogKind aKind, bool aEnabled);
bool ExchangeLogEnabled(ExchangeLogKind aKind);
// Folder of the log files: by default the "debug" folder beside the program file.
void SetExchangeLogFolder(const QString& aFolder);
QString ExchangeLogFolder();

void LogExchangeText(const QString& aDirection, const QByteArray& aText);
void LogExchangeBytes(const QString& aDirection, const void* aData, int aLength);
void LogTCP(const QString& aHost, int aPort, const QString& aEvent, const void* aData, int aLength,
            ExchangeLogKind aKind = ExchangeLogKind::TCP);
void LogUDP(const QString& aHost, int aPort, const QString& aDirection, const void* aData, int aLength);
