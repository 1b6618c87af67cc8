#pragma once
// UDP transport (kind 8): the 8-byte header framing, one datagram each way, a client socket per
// operation, and the broadcast discovery of instruments on the local networks.

#include "exchangestatus.h"
#include "framing.h"
#include "linkchannel.h"
#include "netlink.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

// Instruments listen here; discovery always asks this port.
constexpr uint16_t UDPInstrumentPort = 1337;
constexpr int UDPReceiveMs = 2000;
constexpr int UDPSends = 3;
constexpr int UDPMaxAnswer = 8 + frames::UDPBlockSize; // longer datagrams are cut here
constexpr int UDPDiscoveryMs = 3000;

// The header framing over UDP: 1024-byte blocks, 3 sends x 2000 ms, resent only while no answer
// of the needed length has come; a status other than 0 fails at once.
extern const TFraming UDPFraming;

// A connected UDP client: only datagrams from the instrument's address and port are seen, and
// each answer is one whole datagram.
class TUDPChannel : public ILinkChannel {
public:
    TUDPChannel(const QString& aHost, uint16_t aPort);
    ~TUDPChannel() override;
    QString LockName() const override;
    QString Where() const override { return FHost + QLatin1Char(':') + QString::number(FPort); }
    bool Open() override;
    void Close() override;
    void Purge() override;
    bool Send(const QByteArray& aFrame) override;
    // Each datagram replaces aReceived (a datagram is a whole answer).
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override;

private:
    QString FHost;
    uint16_t FPort;
    int FFd = -1;
    bool FSent = false; // nothing can be waiting on a socket that has sent nothing yet
};

// Lock name of a host and port: "UDP_" + host + ":" + port.
QString UDPLockName(const QString& aHost, uint16_t aPort);

// UDPRead, UDPWrite, UDPCommand (aCommand: the command byte; aPayload goes out, the reply comes
// back in it) and UDPIDRead: the host-and-port operations of netlink.h over this channel and framing.
using TUDPOperations = TNetOperations<TUDPChannel, UDPFraming>;
inline constexpr auto& UDPRead = TUDPOperations::Read;
inline constexpr auto& UDPWrite = TUDPOperations::Write;
inline constexpr auto& UDPCommand = TUDPOperations::Command;
inline constexpr auto& UDPIDRead = TUDPOperations::IDRead;

// Only the canonical dotted form of an IPv4 address: four numbers 0..255, no leading zeros,
// signs or blanks.
bool IsValidIPAddress(const QString& aText);

// ---- discovery ---------------------------------------------------------------------------------

struct TUDPDiscoveryReport {
    QString PeerIP;
    QString IDText;
    bool operator==(const TUDPDiscoveryReport&) const = default;
};
using TUDPDiscoveryReports = QList<TUDPDiscoveryReport>;

// The identification text of one discovery answer, or false when the datagram is not an
// instrument's answer (shorter than 6 bytes, a status other than 0, a length field past the end).
bool ParseDiscoveryAnswer(const QByteArray& aDatagram, QString& aIDText);

// One local IPv4 address and the directed broadcast address of its subnet.
struct TBroadcastBinding {
    QString Local;
    QString Broadcast;
};
// Every IPv4 address of this machine with its broadcast address ((address AND mask) OR NOT mask).
QList<TBroadcastBinding> LocalBroadcastBindings();

struct TDiscoveryOptions {
    uint16_t LocalPort = 0;                  // the sockets' own port (0: any)
    uint16_t InstrumentPort = UDPInstrumentPort;
    int ListenMs = UDPDiscoveryMs;
    bool AnyAddress = false;                 // the calibration program's form: one socket, 255.255.255.255
    QString Target;                          // one socket on any address asking this address only
};

// Asks every instrument on the local networks for its identification; the answers in arrival
// order. Never fails: nothing answering gives an empty list.
bool UDPBroadcastIDRead(uint16_t aPort, TUDPDiscoveryReports& aReports);
void UDPDiscover(const TDiscoveryOptions& aOptions, TUDPDiscoveryReports& aReports);
