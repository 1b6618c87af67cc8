#pragma once
// The update check and the installer download in the window: the progress windows, the change
// log, the save dialog and the messages over the logic of updatecheck.h. The check and the
// download run on a task of their own (backgroundtask.h) owned by aOwner: the calls return once
// it is started, and the window keeps painting. A failure goes to aFailed with the whole Russian
// message (by default the program's error box); a cancel ends quietly.

#include <QString>

#include <functional>

class QWidget;
struct TUpdateInfo;

// The journal's line for what the user should find there later (an unverified installer).
using TUpdateJournal = std::function<void(const QString& aText)>;

using TUpdateFailed = std::function<void(const QString& aText)>;

// "Проверить обновления": version file, compare, change log with "Скачать инсталлятор".
void CheckForUpdates(QWidget* aOwner, const TUpdateJournal& aJournal = {}, TUpdateFailed aFailed = {});
// Asks where to save the installer of aInfo's version and downloads it there; never runs it.
// Without a published checksum it asks first (default "Нет") and journals the unverified file.
void DownloadUpdate(QWidget* aOwner, const TUpdateInfo& aInfo, const TUpdateJournal& aJournal = {},
                    TUpdateFailed aFailed = {});
// Where the save dialog starts: the user's downloads folder, else the documents folder, else home.
QString InstallerFolder();
