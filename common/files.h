#pragma once
// File-system helpers shared by every program.

#include <QByteArray>
#include <QString>

// Per-user data folder: $AppData when set, else $XDG_CONFIG_HOME, else ~/.config.
// Always ends with a '/'.
QString AppDataFolder();

// Writes the whole file through a temporary file renamed into place, so a crash or a full
// disk never leaves a torn file. Returns false and sets aError (Russian text) on failure.
bool WriteFileAtomic(const QString& aFileName, const QByteArray& aData, QString* aError = nullptr);
// "Не удалось записать файл "<name>": <reason>", the message of every failed file write.
QString WriteFileErrorText(const QString& aFileName, const QString& aReason);
// Same, throwing std::runtime_error with the Russian message.
void WriteFileAtomicOrThrow(const QString& aFileName, const QByteArray& aData);

// Reads a whole file; false when it cannot be opened. Files above aMaxSize are refused.
bool ReadWholeFile(const QString& aFileName, QByteArray& aData, qint64 aMaxSize = 256 * 1024 * 1024);
