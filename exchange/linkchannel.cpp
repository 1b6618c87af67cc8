/*
 * Turns a refused open into a failure result, and implements the single Receive shared by stream
 * channels. That Receive waits in slices of at most 25 ms, so a cancel is noticed between waits.
 */
#include "linkchannel.h"

#include "exchangestatus.h"

#include <algorithm>

TExchangeResult OpenFailure(const ILinkChannel& aChannel)
{
    return ExchangeFail(TExchangeFailure::CannotOpen, aChannel.Where(), aChannel.OpenDenial());
}

TReceiveStatus TStreamChannel::Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                                       const QDeadlineTimer& aDeadline)
{
    constexpr int SliceMs = 25;
    for (;;) {
        if (ExchangeCancelled())
            return TReceiveStatus::Cancelled;
        // Waits first: right after a send nothing is there yet, and a read of nothing is a
        // system call for nothing.
        const qint64 left = aDeadline.remainingTime();
        // A negative remaining time means a deadline that never expires, so the wait is a full
        // slice. With 10 ms left, it waits 10 ms.
        const bool readable = WaitReadable(int(left < 0 ? SliceMs : std::min<qint64>(left, SliceMs)));
        const QByteArray chunk = readable ? ReadAvailable() : QByteArray();
        if (!chunk.isEmpty()) {
            LogReceived(chunk);
            aReceived.append(chunk);
            // Keeps only the newest 64 KiB and drops the oldest bytes before the completeness test
            // sees the buffer.
            if (aReceived.size() > MaxReceiveBytes)
                aReceived.remove(0, aReceived.size() - MaxReceiveBytes);
            if (aComplete(aReceived))
                return TReceiveStatus::Complete;
        } else if (PeerClosed()) {
            return TReceiveStatus::Closed;
        }
        // A deadline that never expires never times out here. Such a loop ends only on completion,
        // cancelling or the peer closing.
        if (left == 0 || aDeadline.hasExpired())
            return TReceiveStatus::TimedOut;
    }
}
