/*
 * Runs one HTTPS GET to completion on the calling thread. Run checks the URL, opens the target
 * file first, and then spins a local QEventLoop. During the loop, reply signals check the headers
 * and stream chunks to the file or to Content, while a 100 ms timer watches for cancel, the
 * deadline and the minimum rate. Every early stop goes through abortWith, which keeps the first
 * reason. After the loop, the outcome is decided in a fixed order: cancel, our own failure,
 * network error, missing headers, short body, hash and commit. UpdateSslConfiguration and the test
 * trust list are shared by every transfer.
 */
#include "httpdownloader.h"

#include "files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslError>
#include <QTimer>

#include <memory>

namespace {

// Guards GTestTrust, since UpdateSslConfiguration may run on any downloading thread while a test
// sets the list.
QMutex GTestTrustMutex;
QList<QSslCertificate> GTestTrust;

// The poll interval bounds how long a cancel, deadline or rate failure waits before it is noticed.
constexpr int CancelPollMs = 100;
// Qt's transfer timeout ends a transfer that stays silent this long, and the reply then ends with
// TimeoutError.
constexpr int TransferTimeoutMs = 30000;

QString SslErrorText(const QList<QSslError>& aErrors)
{
    // The first error that says why the server is not trusted; the chain errors come in no fixed order.
    for (const QSslError& e : aErrors) {
        switch (e.error()) {
        case QSslError::CertificateExpired:
            return QStringLiteral("срок действия сертификата сервера истёк");
        case QSslError::CertificateNotYetValid:
            return QStringLiteral("сертификат сервера ещё не действует");
        case QSslError::HostNameMismatch:
            return QStringLiteral("сертификат сервера выдан для другого имени узла");
        case QSslError::CertificateRevoked:
            return QStringLiteral("сертификат сервера отозван");
        default:
            break;
        }
    }
    // Only when no error named a concrete reason does the second pass look for a broken chain of
    // trust.
    for (const QSslError& e : aErrors) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
            return QStringLiteral("сертификат сервера не заверен доверенным центром сертификации");
        default:
            break;
        }
    }
    if (!aErrors.isEmpty())
        return QStringLiteral("сертификат сервера не прошёл проверку (код %1)").arg(int(aErrors.constFirst().error()));
    // An empty list means the handshake failed without any certificate complaint, so the protocol
    // version is blamed.
    return QStringLiteral("не удалось установить защищённое соединение с сервером (нужен TLS 1.2 или новее)");
}

QString NetworkErrorText(QNetworkReply::NetworkError aError, const QList<QSslError>& aSslErrors, const QString& aHost)
{
    switch (aError) {
    case QNetworkReply::SslHandshakeFailedError:
        return SslErrorText(aSslErrors);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("сервер %1 отклонил соединение").arg(aHost);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("сервер %1 не найден").arg(aHost);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("сервер закрыл соединение, не передав файл целиком");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // our own aborts are told apart before this
        return QStringLiteral("сервер не отвечает");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("не удалось соединиться через прокси-сервер");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("сеть недоступна");
    default:
        return QStringLiteral("ошибка сети (код %1)").arg(int(aError));
    }
}

} // namespace

QString SizeText(qint64 aBytes)
{
    // Integer division truncates, so 1,572,864 bytes shows as "1 МБ" and 2047 bytes as "1 КБ".
    if (aBytes >= 1024 * 1024)
        return QStringLiteral("%1 МБ").arg(aBytes / (1024 * 1024));
    if (aBytes >= 1024)
        return QStringLiteral("%1 КБ").arg(aBytes / 1024);
    return QStringLiteral("%1 байт").arg(aBytes);
}

QSslConfiguration UpdateSslConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QMutexLocker lock(&GTestTrustMutex);
    // An empty test list leaves the default CA certificates in place.
    if (!GTestTrust.isEmpty())
        conf.setCaCertificates(GTestTrust);
    return conf;
}

void SetUpdateCaCertificatesForTests(const QList<QSslCertificate>& aCertificates)
{
    const QMutexLocker lock(&GTestTrustMutex);
    GTestTrust = aCertificates;
}

THTTPDownloader::THTTPDownloader(const QUrl& aURL, qint64 aMaxSize, THTTPProgress aOnProgress)
    : FURL(aURL), FMaxSize(aMaxSize), FOnProgress(std::move(aOnProgress))
{
}

void THTTPDownloader::SetTargetFile(const QString& aFileName, const QByteArray& aExpectedSha256,
                                    std::function<void()> aOnSaving)
{
    FFileName = aFileName;
    FExpectedSha256 = aExpectedSha256;
    FOnSaving = std::move(aOnSaving);
}

void THTTPDownloader::SetDeadline(int aMs, const QString& aReason)
{
    FDeadlineMs = aMs;
    FDeadlineReason = aReason;
}

void THTTPDownloader::SetMinimumRate(qint64 aBytesPerSecond, int aWindowMs, const QString& aReason)
{
    FMinimumRate = aBytesPerSecond;
    FRateWindowMs = aWindowMs;
    FRateReason = aReason;
}

THTTPDownloadResult THTTPDownloader::Run(const TDownloadCancel& aCancel)
{
    THTTPDownloadResult result;
    bool fileError = false;
    // Copies fileError at the moment of failure and drops any partial body, so a Failed result
    // never carries content.
    auto fail = [&](const QString& aReason) {
        result.Outcome = TDownloadOutcome::Failed;
        result.FileError = fileError;
        result.Error = aReason;
        result.Content.clear();
        return result;
    };
    // Only https with a host is accepted, so no plain-text transfer can start.
    if (FURL.scheme() != QLatin1String("https") || FURL.host().isEmpty())
        return fail(QStringLiteral("неверный адрес %1").arg(FURL.toDisplayString()));
    if (aCancel.Cancelled()) {
        result.Outcome = TDownloadOutcome::Cancelled;
        return result;
    }

    // The file is opened before anything is fetched: an unwritable folder fails at once.
    std::unique_ptr<QSaveFile> file;
    if (!FFileName.isEmpty()) {
        // fileError is true only while the target is being opened, so a fail() in that window is
        // reported as a file error.
        fileError = true;
        if (QFileInfo(FFileName).isDir())
            return fail(WriteFileErrorText(FFileName, QStringLiteral("это папка")));
        file = std::make_unique<QSaveFile>(FFileName);
        if (!file->open(QIODevice::WriteOnly))
            return fail(WriteFileErrorText(FFileName, file->errorString()));
        fileError = false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);

    QNetworkAccessManager manager;
    // Manual redirect policy is set on both the manager and the request, so a 3xx reaches
    // checkHeaders instead of being followed.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(FURL);
    request.setSslConfiguration(UpdateSslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(TransferTimeoutMs);
    // No transparent decompression: the announced size and the size cap count the bytes on the wire.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = manager.get(request);

    QList<QSslError> sslErrors;
    QString ownFailure; // set when we abort the transfer ourselves
    bool cancelled = false;
    bool headersChecked = false;
    qint64 total = 0;
    qint64 received = 0;

    QEventLoop loop;
    // Neither a cancel nor a reason already recorded is overwritten, so the first cause is the one
    // reported.
    auto abortWith = [&](const QString& aReason) {
        if (ownFailure.isEmpty() && !cancelled)
            ownFailure = aReason;
        reply->abort();
    };
    // Status and announced size, before a single byte of the body is kept.
    auto checkHeaders = [&]() -> bool {
        if (headersChecked)
            return true;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status the headers have not arrived yet. headersChecked stays false so that a
        // later call tries again.
        if (!status.isValid())
            return false;
        headersChecked = true;
        const int code = status.toInt();
        if (code >= 300 && code < 400) {
            abortWith(QStringLiteral("сервер ответил перенаправлением (HTTP %1), перенаправления не допускаются").arg(code));
            return false;
        }
        if (code < 200 || code >= 300) {
            abortWith(code == 404 ? QStringLiteral("файл не найден на сервере (HTTP 404)")
                                  : QStringLiteral("сервер ответил кодом HTTP %1").arg(code));
            return false;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A missing Content-Length gives 0. The size cap is then enforced only chunk by chunk in
        // readChunk.
        total = length.isValid() ? length.toLongLong() : 0;
        if (total > FMaxSize) {
            abortWith(QStringLiteral("файл на сервере больше допустимого размера (%1)").arg(SizeText(FMaxSize)));
            return false;
        }
        if (FOnProgress)
            FOnProgress(total, 0);
        return true;
    };

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&](const QList<QSslError>& aErrors) {
        sslErrors = aErrors; // recorded for the message; never ignored
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { checkHeaders(); });
    auto readChunk = [&] {
        // Once the transfer is being aborted, further readyRead data is ignored rather than
        // counted.
        if (!ownFailure.isEmpty() || cancelled || !checkHeaders())
            return;
        const QByteArray chunk = reply->readAll();
        // The cap is checked before the chunk is kept: with a cap of 1000, 900 received and a
        // 200-byte chunk, the transfer aborts and received stays 900.
        if (received + chunk.size() > FMaxSize) {
            abortWith(QStringLiteral("файл на сервере больше допустимого размера (%1)").arg(SizeText(FMaxSize)));
            return;
        }
        received += chunk.size();
        if (file) {
            if (file->write(chunk) != chunk.size()) {
                // Marks a file error only if no other reason is recorded first, because abortWith
                // will not replace an earlier reason.
                fileError = ownFailure.isEmpty();
                abortWith(WriteFileErrorText(FFileName, file->errorString()));
                return;
            }
            hash.addData(chunk);
        } else {
            result.Content.append(chunk);
        }
        if (FOnProgress)
            FOnProgress(total, received);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, readChunk);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    qint64 windowStartMs = 0;
    qint64 windowStartBytes = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // A cancel seen after our own abort does not turn a failure into a cancel.
        if (aCancel.Cancelled() && !cancelled && ownFailure.isEmpty()) {
            cancelled = true;
            reply->abort();
            return;
        }
        if (reply->isFinished() || !ownFailure.isEmpty() || cancelled)
            return;
        const qint64 now = clock.elapsed();
        // The deadline is measured from just after the request was issued, not from the first
        // byte.
        if (FDeadlineMs > 0 && now >= FDeadlineMs) {
            abortWith(FDeadlineReason);
            return;
        }
        if (FMinimumRate > 0 && FRateWindowMs > 0 && now - windowStartMs >= FRateWindowMs) {
            // The check stays in integers by cross-multiplying. With 1000 B/s over a 10000 ms
            // window, 9,999 bytes gives 9,999,000 < 10,000,000, and the transfer aborts.
            if ((received - windowStartBytes) * 1000 < FMinimumRate * (now - windowStartMs)) {
                abortWith(FRateReason);
                return;
            }
            // A window that passed starts the next one here, so each window is judged on its own
            // bytes.
            windowStartMs = now;
            windowStartBytes = received;
        }
    });
    poll.start(CancelPollMs);
    // A reply that has already finished will not emit finished again, and exec would then never
    // return.
    if (!reply->isFinished())
        loop.exec();
    poll.stop();

    const QNetworkReply::NetworkError error = reply->error();
    // Whatever the reply still holds belongs to a transfer that ended normally.
    if (!cancelled && ownFailure.isEmpty() && error == QNetworkReply::NoError && reply->bytesAvailable() > 0)
        readChunk();
    if (!cancelled && ownFailure.isEmpty() && error == QNetworkReply::NoError)
        checkHeaders();
    reply->deleteLater();
    // The (0, 0) call tells the listener the transfer is over, whatever its outcome.
    if (FOnProgress)
        FOnProgress(0, 0);
    result.Size = received;

    auto discard = [&] {
        if (file)
            file->cancelWriting(); // the temporary file goes with the object
    };
    // A cancel set after the loop ended still wins over a network error, but not over a reason of
    // our own.
    if (cancelled || (aCancel.Cancelled() && ownFailure.isEmpty())) {
        discard();
        result.Outcome = TDownloadOutcome::Cancelled;
        result.Content.clear();
        return result;
    }
    if (!ownFailure.isEmpty()) {
        discard();
        return fail(ownFailure);
    }
    if (error != QNetworkReply::NoError) {
        discard();
        return fail(NetworkErrorText(error, sslErrors, FURL.host()));
    }
    if (!headersChecked) {
        discard();
        return fail(QStringLiteral("сервер не прислал ответ HTTP"));
    }
    // With an announced size, a body that ended early fails even though the network reported no
    // error.
    if (total > 0 && received != total) {
        discard();
        return fail(QStringLiteral("сервер закрыл соединение, не передав файл целиком"));
    }
    if (file) {
        // FOnSaving runs before the hash is compared and the file is committed.
        if (FOnSaving)
            FOnSaving();
        // hash.result() is the raw 32-byte digest, so FExpectedSha256 must be raw bytes, not hex
        // text.
        if (!FExpectedSha256.isEmpty() && hash.result() != FExpectedSha256) {
            discard();
            return fail(QStringLiteral("контрольная сумма SHA-256 скачанного файла не совпала с опубликованной на сервере, "
                                       "файл удалён"));
        }
        if (!file->commit()) {
            // A failed commit is reported as a file error, with the save file's own reason.
            fileError = true;
            return fail(WriteFileErrorText(FFileName, file->errorString()));
        }
    }
    result.Outcome = TDownloadOutcome::Done;
    return result;
}
