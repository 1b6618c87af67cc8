#pragma once
// Wi-Fi (kind 10): the 8-byte header framing on a TCP connection kept open for the life of the
// program in a process-wide table (key host:port). An entry is used only by the holder of its
// link lock ("WiFi_" + host + ":" + port); the table itself is guarded by one lock, so two
// hosts work from two threads at once. The device is paced on purpose: 500 ms after connecting
// and after each block, count + 100 ms before reading an answer; a failed block is repeated
// once after a successful reconnect.

#include "exchangestatus.h"
#include "framing.h"
#include "netlink.h"
#include "tcpsocket.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

constexpr int WiFiConnectTimeoutMs = 2000;
constexpr int WiFiReadTimeoutMs = 3000;
constexpr int WiFiPauseMs = 500;        // after connecting and after each block
constexpr int WiFiReceivePauseMs = 100; // plus 1 ms per byte before reading an answer

extern const TFraming WiFiFraming;

struct TWiFiConnection;

class TWiFiChannel : public TSocketStreamChannel {
public:
    // aPaceMs: the device's rest after a block, kept between operations on the connection.
    TWiFiChannel(const QString& aHost, uint16_t aPort, int aConnectTimeoutMs = WiFiConnectTimeoutMs,
                 int aPaceMs = WiFiPauseMs);
    ~TWiFiChannel() override;

    QString LockName() const override;
    QString Where() const override { return FHost + QLatin1Char(':') + QString::number(FPort); }
    // Takes the table's connection, connecting when it is not connected. A failed connect is no
    // failure here: the frames fail on it and the block repeat reconnects.
    bool Open() override;
    // Lets go of the connection; it stays open unless an answer timed out or the peer closed.
    void Close() override;
    bool Reopen() override;
    bool OpenedAnew() const override { return FOpenedAnew; }
    void Purge() override;
    bool Send(const QByteArray& aFrame) override;
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override;

protected:
    TTCPSocket* Socket() const override;

private:
    QString FHost;
    uint16_t FPort;
    int FConnectTimeoutMs;
    int FPaceMs;
    std::shared_ptr<TWiFiConnection> FConnection;
    bool FOpenedAnew = false;
    bool FStale = false;
};

// WiFiRead, WiFiWrite, WiFiCommand (one command frame) and WiFiIDRead: netlink.h's operations over
// this channel and framing.
using TWiFiOperations = TNetOperations<TWiFiChannel, WiFiFraming, true>;
inline constexpr auto& WiFiRead = TWiFiOperations::Read;
inline constexpr auto& WiFiWrite = TWiFiOperations::Write;
inline constexpr auto& WiFiCommand = TWiFiOperations::Command;
inline constexpr auto& WiFiIDRead = TWiFiOperations::IDRead;

// Connections in the table, and how many of them are connected (tests, diagnostics).
int WiFiConnectionCount();
int WiFiConnectedCount();
// Closes and forgets every connection (program end does this by itself).
void WiFiCloseConnections();
