/*
 * Carries the exchange over USB HID feature reports. The framing row tells the block loop how to
 * build read, write and command reports and how to judge the answers. THIDChannel sends one report
 * and fetches one answer for each frame. Devices are found by their tech number, learned from the
 * identification command or else from a fixed memory place chosen by product id. THIDLink is the
 * held link every public call goes through: Run calls OpenLink, which loads the cached path, opens
 * it, searches again when it fails, and writes the found path back. The frames then run over the
 * channel, and CallEnded stores a success in the rig program's tech-number cache.
 */
#include "hidtransport.h"

#include "blockloop.h"
#include "heldlink.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "kinddrivers.h"
#include "linklock.h"
#include "pathcache.h"
#include "textcodec.h"

#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <optional>
#include <shared_mutex>

using namespace frames;

namespace {

// ---- framing row -------------------------------------------------------------------------------

QByteArray HIDRead(const TFrameContext& c, char aMem, uint32_t aAddr, uint16_t aCount)
{
    return BuildHIDReadReport(c.ReportLength, MemoryCode(aMem), aAddr, uint8_t(aCount));
}

QByteArray HIDWrite(const TFrameContext& c, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BuildHIDWriteReport(c.ReportLength, MemoryCode(aMem), aAddr, aData, uint8_t(aCount));
}

// The first byte of aCommand is the command code and the rest is the payload; an empty frame is
// returned for an empty command or for a payload longer than one block.
QByteArray HIDCommand(const TFrameContext& c, const QByteArray& aCommand)
{
    // The payload must fit the report with its header and checksum.
    if (aCommand.isEmpty() || aCommand.size() - 1 > HIDBlockSize(c.ReportLength))
        return QByteArray();
    return BuildHIDCommandReport(c.ReportLength, uint8_t(aCommand.at(0)), aCommand.mid(1));
}

TVerdict Verdict(bool aOk) { return aOk ? TVerdict::Accepted : TVerdict::Rejected; }

TVerdict HIDJudgeRead(const QByteArray& r, const TFrameContext& c, uint16_t aCount, uint8_t* aData)
{
    return Verdict(JudgeHIDReadAnswer(r, uint8_t(aCount), c.CheckSum, aData));
}

TVerdict HIDJudgeWrite(const QByteArray& r, const TFrameContext& c) { return Verdict(JudgeHIDWriteAnswer(r, c.CheckSum)); }

TVerdict HIDJudgeCommand(const QByteArray& r, const TFrameContext&, QByteArray& aReply)
{
    // A busy status is checked before the answer is judged, so the block loop waits for the
    // device, up to the policy's busy limit, instead of counting a rejection.
    if (HIDStatus(r) == HIDStatusBusy)
        return TVerdict::Busy;
    return Verdict(JudgeHIDCommandAnswer(r, aReply));
}

QByteArray HIDID(const QByteArray& aReply) { return HIDIDText(aReply); }

constexpr TRetryPolicy HIDPolicy = [] {
    TRetryPolicy p;
    p.Sends = 3;
    p.WaitMs = 1000; // a get-feature answers at once or fails
    p.PurgeBeforeSend = false;
    p.ResendOnBadAnswer = true;
    p.PauseBeforeResendMs = 10;
    p.PauseBeforeReceiveMs = 10;
    p.BusyLimitMs = HIDBusyLimitMs;
    return p;
}();

// ---- the fixed places of tech numbers in older devices ----------------------------------------

struct TTechPlace {
    uint32_t Addr;
    int Bytes;
    enum { Single, Wide, WideOrSingle } Form;
};

// Product ids that share a place appear as pairs; any id not listed has no fixed place, and
// LearnTechNumber then relies on the identification command alone.
std::optional<TTechPlace> TechPlace(uint16_t aPID)
{
    switch (aPID) {
    case 1: case 4097: return TTechPlace{8170, 8, TTechPlace::Single};
    case 2: case 4098: return TTechPlace{6412, 16, TTechPlace::Wide};
    case 3: case 4099: return TTechPlace{6448, 16, TTechPlace::WideOrSingle};
    case 5: case 4109: return TTechPlace{6412, 16, TTechPlace::Wide};
    case 6: case 4108: return TTechPlace{6482, 16, TTechPlace::Wide};
    case 7: case 4103: return TTechPlace{6438, 16, TTechPlace::Wide};
    case 8: case 4104: return TTechPlace{6460, 16, TTechPlace::Wide};
    case 9: return TTechPlace{6412, 16, TTechPlace::Wide};
    case 10: case 4106: return TTechPlace{6208, 16, TTechPlace::Wide};
    case 11: case 4107: return TTechPlace{6506, 16, TTechPlace::Wide};
    case 4110: return TTechPlace{6482, 16, TTechPlace::Wide};
    case 4117: return TTechPlace{0, 8, TTechPlace::Single};
    default: return std::nullopt;
    }
}

TFrameContext ContextOf(int aReportLength, bool aCheckSum)
{
    TFrameContext c;
    c.ReportLength = aReportLength;
    c.CheckSum = aCheckSum;
    return c;
}

// ---- enumeration -------------------------------------------------------------------------------

// Opens aInfo's device and fills what it tells; nullptr when it cannot be opened.
std::unique_ptr<IHIDDevice> Probe(IHIDBackend& aBackend, const THIDDeviceInfo& aInfo, USB_CONN_INFO& aOut,
                                  int& aReportLength)
{
    auto device = aBackend.Open(aInfo.Path);
    if (!device)
        return nullptr;
    // Cleared first, so no field of an earlier device survives into this one; the checksum flag
    // follows from the product id, and the block size from the report length.
    aOut = USB_CONN_INFO();
    aOut.ciPath = aInfo.Path;
    aOut.ciPID = aInfo.ProductID;
    aOut.ciCheckSum = PIDHasCheckSum(aInfo.ProductID);
    aReportLength = device->FeatureReportLength();
    aOut.ciBlockLength = uint16_t(HIDBlockSize(aReportLength));
    return device;
}

bool Usable(int aReportLength) { return HIDBlockSize(aReportLength) > 0; }

// The rig program queries each device under that device's lock.
std::unique_ptr<LinkLock> DeviceLock(TUSBForm aForm, const QString& aPath)
{
    // The lock lives only as long as the loop iteration that holds it, which covers the probe and
    // the tech-number query; the calibration program takes no lock per device.
    return aForm == TUSBForm::Rig ? std::make_unique<LinkLock>(USBPathLockName(aPath)) : nullptr;
}

// USBFindDevice with its failure: a device of the maker's that this user may not open says so.
TExchangeResult FindDevice(const QByteArray& aTechNumber, uint16_t aPID, USB_CONN_INFO& aInfo, TUSBForm aForm)
{
    aInfo = USB_CONN_INFO();
    const bool anyDevice = aTechNumber == AnyTechNumber;
    QString denial;
    auto backend = HIDBackend();
    for (const THIDDeviceInfo& d : backend->Enumerate()) {
        if (ExchangeCancelled())
            return ExchangeFail(TExchangeFailure::Cancelled);
        // Only the first refused node's reason is kept; it becomes part of the failure when no
        // device matches.
        if (!d.Denial.isEmpty()) {
            if (denial.isEmpty())
                denial = d.Denial;
            continue;
        }
        // A product id of PIDAny or 0 accepts every product of the maker's vendor.
        if (d.VendorID != QRMVendorID || (aPID != PIDAny && aPID != 0 && d.ProductID != aPID))
            continue;
        const auto lock = DeviceLock(aForm, d.Path);
        USB_CONN_INFO info;
        int reportLength = 0;
        auto device = Probe(*backend, d, info, reportLength);
        if (!device || !Usable(reportLength))
            continue;
        // When the rig program accepts any tech number, the number is not asked for and the first
        // usable device wins.
        if (!(anyDevice && aForm == TUSBForm::Rig))
            info.ciTechNumber = LearnTechNumber(*device, d.ProductID, reportLength);
        if (anyDevice || info.ciTechNumber == aTechNumber) {
            aInfo = info;
            return {};
        }
    }
    return ExchangeFail(TExchangeFailure::CannotOpen, QString::fromLatin1(aTechNumber), denial);
}

// ---- the rig program's tech-number cache -------------------------------------------------------

struct TTechCache {
    // Lookups take a shared lock and can run in parallel; inserts and clearing take it
    // exclusively.
    std::shared_mutex Mutex;
    QHash<QByteArray, USB_CONN_INFO> Entries;
};

TTechCache& TechCache()
{
    static TTechCache cache;
    return cache;
}

USB_CONN_INFO CachedEntry(const QByteArray& aTech)
{
    TTechCache& c = TechCache();
    std::shared_lock<std::shared_mutex> lock(c.Mutex);
    // An unknown tech number gives a default entry with an empty path, so OpenLink goes straight
    // to searching.
    return c.Entries.value(aTech);
}

void StoreEntry(const QByteArray& aTech, const USB_CONN_INFO& aEntry)
{
    TTechCache& c = TechCache();
    std::unique_lock<std::shared_mutex> lock(c.Mutex);
    c.Entries.insert(aTech, aEntry);
}

// ---- the held link ------------------------------------------------------------------------------

// Where a link keeps the device's path and checksum flag: the caller's variables, the path cache
// of the calibration program's kind driver (stored back whatever happened), or the rig program's
// tech-number cache (stored back only after a success).
enum class THIDCache { Caller, PathCache, TechCache };

// The held USB HID link: the lock (the calibration program's one "USB" lock, or the rig program's
// lock of the device's path), the cached path tried first, the device found again when it does
// not open, its block size and checksum flag taken on opening.
class THIDLink : public THeldChannelLink {
public:
    // The DW command defaults to the single byte CmdHIDDW; an empty aDW turns SendDW into
    // Unsupported.
    THIDLink(TUSBForm aForm, THIDCache aCache, const QByteArray& aTech, uint16_t aPID, QString* aPath = nullptr,
             bool* aCheckSum = nullptr, QByteArray aDW = QByteArray(1, char(CmdHIDDW)))
        : THeldChannelLink(HIDFraming, TLinkOffer{std::move(aDW)}),
          FForm(aForm), FCache(aCache), FTech(aTech), FPID(aPID), FPath(aPath), FCheckSum(aCheckSum)
    {
    }
    ~THIDLink() override { Release(); }

protected:
    // The calibration program serialises all USB traffic under one lock taken by Run; the rig
    // program names none here and instead locks each device path in OpenLink.
    QString LockName() const override { return FForm == TUSBForm::Calibration ? QStringLiteral("USB") : QString(); }

    TExchangeResult OpenLink() override
    {
        Load();
        // The rig program locks the cached path before opening it, so two processes never talk to
        // the same device at once.
        if (FForm == TUSBForm::Rig && !FEntry.ciPath.isEmpty()) {
            if (auto locked = TakeLinkLock(FDeviceLock, USBPathLockName(FEntry.ciPath)); !locked)
                return locked;
        }
        auto channel = std::make_unique<THIDChannel>(FEntry.ciPath);
        if (FEntry.ciPath.isEmpty() || !channel->Open()) {
            // The lock on the old path is dropped before searching, because the device may
            // reappear under another path; FindDevice locks each candidate while probing it.
            FDeviceLock.reset();
            USB_CONN_INFO found;
            if (auto searched = FindDevice(FTech, FPID, found, FForm); !searched)
                return ExchangeCancelled() ? ExchangeFail(TExchangeFailure::Cancelled) : searched;
            FEntry.ciPath = found.ciPath;
            FEntry.ciCheckSum = found.ciCheckSum;
            Found();
            if (FForm == TUSBForm::Rig) {
                if (auto locked = TakeLinkLock(FDeviceLock, USBPathLockName(FEntry.ciPath)); !locked)
                    return locked;
            }
            channel = std::make_unique<THIDChannel>(FEntry.ciPath);
            if (!channel->Open())
                return ExchangeFail(TExchangeFailure::CannotOpen, FEntry.ciPath);
        }
        // A report too short to carry a block fails the open even when the device opened.
        if (!Usable(channel->ReportLength()))
            return ExchangeFail(TExchangeFailure::CannotOpen, FEntry.ciPath);
        // FBlock makes the base Read and Write use the device's block size instead of the caller's
        // 0.
        FContext = ContextOf(channel->ReportLength(), FEntry.ciCheckSum);
        FBlock = HIDBlockSize(channel->ReportLength());
        FChannel = std::move(channel);
        return {};
    }

    void CloseLink() override
    {
        // Dropping the channel rather than closing it lets the next OpenLink create a fresh one
        // for whatever path the cache then holds.
        FChannel.reset();
        FDeviceLock.reset(); // the next open may find the device under another path
    }

    void CallEnded(const TExchangeResult& aResult) override
    {
        // Only a successful call stores the entry, so a path that failed is not offered again
        // first; the path cache, by contrast, is written in Found before the outcome is known.
        if (aResult && FCache == THIDCache::TechCache)
            StoreEntry(FTech, FEntry);
    }

private:
    // The path and flag as the cache has them now, tried first at every open.
    void Load()
    {
        // The Caller form dereferences FPath and FCheckSum, so it needs both pointers; the other
        // forms never touch them.
        switch (FCache) {
        case THIDCache::Caller:
            FEntry.ciPath = *FPath;
            FEntry.ciCheckSum = *FCheckSum;
            break;
        case THIDCache::PathCache: {
            const TUSBData d = LookupUSBData(FTech).value_or(TUSBData{});
            FEntry.ciPath = d.Path;
            FEntry.ciCheckSum = d.CheckSum;
            break;
        }
        case THIDCache::TechCache:
            FEntry = CachedEntry(FTech);
            break;
        }
    }
    // The device had to be found again: its path replaces the cached one.
    void Found()
    {
        if (FCache == THIDCache::Caller) {
            *FPath = FEntry.ciPath;
            *FCheckSum = FEntry.ciCheckSum;
        } else if (FCache == THIDCache::PathCache) {
            StoreUSBData(FTech, {FEntry.ciPath, FEntry.ciCheckSum});
        }
    }

    const TUSBForm FForm;
    const THIDCache FCache;
    const QByteArray FTech;
    const uint16_t FPID;
    QString* const FPath;
    bool* const FCheckSum;
    USB_CONN_INFO FEntry;
    std::optional<LinkLock> FDeviceLock; // the rig program's
};

} // namespace

// The row every USB HID exchange in this file runs with, used by THIDLink and by LearnTechNumber
// alike.
const TFraming HIDFraming = {
    "usb hid", Link::USBHID, 0, HIDPolicy, HIDRead, HIDWrite, HIDCommand,
    HIDJudgeRead, HIDJudgeWrite, HIDJudgeCommand, "\x8F", HIDID,
};

// ---- channel -----------------------------------------------------------------------------------

THIDChannel::THIDChannel(QString aPath) : FPath(std::move(aPath)) {}

// Lends a device the caller owns and keeps open, as during a probe; Open then succeeds without
// touching the backend.
THIDChannel::THIDChannel(IHIDDevice& aDevice, int aReportLength) : FDevice(&aDevice), FReportLength(aReportLength) {}

bool THIDChannel::Open()
{
    if (FDevice)
        return true;
    // The report length is measured at every open of an owned device, because a device found again
    // may differ.
    FOwned = HIDBackend()->Open(FPath);
    if (!FOwned)
        return false;
    FDevice = FOwned.get();
    FReportLength = FDevice->FeatureReportLength();
    return true;
}

void THIDChannel::Close()
{
    if (!FOwned)
        return; // a device lent by the caller stays open
    FDevice = nullptr;
    FOwned.reset();
}

bool THIDChannel::Send(const QByteArray& aFrame)
{
    return FDevice && FDevice->SetFeature(aFrame);
}

// The deadline goes unused, because a get-feature returns at once. A failed fetch and an
// incomplete answer are both reported as TimedOut, so the policy sends the frame again.
TReceiveStatus THIDChannel::Receive(QByteArray& aReceived, const TCompleteTest& aComplete, const QDeadlineTimer&)
{
    if (ExchangeCancelled())
        return TReceiveStatus::Cancelled;
    if (!FDevice)
        return TReceiveStatus::Closed;
    // At least one byte, so the report number slot exists even when the length could not be read.
    QByteArray report(std::max(FReportLength, 1), '\0');
    if (!FDevice->GetFeature(report))
        return TReceiveStatus::TimedOut;
    aReceived = report;
    return aComplete(aReceived) ? TReceiveStatus::Complete : TReceiveStatus::TimedOut;
}

int32_t USBPathHash(const QString& aPath)
{
    // Each character is XORed into the hash after a 5-bit left rotation. Example: "ab" gives 97,
    // then (97 << 5) ^ 98 = 3104 ^ 98 = 3138, so the lock name is "USB_3138".
    uint32_t h = 0;
    for (const QChar c : aPath)
        h = ((h << 5) | (h >> 27)) ^ c.unicode();
    return int32_t(h);
}

QString USBPathLockName(const QString& aPath) { return QStringLiteral("USB_%1").arg(USBPathHash(aPath)); }

// ---- tech numbers and enumeration --------------------------------------------------------------

QByteArray LearnTechNumber(IHIDDevice& aDevice, uint16_t aPID, int aReportLength)
{
    THIDChannel channel(aDevice, aReportLength);
    const TFrameContext c = ContextOf(aReportLength, PIDHasCheckSum(aPID));
    QByteArray reply;
    // The identification reply is searched first; only when no eight-digit run is found is the
    // fixed memory place read.
    if (LinkCommand(channel, HIDFraming, c, QByteArray(1, char(CmdIdentification)), reply)) {
        // The reply is padded or cut to 256 bytes, its first byte is blanked and every zero byte
        // becomes a space, so trimming and the digit search see one continuous text of up to 255
        // bytes.
        QByteArray buffer = reply.left(256);
        buffer.resize(256, '\0');
        buffer[0] = 0;
        for (int i = 0; i < 255; ++i)
            if (buffer.at(i) == '\0')
                buffer[i] = ' ';
        buffer.truncate(255);
        static const QRegularExpression eightDigits(QStringLiteral("\\d{8}"));
        const auto match = eightDigits.match(QString::fromLatin1(buffer.trimmed()));
        if (match.hasMatch())
            return match.captured(0).toLatin1();
    }
    const auto place = TechPlace(aPID);
    if (!place)
        return QByteArray();
    QByteArray raw(place->Bytes, '\0');
    if (!LinkRead(channel, HIDFraming, c, 'I', place->Addr, raw.data(), uint16_t(raw.size()),
                  HIDBlockSize(aReportLength)))
        return QByteArray();
    QByteArray text;
    // An 8-byte place, or a place that may be either form whose second byte is non-zero, holds
    // single-byte text. The rest hold 16-bit little-endian characters, converted to CP1251.
    // Example: the bytes '1',0,'2',0 become "12".
    if (place->Form == TTechPlace::Single || (place->Form == TTechPlace::WideOrSingle && raw.at(1) != 0)) {
        text = raw.left(8);
    } else {
        QString wide;
        for (int i = 0; i + 1 < raw.size(); i += 2)
            wide.append(QChar(char16_t(uint8_t(raw.at(i)) | (uint8_t(raw.at(i + 1)) << 8))));
        text = ToCp1251(wide);
    }
    // The text ends at its first zero byte and is limited to eight characters.
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return text.left(8);
}

// Unlike FindDevice, product id 0 is no wildcard here and refused nodes are left out silently. The
// calibration form keeps devices with an unknown tech number, while the rig form drops them. The
// stable sort puts empty numbers first and keeps the platform's order among equal numbers.
bool USBEnumerate(uint16_t aPID, std::vector<USB_CONN_INFO>& aDevices, TUSBForm aForm)
{
    aDevices.clear();
    auto backend = HIDBackend();
    for (const THIDDeviceInfo& d : backend->Enumerate()) {
        if (ExchangeCancelled())
            break;
        if (!d.Denial.isEmpty() || d.VendorID != QRMVendorID || (aPID != PIDAny && d.ProductID != aPID))
            continue;
        const auto lock = DeviceLock(aForm, d.Path);
        USB_CONN_INFO info;
        int reportLength = 0;
        auto device = Probe(*backend, d, info, reportLength);
        if (!device)
            continue;
        if (Usable(reportLength))
            info.ciTechNumber = LearnTechNumber(*device, d.ProductID, reportLength);
        if (aForm == TUSBForm::Rig && info.ciTechNumber.isEmpty())
            continue;
        aDevices.push_back(info);
    }
    std::stable_sort(aDevices.begin(), aDevices.end(),
                     [](const USB_CONN_INFO& a, const USB_CONN_INFO& b) { return a.ciTechNumber < b.ciTechNumber; });
    return !aDevices.empty();
}

bool USBFindDevice(const QByteArray& aTechNumber, uint16_t aPID, USB_CONN_INFO& aInfo, TUSBForm aForm)
{
    // Only success or failure survives; the failure's reason and the denial text are dropped.
    return bool(FindDevice(aTechNumber, aPID, aInfo, aForm));
}

// ---- operations --------------------------------------------------------------------------------

TExchangeResult USBRead(const QByteArray& aTech, uint16_t aPID, QString& aPath, bool& aCheckSum, char aMem, uint32_t aAddr,
             void* aData, uint16_t aCount)
{
    // Each call builds a temporary link that takes the "USB" lock, opens the device, runs one call
    // and releases everything when it is destroyed. A path found by searching is written back into
    // aPath and aCheckSum for the next call.
    return THIDLink(TUSBForm::Calibration, THIDCache::Caller, aTech, aPID, &aPath, &aCheckSum)
        .Read(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult USBWrite(const QByteArray& aTech, uint16_t aPID, QString& aPath, bool& aCheckSum, char aMem, uint32_t aAddr,
              const void* aData, uint16_t aCount)
{
    return THIDLink(TUSBForm::Calibration, THIDCache::Caller, aTech, aPID, &aPath, &aCheckSum)
        .Write(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult USBCommand(const QByteArray& aTech, uint16_t aPID, QString& aPath, uint8_t aCommand, QByteArray& aData,
                bool& aCheckSum)
{
    QByteArray reply;
    const TExchangeResult result = THIDLink(TUSBForm::Calibration, THIDCache::Caller, aTech, aPID, &aPath, &aCheckSum)
                                       .Command(QByteArray(1, char(aCommand)) + aData, reply);
    // aData is replaced by the reply only on success and keeps the caller's command bytes
    // otherwise.
    if (result)
        aData = reply;
    return result;
}

TExchangeResult USBIDRead(const QByteArray& aTech, uint16_t aPID, QString& aPath, bool& aCheckSum, QString& aIDString)
{
    return THIDLink(TUSBForm::Calibration, THIDCache::Caller, aTech, aPID, &aPath, &aCheckSum).IDRead(aIDString);
}

std::unique_ptr<TKindLink> HoldUSBLink(const QByteArray& aTech, uint16_t aPID, QString& aPath, bool& aCheckSum)
{
    // The link writes into aPath and aCheckSum whenever it finds the device again, so both must
    // outlive it.
    return std::make_unique<THIDLink>(TUSBForm::Calibration, THIDCache::Caller, aTech, aPID, &aPath, &aCheckSum);
}

TExchangeResult USBRead(const QByteArray& aTech, char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    // The rig form looks the device up by tech number alone, trying the tech cache's path first.
    return THIDLink(TUSBForm::Rig, THIDCache::TechCache, aTech, PIDAny).Read(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult USBWrite(const QByteArray& aTech, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
{
    return THIDLink(TUSBForm::Rig, THIDCache::TechCache, aTech, PIDAny).Write(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult USBIDRead(const QByteArray& aTech, QString& aIDString)
{
    return THIDLink(TUSBForm::Rig, THIDCache::TechCache, aTech, PIDAny).IDRead(aIDString);
}

void ClearUSBTechCache()
{
    // After clearing, each rig call searches for its device again at its next open.
    TTechCache& c = TechCache();
    std::unique_lock<std::shared_mutex> lock(c.Mutex);
    c.Entries.clear();
}

// ---- kind driver -------------------------------------------------------------------------------

namespace {

// The learned path and checksum flag stay in the path cache; the record is only read.
PKindLink HoldHID(const TExchangeInterface& ei, const TLinkForm&)
{
    // The calibration program's kind link keeps the path and checksum flag in the path cache, so
    // it needs no caller variables.
    return std::make_unique<THIDLink>(TUSBForm::Calibration, THIDCache::PathCache, ei.eiTechNumber(), ei.eiUSBPID);
}

// The rig program's form: the device by its tech number alone, no DW.
PKindLink HoldRigHID(const TExchangeInterface& ei, const TLinkForm&)
{
    return std::make_unique<THIDLink>(TUSBForm::Rig, THIDCache::TechCache, ei.eiTechNumber(), PIDAny, nullptr,
                                      nullptr, QByteArray());
}

const TKindDriver USBHIDRigDriver = {HoldRigHID};

} // namespace

const TKindDriver USBHIDKindDriver = {HoldHID, &USBHIDRigDriver};
