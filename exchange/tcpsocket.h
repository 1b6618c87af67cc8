#pragma once
// A TCP client connection on a plain POSIX socket with poll(): it belongs to no thread, so a
// connection kept open (Wi-Fi) can be used from whichever thread holds the link's lock. Every
// wait checks the calling thread's cancel switch at least every 25 ms; nothing raises SIGPIPE.

#include "exchangelog.h"
#include "linkchannel.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class TTCPSocket {
public:
    // aLog: which diagnostic log the connection writes to (Ethernet TCP or Wi-Fi events).
    explicit TTCPSocket(ExchangeLogKind aLog = ExchangeLogKind::TCP) : FLog(aLog) {}
    ~TTCPSocket();
    TTCPSocket(const TTCPSocket&) = delete;
    TTCPSocket& operator=(const TTCPSocket&) = delete;

    // Resolves aHost (a name or an address) and connects within aTimeoutMs. False when the host
    // does not resolve, refuses, stays silent or the exchange is cancelled.
    bool Connect(const QString& aHost, uint16_t aPort, int aTimeoutMs);
    void Disconnect();
    // Connected and the peer has not closed its side (as far as reads have seen).
    bool IsConnected() const { return FFd >= 0 && !FPeerClosed; }
    bool PeerClosed() const { return FPeerClosed; }
    // Writes all of aData within aTimeoutMs.
    bool Send(const QByteArray& aData, int aTimeoutMs);
    // Everything already waiting; never blocks. Notes a closed peer.
    QByteArray ReadAvailable();
    // Waits up to aMs for data (or the peer closing).
    bool WaitReadable(int aMs);
    // Drops whatever is waiting.
    void Purge();

    // Host names are letters, digits, '.', '-', '_' and ':' (IPv6); anything else is refused
    // before a look-up.
    static bool PlausibleHost(const QString& aHost);

private:
    void Log(const QString& aEvent, const QByteArray& aData = QByteArray()) const;
    int FFd = -1;
    bool FPeerClosed = false;
    ExchangeLogKind FLog;
    QString FHost;
    uint16_t FPort = 0;
};

// A stream channel over a socket it does not own (TCP and Wi-Fi channels own or borrow one).
class TSocketStreamChannel : public TStreamChannel {
protected:
    virtual TTCPSocket* Socket() const = 0;
    QByteArray ReadAvailable() override;
    bool WaitReadable(int aMs) override;
    bool PeerClosed() const override;
    // False when not connected.
    bool SendOn(const QByteArray& aFrame, int aTimeoutMs);
};
