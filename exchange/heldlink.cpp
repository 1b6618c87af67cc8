/*
 * Keeps one channel open and locked across the calls of an operation and hands the block loop a
 * view of it. THeldChannelLink::Run is the single path for every call. It checks for cancellation,
 * takes the lock named by LockName once, reopens a link whose peer has gone, runs the body over a
 * TView, then closes the link after a failure or when the offer lets go between calls. FOpen and
 * FAnew are shared between Run, Shut and the view: FAnew is true only during the call that opened
 * the link. Derived links replace LockName, OpenLink and CloseLink to find and open their device
 * themselves, and CallEnded sees every result, including a failed open.
 */
#include "heldlink.h"

#include "exchangestatus.h"

// The held channel as the block loop sees it: the operation holds the lock, so it names none;
// the link is open already, a call's Close leaves it open, and the pause after opening follows
// only a real open (OpenedAnew).
class THeldChannelLink::TView : public ILinkChannel {
public:
    // Borrows the link by reference; a view lives only for one Run, so it never outlives the link.
    TView(THeldChannelLink& aLink) : FLink(aLink) {}
    QString LockName() const override { return QString(); }
    QString Where() const override { return FLink.FChannel->Where(); }
    // Reports the link's state and opens nothing, so the block loop cannot open the channel a
    // second time.
    bool Open() override { return FLink.FOpen; }
    QString OpenDenial() const override { return FLink.FChannel->OpenDenial(); }
    void Close() override {}
    // A reopen inside the body counts as a fresh open, so OpenedAnew and the pause after opening
    // apply to it; a failed reopen marks the link closed, and Run then opens it anew at the next
    // call.
    bool Reopen() override
    {
        FLink.FOpen = FLink.FAnew = FLink.FChannel->Reopen();
        return FLink.FOpen;
    }
    // Needs both flags, so a link reused from an earlier call never reports itself opened anew,
    // even when the channel would.
    bool OpenedAnew() const override { return FLink.FAnew && FLink.FChannel->OpenedAnew(); }
    void Purge() override { FLink.FChannel->Purge(); }
    bool Send(const QByteArray& aFrame) override { return FLink.FChannel->Send(aFrame); }
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override
    {
        return FLink.FChannel->Receive(aReceived, aComplete, aDeadline);
    }

private:
    THeldChannelLink& FLink;
};

// A lock already held is kept as it is. Otherwise any stale lock is dropped before a new one is
// made. The failure is built while the failed lock still exists, because LinkLockFailure reads it,
// and only then is the lock dropped.
TExchangeResult TakeLinkLock(std::optional<LinkLock>& aLock, const QString& aName)
{
    if (aLock && aLock->IsLocked())
        return {};
    aLock.reset();
    aLock.emplace(aName);
    if (aLock->IsLocked())
        return {};
    const TExchangeResult failure = LinkLockFailure(*aLock);
    aLock.reset();
    return failure;
}

THeldChannelLink::THeldChannelLink(std::unique_ptr<ILinkChannel> aChannel, const TFraming& aFraming,
                                   const TFrameContext& aContext, TLinkOffer aOffer)
    : FChannel(std::move(aChannel)), FContext(aContext), FFraming(aFraming), FOffer(std::move(aOffer))
{
}

// Leaves FChannel empty; a derived OpenLink must create it before the first frame is sent.
THeldChannelLink::THeldChannelLink(const TFraming& aFraming, TLinkOffer aOffer)
    : FFraming(aFraming), FOffer(std::move(aOffer))
{
}

// Inside this destructor the virtual CloseLink resolves to this class's version, so a derived link
// that closes differently must call Release in its own destructor.
THeldChannelLink::~THeldChannelLink()
{
    // Closed before the lock goes.
    Shut();
}

QString THeldChannelLink::LockName() const { return FChannel ? FChannel->LockName() : QString(); }

TExchangeResult THeldChannelLink::OpenLink()
{
    // Without a channel there is nothing to open; a derived link that builds its channel overrides
    // this.
    if (!FChannel)
        return ExchangeFail(TExchangeFailure::CannotOpen);
    if (FChannel->Open())
        return {};
    // A failed open during cancellation reports Cancelled rather than the channel's reason.
    return ExchangeCancelled() ? ExchangeFail(TExchangeFailure::Cancelled) : OpenFailure(*FChannel);
}

void THeldChannelLink::CloseLink()
{
    if (FChannel)
        FChannel->Close();
}

void THeldChannelLink::Shut()
{
    // CloseLink runs only for an open link; the flags are cleared in every case, so the next Run
    // opens again.
    if (FOpen)
        CloseLink();
    FOpen = FAnew = false;
}

void THeldChannelLink::Release()
{
    // Closes before dropping the lock, so no other holder of the lock finds the channel still
    // open.
    Shut();
    FLock.reset();
}

// The lock is kept after a failed call and is given up only by Release or destruction, so a retry
// within the operation does not compete for it again.
TExchangeResult THeldChannelLink::Run(const TBody& aBody)
{
    if (ExchangeCancelled())
        return ExchangeFail(TExchangeFailure::Cancelled);
    if (const QString name = LockName(); !name.isEmpty() && !(FLock && FLock->IsLocked())) {
        if (auto locked = TakeLinkLock(FLock, name); !locked)
            return locked;
    }
    // A peer that closed between the calls is connected to anew, as the next call on its own would.
    if (FOpen && !FChannel->Alive())
        Shut();
    if (!FOpen) {
        const TExchangeResult opened = OpenLink();
        if (!opened) {
            // Called even though FOpen is false, so anything a derived OpenLink set up before
            // failing (a device lock, a channel) is released.
            CloseLink();
            CallEnded(opened);
            return opened;
        }
        FOpen = FAnew = true;
    }
    TView view(*this);
    const TExchangeResult result = aBody(view, FContext);
    // Cleared after the body, so the next call over the same open link skips the pause after
    // opening.
    FAnew = false;
    if (!result)
        Shut();
    else if (FOffer.LetGoBetweenCalls)
        Shut();
    CallEnded(result);
    return result;
}

TExchangeResult THeldChannelLink::Checked(char aMem, const void* aData, uint16_t aCount) const
{
    // Bad arguments are refused before any lock is taken or link opened.
    if (aCount == 0 || !aData || !frames::LinkAcceptsMemory(FFraming.Link, aMem))
        return ExchangeFail(TExchangeFailure::BadRequest);
    return {};
}

TExchangeResult THeldChannelLink::Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aBlock)
{
    if (auto checked = Checked(aMem, aData, aCount); !checked)
        return checked;
    return Run([&](ILinkChannel& aChannel, const TFrameContext& aContext) {
        // A block size given by the device (FBlock, set by a derived OpenLink) overrides the
        // caller's; the lambda captures by reference, which is sound because Run calls it before
        // returning.
        return LinkRead(aChannel, FFraming, aContext, aMem, aAddr, aData, aCount, FBlock > 0 ? FBlock : aBlock);
    });
}

TExchangeResult THeldChannelLink::Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aBlock)
{
    if (auto checked = Checked(aMem, aData, aCount); !checked)
        return checked;
    return Run([&](ILinkChannel& aChannel, const TFrameContext& aContext) {
        return LinkWrite(aChannel, FFraming, aContext, aMem, aAddr, aData, aCount, FBlock > 0 ? FBlock : aBlock);
    });
}

TExchangeResult THeldChannelLink::Command(const QByteArray& aCommand, QByteArray& aReply)
{
    // A framing row without both a command builder and a judge cannot carry commands at all.
    if (!FFraming.BuildCommand || !FFraming.JudgeCommand)
        return ExchangeFail(TExchangeFailure::Unsupported);
    if (aCommand.isEmpty())
        return ExchangeFail(TExchangeFailure::BadRequest);
    return Run([&](ILinkChannel& aChannel, const TFrameContext& aContext) {
        return LinkCommand(aChannel, FFraming, aContext, aCommand, aReply);
    });
}

TExchangeResult THeldChannelLink::IDRead(QString& aIDString)
{
    if (!FOffer.IDRead || !FFraming.IDCommand)
        return ExchangeFail(TExchangeFailure::Unsupported);
    return Run([&](ILinkChannel& aChannel, const TFrameContext& aContext) {
        return LinkIDRead(aChannel, FFraming, aContext, aIDString);
    });
}

TExchangeResult THeldChannelLink::SendDW()
{
    if (FOffer.DWCommand.isEmpty())
        return ExchangeFail(TExchangeFailure::Unsupported);
    QByteArray reply;
    // The DW reply is not used; only the result is returned.
    return Command(FOffer.DWCommand, reply);
}
