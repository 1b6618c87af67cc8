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
        const QByteArray chunk = ReadAvailable();
        if (!chunk.isEmpty()) {
            LogReceived(chunk);
            aReceived.append(chunk);
            if (aReceived.size() > MaxReceiveBytes)
                aReceived.remove(0, aReceived.size() - MaxReceiveBytes);
            if (aComplete(aReceived))
                return TReceiveStatus::Complete;
        } else if (PeerClosed()) {
            return TReceiveStatus::Closed;
        }
        const qint64 left = aDeadline.remainingTime();
        if (left == 0)
            return TReceiveStatus::TimedOut;
        WaitReadable(int(left < 0 ? SliceMs : std::min<qint64>(left, SliceMs)));
    }
}
