/*
 * Generates a throwaway CA and four server identities with OpenSSL, converts them to Qt types, and
 * serves canned HTTPS responses from a QThread. The constructor starts the thread and blocks until
 * run() reports the listening port through a promise. Responses registered with Set are looked up
 * by request path, and each path asked for is recorded. FResponses and FRequests are shared
 * between the test thread and the server thread, so every access holds FMutex. TUpdateServerScope
 * points the update check at a server by an environment variable and trusts the test CA until it
 * is destroyed.
 */
#include "httpstestserver.h"

#include "httpdownloader.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <future>
#include <memory>
#include <stdexcept>

namespace apptest {

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCert = std::unique_ptr<X509, decltype(&X509_free)>;

// Each call makes a fresh P-256 EC key, which the unique_ptr frees when the caller is done with
// it.
TKey NewKey() { return TKey(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// The context gets both issuer and subject, so values such as "hash" for the subject key
// identifier can be worked out. No config database is used, and any value OpenSSL cannot parse
// throws.
void AddExtension(X509* aCert, X509* aIssuer, int aNid, const char* aValue)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, aIssuer, aCert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, aNid, aValue);
    if (!ext)
        throw std::runtime_error("test certificate extension");
    X509_add_ext(aCert, ext, -1);
    X509_EXTENSION_free(ext);
}

// aIssuer null: self-signed. Validity in days relative to now.
TCert NewCertificate(EVP_PKEY* aKey, const char* aCommonName, const char* aAltName, bool aCa, X509* aIssuer,
                     EVP_PKEY* aIssuerKey, long aFromDays, long aToDays)
{
    // A shared counter gives every certificate made in the program its own serial number, starting
    // at 1.
    static long serial = 1;
    TCert cert(X509_new(), &X509_free);
    // Version numbers are zero-based, so 2 marks an X.509 v3 certificate, which the extensions
    // need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // The day offsets become seconds from now: -1 means yesterday and 3650 about ten years ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), aFromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), aToDays * 86400);
    X509_set_pubkey(cert.get(), aKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(aCommonName), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer, making it self-signed.
    X509_set_issuer_name(cert.get(), aIssuer ? X509_get_subject_name(aIssuer) : name);
    X509* issuer = aIssuer ? aIssuer : cert.get();
    if (aCa) {
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), issuer, NID_subject_alt_name, aAltName);
    }
    // The certificate is signed with the issuer's key or, when self-signed, with its own key.
    if (!X509_sign(cert.get(), aIssuerKey ? aIssuerKey : aKey, EVP_sha256()))
        throw std::runtime_error("test certificate signature");
    return cert;
}

// Writes the certificate as PEM into a memory BIO and parses that with Qt. The QByteArray takes
// its bytes before the BIO is freed.
QSslCertificate ToQt(X509* aCert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, aCert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QSslCertificate result(QByteArray(data, int(n)), QSsl::Pem);
    BIO_free(bio);
    return result;
}

QSslKey ToQt(EVP_PKEY* aKey)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // The private key is written unencrypted. The QSsl::Ec below has to match the EC keys that
    // NewKey makes.
    PEM_write_bio_PrivateKey(bio, aKey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QSslKey result(QByteArray(data, int(n)), QSsl::Ec, QSsl::Pem);
    BIO_free(bio);
    return result;
}

// The CA is valid from yesterday for ten years. The leaf lambda signs with the CA, or with the
// leaf's own key when aSelf is true.
TTestCertificates MakeCertificates()
{
    TTestCertificates result;
    TKey caKey = NewKey();
    TCert ca = NewCertificate(caKey.get(), "QRM test CA", nullptr, true, nullptr, nullptr, -1, 3650);
    result.Ca = ToQt(ca.get());
    auto leaf = [&](const char* aAltName, long aFrom, long aTo, bool aSelf) {
        TKey key = NewKey();
        TCert cert = NewCertificate(key.get(), "QRM test server", aAltName, false, aSelf ? nullptr : ca.get(),
                                    aSelf ? nullptr : caKey.get(), aFrom, aTo);
        return TTestIdentity{ToQt(cert.get()), ToQt(key.get())};
    };
    result.Server = leaf("IP:127.0.0.1,DNS:localhost", -1, 3650, false);
    result.WrongHost = leaf("DNS:other.example", -1, 3650, false);
    // Valid from 30 days ago until yesterday, so it has already expired.
    result.Expired = leaf("IP:127.0.0.1,DNS:localhost", -30, -1, false);
    result.SelfSigned = leaf("IP:127.0.0.1,DNS:localhost", -1, 3650, true);
    return result;
}

} // namespace

const TTestCertificates& TestCertificates()
{
    // A function-local static, so the five certificates and four keys are made on the first call
    // only.
    static const TTestCertificates certificates = MakeCertificates();
    return certificates;
}

THttpsTestServer::THttpsTestServer(const TTestIdentity& aIdentity, bool aOldProtocolOnly)
    : FIdentity(aIdentity), FOldProtocolOnly(aOldProtocolOnly)
{
    // The promise lives on this stack frame. That is enough because ready.get() blocks until run()
    // has set the port, and FPortPromise is cleared right after. A port of 0 means listen failed.
    std::promise<quint16> port;
    auto ready = port.get_future();
    FPortPromise = &port;
    start();
    FPort = ready.get();
    FPortPromise = nullptr;
}

THttpsTestServer::~THttpsTestServer()
{
    // quit ends the exec() loop in run(), and wait joins the thread before the members it uses go
    // away.
    quit();
    wait();
}

void THttpsTestServer::Set(const QString& aPath, const TTestResponse& aResponse)
{
    // Set may be called while the server thread is answering, hence the lock.
    const QMutexLocker lock(&FMutex);
    FResponses[aPath] = aResponse;
}

QStringList THttpsTestServer::Requests() const
{
    const QMutexLocker lock(&FMutex);
    return FRequests;
}

// Every path is recorded, even one with no response set. An unknown path gets 404 with the body
// "not found".
TTestResponse THttpsTestServer::ResponseFor(const QString& aPath)
{
    const QMutexLocker lock(&FMutex);
    FRequests << aPath;
    const auto it = FResponses.find(aPath);
    if (it != FResponses.end())
        return it->second;
    TTestResponse missing;
    missing.Status = 404;
    missing.Body = "not found";
    return missing;
}

void THttpsTestServer::run()
{
    QSslServer server;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(FIdentity.Certificate);
    conf.setPrivateKey(FIdentity.Key);
    // VerifyNone keeps the server from asking the client for a certificate.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (FOldProtocolOnly)
        conf.setProtocol(QSsl::TlsV1_1);
    // Setting TLS 1.1 triggers a deprecation warning, which these macros silence around that one
    // call.
    QT_WARNING_POP
    server.setSslConfiguration(conf);
    // Port 0 lets the system choose a free port, which is then passed back to the waiting
    // constructor.
    const bool listening = server.listen(QHostAddress::LocalHost, 0);
    FPortPromise->set_value(listening ? server.serverPort() : 0);

    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // Each connection gets its own request buffer, freed when its socket is destroyed.
            auto* request = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                request->append(socket->readAll());
                // Nothing is answered until the header's blank line has arrived. Any request body
                // is ignored.
                if (!request->contains("\r\n\r\n") || request->isEmpty())
                    return;
                // The path is the second word of the request line: "GET /v.ini HTTP/1.1" gives
                // "/v.ini". A line with no second word gives an empty path.
                const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
                request->clear();
                const QString path = words.size() > 1 ? QString::fromLatin1(words.at(1)) : QString();
                const TTestResponse response = ResponseFor(path);
                // The status line carries the configured code, with the fixed reason phrase "X".
                QByteArray head = "HTTP/1.1 " + QByteArray::number(response.Status) + " X\r\n";
                for (const auto& [name, value] : response.Headers)
                    head += name + ": " + value + "\r\n";
                if (response.SendLength)
                    head += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\n";
                head += "Connection: close\r\n\r\n";
                socket->write(head);
                if (response.StallAfter >= 0) {
                    socket->write(response.Body.left(response.StallAfter));
                    return; // the connection stays open until the client gives up
                }
                socket->write(response.Body);
                // After the full body the server closes the connection, and the disconnected
                // signal then schedules the socket's deletion.
                socket->disconnectFromHost();
            });
        }
    });
    exec();
}

TUpdateServerScope::TUpdateServerScope(const THttpsTestServer& aServer)
{
    // The old value is saved so the destructor can put it back.
    FOldHost = qgetenv("QRM_UPDATE_HOST_FOR_TESTS");
    qputenv("QRM_UPDATE_HOST_FOR_TESTS", aServer.HostPort().toLatin1());
    SetUpdateCaCertificatesForTests({TestCertificates().Ca});
}

TUpdateServerScope::~TUpdateServerScope()
{
    // An old value that was empty is treated as not set, so the variable is removed.
    if (FOldHost.isEmpty())
        qunsetenv("QRM_UPDATE_HOST_FOR_TESTS");
    else
        qputenv("QRM_UPDATE_HOST_FOR_TESTS", FOldHost);
    SetUpdateCaCertificatesForTests({});
}

// Builds CRLF-separated lines with an empty LiteralVersion and appends aExtra after it.
// VersionFile(2, 1, 4) gives major 2, minor 1 and micro 4.
QByteArray VersionFile(int aMajor, int aMinor, int aMicro, const QByteArray& aExtra)
{
    return "[VersionInfo]\r\nMajorVersion=" + QByteArray::number(aMajor) + "\r\nMinorVersion=" +
           QByteArray::number(aMinor) + "\r\nMicroVersion=" + QByteArray::number(aMicro) + "\r\nLiteralVersion=\r\n" +
           aExtra;
}

} // namespace apptest
