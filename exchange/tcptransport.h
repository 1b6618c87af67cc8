#pragma once
// Ethernet TCP (kind 5): fixed 1460-byte packets on a connection opened and closed per
// operation (one for all the calls of an operation; a peer that closed between them is connected
// to anew), 1000 ms to connect and to answer, blocks of 1024 bytes, one attempt each. The link
// lock is "TCP_" + host + ":" + port.

#include "exchangestatus.h"
#include "framing.h"
#include "netlink.h"
#include "tcpsocket.h"

#include <QString>

#include <cstdint>

constexpr int TCPConnectTimeoutMs = 1000;
constexpr int TCPReadTimeoutMs = 1000;

extern const TFraming TCPFraming;

class TTCPChannel : public TSocketStreamChannel {
public:
    TTCPChannel(const QString& aHost, uint16_t aPort, int aConnectTimeoutMs = TCPConnectTimeoutMs);
    ~TTCPChannel() override;

    QString LockName() const override;
    QString Where() const override { return FHost + QLatin1Char(':') + QString::number(FPort); }
    bool Open() override;
    void Close() override;
    void Purge() override { FSocket.Purge(); }
    bool Alive() override;
    bool Send(const QByteArray& aFrame) override { return SendOn(aFrame, TCPReadTimeoutMs); }

protected:
    TTCPSocket* Socket() const override { return &FSocket; }

private:
    QString FHost;
    uint16_t FPort;
    int FConnectTimeoutMs;
    mutable TTCPSocket FSocket{ExchangeLogKind::TCP};
};

// Lock name of a host and port: "TCP_" + host + ":" + port, "WiFi_" + ... for Wi-Fi.
QString NetLockName(const char* aPrefix, const QString& aHost, uint16_t aPort);

// TCPRead and TCPWrite: netlink.h's operations over this channel and framing.
using TTCPOperations = TNetOperations<TTCPChannel, TCPFraming>;
inline constexpr auto& TCPRead = TTCPOperations::Read;
inline constexpr auto& TCPWrite = TTCPOperations::Write;
