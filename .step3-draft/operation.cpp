/*
 * Runs the calls of one operation through a channel it holds for its whole lifetime or, when the
 * interface's kind has no link, through the per-call Exchange functions. The first call goes
 * through Held, which makes the link's channel, takes the lock the channel names, opens the
 * channel and wraps it in THeldChannel; later calls reuse that. Each Link call gets the view,
 * which forwards frames to the real channel but answers Open and Close without touching it, so the
 * port opened once stays open. The destructor closes the real channel once.
 */
#include "operation.h"

#include "blockloop.h"
#include "exchange.h"
#include "kinds.h"
#include "linklock.h"

#include <optional>

namespace {

// The held channel as the block loop sees it: already open, its lock already taken, and left
// open when the loop closes it after a call.
class THeldChannel : public ILinkChannel {
public:
    // Keeps only a reference: in THeld the channel is declared before the view, so the view is
    // destroyed first and never outlives it.
    explicit THeldChannel(ILinkChannel& aChannel) : FChannel(aChannel) {}
    // An empty name, which Held reads as a channel with no lock to take.
    QString LockName() const override { return QString(); }
    QString Where() const override { return FChannel.Where(); }
    bool Open() override { return true; }
    void Close() override {}
    // Reopen is forwarded, unlike Open and Close, so it acts on the held port.
    bool Reopen() override { return FChannel.Reopen(); }
    bool OpenedAnew() const override { return false; }
    void Purge() override { FChannel.Purge(); }
    bool Send(const QByteArray& aFrame) override { return FChannel.Send(aFrame); }
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override
    {
        return FChannel.Receive(aReceived, aComplete, aDeadline);
    }

private:
    ILinkChannel& FChannel;
};

} // namespace

struct TExchangeOperation::THeld {
    const TKindLink* Link;
    std::unique_ptr<ILinkChannel> Channel;
    std::optional<LinkLock> Lock;
    std::optional<THeldChannel> View;
};

TExchangeOperation::TExchangeOperation(const TExchangeInterface& aExchangeInterface)
    : FExchangeInterface(aExchangeInterface)
{
}

TExchangeOperation::~TExchangeOperation()
{
    // Only a fully opened link is ever stored in FHeld, so this closes exactly what Held opened.
    if (FHeld && FHeld->View)
        FHeld->Channel->Close();
}

TExchangeOperation::THeld* TExchangeOperation::Held(TExchangeResult& aResult)
{
    // A kind without a row, driver or link returns nullptr with aResult left as the caller made
    // it; callers tell that apart from a failure only by aResult.
    const TKindRow* row = FindKindRow(FExchangeInterface.eiInterface());
    const TKindLink* link = row && row->Driver ? row->Driver->Link : nullptr;
    if (!link)
        return nullptr;
    if (FHeld && FHeld->View)
        return FHeld.get();
    // Cancellation is checked before any channel is made, so a cancelled operation opens nothing.
    if (ExchangeCancelled()) {
        aResult = ExchangeFail(TExchangeFailure::Cancelled);
        return nullptr;
    }
    auto held = std::make_unique<THeld>();
    held->Link = link;
    held->Channel = link->MakeChannel(FExchangeInterface);
    const QString lockName = held->Channel->LockName();
    if (!lockName.isEmpty()) {
        // The lock is taken before the port is opened; a Cancelled lock is reported as cancelled,
        // and one not held as LinkBusy.
        held->Lock.emplace(lockName);
        if (held->Lock->Cancelled()) {
            aResult = ExchangeFail(TExchangeFailure::Cancelled);
            return nullptr;
        }
        if (!held->Lock->IsLocked()) {
            aResult = ExchangeFail(TExchangeFailure::LinkBusy);
            return nullptr;
        }
    }
    // On any failure the half-built THeld is dropped, so FHeld stays empty and the next call
    // starts over; a failed open after cancellation reads as Cancelled rather than CannotOpen.
    if (!held->Channel->Open()) {
        aResult = ExchangeCancelled() ? ExchangeFail(TExchangeFailure::Cancelled)
                                      : ExchangeFail(TExchangeFailure::CannotOpen, held->Channel->Where());
        return nullptr;
    }
    held->View.emplace(*held->Channel);
    FHeld = std::move(held);
    return FHeld.get();
}

TExchangeResult TExchangeOperation::Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aCOMChunk)
{
    TExchangeResult result;
    THeld* held = Held(result);
    if (!result)
        return result;
    if (!held)
        return ExchangeRead(FExchangeInterface, aMem, aAddr, aData, aCount, aCOMChunk);
    // The link's Context is asked for on every call.
    return LinkRead(*held->View, *held->Link->Framing, held->Link->Context(FExchangeInterface), aMem, aAddr, aData,
                    aCount, aCOMChunk);
}

TExchangeResult TExchangeOperation::Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount,
                                          int aCOMChunk)
{
    TExchangeResult result;
    THeld* held = Held(result);
    if (!result)
        return result;
    if (!held)
        return ExchangeWrite(FExchangeInterface, aMem, aAddr, aData, aCount, aCOMChunk);
    return LinkWrite(*held->View, *held->Link->Framing, held->Link->Context(FExchangeInterface), aMem, aAddr, aData,
                     aCount, aCOMChunk);
}

TExchangeResult TExchangeOperation::IDRead(QString& aIDString)
{
    TExchangeResult result;
    THeld* held = Held(result);
    if (!result)
        return result;
    if (!held)
        return ExchangeIDRead(FExchangeInterface, aIDString);
    return LinkIDRead(*held->View, *held->Link->Framing, held->Link->Context(FExchangeInterface), aIDString);
}

TExchangeResult TExchangeOperation::SendDW()
{
    TExchangeResult result;
    THeld* held = Held(result);
    if (!result)
        return result;
    if (!held)
        return ExchangeSendDW(FExchangeInterface);
    // A link without a DW command cannot send one on the held channel; the command's reply is not
    // used.
    if (!held->Link->DWCommand)
        return ExchangeFail(TExchangeFailure::Unsupported);
    QByteArray reply;
    return LinkCommand(*held->View, *held->Link->Framing, held->Link->Context(FExchangeInterface),
                       QByteArray(held->Link->DWCommand), reply);
}
