/*
 * Finds the update server, checks its version file, and fetches the change log and the installer.
 * CheckForUpdate runs the chain: it fetches the version file under a deadline, reads it with
 * ParseUpdateInfo and compares it with CompareWithCurrentVersion, and fetches the change log only
 * for a newer version. DownloadInstaller later passes the parsed SHA-256 to the downloader, which
 * uses it for the target file. Both calls block and share two atomic overrides of their time
 * limits, which SetUpdateTimeLimitsForTests sets.
 */
#include "updatecheck.h"

#include "filedialogrule.h"
#include "meminifile.h"
#include "textcodec.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <atomic>

#ifndef QRM_UPDATE_HOST
#define QRM_UPDATE_HOST "www.qrm-instruments.example"
#endif

QString UpdateServerHost()
{
    // Only a plain host name or IPv4 address with an optional port: the variable can never bring
    // in another scheme, a user name or a path.
    static const QRegularExpression hostPort(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})(:[0-9]{1,5})?$"));
    const QString override = qEnvironmentVariable("QRM_UPDATE_HOST_FOR_TESTS").trimmed();
    if (!override.isEmpty() && hostPort.match(override).hasMatch())
        return override;
    return QStringLiteral(QRM_UPDATE_HOST);
}

QUrl UpdateServerURL(const char* aPath)
{
    const QString hostPort = UpdateServerHost();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
    url.setHost(colon < 0 ? hostPort : hostPort.left(colon));
    if (colon >= 0) {
        bool ok = false;
        const int port = hostPort.mid(colon + 1).toInt(&ok);
        // A port outside 1..65535, such as 99999, is not set, so the URL keeps the scheme's
        // default port.
        if (ok && port > 0 && port < 65536)
            url.setPort(port);
    }
    url.setPath(QString::fromLatin1(aPath));
    return url;
}

bool ParseUpdateInfo(const QByteArray& aText, TUpdateInfo& aInfo)
{
    QByteArray bytes = aText;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // Strict decoding: any invalid byte sequence, or a NUL character anywhere, rejects the whole
    // file before the ini reader sees it.
    if (decoder.hasError() || text.contains(QChar(0)))
        return false;
    TMemIniFile ini;
    ini.SetStrings(SplitLines(text));

    const QString section = QStringLiteral("VersionInfo");
    auto number = [&](const char* aKey, int& aValue) {
        const QString key = QString::fromLatin1(aKey);
        if (!ini.ValueExists(section, key))
            return false;
        const QString value = ini.ReadString(section, key, QString()).trimmed();
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
        // The pattern alone lets ten digits through, so "9999999999" passes it; toInt then fails
        // on the overflow and the key is rejected.
        if (!digits.match(value).hasMatch())
            return false;
        bool ok = false;
        aValue = value.toInt(&ok);
        return ok;
    };
    // The result is built in a local and copied into aInfo only at the end, so on any false return
    // the caller's aInfo is left as it was.
    TUpdateInfo info;
    if (!number("MajorVersion", info.Version.MajorVersion) || !number("MinorVersion", info.Version.MinorVersion) ||
        !number("MicroVersion", info.Version.MicroVersion))
        return false;
    info.Version.LiteralVersion = ini.ReadString(section, QStringLiteral("LiteralVersion"), QString());
    if (ini.ValueExists(section, QStringLiteral("SHA256"))) {
        const QString hex = ini.ReadString(section, QStringLiteral("SHA256"), QString()).trimmed();
        static const QRegularExpression sha(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        if (!sha.match(hex).hasMatch())
            return false;
        // 64 hexadecimal digits decode to 32 bytes; without the key Sha256 stays empty.
        info.Sha256 = QByteArray::fromHex(hex.toLatin1());
    }
    aInfo = info;
    return true;
}

int CompareWithCurrentVersion(int aMajor, int aMinor, int aMicro)
{
    const TVersionInfo& own = CurrentVersion();
    auto sign = [](int aA, int aB) { return aA < aB ? -1 : (aA > aB ? 1 : 0); };
    // Example with own version 2.1.3: 2.2.0 first differs in the minor part and gives sign(2, 1) =
    // 1; 2.1.3 itself gives 0.
    if (aMajor != own.MajorVersion)
        return sign(aMajor, own.MajorVersion);
    if (aMinor != own.MinorVersion)
        return sign(aMinor, own.MinorVersion);
    return sign(aMicro, own.MicroVersion);
}

QString InstallerFileName(const TVersionInfo& aVersion)
{
    return QStringLiteral("ventora_%1.%2.%3_x86.msi").arg(aVersion.MajorVersion).arg(aVersion.MinorVersion).arg(aVersion.MicroVersion);
}

QString InstallerFilter(const QString& aFileName)
{
    const QString extension = ExtractExtension(aFileName);
    return QStringLiteral("%1 (*%2)|*%2").arg(UpdateFilterDescription, extension);
}

QString DownloadPercentText(qint64 aTotal, qint64 aReceived)
{
    // An unknown or zero total shows 0 %. Example: 430 of 1024 bytes is 41.99 and prints as "42".
    const double share = aTotal > 0 ? double(aReceived) / double(aTotal) * 100.0 : 0.0;
    return UpdateDownloadingPercentText.arg(QString::number(share, 'f', 0));
}

namespace {

QString ChangeLogText(const QByteArray& aHtml)
{
    // encodingForHtml picks up a byte-order mark or a charset that the page declares and Qt can
    // decode; otherwise the fallback below is used.
    if (const auto encoding = QStringConverter::encodingForHtml(aHtml)) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(aHtml);
    }
    return DecodeText(aHtml).text; // a declared single-byte code page: UTF-8 or Windows-1251
}

} // namespace

namespace {
// Atomic because the blocking downloads read them on a worker thread; 0 selects the header's
// defaults.
std::atomic<int> GVersionInfoDeadlineMs{0};
std::atomic<int> GInstallerRateWindowMs{0};

// Rounds up to whole seconds: 1500 ms gives "2", and 60000 ms gives "60".
QString Seconds(int aMs) { return QString::number((aMs + 999) / 1000); }
} // namespace

void SetUpdateTimeLimitsForTests(int aVersionInfoDeadlineMs, int aInstallerRateWindowMs)
{
    GVersionInfoDeadlineMs = aVersionInfoDeadlineMs;
    GInstallerRateWindowMs = aInstallerRateWindowMs;
}

TUpdateCheckResult CheckForUpdate(const TDownloadCancel& aCancel)
{
    TUpdateCheckResult result;
    THTTPDownloader versionFile(UpdateServerURL(VersionInfoPath), VersionInfoMaxSize);
    // A server that drips its few bytes never keeps the progress window up for long.
    const int deadline = GVersionInfoDeadlineMs > 0 ? GVersionInfoDeadlineMs.load() : VersionInfoDeadlineMs;
    versionFile.SetDeadline(deadline, UpdateVersionDeadlineText.arg(Seconds(deadline)));
    const THTTPDownloadResult fetched = versionFile.Run(aCancel);
    // A cancel is reported as Cancelled rather than as an error. Every other early return leaves
    // Outcome at its default Failed and fills Error.
    if (fetched.Outcome == TDownloadOutcome::Cancelled) {
        result.Outcome = TUpdateCheckResult::TOutcome::Cancelled;
        return result;
    }
    if (!fetched.Ok()) {
        result.Error = UpdateFetchFailedText.arg(fetched.Error);
        return result;
    }
    if (!ParseUpdateInfo(fetched.Content, result.Info)) {
        result.Error = UpdateBadFileText;
        return result;
    }
    const TVersionInfo& server = result.Info.Version;
    // Any result but 1 counts as UpToDate, including a server version older than the running one.
    if (CompareWithCurrentVersion(server.MajorVersion, server.MinorVersion, server.MicroVersion) != 1) {
        result.Outcome = TUpdateCheckResult::TOutcome::UpToDate;
        return result;
    }

    // The change log only informs: without it the installer is still offered.
    THTTPDownloader changeLog(UpdateServerURL(ChangeLogPath), ChangeLogMaxSize);
    const THTTPDownloadResult page = changeLog.Run(aCancel);
    // A cancel during the change log cancels the whole check, even though the newer version is
    // already known.
    if (page.Outcome == TDownloadOutcome::Cancelled) {
        result.Outcome = TUpdateCheckResult::TOutcome::Cancelled;
        return result;
    }
    // The fallback is HTML, so the fetch error is escaped to keep its characters from breaking the
    // markup.
    result.ChangeLogHtml =
        page.Ok() ? ChangeLogText(page.Content)
                  : QStringLiteral("<p>Доступна версия %1.%2.%3.</p><p>Не удалось загрузить список изменений: %4.</p>")
                        .arg(server.MajorVersion)
                        .arg(server.MinorVersion)
                        .arg(server.MicroVersion)
                        .arg(page.Error.toHtmlEscaped());
    result.Outcome = TUpdateCheckResult::TOutcome::NewerVersion;
    return result;
}

THTTPDownloadResult DownloadInstaller(const TUpdateInfo& aInfo, const QString& aFileName, const TDownloadCancel& aCancel,
                                      THTTPProgress aOnProgress, std::function<void()> aOnSaving)
{
    THTTPDownloader installer(UpdateServerURL(InstallerPath), InstallerMaxSize, std::move(aOnProgress));
    installer.SetTargetFile(aFileName, aInfo.Sha256, std::move(aOnSaving));
    const int window = GInstallerRateWindowMs > 0 ? GInstallerRateWindowMs.load() : InstallerRateWindowMs;
    installer.SetMinimumRate(InstallerMinimumRate, window, UpdateTooSlowText.arg(Seconds(window)));
    THTTPDownloadResult result = installer.Run(aCancel);
    // Only network failures get the wrapping message; a file error and a cancel keep the
    // downloader's own text.
    if (result.Outcome == TDownloadOutcome::Failed && !result.FileError)
        result.Error = UpdateDownloadFailedText.arg(result.Error);
    return result;
}
