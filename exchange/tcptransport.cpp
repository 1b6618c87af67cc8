#include "tcptransport.h"

#include "blockloop.h"
#include "exchangeinterface.h"
#include "kinddrivers.h"
#include "netlink.h"

using namespace frames;

namespace {

QByteArray PacketRead(const TFrameContext&, char aMem, uint32_t aAddr, uint16_t aCount)
{
    return BuildTCPReadPacket(MemoryCode(aMem), aAddr, aCount);
}

QByteArray PacketWrite(const TFrameContext&, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BuildTCPWritePacket(MemoryCode(aMem), aAddr, aData, aCount);
}

// The answer is a whole packet: anything shorter is incomplete, and stays a failure when the
// wait ends (even with a good status byte). Byte 7 is the status.
TVerdict PacketStatus(const QByteArray& r)
{
    if (r.size() < TCPPacketSize)
        return TVerdict::Incomplete;
    return r.at(7) == 0 ? TVerdict::Accepted : TVerdict::Refused;
}

TVerdict PacketJudgeRead(const QByteArray& r, const TFrameContext&, uint16_t aCount, uint8_t* aData)
{
    const TVerdict v = PacketStatus(r);
    if (v != TVerdict::Accepted)
        return v;
    return JudgeTCPReadAnswer(r, aCount, aData) ? TVerdict::Accepted : TVerdict::Rejected;
}

TVerdict PacketJudgeWrite(const QByteArray& r, const TFrameContext&)
{
    const TVerdict v = PacketStatus(r);
    if (v != TVerdict::Accepted)
        return v;
    return JudgeTCPWriteAnswer(r) ? TVerdict::Accepted : TVerdict::Rejected;
}

constexpr TRetryPolicy TCPPolicy = [] {
    TRetryPolicy p;
    p.Sends = 1;
    p.WaitMs = TCPReadTimeoutMs;
    p.PurgeBeforeSend = false; // a connection is purged once before each call reuses it (Alive)
    return p;
}();

} // namespace

const TFraming TCPFraming = {
    "tcp", Link::TCP, TCPBlockSize, TCPPolicy, PacketRead, PacketWrite, nullptr,
    PacketJudgeRead, PacketJudgeWrite, nullptr, nullptr, nullptr,
};

QString NetLockName(const char* aPrefix, const QString& aHost, uint16_t aPort)
{
    return QLatin1String(aPrefix) + aHost + QLatin1Char(':') + QString::number(aPort);
}

TTCPChannel::TTCPChannel(const QString& aHost, uint16_t aPort, int aConnectTimeoutMs)
    : FHost(aHost), FPort(aPort), FConnectTimeoutMs(aConnectTimeoutMs)
{
}

TTCPChannel::~TTCPChannel() { Close(); }

QString TTCPChannel::LockName() const { return NetLockName("TCP_", FHost, FPort); }

bool TTCPChannel::Open() { return FSocket.Connect(FHost, FPort, FConnectTimeoutMs); }

void TTCPChannel::Close() { FSocket.Disconnect(); }

bool TTCPChannel::Alive()
{
    FSocket.Purge(); // notices a peer that closed since the last call
    return FSocket.IsConnected();
}

const TKindDriver TCPKindDriver = {HoldNetLink<TTCPChannel, TCPFraming, false>};
