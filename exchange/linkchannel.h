#pragma once
// A link as the block loop sees it: open, close, send a frame, receive until the framing says
// the answer is complete or a deadline passes, and the name of its system-wide lock. Serial
// ports, RFCOMM, sockets, HID and GATT devices are channels; tests plug in fake channels here.

#include "exchangestatus.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>

enum class TReceiveStatus {
    Complete,  // the test said the answer is complete
    TimedOut,  // the deadline passed first
    Cancelled, // the calling thread's exchange was cancelled
    Closed,    // the peer closed the link
};

// Sees everything received so far; true when nothing more is needed.
using TCompleteTest = std::function<bool(const QByteArray& aReceived)>;

class ILinkChannel {
public:
    virtual ~ILinkChannel() = default;
    // Name of the link's system-wide lock; empty when the link needs none.
    virtual QString LockName() const = 0;
    // What the link is for a message (a port, host:port); empty when nothing says more.
    virtual QString Where() const { return QString(); }
    virtual bool Open() = 0;
    // Why the system refused the last Open for lack of rights, with the remedy (openreason.h);
    // empty when it did not.
    virtual QString OpenDenial() const { return QString(); }
    virtual void Close() = 0;
    // Drops the link and opens it again (the repeat of a failed block). Links kept open across
    // operations (Wi-Fi) reconnect here while Close only lets go of them.
    virtual bool Reopen()
    {
        Close();
        return Open();
    }
    // True when the last Open or Reopen made a new connection (the pause after opening is only
    // for those; a link kept open and reused needs none).
    virtual bool OpenedAnew() const { return true; }
    // Drops whatever is waiting in either direction (before each send).
    virtual void Purge() {}
    // False when a link kept open between calls has been closed by its peer meanwhile (a held
    // TCP connection): the next call connects anew.
    virtual bool Alive() { return true; }
    virtual bool Send(const QByteArray& aFrame) = 0;
    // Appends arriving bytes to aReceived until aComplete holds, aDeadline passes, the exchange
    // is cancelled or the peer closes. Checks for cancelling at least every 25 ms.
    virtual TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                                   const QDeadlineTimer& aDeadline) = 0;
};

// A failed Open of aChannel as a result: where the link goes and the system's refusal.
TExchangeResult OpenFailure(const ILinkChannel& aChannel);

// A channel whose bytes arrive as a stream (serial ports, TCP): Receive is written once over a
// non-blocking read and a wait for data.
class TStreamChannel : public ILinkChannel {
public:
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override;

protected:
    // Everything already waiting; never blocks.
    virtual QByteArray ReadAvailable() = 0;
    // Waits up to aMs for data; true when something can be read.
    virtual bool WaitReadable(int aMs) = 0;
    // True once the peer has closed the link (streams that can tell).
    virtual bool PeerClosed() const { return false; }
    // Diagnostic log of received bytes; nothing by default.
    virtual void LogReceived(const QByteArray&) {}
};

// A receive buffer never grows past this, whatever a device streams.
constexpr qsizetype MaxReceiveBytes = 64 * 1024;
