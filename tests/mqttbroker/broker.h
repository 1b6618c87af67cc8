#pragma once
// A real mosquitto broker for a test: 127.0.0.1 on a free port, a generated configuration,
// optionally a password file (mosquitto_passwd) and a TLS listener with a CA made by openssl at
// test time. Stopped with SIGTERM (it saves its persistent sessions) or killed at the end.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TBrokerOptions {
    QString User;      // with Password: a password file, anonymous clients refused
    QString Password;
    bool TLS = false;  // the listener speaks TLS with a certificate for 127.0.0.1 signed by CAFile()
    // The listener's address. A name ("localhost") listens on every address it has: a stock
    // /etc/hosts gives localhost ::1 besides 127.0.0.1, and a client may try ::1 first.
    QByteArray Bind = "127.0.0.1";
};

class TTestBroker {
public:
    explicit TTestBroker(TBrokerOptions aOptions = {});
    ~TTestBroker();

    bool Start(); // waits until the port accepts connections
    void Stop();  // SIGTERM, waits
    uint16_t Port() const { return FPort; }
    QString Error() const { return FError; }
    QString Dir() const { return FDir.path(); }
    QString CAFile() const { return FDir.filePath(QStringLiteral("ca.pem")); }
    // Another CA that signed nothing this broker shows.
    QString OtherCAFile() const { return FDir.filePath(QStringLiteral("other-ca.pem")); }

private:
    bool Prepare();
    bool Run(const QString& aProgram, const QStringList& aArgs);

    TBrokerOptions FOptions;
    QTemporaryDir FDir;
    uint16_t FPort = 0;
    bool FPrepared = false;
    QString FError;
    std::unique_ptr<QProcess> FProcess;
};

// A port on 127.0.0.1 where a broker never answers. DropsConnects: the listening socket's queue is
// kept full, so the kernel drops a client's SYN and its connect hangs as on a host that silently
// drops packets. AcceptsNothing: the connection is made (by the kernel) but nothing is ever read
// or answered.
class TSilentPort {
public:
    enum TKind { DropsConnects, AcceptsNothing };
    explicit TSilentPort(TKind aKind);
    ~TSilentPort();
    TSilentPort(const TSilentPort&) = delete;
    TSilentPort& operator=(const TSilentPort&) = delete;
    uint16_t Port() const { return FPort; }
    bool Ok() const { return FPort != 0; }

private:
    int FListen = -1;
    std::vector<int> FFillers;
    uint16_t FPort = 0;
};

// Polls aCondition (processing events) until it holds or aMs pass.
bool WaitFor(const std::function<bool()>& aCondition, int aMs);
