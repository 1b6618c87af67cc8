/*
 * Drives USB bulk devices through a library loaded at run time: QLibrary binds its functions once
 * into one process-wide TBulkLibrary, from the file named by QRM_USBBULK_LIBRARY or else
 * "usbbulk". TBulkChannel writes and reads fixed-size packets for one device index through those
 * functions, and BulkFraming builds and judges those packets for the block loop. A TBulkLink takes
 * the tech number's lock, finds the device whose serial is that tech number, sets the checksum
 * flag from the device path's product id, and runs the frames over a channel that takes no lock of
 * its own. USBBulkRead and USBBulkWrite build a fresh link for each call.
 */
#include "bulktransport.h"

#include "blockloop.h"
#include "heldlink.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "kinddrivers.h"
#include "linklock.h"

#include <QLibrary>
#include <QRegularExpression>

#include <mutex>

using namespace frames;

namespace {

using TGetNum = int (*)(uint32_t*);
using TGetSN = int (*)(int, char*, int);
using TOpen = int (*)(int);
using TClose = void (*)(int);
using TTransfer = int (*)(int, void*, int);
using TGetPath = const char* (*)(int);

// All of it is guarded by Mutex, which is recursive because BoundLibrary holds it while calling
// LoadUSBBulkLibrary, which locks it again.
struct TBulkLibrary {
    std::recursive_mutex Mutex;
    // Set on the first load attempt so a missing library is not searched for again on every call.
    bool Tried = false;
    std::unique_ptr<QLibrary> Library;
    TGetNum GetNumAvailableDevices = nullptr;
    TGetSN GetSN = nullptr;
    TOpen OpenEx = nullptr;
    TClose CloseEx = nullptr;
    TTransfer WriteEx = nullptr;
    TTransfer ReadEx = nullptr;
    TGetPath GetDevicePath = nullptr;
    // GetNumAvailableDevices is stored only after every function resolved, so it doubles as the
    // flag that the binding is complete.
    bool Ready() const { return Library && GetNumAvailableDevices; }
};

TBulkLibrary& Bulk()
{
    static TBulkLibrary library;
    return library;
}

// The library, bound on first use; nullptr when it or a function is missing.
TBulkLibrary* BoundLibrary()
{
    TBulkLibrary& b = Bulk();
    std::lock_guard<std::recursive_mutex> lock(b.Mutex);
    // Only the first call loads; later calls reuse that outcome, success or not.
    if (!b.Tried)
        LoadUSBBulkLibrary(qEnvironmentVariable("QRM_USBBULK_LIBRARY", QStringLiteral("usbbulk")));
    return b.Ready() ? &b : nullptr;
}

QByteArray BulkRead(const TFrameContext&, char aMem, uint32_t aAddr, uint16_t aCount)
{
    return BuildBulkReadPacket(MemoryCode(aMem), aAddr, aCount);
}

QByteArray BulkWrite(const TFrameContext&, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BuildBulkWritePacket(MemoryCode(aMem), aAddr, aData, aCount);
}

TVerdict BulkJudgeRead(const QByteArray& r, const TFrameContext& c, uint16_t aCount, uint8_t* aData)
{
    // The bulk judges only accept or reject, so a bulk device is never treated as busy or as
    // refusing.
    return JudgeBulkReadAnswer(r, aCount, c.CheckSum, aData) ? TVerdict::Accepted : TVerdict::Rejected;
}

TVerdict BulkJudgeWrite(const QByteArray& r, const TFrameContext& c)
{
    return JudgeBulkWriteAnswer(r, c.CheckSum) ? TVerdict::Accepted : TVerdict::Rejected;
}

// Up to three sends per frame, with no purge before each.
constexpr TRetryPolicy BulkPolicy = [] {
    TRetryPolicy p;
    p.Sends = 3;
    p.WaitMs = 1000; // the library's read returns the packet or fails
    p.PurgeBeforeSend = false;
    p.ResendOnBadAnswer = true;
    return p;
}();

// Index of the device with the tech number ("99999999": index 0); -1 when none.
int FindIndex(TBulkLibrary& b, const QByteArray& aTechNumber)
{
    uint32_t mask = 0;
    // The library fills a bitmask of the present device indexes; a zero return means the
    // enumeration failed and no device is found.
    if (!b.GetNumAvailableDevices(&mask))
        return -1;
    // The wildcard tech number takes index 0 without checking the mask or any serial.
    if (aTechNumber == "99999999")
        return 0;
    // Only the 32 indexes the mask can flag are asked: mask 0b101 queries indexes 0 and 2.
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (1u << i)))
            continue;
        // Nine bytes leave room for a terminator after the 8-character serial; only the first 8
        // bytes are compared.
        char serial[9] = {};
        if (b.GetSN(i, serial, 9) && QByteArray(serial, 8) == aTechNumber)
            return i;
    }
    return -1;
}

} // namespace

// Blocks of BulkBlockSize with BulkPolicy and the packet builders and judges above; the remaining
// entries are null.
const TFraming BulkFraming = {
    "usb bulk", Link::USBBulk, BulkBlockSize, BulkPolicy, BulkRead, BulkWrite, nullptr,
    BulkJudgeRead, BulkJudgeWrite, nullptr, nullptr, nullptr,
};

bool LoadUSBBulkLibrary(const QString& aFile)
{
    TBulkLibrary& b = Bulk();
    std::lock_guard<std::recursive_mutex> lock(b.Mutex);
    // Marked tried and unready first, so a failed load leaves the binding not ready and
    // BoundLibrary does not try again.
    b.Tried = true;
    b.GetNumAvailableDevices = nullptr;
    // A new QLibrary replaces any earlier one, so a call with another file rebinds every function.
    b.Library = std::make_unique<QLibrary>(aFile);
    if (!b.Library->load()) {
        b.Library.reset();
        return false;
    }
    auto bind = [&](const char* aName) { return b.Library->resolve(aName); };
    const auto getNum = reinterpret_cast<TGetNum>(bind("USBBULK_GetNumAvailableDevices"));
    b.GetSN = reinterpret_cast<TGetSN>(bind("USBBULK_GetSN"));
    b.OpenEx = reinterpret_cast<TOpen>(bind("USBBULK_OpenEx"));
    b.CloseEx = reinterpret_cast<TClose>(bind("USBBULK_CloseEx"));
    b.WriteEx = reinterpret_cast<TTransfer>(bind("USBBULK_WriteEx"));
    b.ReadEx = reinterpret_cast<TTransfer>(bind("USBBULK_ReadEx"));
    b.GetDevicePath = reinterpret_cast<TGetPath>(bind("USBBULK_GetDevicePath"));
    // Looked up as the library's users always have, though never called.
    const bool extras = bind("USBBULK_ResetPipeEx") && bind("USBBULK_SetTimeoutEx");
    // Any unresolved name, the two extra ones included, drops the library and leaves it unbound.
    if (!getNum || !b.GetSN || !b.OpenEx || !b.CloseEx || !b.WriteEx || !b.ReadEx || !b.GetDevicePath || !extras) {
        b.Library.reset();
        return false;
    }
    b.GetNumAvailableDevices = getNum;
    return true;
}

bool USBBulkLibraryLoaded() { return BoundLibrary() != nullptr; }

bool BulkPathHasCheckSum(const QString& aPath)
{
    // Case-insensitive "pid_" plus four hex digits; frames carry a checksum when that product id
    // is above 0x0FFF: pid_1A2B gives true, pid_0ABC false, and a path with no pid false.
    static const QRegularExpression pid(QStringLiteral("pid_([0-9a-f]{4})"), QRegularExpression::CaseInsensitiveOption);
    const auto m = pid.match(aPath);
    return m.hasMatch() && m.captured(1).toUInt(nullptr, 16) > 0x0FFF;
}

// ---- channel -----------------------------------------------------------------------------------

TBulkChannel::TBulkChannel(int aIndex, const QByteArray& aTechNumber) : FIndex(aIndex), FTechNumber(aTechNumber) {}

TBulkChannel::~TBulkChannel() { Close(); }

QString TBulkChannel::LockName() const { return QString::fromLatin1(FTechNumber); }

bool TBulkChannel::Open()
{
    TBulkLibrary* b = BoundLibrary();
    // The library's open returns non-zero on success; without a library the channel stays closed.
    FOpen = b && b->OpenEx(FIndex) != 0;
    return FOpen;
}

void TBulkChannel::Close()
{
    // Closing a channel that was never opened, or closing it twice, does not reach the library.
    if (!FOpen)
        return;
    if (TBulkLibrary* b = BoundLibrary())
        b->CloseEx(FIndex);
    FOpen = false;
}

bool TBulkChannel::Send(const QByteArray& aFrame)
{
    TBulkLibrary* b = BoundLibrary();
    // Only whole packets are written; the copy gives WriteEx the writable buffer its signature
    // takes.
    if (!b || !FOpen || aFrame.size() != BulkPacketSize)
        return false;
    QByteArray packet = aFrame;
    return b->WriteEx(FIndex, packet.data(), BulkPacketSize) == BulkPacketSize;
}

TReceiveStatus TBulkChannel::Receive(QByteArray& aReceived, const TCompleteTest& aComplete, const QDeadlineTimer&)
{
    // The deadline is not used: each receive is a single library read of one whole packet.
    if (ExchangeCancelled())
        return TReceiveStatus::Cancelled;
    TBulkLibrary* b = BoundLibrary();
    if (!b || !FOpen)
        return TReceiveStatus::Closed;
    QByteArray packet(BulkPacketSize, '\0');
    packet[0] = char(0xFF); // a read that fills nothing leaves a failed status
    // A short read counts as silence.
    if (b->ReadEx(FIndex, packet.data(), BulkPacketSize) != BulkPacketSize)
        return TReceiveStatus::TimedOut;
    // The packet is kept even when the test fails, so Transact judges it again and reports a bad
    // answer rather than none.
    aReceived = packet;
    return aComplete(aReceived) ? TReceiveStatus::Complete : TReceiveStatus::TimedOut;
}

// ---- operations --------------------------------------------------------------------------------

namespace {

// The held bulk link: the tech number's lock, the device's index found under it, then the frames
// on the device (the channel carries no lock of its own: the link holds it).
class TBulkLink : public THeldChannelLink {
public:
    explicit TBulkLink(const QByteArray& aTech) : THeldChannelLink(BulkFraming, TLinkOffer{QByteArray(), false}), FTech(aTech) {}
    ~TBulkLink() override { Release(); }

protected:
    // The link, not the channel, carries the tech number's lock.
    QString LockName() const override { return QString::fromLatin1(FTech); }

    TExchangeResult OpenLink() override
    {
        TBulkLibrary* b = BoundLibrary();
        if (!b)
            return ExchangeFail(TExchangeFailure::CannotOpen); // no library: no device can be opened
        // The device index is looked up anew each time the link is opened, under the link's lock.
        const int index = FindIndex(*b, FTech);
        if (index < 0)
            return ExchangeFail(TExchangeFailure::CannotOpen, QString::fromLatin1(FTech));
        const char* path = b->GetDevicePath(index);
        // The context is reset before the checksum flag is set, so nothing from an earlier device
        // carries over.
        FContext = TFrameContext();
        FContext.CheckSum = path && BulkPathHasCheckSum(QString::fromLatin1(path));
        // The found channel names no lock, so the frames run under the link's lock alone.
        FChannel = std::make_unique<TFoundBulkChannel>(index, FTech);
        return THeldChannelLink::OpenLink();
    }

private:
    class TFoundBulkChannel : public TBulkChannel {
    public:
        using TBulkChannel::TBulkChannel;
        QString LockName() const override { return QString(); }
    };
    const QByteArray FTech;
};

// The link form is not used; only the interface's tech number picks the device.
PKindLink HoldBulk(const TExchangeInterface& ei, const TLinkForm&) { return std::make_unique<TBulkLink>(ei.eiTechNumber()); }

} // namespace

TExchangeResult USBBulkRead(const QByteArray& aTech, char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    // A temporary link per call: the lock, the device search and the open are repeated for every
    // read and write.
    return TBulkLink(aTech).Read(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult USBBulkWrite(const QByteArray& aTech, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
{
    return TBulkLink(aTech).Write(aMem, aAddr, aData, aCount, 0);
}

const TKindDriver USBBulkKindDriver = {HoldBulk};
