// The update check without windows, against a local HTTPS server with a CA only the test trusts:
// version compare and version file rules, every refusal (redirect, certificates, old TLS, size
// caps, HTTP errors), cancelling, and the installer download into a file.

#include "httpstestserver.h"
#include "updatecheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace apptest;

namespace {

// Tests the update check and the installer download against a local HTTPS server,
// THttpsTestServer, which serves a canned response per path. The fixture pins the current version
// to 2.1.3 and restores the real one afterwards. TUpdateServerScope points the program's update
// addresses at the test server for one scope. Each case sets responses, runs CheckForUpdate,
// DownloadInstaller or THTTPDownloader with a TDownloadCancel, and checks the outcome, the exact
// error text and which files remain. Body builds a fixed, varied payload so that a truncated or
// reordered copy never compares equal.
QByteArray Body(int aSize)
{
    QByteArray body(aSize, Qt::Uninitialized);
    // Byte i is i*7 + i/251, cut to a char; i=1 gives 7, and i=251 gives 1758, which is stored as
    // 222. The /251 term shifts the pattern so it does not repeat every 256 bytes.
    for (int i = 0; i < aSize; ++i)
        body[i] = char(i * 7 + i / 251);
    return body;
}

QByteArray ReadAll(const QString& aFileName)
{
    QFile file(aFileName);
    // A missing file yields a marker that never equals real content, so a comparison fails with a
    // readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The real version is saved and 2.1.3 is pinned, so every comparison below has a known
        // base; TearDown puts the saved version back.
        FOldVersion = CurrentVersion();
        SetCurrentVersion({2, 1, 3, QString()});
    }
    void TearDown() override { SetCurrentVersion(FOldVersion); }
    TVersionInfo FOldVersion;
};

} // namespace

TEST_F(UpdateTest, CompareWithCurrentVersionLooksAtMajorMinorMicroInTurn)
{
    struct Case {
        int Major, Minor, Micro, Expected;
    };
    // The cases check each rule. Equal gives 0. 2.1.10 is newer than 2.1.3, so parts are compared
    // as numbers, not text. 2.0.99 is older, so the minor part decides before the micro part.
    for (const Case& c : {Case{2, 1, 3, 0}, Case{2, 2, 0, 1}, Case{1, 9, 9, -1}, Case{3, 0, 0, 1}, Case{2, 1, 2, -1},
                          Case{2, 1, 10, 1}, Case{2, 0, 99, -1}})
        EXPECT_EQ(CompareWithCurrentVersion(c.Major, c.Minor, c.Micro), c.Expected)
            << c.Major << "." << c.Minor << "." << c.Micro;
}

TEST_F(UpdateTest, VersionFileRules)
{
    // Sixty-four hex characters stand for the 32 bytes of a SHA-256 digest.
    const QByteArray sha(64, 'a');
    struct Case {
        QByteArray Text;
        bool Ok;
    };
    // The accepted files show a leading BOM, lower-case section and key names, CRLF line ends and
    // spaces around "=". Missing keys, a wrong section, non-digits, negatives, overflow, a bad SHA
    // length, an empty file and NUL bytes are refused.
    const Case cases[] = {
        {"\xEF\xBB\xBF[VersionInfo]\nMajorVersion=2\nMinorVersion=2\nMicroVersion=0\nLiteralVersion= beta", true},
        {"[versioninfo]\r\n majorversion = 3 \r\nMinorVersion=0\r\nMicroVersion=1\r\n", true},
        {"[VersionInfo]\nMajorVersion=2\nMinorVersion=2\n", false},            // no MicroVersion
        {"[Other]\nMajorVersion=2\nMinorVersion=2\nMicroVersion=0\n", false},  // wrong section
        {"[VersionInfo]\nMajorVersion=2\nMinorVersion=x\nMicroVersion=0\n", false},
        {"[VersionInfo]\nMajorVersion=-2\nMinorVersion=0\nMicroVersion=0\n", false},
        {"[VersionInfo]\nMajorVersion=$10\nMinorVersion=0\nMicroVersion=0\n", false},
        {"[VersionInfo]\nMajorVersion=99999999999\nMinorVersion=0\nMicroVersion=0\n", false},
        {"[VersionInfo]\nMajorVersion=2\nMinorVersion=2\nMicroVersion=0\nLiteralVersion=\xC2\xE5\xF0\n", false}, // not UTF-8
        {"[VersionInfo]\nMajorVersion=2\nMinorVersion=2\nMicroVersion=0\nSHA256=" + sha + "\n", true},
        {"[VersionInfo]\nMajorVersion=2\nMinorVersion=2\nMicroVersion=0\nSHA256=abc\n", false},
        {"", false},
        {QByteArray("\0\0\0\0", 4), false},
    };
    for (const Case& c : cases) {
        TUpdateInfo info;
        EXPECT_EQ(ParseUpdateInfo(c.Text, info), c.Ok) << c.Text.toStdString();
    }
    TUpdateInfo info;
    ASSERT_TRUE(ParseUpdateInfo(cases[0].Text, info));
    // The literal version " beta" comes back without its leading space.
    EXPECT_EQ(info.Version, (TVersionInfo{2, 2, 0, QStringLiteral("beta")}));
    // With no SHA256 key the hash stays empty, which DownloadInstaller treats as nothing to
    // compare.
    EXPECT_TRUE(info.Sha256.isEmpty());
    ASSERT_TRUE(ParseUpdateInfo(cases[9].Text, info));
    // The hex text is stored decoded as 32 raw bytes.
    EXPECT_EQ(info.Sha256, QByteArray::fromHex(sha));
}

TEST_F(UpdateTest, NamesAddressesAndTexts)
{
    // The name uses only major.minor.micro; the literal part "x" does not appear.
    EXPECT_EQ(InstallerFileName({2, 2, 0, QStringLiteral("x")}), QStringLiteral("ventora_2.2.0_x86.msi"));
    EXPECT_EQ(InstallerFilter(QStringLiteral("ventora_2.2.0_x86.msi")), QStringLiteral("Файлы инсталляторов (*.msi)|*.msi"));
    // 85 of 200 is 42.5 %, which is shown as 43.
    EXPECT_EQ(DownloadPercentText(200, 85), QStringLiteral("Загрузка инсталлятора (43 %)..."));
    EXPECT_EQ(DownloadPercentText(1000, 1000), QStringLiteral("Загрузка инсталлятора (100 %)..."));

    // The test override takes a host and a port, nothing else.
    const QByteArray old = qgetenv("QRM_UPDATE_HOST_FOR_TESTS");
    // The lambda runs at once: it clears the override and records the built-in host that every
    // refusal below must fall back to.
    const QString built = [] {
        qunsetenv("QRM_UPDATE_HOST_FOR_TESTS");
        return UpdateServerHost();
    }();
    EXPECT_FALSE(built.isEmpty());
    EXPECT_EQ(UpdateServerURL(VersionInfoPath).toString(),
              QStringLiteral("https://%1/software/ventora/ru/versioninfo.ini").arg(built));
    qputenv("QRM_UPDATE_HOST_FOR_TESTS", "127.0.0.1:8443");
    EXPECT_EQ(UpdateServerURL(InstallerPath).toString(), QStringLiteral("https://127.0.0.1:8443/software/ventora/ru/setup.msi"));
    // Each value carries something beyond a host and a port: a path and query, user info, a
    // scheme, a space, or a leading dash. Every one is ignored.
    for (const char* hostile : {"evil.example/x?", "user@evil.example", "http://evil.example", "a b", "-x"}) {
        qputenv("QRM_UPDATE_HOST_FOR_TESTS", hostile);
        EXPECT_EQ(UpdateServerHost(), built) << hostile;
    }
    // qputenv with an empty value would leave the variable set but empty, so it is removed when it
    // was not set before.
    qputenv("QRM_UPDATE_HOST_FOR_TESTS", old);
    if (old.isEmpty())
        qunsetenv("QRM_UPDATE_HOST_FOR_TESTS");
}

TEST_F(UpdateTest, CheckAnswersNewerEqualOlderAndBadFiles)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    // The change log page is fetched only for a newer version, and its heading is checked below.
    server.Set(ChangeLogPath, {200, "<h1>Версия 2.2.0</h1><p>Новое</p>"});
    using TOutcome = TUpdateCheckResult::TOutcome;
    struct Case {
        QByteArray File;
        TOutcome Outcome;
    };
    // Relative to the pinned 2.1.3, 2.2.0 is newer, while equal and older both count as up to
    // date. A file with no MicroVersion fails.
    for (const Case& c : {Case{VersionFile(2, 2, 0), TOutcome::NewerVersion}, Case{VersionFile(2, 1, 3), TOutcome::UpToDate},
                          Case{VersionFile(1, 9, 9), TOutcome::UpToDate},
                          Case{"[VersionInfo]\nMajorVersion=9\nMinorVersion=0\n", TOutcome::Failed}}) {
        server.Set(VersionInfoPath, {200, c.File});
        TDownloadCancel cancel;
        const TUpdateCheckResult result = CheckForUpdate(cancel);
        EXPECT_EQ(int(result.Outcome), int(c.Outcome)) << c.File.toStdString() << result.Error.toStdString();
        if (c.Outcome == TOutcome::Failed) {
            EXPECT_EQ(result.Error, QStringLiteral("Не удалось получить информацию из файла обновления!"));
        }
        if (c.Outcome == TOutcome::NewerVersion) {
            EXPECT_EQ(result.Info.Version.MinorVersion, 2);
            EXPECT_TRUE(result.ChangeLogHtml.contains(QStringLiteral("Версия 2.2.0")));
        }
    }
    // A missing change log still offers the installer, with a note instead of the page.
    server.Set(ChangeLogPath, {500, "oops"});
    server.Set(VersionInfoPath, {200, VersionFile(2, 2, 0)});
    TDownloadCancel cancel;
    const TUpdateCheckResult result = CheckForUpdate(cancel);
    // A change log answering 500 still yields a newer version, with a note naming the HTTP code in
    // place of the page.
    EXPECT_EQ(int(result.Outcome), int(TOutcome::NewerVersion));
    EXPECT_TRUE(result.ChangeLogHtml.contains(QStringLiteral("HTTP 500"))) << result.ChangeLogHtml.toStdString();
}

TEST_F(UpdateTest, RefusalsCarryTheirReason)
{
    const TTestCertificates& certs = TestCertificates();
    // The redirect points at a path that also serves a newer version. The check at the end of the
    // loop shows that this path is never requested.
    TTestResponse redirect{302, "moved", {{"Location", "/software/ventora/ru/elsewhere.ini"}}};
    TTestResponse huge{200, QByteArray(1024 * 1024, 'x')};
    // Without a Content-Length the 1 MiB body can only be stopped while it is being read, against
    // the 64 KB cap.
    huge.SendLength = false;
    struct Case {
        const TTestIdentity* Identity;
        TTestResponse Response;
        QString Reason;
    };
    const Case cases[] = {
        {&certs.Server, redirect, QStringLiteral("перенаправлением (HTTP 302)")},
        {&certs.Server, {301, "", {{"Location", "https://127.0.0.1:1/"}}}, QStringLiteral("перенаправлением (HTTP 301)")},
        {&certs.WrongHost, {200, VersionFile(9, 0, 0)}, QStringLiteral("выдан для другого имени узла")},
        {&certs.SelfSigned, {200, VersionFile(9, 0, 0)}, QStringLiteral("не заверен доверенным центром")},
        {&certs.Expired, {200, VersionFile(9, 0, 0)}, QStringLiteral("срок действия сертификата сервера истёк")},
        {&certs.Server, {404, "no"}, QStringLiteral("файл не найден на сервере (HTTP 404)")},
        {&certs.Server, {503, "busy"}, QStringLiteral("сервер ответил кодом HTTP 503")},
        {&certs.Server, huge, QStringLiteral("больше допустимого размера (64 КБ)")},
    };
    for (const Case& c : cases) {
        // Each case needs its own server because the certificate identity differs.
        THttpsTestServer server(*c.Identity);
        TUpdateServerScope scope(server);
        server.Set(VersionInfoPath, c.Response);
        server.Set(QStringLiteral("/software/ventora/ru/elsewhere.ini"), {200, VersionFile(9, 0, 0)});
        TDownloadCancel cancel;
        const TUpdateCheckResult result = CheckForUpdate(cancel);
        EXPECT_EQ(int(result.Outcome), int(TUpdateCheckResult::TOutcome::Failed)) << c.Reason.toStdString();
        // Every refusal wraps its reason in the same prefix and ends with "!".
        EXPECT_TRUE(result.Error.startsWith(QStringLiteral("Не удалось получить информацию об актуальной версии программы: ")));
        EXPECT_TRUE(result.Error.contains(c.Reason)) << result.Error.toStdString();
        EXPECT_TRUE(result.Error.endsWith(QLatin1Char('!')));
        EXPECT_FALSE(server.Requests().contains(QStringLiteral("/software/ventora/ru/elsewhere.ini")));
    }
    // The untrusted servers are refused only because of their certificates: trusted, they answer.
    SetUpdateCaCertificatesForTests({certs.Ca, certs.SelfSigned.Certificate});
    THttpsTestServer self(certs.SelfSigned);
    self.Set(VersionInfoPath, {200, VersionFile(1, 0, 0)});
    THTTPDownloader check(QUrl(QStringLiteral("https://%1%2").arg(self.HostPort(), VersionInfoPath)), 1024);
    EXPECT_TRUE(check.Run(TDownloadCancel()).Ok());
    // An empty list resets the test trust setting for the tests that follow.
    SetUpdateCaCertificatesForTests({});
}

TEST_F(UpdateTest, ServerSpeakingOnlyOldTlsIsRefused)
{
    THttpsTestServer server(TestCertificates().Server, true);
    server.Set(VersionInfoPath, {200, VersionFile(9, 0, 0)});
    const QUrl url(QStringLiteral("https://%1%2").arg(server.HostPort(), VersionInfoPath));
    SetUpdateCaCertificatesForTests({TestCertificates().Ca});
    // A client that would accept TLS 1.1 shows whether this system can speak it at all.
    bool oldTlsWorks = false;
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        // The probe starts from the update configuration, so only the protocol setting differs.
        // The warning macros silence the deprecation of TlsV1_0OrLater.
        QSslConfiguration conf = UpdateSslConfiguration();
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        conf.setProtocol(QSsl::TlsV1_0OrLater);
        QT_WARNING_POP
        request.setSslConfiguration(conf);
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A local event loop waits for the reply so the probe needs no running application loop.
        loop.exec();
        oldTlsWorks = reply->error() == QNetworkReply::NoError;
        delete reply;
    }
    THTTPDownloader downloader(url, 1024);
    const THTTPDownloadResult result = downloader.Run(TDownloadCancel());
    SetUpdateCaCertificatesForTests({});
    EXPECT_FALSE(result.Ok());
    EXPECT_TRUE(result.Error.contains(QStringLiteral("TLS 1.2"))) << result.Error.toStdString();
    // If even the permissive client fails, the refusal above may come from the system rather than
    // from the downloader's own minimum, so the test is marked as skipped.
    if (!oldTlsWorks)
        GTEST_SKIP() << "this system's OpenSSL refuses TLS 1.1 on both ends; the refusal above proves less";
}

TEST_F(UpdateTest, CancelDuringTheVersionFetchEndsQuietly)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    TTestResponse stalled{200, VersionFile(9, 0, 0)};
    // The server holds the body after its first 5 bytes, so the fetch is still waiting when the
    // cancel comes.
    stalled.StallAfter = 5;
    server.Set(VersionInfoPath, stalled);
    TDownloadCancel cancel;
    // The cancel is set from another thread after 300 ms while CheckForUpdate blocks this one.
    std::thread canceller([&] {
        QThread::msleep(300);
        cancel.Cancel();
    });
    const TUpdateCheckResult result = CheckForUpdate(cancel);
    canceller.join();
    // A cancel is reported as its own outcome with no error text to show.
    EXPECT_EQ(int(result.Outcome), int(TUpdateCheckResult::TOutcome::Cancelled));
    EXPECT_TRUE(result.Error.isEmpty());
}

TEST_F(UpdateTest, InstallerLandsWholeOrNotAtAll)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    QTemporaryDir dir;
    const QByteArray installer = Body(300 * 1024);
    const QByteArray goodSha = QCryptographicHash::hash(installer, QCryptographicHash::Sha256);
    const QString target = dir.filePath(QStringLiteral("ventora_2.2.0_x86.msi"));

    struct Case {
        const char* Name;
        bool SendLength;
        QByteArray Sha;
        bool Ok;
    };
    // Without a SHA nothing is compared. A matching SHA passes, and a differing SHA fails with the
    // file deleted.
    for (const Case& c : {Case{"with size", true, {}, true}, Case{"without size", false, {}, true},
                          Case{"sha matches", true, goodSha, true}, Case{"sha differs", false, QByteArray(32, '\1'), false}}) {
        // The file from the previous case is removed so the folder check sees only this case.
        QFile::remove(target);
        TTestResponse response{200, installer};
        response.SendLength = c.SendLength;
        server.Set(InstallerPath, response);
        TUpdateInfo info{{2, 2, 0, QString()}, c.Sha};
        qint64 lastTotal = -1;
        int progressCalls = 0;
        bool saving = false;
        TDownloadCancel cancel;
        const THTTPDownloadResult result = DownloadInstaller(
            info, target, cancel,
            [&](qint64 aTotal, qint64 aReceived) {
                ++progressCalls;
                // Only calls with data count: lastTotal is the total the downloader announced,
                // which is 0 when the server sent no length.
                if (aReceived > 0)
                    lastTotal = aTotal;
            },
            [&] { saving = true; });
        EXPECT_EQ(result.Ok(), c.Ok) << c.Name << result.Error.toStdString();
        EXPECT_EQ(lastTotal, c.SendLength ? installer.size() : 0) << c.Name;
        EXPECT_GT(progressCalls, 1) << c.Name;
        // The saving step is reached in every case, including the one whose hash then fails.
        EXPECT_TRUE(saving) << c.Name;
        if (c.Ok) {
            EXPECT_EQ(ReadAll(target), installer) << c.Name;
        } else {
            EXPECT_EQ(result.Error, QStringLiteral("Не удалось загрузить инсталлятор: контрольная сумма SHA-256 скачанного "
                                                   "файла не совпала с опубликованной на сервере, файл удалён!"));
        }
        // Nothing but the finished installer is ever left in the folder.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  c.Ok ? QStringList{QStringLiteral("ventora_2.2.0_x86.msi")} : QStringList{})
            << c.Name;
    }
}

TEST_F(UpdateTest, CancelMidDownloadLeavesNoFileAndKeepsAnOldOne)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("setup.msi"));
    // An existing file at the target must come through a cancelled download unchanged.
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old installer");
    old.close();
    TTestResponse stalled{200, Body(200 * 1024)};
    // The server stops after 50 KB, so the cancel is certain to land in the middle of the body.
    stalled.StallAfter = 50 * 1024;
    server.Set(InstallerPath, stalled);
    TDownloadCancel cancel;
    qint64 received = 0;
    const THTTPDownloadResult result = DownloadInstaller({{2, 2, 0, QString()}, {}}, target, cancel,
                                                         [&](qint64, qint64 aReceived) {
                                                             // The largest received count is kept to show that
                                                             // the body had started.
                                                             received = std::max(received, aReceived);
                                                             if (aReceived > 0)
                                                                 cancel.Cancel(); // mid-body
                                                         });
    EXPECT_EQ(int(result.Outcome), int(TDownloadOutcome::Cancelled));
    EXPECT_GT(received, 0);
    EXPECT_EQ(ReadAll(target), QByteArray("old installer"));
    // Only the old file is present, with no partial copy beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("setup.msi")});
}

TEST_F(UpdateTest, SizeCapsAndUnwritableTargets)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    const QUrl url = UpdateServerURL(InstallerPath);
    // Announced too big: refused from the header, before the (never sent) body.
    TTestResponse announced{200, QByteArray()};
    announced.SendLength = false;
    // The length header is added by hand and SendLength is off, so the server sends no length of
    // its own. The value is one byte over InstallerMaxSize, the 512 МБ cap in the message.
    announced.Headers = {{"Content-Length", QByteArray::number(InstallerMaxSize + 1)}};
    // StallAfter 0 sends no body at all, so the refusal can only have come from the header.
    announced.StallAfter = 0;
    server.Set(InstallerPath, announced);
    QTemporaryDir dir;
    const THTTPDownloadResult big = DownloadInstaller({}, dir.filePath(QStringLiteral("a.msi")), TDownloadCancel());
    EXPECT_EQ(big.Error, QStringLiteral("Не удалось загрузить инсталлятор: файл на сервере больше допустимого размера (512 МБ)!"));
    // No size announced: stopped once the cap is passed.
    TTestResponse endless{200, Body(100 * 1024)};
    endless.SendLength = false;
    server.Set(InstallerPath, endless);
    // A downloader capped at 10 KB meets a 100 KB body with no length, so it must stop while
    // reading; no file remains.
    THTTPDownloader capped(url, 10 * 1024);
    capped.SetTargetFile(dir.filePath(QStringLiteral("b.msi")));
    EXPECT_TRUE(capped.Run(TDownloadCancel()).Error.contains(QStringLiteral("(10 КБ)")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A folder that cannot be written: the system's reason, not a download failure.
    server.Set(InstallerPath, {200, "x"});
    // No folder can be created under /proc, so writing the target fails and the result is marked
    // as a file error.
    const THTTPDownloadResult denied = DownloadInstaller({}, QStringLiteral("/proc/ventora_test/setup.msi"), TDownloadCancel());
    EXPECT_TRUE(denied.FileError);
    EXPECT_TRUE(denied.Error.startsWith(QStringLiteral("Не удалось записать файл"))) << denied.Error.toStdString();
    // The two installer requests are the capped and the oversized one above. None was made for the
    // unwritable target, so the target is prepared before anything is fetched.
    EXPECT_TRUE(server.Requests().count(InstallerPath) == 2); // nothing fetched for the unwritable target
}

// A server that stops sending (the limit of one that drips): the version file fails at its
// deadline, the installer when it falls below the minimum rate; each with its own message and no
// file left. The limits are shortened for the test; the program's are a minute each.
TEST_F(UpdateTest, StalledTransfersEndAtTheirLimits)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    // Both limits are set to 700 ms, and the messages show them as 1 s.
    SetUpdateTimeLimitsForTests(700, 700);
    // The destructor resets the limits with 0, 0 even when an ASSERT leaves the test early.
    struct TRestore {
        ~TRestore() { SetUpdateTimeLimitsForTests(0, 0); }
    } restore;

    TTestResponse stalledVersion{200, VersionFile(9, 0, 0)};
    stalledVersion.StallAfter = 5;
    server.Set(VersionInfoPath, stalledVersion);
    TDownloadCancel cancel;
    const TUpdateCheckResult check = CheckForUpdate(cancel);
    EXPECT_EQ(int(check.Outcome), int(TUpdateCheckResult::TOutcome::Failed));
    // The message is checked both as built from the program's texts and as the literal an operator
    // would read.
    EXPECT_EQ(check.Error, UpdateFetchFailedText.arg(UpdateVersionDeadlineText.arg(1)));
    EXPECT_EQ(check.Error, QStringLiteral("Не удалось получить информацию об актуальной версии программы: сервер не "
                                          "передал сведения о версии за 1 с!"));

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("ventora_9.0.0_x86.msi"));
    for (const bool withSize : {true, false}) {
        TTestResponse stalledInstaller{200, Body(64 * 1024)};
        stalledInstaller.SendLength = withSize;
        stalledInstaller.StallAfter = 100; // far below 1 KB/s over the window
        server.Set(InstallerPath, stalledInstaller);
        const THTTPDownloadResult result = DownloadInstaller(TUpdateInfo{{9, 0, 0, QString()}, {}}, target, cancel);
        EXPECT_EQ(int(result.Outcome), int(TDownloadOutcome::Failed)) << withSize;
        EXPECT_EQ(result.Error, QStringLiteral("Не удалось загрузить инсталлятор: загрузка шла медленнее 1 КБ/с в течение "
                                               "1 с и была прервана!"))
            << withSize;
        // Neither stalled download leaves a file in the folder.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << withSize;
    }
}
