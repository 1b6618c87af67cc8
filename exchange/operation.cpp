#include "operation.h"

#include "blockloop.h"
#include "kinddrivers.h"
#include "linklock.h"

#include <optional>

// The held channel as the block loop sees it: the operation holds its lock, so it names none; a
// call's Close leaves the port open for the next call, and Open opens it only when it is closed
// (the first call, or the first after a failure). The pause after opening, where a framing has
// one, still follows every real open.
class TExchangeOperation::THeld : public ILinkChannel {
public:
    explicit THeld(std::unique_ptr<ILinkChannel> aChannel) : FChannel(std::move(aChannel)) {}
    ~THeld() override { Shut(); }

    std::optional<LinkLock> Lock;

    QString LinkLockName() const { return FChannel->LockName(); }
    // Closes the port for real.
    void Shut()
    {
        if (FTouched)
            FChannel->Close();
        FTouched = FOpen = FAnew = false;
    }

    QString LockName() const override { return QString(); }
    QString Where() const override { return FChannel->Where(); }
    bool Open() override
    {
        if (!FOpen) {
            FTouched = true;
            FOpen = FAnew = FChannel->Open();
        }
        return FOpen;
    }
    QString OpenDenial() const override { return FChannel->OpenDenial(); }
    void Close() override { FAnew = false; }
    bool Reopen() override
    {
        FTouched = true;
        FOpen = FAnew = FChannel->Reopen();
        return FOpen;
    }
    bool OpenedAnew() const override { return FAnew && FChannel->OpenedAnew(); }
    void Purge() override { FChannel->Purge(); }
    bool Send(const QByteArray& aFrame) override { return FChannel->Send(aFrame); }
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override
    {
        return FChannel->Receive(aReceived, aComplete, aDeadline);
    }

private:
    std::unique_ptr<ILinkChannel> FChannel;
    bool FTouched = false; // opened (or tried) since the last Shut
    bool FOpen = false;
    bool FAnew = false; // opened by this call, not kept from an earlier one
};

namespace {

const TKindDriver* DriverOf(const TExchangeInterface& aEI, const TLinkForm& aForm)
{
    const TKindDriver* driver = FindKindDriver(aEI.eiInterface());
    return driver && aForm.Rig && driver->Rig ? driver->Rig : driver;
}

} // namespace

TExchangeOperation::TExchangeOperation(const TExchangeInterface& aExchangeInterface, const TLinkForm& aForm)
    : FExchangeInterface(aExchangeInterface),
      FForm(aForm),
      FDriver(DriverOf(aExchangeInterface, aForm)),
      FLink(FDriver ? FDriver->Link : nullptr)
{
}

TExchangeOperation::~TExchangeOperation() = default;

void TExchangeOperation::Release() { FHeld.reset(); }

TExchangeResult TExchangeOperation::Hold()
{
    if (FHeld)
        return {};
    if (ExchangeCancelled())
        return ExchangeFail(TExchangeFailure::Cancelled);
    auto held = std::make_unique<THeld>(FLink->MakeChannel(FExchangeInterface, FForm));
    const QString lockName = held->LinkLockName();
    if (!lockName.isEmpty()) {
        held->Lock.emplace(lockName);
        if (held->Lock->Cancelled())
            return ExchangeFail(TExchangeFailure::Cancelled);
        if (!held->Lock->IsLocked())
            return ExchangeFail(TExchangeFailure::LinkBusy);
    }
    FHeld = std::move(held);
    return {};
}

TExchangeResult TExchangeOperation::Ended(TExchangeResult aResult)
{
    if (!aResult && FHeld)
        FHeld->Shut();
    return aResult;
}

TExchangeResult TExchangeOperation::Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aCOMChunk)
{
    if (!FDriver)
        return ExchangeFail(TExchangeFailure::Unsupported);
    if (!FLink)
        return FDriver->Read(FExchangeInterface, aMem, aAddr, aData, aCount, aCOMChunk);
    if (auto held = Hold(); !held)
        return held;
    return Ended(LinkRead(*FHeld, *FLink->Framing, FLink->Context(FExchangeInterface), aMem, aAddr, aData, aCount,
                          aCOMChunk));
}

TExchangeResult TExchangeOperation::Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount,
                                          int aCOMChunk)
{
    if (!FDriver)
        return ExchangeFail(TExchangeFailure::Unsupported);
    if (!FLink)
        return FDriver->Write(FExchangeInterface, aMem, aAddr, aData, aCount, aCOMChunk);
    if (auto held = Hold(); !held)
        return held;
    return Ended(LinkWrite(*FHeld, *FLink->Framing, FLink->Context(FExchangeInterface), aMem, aAddr, aData, aCount,
                           aCOMChunk));
}

TExchangeResult TExchangeOperation::IDRead(QString& aIDString)
{
    if (!FDriver || (!FLink && !FDriver->IDRead))
        return ExchangeFail(TExchangeFailure::Unsupported);
    if (!FLink)
        return FDriver->IDRead(FExchangeInterface, aIDString);
    if (auto held = Hold(); !held)
        return held;
    return Ended(LinkIDRead(*FHeld, *FLink->Framing, FLink->Context(FExchangeInterface), aIDString));
}

TExchangeResult TExchangeOperation::SendDW()
{
    if (!FDriver || (!FLink && !FDriver->SendDW))
        return ExchangeFail(TExchangeFailure::Unsupported);
    if (!FLink)
        return FDriver->SendDW(FExchangeInterface);
    if (!FLink->DWCommand)
        return ExchangeFail(TExchangeFailure::Unsupported);
    if (auto held = Hold(); !held)
        return held;
    QByteArray reply;
    return Ended(LinkCommand(*FHeld, *FLink->Framing, FLink->Context(FExchangeInterface),
                             QByteArray(FLink->DWCommand), reply));
}
