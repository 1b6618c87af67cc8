#pragma once
// The update check without windows: where the update server is, the server's version file, the
// version compare, the change log page and the installer download. The windows (progress,
// change log, save dialog, messages) are in gui/updatedialogs.h.

#include "httpdownloader.h"
#include "versioninfo.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Server paths.
inline constexpr const char* VersionInfoPath = "/software/ventora/ru/versioninfo.ini";
inline constexpr const char* ChangeLogPath = "/software/ventora/ru/changelog.html";
inline constexpr const char* InstallerPath = "/software/ventora/ru/setup.msi";

// Size caps of the three downloads.
inline constexpr qint64 VersionInfoMaxSize = 64 * 1024;
inline constexpr qint64 ChangeLogMaxSize = 2 * 1024 * 1024;
inline constexpr qint64 InstallerMaxSize = 512LL * 1024 * 1024;

// The version file must arrive within this time; the installer must come faster than
// InstallerMinimumRate bytes a second, measured over each InstallerRateWindowMs.
inline constexpr int VersionInfoDeadlineMs = 60 * 1000;
inline constexpr qint64 InstallerMinimumRate = 1024;
inline constexpr int InstallerRateWindowMs = 60 * 1000;
// Tests only: other time limits (0: the defaults above), so no test waits a minute.
void SetUpdateTimeLimitsForTests(int aVersionInfoDeadlineMs, int aInstallerRateWindowMs);

// The texts the user sees.
inline const QString UpdateCaption = QStringLiteral("Обновление программы");
inline const QString UpdateConnectingText =
    QStringLiteral("Соединение с сервером обновлений и определение наличия новой версии...");
inline const QString UpdateFetchFailedText =
    QStringLiteral("Не удалось получить информацию об актуальной версии программы: %1!");
inline const QString UpdateBadFileText = QStringLiteral("Не удалось получить информацию из файла обновления!");
inline const QString UpdateUpToDateText = QStringLiteral("Ваша версия программы актуальная");
inline const QString UpdateNewVersionCaption = QStringLiteral("Обнаружена новая версия");
inline const QString UpdateDownloadButtonText = QStringLiteral("Скачать инсталлятор");
inline const QString UpdateNoInstallerNameText = QStringLiteral("Не удалось определить имя файла инсталлятора обновления!");
inline const QString UpdateSaveTitle = QStringLiteral("Файл инсталлятора новой версии");
inline const QString UpdateFilterDescription = QStringLiteral("Файлы инсталляторов");
inline const QString UpdateDownloadingText = QStringLiteral("Загрузка инсталлятора...");
inline const QString UpdateDownloadingPercentText = QStringLiteral("Загрузка инсталлятора (%1 %)...");
inline const QString UpdateSavingText = QStringLiteral("Сохранение инсталлятора...");
inline const QString UpdateDownloadFailedText = QStringLiteral("Не удалось загрузить инсталлятор: %1!");
// %1: seconds.
inline const QString UpdateVersionDeadlineText = QStringLiteral("сервер не передал сведения о версии за %1 с");
inline const QString UpdateTooSlowText =
    QStringLiteral("загрузка шла медленнее 1 КБ/с в течение %1 с и была прервана");
inline const QString UpdateNoChecksumQuestion =
    QStringLiteral("Сервер не указал контрольную сумму: файл нельзя проверить. Сохранить?");
inline const QString UpdateUnverifiedJournalText =
    QStringLiteral("Инсталлятор версии %1 сохранён в файл %2 без проверки: сервер не указал контрольную сумму SHA-256");
inline const QString UpdateDownloadedText =
    QStringLiteral("Инсталлятор новой версии программы был успешно скачен и сохранён по указанному пути.\n"
                   "Для установки новой версии закройте программу, запустите инсталлятор и следуйте его инструкциям.");

// The update server's host: the build's QRM_UPDATE_HOST, or for tests the environment variable
// QRM_UPDATE_HOST_FOR_TESTS ("host" or "host:port"; anything else is ignored).
QString UpdateServerHost();
// https://<host><aPath>.
QUrl UpdateServerURL(const char* aPath);

struct TUpdateInfo {
    TVersionInfo Version;  // the literal part is kept but never compared
    QByteArray Sha256;     // 32 bytes when the server publishes "SHA256", else empty
};

// The server's version file (UTF-8, a byte-order mark allowed): false when it is not UTF-8, when
// "MajorVersion", "MinorVersion" or "MicroVersion" is missing or not a whole number 0..2^31-1, or
// when "SHA256" is present but not 64 hexadecimal digits.
bool ParseUpdateInfo(const QByteArray& aText, TUpdateInfo& aInfo);

// -1, 0 or 1: 1 when the given version is newer than the program's own (CurrentVersion());
// major first, then minor, then micro.
int CompareWithCurrentVersion(int aMajor, int aMinor, int aMicro);

// "ventora_2.2.0_x86.msi".
QString InstallerFileName(const TVersionInfo& aVersion);
// The save dialog's filter: "Файлы инсталляторов (*.msi)|*.msi" for the name's extension.
QString InstallerFilter(const QString& aFileName);
// "Загрузка инсталлятора (42 %)..."; the share rounded to a whole percent.
QString DownloadPercentText(qint64 aTotal, qint64 aReceived);

struct TUpdateCheckResult {
    enum class TOutcome { Failed, Cancelled, UpToDate, NewerVersion } Outcome = TOutcome::Failed;
    QString Error;        // the whole message (Failed)
    TUpdateInfo Info;     // the server's version (UpToDate, NewerVersion)
    QString ChangeLogHtml; // the change log page, or a note why it could not be fetched (NewerVersion)
};

// Fetches and reads the version file and, for a newer version, the change log page. Blocks;
// run it on a worker thread.
TUpdateCheckResult CheckForUpdate(const TDownloadCancel& aCancel);

// Downloads the installer into aFileName (temporary file, checked, renamed into place). The
// result's Error is the whole message.
THTTPDownloadResult DownloadInstaller(const TUpdateInfo& aInfo, const QString& aFileName, const TDownloadCancel& aCancel,
                                      THTTPProgress aOnProgress = {}, std::function<void()> aOnSaving = {});
