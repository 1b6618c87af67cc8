#pragma once
// The update check and the installer download in the window: the progress windows, the change
// log, the save dialog and the messages over the logic of updatecheck.h. A failure is thrown as
// std::runtime_error carrying the whole Russian message (the main window's handler shows it);
// a cancel ends quietly.

#include <QString>

#include <functional>

class QWidget;
struct TUpdateInfo;

// The journal's line for what the user should find there later (an unverified installer).
using TUpdateJournal = std::function<void(const QString& aText)>;

// "Проверить обновления": version file, compare, change log with "Скачать инсталлятор".
void CheckForUpdates(QWidget* aOwner, const TUpdateJournal& aJournal = {});
// Asks where to save the installer of aInfo's version and downloads it there; never runs it.
// Without a published checksum it asks first (default "Нет") and journals the unverified file.
void DownloadUpdate(QWidget* aOwner, const TUpdateInfo& aInfo, const TUpdateJournal& aJournal = {});
// Where the save dialog starts: the user's downloads folder, else the documents folder, else home.
QString InstallerFolder();
