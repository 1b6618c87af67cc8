#pragma once
// One HTTPS GET into memory or into a file, run on the calling (worker) thread with its own event
// loop. TLS 1.2 or later only; the server's certificate and host name are always verified against
// the system trust store; a redirect is a failure, never followed. A file is written to a
// temporary file beside the target and renamed into place only when the body is complete (and
// matches the expected SHA-256), so a failure or a cancel never leaves a partial file behind.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

// Set from any thread (the progress window's "Отмена"); the transfer stops within 100 ms.
class TDownloadCancel {
public:
    void Cancel() { FCancelled.store(true); }
    bool Cancelled() const { return FCancelled.load(); }

private:
    std::atomic<bool> FCancelled{false};
};

enum class TDownloadOutcome { Done, Failed, Cancelled };

struct THTTPDownloadResult {
    TDownloadOutcome Outcome = TDownloadOutcome::Failed;
    QString Error;      // Russian reason, lower-case start, no final punctuation (Failed only)
    QByteArray Content; // the body (memory downloads)
    qint64 Size = 0;    // bytes received
    bool FileError = false; // the target file could not be written (Error is the whole message)
    bool Ok() const { return Outcome == TDownloadOutcome::Done; }
};

// (total, received); total is 0 when the server announced no size. Runs on the downloading
// thread. Called with (0, 0) when the transfer ends.
using THTTPProgress = std::function<void(qint64 aTotal, qint64 aReceived)>;

class THTTPDownloader {
public:
    THTTPDownloader(const QUrl& aURL, qint64 aMaxSize, THTTPProgress aOnProgress = {});
    // Streams the body into aFileName instead of memory. With aExpectedSha256 (32 bytes) the body
    // must match it; aOnSaving runs before the file is checked and renamed into place.
    void SetTargetFile(const QString& aFileName, const QByteArray& aExpectedSha256 = {},
                       std::function<void()> aOnSaving = {});
    // The whole transfer must end within aMs; otherwise it fails with aReason.
    void SetDeadline(int aMs, const QString& aReason);
    // Fewer than aBytesPerSecond on average over any aWindowMs (from the start on) fails the
    // transfer with aReason: a server that drips keeps no window up for hours.
    void SetMinimumRate(qint64 aBytesPerSecond, int aWindowMs, const QString& aReason);
    // Blocks until done, failed or cancelled.
    THTTPDownloadResult Run(const TDownloadCancel& aCancel);

    const QUrl& URL() const { return FURL; }

private:
    QUrl FURL;
    qint64 FMaxSize;
    THTTPProgress FOnProgress;
    QString FFileName;
    QByteArray FExpectedSha256;
    std::function<void()> FOnSaving;
    int FDeadlineMs = 0;
    QString FDeadlineReason;
    qint64 FMinimumRate = 0;
    int FRateWindowMs = 0;
    QString FRateReason;
};

// The TLS settings of every update transfer: TLS 1.2 or later, peer verified.
QSslConfiguration UpdateSslConfiguration();

// Tests only: trust exactly these certificates instead of the system store (empty: the system
// store again). Nothing in the program calls it; no setting or switch leads here.
void SetUpdateCaCertificatesForTests(const QList<QSslCertificate>& aCertificates);

// "12 МБ" style size for messages.
QString SizeText(qint64 aBytes);
