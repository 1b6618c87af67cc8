#pragma once
// A link held for one operation (operation.h): the first call takes the link's lock and opens
// it, later calls reuse both, a failed call closes the link (the next call opens it anew, as a
// call on its own would), and the end of the operation lets everything go. The frames, waits and
// resends of each call are those of the block loop; only the opens, lock takes and closes
// between the calls are gone.

#include "blockloop.h"
#include "exchangestatus.h"
#include "framing.h"
#include "linkchannel.h"
#include "linklock.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// What a kind's link does for the calls of an operation.
class TKindLink {
public:
    virtual ~TKindLink() = default;
    // As ExchangeRead, ExchangeWrite, ExchangeIDRead and ExchangeSendDW (exchange.h); aBlock is the
    // caller's block size where the framing leaves it to the caller.
    virtual TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aBlock) = 0;
    virtual TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aBlock) = 0;
    virtual TExchangeResult IDRead(QString& aIDString) = 0;
    virtual TExchangeResult SendDW() = 0;
};
using PKindLink = std::unique_ptr<TKindLink>;

// What a link offers beyond reads and writes.
struct TLinkOffer {
    QByteArray DWCommand; // empty: no DW on this link
    bool IDRead = true;
    // The channel lets go of its link after every call and takes it again at the next (Wi-Fi:
    // the connection stays in its table, and the device's rest after a call is kept).
    bool LetGoBetweenCalls = false;
};

// The held link of one channel with one framing row. The lock is the channel's, taken at the
// first call; kinds that must find their device first derive and open it in OpenLink.
class THeldChannelLink : public TKindLink {
public:
    THeldChannelLink(std::unique_ptr<ILinkChannel> aChannel, const TFraming& aFraming,
                     const TFrameContext& aContext = TFrameContext(), TLinkOffer aOffer = TLinkOffer());
    ~THeldChannelLink() override;

    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aBlock) override;
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aBlock) override;
    TExchangeResult IDRead(QString& aIDString) override;
    TExchangeResult SendDW() override;
    // One command frame (aCommand as the framing's BuildCommand takes it); the reply in aReply.
    TExchangeResult Command(const QByteArray& aCommand, QByteArray& aReply);

    // Runs aBody over the held channel (the lock taken and the link opened when they are not);
    // a failure closes the link. What a kind does on the link beyond the frames (a switching
    // box's selection) goes through here too.
    using TBody = std::function<TExchangeResult(ILinkChannel& aChannel, const TFrameContext& aContext)>;
    TExchangeResult Run(const TBody& aBody);

    // Closes the link and lets the lock go; the next call takes them again.
    void Release();

protected:
    explicit THeldChannelLink(const TFraming& aFraming, TLinkOffer aOffer = TLinkOffer());
    // The lock taken before the link opens; empty: none. The default is the channel's.
    virtual QString LockName() const;
    // Opens the link: FChannel made and open, FContext and FBlock set. The default opens the
    // channel given.
    virtual TExchangeResult OpenLink();
    // Closes the link after a failure or at the end; the default closes the channel.
    virtual void CloseLink();
    // After each call, with its result.
    virtual void CallEnded(const TExchangeResult&) {}

    std::unique_ptr<ILinkChannel> FChannel;
    TFrameContext FContext;
    int FBlock = 0; // bytes per frame the device gives (USB HID); 0: the caller's
    std::optional<LinkLock> FLock;

private:
    class TView;
    TExchangeResult Checked(char aMem, const void* aData, uint16_t aCount) const;
    void Shut();

    const TFraming& FFraming;
    const TLinkOffer FOffer;
    bool FOpen = false;
    bool FAnew = false; // opened for this call
};

// Takes the lock aName into aLock (kept when it holds it already); the failure as a result:
// cancelled, the lock file refused (what it is instead), or the link busy.
TExchangeResult TakeLinkLock(std::optional<LinkLock>& aLock, const QString& aName);
