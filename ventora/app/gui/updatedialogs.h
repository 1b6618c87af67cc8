#pragma once
// The update check and the installer download in the window: the progress windows, the change
// log, the save dialog and the messages over the logic of updatecheck.h. A failure is thrown as
// std::runtime_error carrying the whole Russian message (the main window's handler shows it);
// a cancel ends quietly.

#include <QString>

class QWidget;
struct TUpdateInfo;

// "Проверить обновления": version file, compare, change log with "Скачать инсталлятор".
void CheckForUpdates(QWidget* aOwner);
// Asks where to save the installer of aInfo's version and downloads it there; never runs it.
void DownloadUpdate(QWidget* aOwner, const TUpdateInfo& aInfo);
// Where the save dialog starts: the user's downloads folder, else the documents folder, else home.
QString InstallerFolder();
