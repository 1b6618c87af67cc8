/*
 * Runs every read, write and command of a framing over a link channel. LinkRead and LinkWrite
 * check the request, split it into blocks and go through WithChannel, RunBlocks and then Transact
 * for each block; LinkCommand and LinkIDRead go through WithChannel and Transact for a single
 * frame. WithChannel holds the channel's lock (when it names one) and keeps the channel open for
 * the whole transfer, RunBlocks reopens it for a block that failed in a retryable way, and
 * Transact resends one frame and judges each answer with the framing's judge. Every wait polls
 * ExchangeCancelled, so a cancel ends the operation with Cancelled.
 */
#include "blockloop.h"

#include "exchangestatus.h"
#include "linklock.h"
#include "textcodec.h"

#include <QThread>

#include <algorithm>
#include <functional>
#include <optional>

using namespace frames;

namespace {

// Sleeps aMs, waking early to see a cancel. False when cancelled.
bool Pause(int aMs)
{
    // Sleeps in slices of at most 25 ms so a cancel is seen within one slice; Pause(60) sleeps 25,
    // 25 and then 10 ms.
    QDeadlineTimer deadline(aMs);
    while (!deadline.hasExpired()) {
        if (ExchangeCancelled())
            return false;
        QThread::msleep(ulong(std::min<qint64>(deadline.remainingTime(), 25)));
    }
    // A cancel raised during the last slice still counts as cancelled.
    return !ExchangeCancelled();
}

// Discards whatever arrives until the line has been quiet for aQuietMs (at most a few windows).
void Drain(ILinkChannel& aChannel, const TRetryPolicy& aPolicy)
{
    if (aPolicy.DrainQuietMs <= 0)
        return;
    // The whole drain is bounded by one quiet window per send plus one: DrainQuietMs 50 with 3
    // sends stops after 200 ms even if the line never falls silent.
    const QDeadlineTimer limit(qint64(aPolicy.DrainQuietMs) * (aPolicy.Sends + 1));
    while (!limit.hasExpired()) {
        QByteArray junk;
        const auto anything = [](const QByteArray& r) { return !r.isEmpty(); };
        // Any non-empty arrival completes the receive and starts a new quiet window; a window that
        // times out, or a closed or cancelled channel, ends the drain.
        if (aChannel.Receive(junk, anything, QDeadlineTimer(aPolicy.DrainQuietMs)) != TReceiveStatus::Complete)
            return;
    }
}

using TJudge = std::function<TVerdict(const QByteArray& aReceived)>;

// One frame: sends it up to the policy's number of times and judges what comes back.
TExchangeResult Transact(ILinkChannel& aChannel, const TRetryPolicy& aPolicy, const QByteArray& aRequest, int aPayload,
              const TJudge& aJudge)
{
    // An empty request means the framing could not build the frame, so nothing is sent.
    if (aRequest.isEmpty())
        return ExchangeFail(TExchangeFailure::BadRequest);
    // Holds the failure of the latest try; it stays NoAnswer if every try meets silence.
    TExchangeFailure failure = TExchangeFailure::NoAnswer;
    // Set once a frame was resent or the device was busy; only then is a success or a refusal
    // followed by a drain of late answers to earlier tries.
    bool troubled = false;
    // Started once for the whole frame, so repeated busy answers are bounded in time even though
    // each one resets the send count.
    const QDeadlineTimer busyLimit(aPolicy.BusyLimitMs);
    const int sends = std::max(1, aPolicy.Sends);
    for (int send = 0; send < sends; ++send) {
        if (ExchangeCancelled())
            return ExchangeFail(TExchangeFailure::Cancelled);
        if (send > 0) {
            troubled = true;
            if (aPolicy.PauseBeforeResendMs > 0 && !Pause(aPolicy.PauseBeforeResendMs))
                return ExchangeFail(TExchangeFailure::Cancelled);
        }
        if (aPolicy.PurgeBeforeSend)
            aChannel.Purge();
        // A failed send uses up a try with CannotOpen and skips the receive.
        if (!aChannel.Send(aRequest)) {
            failure = TExchangeFailure::CannotOpen;
            continue;
        }
        // Gives the device time for the payload: for instance 20 ms plus 2 ms per byte waits 220
        // ms before reading the answer to a 100-byte block.
        const int pause = aPolicy.PauseBeforeReceiveMs + aPolicy.PauseBeforeReceivePerByteMs * aPayload;
        if (pause > 0 && !Pause(pause))
            return ExchangeFail(TExchangeFailure::Cancelled);
        QByteArray received;
        TVerdict verdict = TVerdict::Incomplete;
        // The channel calls this on what has arrived so far, and the last verdict is kept for the
        // switch below. A rejected answer ends the wait at once unless the policy waits in case
        // more bytes complete it.
        const auto complete = [&](const QByteArray& r) {
            verdict = aJudge(r);
            return verdict == TVerdict::Accepted || verdict == TVerdict::Refused || verdict == TVerdict::Busy ||
                   (verdict == TVerdict::Rejected && !aPolicy.WaitPastBadAnswer);
        };
        const TReceiveStatus status = aChannel.Receive(received, complete, QDeadlineTimer(aPolicy.WaitMs));
        if (status == TReceiveStatus::Cancelled)
            return ExchangeFail(TExchangeFailure::Cancelled);
        if (status != TReceiveStatus::Complete && !received.isEmpty())
            verdict = aJudge(received); // the judge of a search sees the raw answer once the wait is over
        switch (verdict) {
        case TVerdict::Accepted:
            if (troubled)
                Drain(aChannel, aPolicy);
            return {};
        case TVerdict::Refused:
            if (troubled)
                Drain(aChannel, aPolicy);
            return ExchangeFail(TExchangeFailure::Refused);
        case TVerdict::Busy:
            if (!busyLimit.hasExpired()) {
                send = -1; // a busy device is asked again, with its attempts counted anew
                troubled = true;
                // At least 1 ms, so a device that keeps answering busy is not polled in a tight
                // loop.
                if (!Pause(std::max(aPolicy.PauseBeforeResendMs, 1)))
                    return ExchangeFail(TExchangeFailure::Cancelled);
                continue;
            }
            // Busy past the limit is reported as no answer.
            failure = TExchangeFailure::NoAnswer;
            break;
        case TVerdict::Rejected:
        case TVerdict::Incomplete:
            failure = received.isEmpty() ? TExchangeFailure::NoAnswer : TExchangeFailure::BadAnswer;
            // A channel that closed without delivering anything counts as a lost link rather than
            // silence, and the loop ends below.
            if (status == TReceiveStatus::Closed && received.isEmpty())
                failure = TExchangeFailure::CannotOpen;
            break;
        }
        if (status == TReceiveStatus::Closed)
            break;
        // An answer came but would not do: send again only where the policy says so.
        if (!received.isEmpty() && (aPolicy.ResendOnlyWhenSilent || !aPolicy.ResendOnBadAnswer))
            break;
    }
    // Late bytes of a failed frame are drained so they are not taken as the next frame's answer;
    // after a failed send or an empty close nothing is drained.
    if (failure != TExchangeFailure::CannotOpen)
        Drain(aChannel, aPolicy);
    return ExchangeFail(failure);
}

// Takes the lock, opens the channel, runs aBody, closes, releases.
TExchangeResult WithChannel(ILinkChannel& aChannel, const TRetryPolicy& aPolicy, const std::function<TExchangeResult()>& aBody)
{
    // The lock is taken before Open and released only when the function returns, after Close, so
    // the channel is never open without it; an empty lock name means the channel needs none.
    if (ExchangeCancelled())
        return ExchangeFail(TExchangeFailure::Cancelled);
    const QString lockName = aChannel.LockName();
    std::optional<LinkLock> lock;
    if (!lockName.isEmpty()) {
        lock.emplace(lockName);
        if (!lock->IsLocked())
            return LinkLockFailure(*lock);
    }
    // An Open that failed because of a cancel reports Cancelled, not an open failure.
    if (!aChannel.Open())
        return ExchangeCancelled() ? ExchangeFail(TExchangeFailure::Cancelled)
                                   : OpenFailure(aChannel);
    // A default result is a success, so aBody runs unless the pause after a fresh open was
    // cancelled.
    TExchangeResult result;
    if (aPolicy.PauseAfterOpenMs > 0 && aChannel.OpenedAnew() && !Pause(aPolicy.PauseAfterOpenMs))
        result = ExchangeFail(TExchangeFailure::Cancelled);
    if (result)
        result = aBody();
    // Closed whatever aBody returned, a cancel included.
    aChannel.Close();
    return result;
}

int BlockSizeOf(const TFraming& aFraming, int aBlock)
{
    // The framing's fixed block size wins; otherwise the caller's is clamped, so 0 gives 1-byte
    // blocks and 300 gives 255-byte blocks.
    return aFraming.BlockSize > 0 ? aFraming.BlockSize : std::clamp(aBlock, 1, 255);
}

bool Retryable(TExchangeFailure aFailure)
{
    // Only failures a reopen might cure; refusals, cancels and bad requests end the transfer at
    // once.
    return aFailure == TExchangeFailure::NoAnswer || aFailure == TExchangeFailure::BadAnswer ||
           aFailure == TExchangeFailure::CannotOpen;
}

// Runs aFrame for each block, with the pauses and the repeat after reopening of the policy.
TExchangeResult RunBlocks(ILinkChannel& aChannel, const TRetryPolicy& aPolicy, const std::vector<Block>& aBlocks,
                          const std::function<TExchangeResult(const Block&)>& aFrame)
{
    // Bytes of the blocks finished so far, stamped onto every failure so the caller knows how far
    // the transfer got: with 64-byte blocks, a failure in the third block gives Completed 128.
    int completed = 0;
    const auto failed = [&completed](TExchangeResult aResult) {
        aResult.Completed = completed;
        return aResult;
    };
    for (size_t i = 0; i < aBlocks.size(); ++i) {
        if (ExchangeCancelled())
            return failed(ExchangeFail(TExchangeFailure::Cancelled));
        TExchangeResult ok = aFrame(aBlocks[i]);
        // A retryable failure reopens the channel and repeats the same block, up to
        // BlockRepeatsAfterReopen times; a failed reopen ends the transfer.
        for (int repeat = 0; !ok && repeat < aPolicy.BlockRepeatsAfterReopen && Retryable(ok.Failure); ++repeat) {
            if (!aChannel.Reopen())
                return failed(OpenFailure(aChannel));
            if (aPolicy.PauseAfterOpenMs > 0 && aChannel.OpenedAnew() && !Pause(aPolicy.PauseAfterOpenMs))
                return failed(ExchangeFail(TExchangeFailure::Cancelled));
            ok = aFrame(aBlocks[i]);
        }
        if (!ok)
            return failed(ok);
        completed += int(aBlocks[i].Count);
        // The pause runs between blocks only, never after the last one.
        if (aPolicy.PauseAfterBlockMs > 0 && i + 1 < aBlocks.size() && !Pause(aPolicy.PauseAfterBlockMs))
            return failed(ExchangeFail(TExchangeFailure::Cancelled));
    }
    return {};
}

TExchangeResult CheckRequest(const TFraming& aFraming, char aMem, const void* aData, uint16_t aCount)
{
    // A zero count, no buffer, or a memory the link does not accept is refused before the channel
    // is locked or opened.
    if (aCount == 0 || !aData || !LinkAcceptsMemory(aFraming.Link, aMem))
        return ExchangeFail(TExchangeFailure::BadRequest);
    return {};
}

} // namespace

TExchangeResult LinkRead(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext, char aMem,
              uint32_t aAddr, void* aData, uint16_t aCount, int aBlock)
{
    if (auto checked = CheckRequest(aFraming, aMem, aData, aCount); !checked)
        return checked;
    // Each block carries its address and its offset into the caller's buffer.
    const auto blocks = SplitBlocks(aAddr, aCount, uint32_t(BlockSizeOf(aFraming, aBlock)));
    auto* out = static_cast<uint8_t*>(aData);
    const TRetryPolicy& policy = aFraming.Policy;
    return WithChannel(aChannel, policy, [&]() -> TExchangeResult {
        return RunBlocks(aChannel, policy, blocks, [&](const Block& b) -> TExchangeResult {
            const uint16_t count = uint16_t(b.Count);
            const QByteArray request = aFraming.BuildRead(aContext, aMem, b.Addr, count);
            // The block's byte count is the payload for the per-byte pause, and the judge is
            // handed the block's place in aData.
            return Transact(aChannel, policy, request, count, [&](const QByteArray& r) {
                return aFraming.JudgeRead(r, aContext, count, out + b.Offset);
            });
        });
    });
}

TExchangeResult LinkWrite(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext, char aMem,
               uint32_t aAddr, const void* aData, uint16_t aCount, int aBlock)
{
    if (auto checked = CheckRequest(aFraming, aMem, aData, aCount); !checked)
        return checked;
    const auto blocks = SplitBlocks(aAddr, aCount, uint32_t(BlockSizeOf(aFraming, aBlock)));
    const auto* in = static_cast<const uint8_t*>(aData);
    const TRetryPolicy& policy = aFraming.Policy;
    return WithChannel(aChannel, policy, [&]() -> TExchangeResult {
        return RunBlocks(aChannel, policy, blocks, [&](const Block& b) -> TExchangeResult {
            const uint16_t count = uint16_t(b.Count);
            // The block's bytes are taken from the caller's data at the block's offset.
            const QByteArray request = aFraming.BuildWrite(aContext, aMem, b.Addr, in + b.Offset, count);
            return Transact(aChannel, policy, request, count,
                            [&](const QByteArray& r) { return aFraming.JudgeWrite(r, aContext); });
        });
    });
}

TExchangeResult LinkCommand(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext,
                 const QByteArray& aCommand, QByteArray& aReply)
{
    // A framing without a command builder or command judge has no command path.
    if (!aFraming.BuildCommand || !aFraming.JudgeCommand)
        return ExchangeFail(TExchangeFailure::Unsupported);
    const QByteArray request = aFraming.BuildCommand(aContext, aCommand);
    if (request.isEmpty())
        return ExchangeFail(TExchangeFailure::BadRequest);
    const TRetryPolicy& policy = aFraming.Policy;
    QByteArray reply;
    // A command is one frame with no blocks, so it gets no reopen and repeat as reads and writes
    // do.
    const TExchangeResult result = WithChannel(aChannel, policy, [&] {
        // Binary commands wait per payload byte like reads and writes (the command byte is no payload).
        const int payload = int(std::max<qsizetype>(aCommand.size() - 1, 0));
        return Transact(aChannel, policy, request, payload,
                        [&](const QByteArray& r) { return aFraming.JudgeCommand(r, aContext, reply); });
    });
    // The reply is copied out only on success, so aReply keeps its old content when the command
    // fails.
    if (result)
        aReply = reply;
    return result;
}

TExchangeResult LinkIDRead(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext,
                QString& aIDString)
{
    if (!aFraming.IDCommand)
        return ExchangeFail(TExchangeFailure::Unsupported);
    QByteArray reply;
    // The identification runs as an ordinary command with the framing's identification command.
    const TExchangeResult result = LinkCommand(aChannel, aFraming, aContext, QByteArray(aFraming.IDCommand), reply);
    if (result)
        aIDString = FromCp1251(aFraming.IDText ? aFraming.IDText(reply) : reply);
    return result;
}
