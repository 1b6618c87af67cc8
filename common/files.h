#pragma once
// File-system helpers shared by every program.

#include <QByteArray>
#include <QString>

// Per-user data folder: $AppData when set, else $XDG_CONFIG_HOME, else ~/.config.
// Always ends with a '/'.
QString AppDataFolder();

// Why a folder could not be created (Russian, names the part of the path at fault); call it after
// QDir::mkpath failed.
QString FolderCreateReason(const QString& aFolder);

// Who chose a file's name. The user's own paths ("Сохранить как", a path on the command line)
// may go through a link the user made, to a regular file. Names the program makes itself (write
// logs, as-found / as-left files, default report and export names, the journal, the recording,
// run reports, lock files, exchange logs) lie in folders others may reach: a symlink, a FIFO, a
// device or another user's file planted there is refused, never written through or waited on.
enum class TFileOrigin { User, Program };

// What a path holds when it is not a regular file this user may take ("это символическая
// ссылка", "это не обычный файл, а именованный канал (FIFO)", "файл принадлежит другому
// пользователю", ...), from lstat; empty for a regular file of this user or no file at all.
QString NonRegularFileReason(const QString& aFileName, bool aAnyOwner = false);

// Opens a file whose name the program makes itself: O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC added to
// aFlags, then fstat: only a regular file owned by this user is kept (aAnyOwner: any owner, for
// the link locks every account shares). The descriptor comes back in blocking mode; -1 and the
// reason in aReason (Russian, without the path) otherwise. A new file gets aMode less the umask.
int OpenOwnFile(const QString& aFileName, int aFlags, QString* aReason = nullptr, bool aAnyOwner = false,
                int aMode = 0644);

// Appends aData to a file the program names itself (OpenOwnFile's rules), creating the file and
// its folder. With aSync the bytes reach the disk before it returns. An append that fails half
// way is cut back, so the next one starts a clean line. false and aError (the path and the
// reason) when nothing or not all was written.
bool AppendOwnFile(const QString& aFileName, const QByteArray& aData, QString* aError = nullptr, bool aSync = false);

// Writes the whole file through a temporary file renamed into place, so a crash or a full
// disk never leaves a torn file. The file is in place only when every byte was written and
// synced (file and folder); otherwise the old file stays, the temporary one is removed, and
// false comes back with aError (Russian text) saying why. A path that holds anything but a
// regular file (a FIFO, a device) is refused; a symlink is followed for the user's own paths and
// refused for names the program made. Temporary files of this program's interrupted saves older
// than a day are removed from the folder at its first save in a run.
bool WriteFileAtomic(const QString& aFileName, const QByteArray& aData, QString* aError = nullptr,
                     TFileOrigin aOrigin = TFileOrigin::User);
// "Не удалось записать файл "<name>": <reason>", the message of every failed file write.
QString WriteFileErrorText(const QString& aFileName, const QString& aReason);
// Same, throwing std::runtime_error with the Russian message.
void WriteFileAtomicOrThrow(const QString& aFileName, const QByteArray& aData,
                            TFileOrigin aOrigin = TFileOrigin::User);

// Settings, schemes and calibrations are small: larger files are refused, not loaded.
constexpr qint64 MaxSettingsFileSize = 16 * 1024 * 1024;

// Reads a whole regular file; false (and the reason in aError) when it cannot be opened, is not
// a regular file (a FIFO or a device never blocks the caller) or is larger than aMaxSize.
bool ReadWholeFile(const QString& aFileName, QByteArray& aData, qint64 aMaxSize = 256 * 1024 * 1024,
                   QString* aError = nullptr);
