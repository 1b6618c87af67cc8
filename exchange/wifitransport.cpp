#include "wifitransport.h"

#include "blockloop.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "kinddrivers.h"
#include "netlink.h"
#include "tcptransport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <map>
#include <mutex>

using namespace frames;

struct TWiFiConnection {
    TTCPSocket Socket{ExchangeLogKind::WiFi};
    // The device rests this long after the last block of the previous operation.
    QDeadlineTimer RestUntil{0};
};

namespace {

// The process-wide table. Freed, with its connections, at program end.
class TWiFiTable {
public:
    ~TWiFiTable() { CloseAll(); }

    std::shared_ptr<TWiFiConnection> Get(const QString& aKey)
    {
        std::lock_guard guard(FMutex);
        auto& entry = FEntries[aKey];
        if (!entry)
            entry = std::make_shared<TWiFiConnection>();
        return entry;
    }

    void CloseAll()
    {
        std::map<QString, std::shared_ptr<TWiFiConnection>> entries;
        {
            std::lock_guard guard(FMutex);
            entries.swap(FEntries);
        }
        // A connection still held by a running operation closes when that lets go of it.
        entries.clear();
    }

    int Count()
    {
        std::lock_guard guard(FMutex);
        return int(FEntries.size());
    }

    int Connected()
    {
        std::lock_guard guard(FMutex);
        return int(std::count_if(FEntries.begin(), FEntries.end(),
                                 [](const auto& e) { return e.second->Socket.IsConnected(); }));
    }

private:
    std::mutex FMutex;
    std::map<QString, std::shared_ptr<TWiFiConnection>> FEntries;
};

TWiFiTable& Table()
{
    static TWiFiTable table;
    return table;
}

// Sleeps until aUntil, waking to see a cancel. False when cancelled.
bool RestUntil(const QDeadlineTimer& aUntil)
{
    while (!aUntil.hasExpired()) {
        if (ExchangeCancelled())
            return false;
        QThread::msleep(ulong(std::clamp<qint64>(aUntil.remainingTime(), 1, 25)));
    }
    return !ExchangeCancelled();
}

QByteArray HeaderRead(const TFrameContext&, char aMem, uint32_t aAddr, uint16_t aCount)
{
    return BuildHeaderReadRequest(MemoryCode(aMem), aAddr, aCount);
}

QByteArray HeaderWrite(const TFrameContext&, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BuildHeaderWriteRequest(MemoryCode(aMem), aAddr, aData, aCount);
}

QByteArray HeaderCommand(const TFrameContext&, const QByteArray& aCommand)
{
    if (aCommand.isEmpty() || aCommand.size() - 1 > 0xFFFF)
        return QByteArray();
    return BuildHeaderCommandRequest(uint8_t(aCommand.at(0)), aCommand.mid(1));
}

// Byte 0 is the status: a refusal ends the wait at once.
bool Refusal(const QByteArray& r) { return !r.isEmpty() && r.at(0) != 0; }

TVerdict HeaderJudgeRead(const QByteArray& r, const TFrameContext&, uint16_t aCount, uint8_t* aData)
{
    if (Refusal(r))
        return TVerdict::Refused;
    if (r.size() < int(aCount) + 4)
        return TVerdict::Incomplete;
    return JudgeHeaderReadAnswer(r, aCount, aData) ? TVerdict::Accepted : TVerdict::Rejected;
}

TVerdict HeaderJudgeWrite(const QByteArray& r, const TFrameContext&)
{
    if (Refusal(r))
        return TVerdict::Refused;
    return JudgeHeaderWriteAnswer(r) ? TVerdict::Accepted : TVerdict::Incomplete;
}

TVerdict HeaderJudgeCommand(const QByteArray& r, const TFrameContext&, QByteArray& aReply)
{
    if (Refusal(r))
        return TVerdict::Refused;
    return JudgeHeaderCommandAnswer(r, HeaderLink::WiFi, aReply) ? TVerdict::Accepted : TVerdict::Incomplete;
}

// The reply as a 256-byte buffer holds it: 255 bytes at most, zero bytes as blanks.
QByteArray WiFiIDText(const QByteArray& aReply) { return HeaderIDText(aReply.left(255)); }

constexpr TRetryPolicy WiFiPolicy = [] {
    TRetryPolicy p;
    p.Sends = 1;
    p.WaitMs = WiFiReadTimeoutMs;
    p.PauseAfterOpenMs = WiFiPauseMs;
    p.PauseAfterBlockMs = WiFiPauseMs;
    p.PauseBeforeReceiveMs = WiFiReceivePauseMs;
    p.PauseBeforeReceivePerByteMs = 1;
    p.BlockRepeatsAfterReopen = 1;
    return p;
}();

} // namespace

const TFraming WiFiFraming = {
    "wifi", Link::WiFi, WiFiBlockSize, WiFiPolicy, HeaderRead, HeaderWrite, HeaderCommand,
    HeaderJudgeRead, HeaderJudgeWrite, HeaderJudgeCommand, "\x8F", WiFiIDText,
};

TWiFiChannel::TWiFiChannel(const QString& aHost, uint16_t aPort, int aConnectTimeoutMs, int aPaceMs)
    : FHost(aHost), FPort(aPort), FConnectTimeoutMs(aConnectTimeoutMs), FPaceMs(aPaceMs)
{
}

TWiFiChannel::~TWiFiChannel() { Close(); }

QString TWiFiChannel::LockName() const { return NetLockName("WiFi_", FHost, FPort); }

bool TWiFiChannel::Open()
{
    FConnection = Table().Get(NetLockName("", FHost, FPort));
    FOpenedAnew = false;
    FStale = false;
    TTCPSocket& socket = FConnection->Socket;
    socket.Purge(); // also notices a peer that closed while the connection was idle
    if (socket.IsConnected())
        return RestUntil(FConnection->RestUntil);
    FOpenedAnew = socket.Connect(FHost, FPort, FConnectTimeoutMs);
    return !ExchangeCancelled();
}

bool TWiFiChannel::Reopen()
{
    if (!FConnection)
        return Open() && FConnection->Socket.IsConnected();
    FConnection->Socket.Disconnect();
    FStale = false;
    FOpenedAnew = FConnection->Socket.Connect(FHost, FPort, FConnectTimeoutMs);
    return FOpenedAnew;
}

void TWiFiChannel::Close()
{
    if (!FConnection)
        return;
    // An answer that did not come in time may still come: it must never pass for the answer
    // of the next operation, so such a connection is dropped and made anew next time.
    if (FStale)
        FConnection->Socket.Disconnect();
    else
        FConnection->RestUntil = QDeadlineTimer(FPaceMs);
    FConnection.reset();
    FStale = false;
}

void TWiFiChannel::Purge()
{
    if (FConnection)
        FConnection->Socket.Purge();
}

bool TWiFiChannel::Send(const QByteArray& aFrame) { return SendOn(aFrame, WiFiReadTimeoutMs); }

TReceiveStatus TWiFiChannel::Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                                     const QDeadlineTimer& aDeadline)
{
    const TReceiveStatus status = TSocketStreamChannel::Receive(aReceived, aComplete, aDeadline);
    if (status != TReceiveStatus::Complete)
        FStale = true;
    return status;
}

TTCPSocket* TWiFiChannel::Socket() const { return FConnection ? &FConnection->Socket : nullptr; }

int WiFiConnectionCount() { return Table().Count(); }
int WiFiConnectedCount() { return Table().Connected(); }
void WiFiCloseConnections() { Table().CloseAll(); }

// The calls of an operation let go of the connection between them, so the device gets its rest
// after each call as it would between operations.
const TKindDriver WiFiKindDriver = {HoldNetLink<TWiFiChannel, WiFiFraming, true, true>};
