#pragma once
// File-system helpers shared by every program.

#include <QByteArray>
#include <QString>

// Per-user data folder: $AppData when set, else $XDG_CONFIG_HOME, else ~/.config.
// Always ends with a '/'.
QString AppDataFolder();

// Writes the whole file through a temporary file renamed into place, so a crash or a full
// disk never leaves a torn file. The file is in place only when every byte was written and
// synced (file and folder); otherwise the old file stays, the temporary one is removed, and
// false comes back with aError (Russian text) saying why. A symlink is followed; a path that
// holds anything but a regular file (a FIFO, a device) is refused.
bool WriteFileAtomic(const QString& aFileName, const QByteArray& aData, QString* aError = nullptr);
// "Не удалось записать файл "<name>": <reason>", the message of every failed file write.
QString WriteFileErrorText(const QString& aFileName, const QString& aReason);
// Same, throwing std::runtime_error with the Russian message.
void WriteFileAtomicOrThrow(const QString& aFileName, const QByteArray& aData);

// Settings, schemes and calibrations are small: larger files are refused, not loaded.
constexpr qint64 MaxSettingsFileSize = 16 * 1024 * 1024;

// Reads a whole regular file; false (and the reason in aError) when it cannot be opened, is not
// a regular file (a FIFO or a device never blocks the caller) or is larger than aMaxSize.
bool ReadWholeFile(const QString& aFileName, QByteArray& aData, qint64 aMaxSize = 256 * 1024 * 1024,
                   QString* aError = nullptr);
