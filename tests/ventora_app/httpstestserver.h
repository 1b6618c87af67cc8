#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests, on a thread of its own, and the test
// certificates it can present: all made at run time with OpenSSL, trusted by nobody but the test
// (through SetUpdateCaCertificatesForTests).

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QThread>

#include <future>
#include <map>

namespace apptest {

struct TTestIdentity {
    QSslCertificate Certificate;
    QSslKey Key;
};

struct TTestCertificates {
    QSslCertificate Ca;
    TTestIdentity Server;     // IP 127.0.0.1, signed by Ca
    TTestIdentity WrongHost;  // DNS other.example only, signed by Ca
    TTestIdentity Expired;    // IP 127.0.0.1, signed by Ca, expired yesterday
    TTestIdentity SelfSigned; // IP 127.0.0.1, signed by itself
};
// Made once per test program.
const TTestCertificates& TestCertificates();

struct TTestResponse {
    TTestResponse(int aStatus = 200, const QByteArray& aBody = {}, const QList<QPair<QByteArray, QByteArray>>& aHeaders = {})
        : Status(aStatus), Body(aBody), Headers(aHeaders)
    {
    }
    int Status = 200;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    bool SendLength = true;  // false: no Content-Length, the body ends when the connection closes
    qint64 StallAfter = -1;  // >= 0: stop after this many body bytes and keep the connection open
};

class THttpsTestServer : public QThread {
public:
    // aOldProtocolOnly: the server speaks TLS 1.1 only.
    explicit THttpsTestServer(const TTestIdentity& aIdentity, bool aOldProtocolOnly = false);
    ~THttpsTestServer() override;
    quint16 Port() const { return FPort; }
    QString HostPort() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
    void Set(const QString& aPath, const TTestResponse& aResponse);
    QStringList Requests() const; // paths asked for, in order

protected:
    void run() override;

private:
    TTestResponse ResponseFor(const QString& aPath);

    TTestIdentity FIdentity;
    bool FOldProtocolOnly;
    quint16 FPort = 0;
    std::promise<quint16>* FPortPromise = nullptr;
    mutable QMutex FMutex;
    std::map<QString, TTestResponse> FResponses;
    QStringList FRequests;
};

// Points the update check at aServer and trusts the test CA for the scope's life.
class TUpdateServerScope {
public:
    explicit TUpdateServerScope(const THttpsTestServer& aServer);
    ~TUpdateServerScope();

private:
    QByteArray FOldHost;
};

// "MajorVersion=..." version file text.
QByteArray VersionFile(int aMajor, int aMinor, int aMicro, const QByteArray& aExtra = {});

} // namespace apptest
