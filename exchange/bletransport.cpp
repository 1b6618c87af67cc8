/*
 * Implements the Bluetooth LE transport in two forms, rig and calibration, over one GATT channel
 * class. The framing rows build read, write and command requests of at most one block with the
 * shared Bang builders and judge whole characteristic values; the two framings differ in name,
 * retry policy and whether a refusal ends the frame. TBLELink holds a TBLEChannel for the calls of
 * one operation. In the rig form it finds the device by its paired name each time and takes a
 * lock. In the calibration form it reuses a cached path and searches only when that path fails.
 * The read, write, command and ID functions and both kind drivers build such a link.
 */
#include "bletransport.h"

#include "blockloop.h"
#include "heldlink.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "kinddrivers.h"
#include "pathcache.h"

#include <QRegularExpression>

#include <functional>

using namespace frames;

namespace {

// ---- framing rows ------------------------------------------------------------------------------

QByteArray BLEBuildRead(const TFrameContext&, char aMem, uint32_t aAddr, uint16_t aCount)
{
    // A count above BLEBlockSize yields an empty frame, which refuses the request instead of
    // sending part of it.
    return aCount > BLEBlockSize ? QByteArray() : BuildBangReadRequest(MemoryCode(aMem), aAddr, uint8_t(aCount));
}

QByteArray BLEBuildWrite(const TFrameContext&, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return aCount > BLEBlockSize ? QByteArray()
                                 : BuildBangWriteRequest(MemoryCode(aMem), aAddr, aData, uint8_t(aCount));
}

QByteArray BLEBuildCommand(const TFrameContext&, const QByteArray& aCommand)
{
    // A payload longer than a block is refused here rather than cut short.
    if (aCommand.isEmpty() || aCommand.size() - 1 > BLEBlockSize)
        return QByteArray();
    // The first byte is the command code and the rest is its payload: {0x12, a, b} sends code 0x12
    // with the payload {a, b}.
    return BuildBangCommandRequest(uint8_t(aCommand.at(0)), aCommand.mid(1));
}

// A characteristic value comes whole: it is accepted or not, never incomplete. aRefusalEnds:
// a status other than 0 ends the frame (rig form) or counts as a failed try (calibration form).
template <bool aRefusalEnds>
TVerdict Status(const QByteArray& r, int aMax)
{
    // Receive keeps at most BLEMaxAnswer + 1 bytes, so an overlong read answer still shows up here
    // as too long.
    if (r.size() > aMax)
        return TVerdict::Rejected;
    // Refused needs at least four bytes, a non-zero second byte and a good checksum. A status
    // frame with a bad checksum falls through to Accepted and is then judged by the answer
    // parsers.
    if (aRefusalEnds && r.size() >= 4 && r.at(1) != 0 && BangChecksumOK(r))
        return TVerdict::Refused;
    return TVerdict::Accepted;
}

template <bool aRefusalEnds>
TVerdict BLEJudgeRead(const QByteArray& r, const TFrameContext&, uint16_t aCount, uint8_t* aData)
{
    const TVerdict v = Status<aRefusalEnds>(r, BLEMaxAnswer);
    if (v != TVerdict::Accepted)
        return v;
    return JudgeBangReadAnswer(r, uint8_t(aCount), aData) ? TVerdict::Accepted : TVerdict::Rejected;
}

template <bool aRefusalEnds>
TVerdict BLEJudgeWrite(const QByteArray& r, const TFrameContext&)
{
    const TVerdict v = Status<aRefusalEnds>(r, BLEMaxAnswer);
    if (v != TVerdict::Accepted)
        return v;
    return JudgeBangWriteAnswer(r) ? TVerdict::Accepted : TVerdict::Rejected;
}

template <bool aRefusalEnds>
TVerdict BLEJudgeCommand(const QByteArray& r, const TFrameContext&, QByteArray& aReply)
{
    const TVerdict v = Status<aRefusalEnds>(r, BLEMaxCommandAnswer);
    if (v != TVerdict::Accepted)
        return v;
    return JudgeBangCommandAnswer(r, aReply) ? TVerdict::Accepted : TVerdict::Rejected;
}

QByteArray BLEID(const QByteArray& aReply) { return BangIDText(aReply); }

// In the rig form each request is sent once, so a missing answer fails the call at once.
constexpr TRetryPolicy BLERigPolicy = [] {
    TRetryPolicy p;
    p.Sends = 1;
    p.WaitMs = BLEAnswerTimeoutMs;
    p.PurgeBeforeSend = false;
    return p;
}();

// The calibration form takes the rig policy with BLECalibrationTries sends and a resend after a
// bad answer, which matches its judges counting a refusal as a failed try.
constexpr TRetryPolicy BLECalibrationPolicy = [] {
    TRetryPolicy p = BLERigPolicy;
    p.Sends = BLECalibrationTries;
    p.ResendOnBadAnswer = true;
    return p;
}();

// ---- finding the device ------------------------------------------------------------------------

const QRegularExpression& RigNamePattern()
{
    // The whole name must match, in either case: the fixed prefix, three digits, a hyphen and
    // eight digits, the last captured as the tech number.
    static const QRegularExpression p(QStringLiteral("^TALVO-\\d{3}-(?<%1>\\d{8})$").arg(QStringLiteral("technumber")),
                                      QRegularExpression::CaseInsensitiveOption);
    return p;
}

const QRegularExpression& CalibrationNamePattern()
{
    // The pattern is case-sensitive and unanchored, so it may sit anywhere in a longer name.
    static const QRegularExpression p(QStringLiteral("TALVO-\\d{3}-\\d{8}"));
    return p;
}

// A search stopped by the user's cancel reports Cancelled; any other miss reports CannotOpen.
TExchangeResult NotFound()
{
    return ExchangeCancelled() ? ExchangeFail(TExchangeFailure::Cancelled)
                               : ExchangeFail(TExchangeFailure::CannotOpen);
}

// Where the calibration program keeps the device's path: the caller's variable or the path cache
// of the kind driver (stored back whatever happened).
enum class TBLECache { Caller, PathCache };

// The held Bluetooth LE link: connected once for the calls of an operation. The rig program's
// form finds the device anew for every operation and holds the lock "BLE" + tech number; the
// calibration program's tries the cached path first, searches only when that does not connect,
// and takes no lock.
class TBLELink : public THeldChannelLink {
public:
    TBLELink(TBLEForm aForm, const QByteArray& aTech, TBLECache aCache = TBLECache::Caller, QString* aPath = nullptr)
        : THeldChannelLink(aForm == TBLEForm::Rig ? BLEFraming : BLECalibrationFraming),
          FForm(aForm), FTech(aTech), FCache(aCache), FPath(aPath)
    {
    }
    ~TBLELink() override { Release(); }

protected:
    QString LockName() const override { return FForm == TBLEForm::Rig ? BLELockName(FTech) : QString(); }

    TExchangeResult OpenLink() override
    {
        if (FForm == TBLEForm::Rig) {
            QString path;
            // The rig form searches the paired devices on every open and leaves opening the new
            // channel to the base class.
            if (!BLEFindDevicePath(FTech, path, TBLEForm::Rig))
                return NotFound();
            FChannel = std::make_unique<TBLEChannel>(path, QString());
            return THeldChannelLink::OpenLink();
        }
        // The calibration form first tries the known path, from the caller's variable or the path
        // cache, which is empty when the cache holds none.
        QString path = FCache == TBLECache::Caller ? *FPath : LookupBLEPath(FTech).value_or(QString());
        auto channel = std::make_unique<TBLEChannel>(path, QString());
        // An empty path goes straight to the search, and so does a path that does not connect.
        if (path.isEmpty() || !channel->Open()) {
            if (ExchangeCancelled())
                return ExchangeFail(TExchangeFailure::Cancelled);
            // The search result is stored even when it is empty, so a path that failed does not
            // stay remembered.
            BLEFindDevicePath(FTech, path, TBLEForm::Calibration);
            if (FCache == TBLECache::Caller)
                *FPath = path;
            else
                StoreBLEPath(FTech, path);
            if (path.isEmpty())
                return NotFound();
            channel = std::make_unique<TBLEChannel>(path, QString());
            // A found path that also fails to open gives NotFound, which reports Cancelled if the
            // user cancelled in the meantime.
            if (!channel->Open())
                return NotFound();
        }
        // The channel was opened above, so unlike the rig branch this one returns success without
        // calling the base class's OpenLink.
        FChannel = std::move(channel);
        return {};
    }

private:
    const TBLEForm FForm;
    const QByteArray FTech;
    const TBLECache FCache;
    QString* const FPath;
};

// The link is returned by value, and its destructor calls Release at the end of the full
// expression that uses it, so each public call holds the link for just that call.
TBLELink LinkOf(TBLEForm aForm, const QByteArray& aTech, QString* aPath)
{
    return TBLELink(aForm, aTech, TBLECache::Caller, aPath);
}

TExchangeResult DoCommand(TBLEForm aForm, const QByteArray& aTech, QString* aPath, uint8_t aCommand, QByteArray& aData)
{
    if (aData.size() > BLEBlockSize)
        return ExchangeFail(TExchangeFailure::BadRequest);
    QByteArray reply;
    const TExchangeResult result = LinkOf(aForm, aTech, aPath).Command(QByteArray(1, char(aCommand)) + aData, reply);
    // aData is replaced by the reply only on success; on failure it keeps the payload that was
    // sent.
    if (result)
        aData = reply;
    return result;
}

} // namespace

const TFraming BLEFraming = {
    "ble", Link::BLE, BLEBlockSize, BLERigPolicy, BLEBuildRead, BLEBuildWrite, BLEBuildCommand,
    BLEJudgeRead<true>, BLEJudgeWrite<true>, BLEJudgeCommand<true>, "\x8F", BLEID,
};

// The calibration framing shares the builders, the identification bytes and BLEID with the rig
// framing, and differs in name, policy and refusal handling.
const TFraming BLECalibrationFraming = {
    "ble (calibration)", Link::BLE, BLEBlockSize, BLECalibrationPolicy, BLEBuildRead, BLEBuildWrite, BLEBuildCommand,
    BLEJudgeRead<false>, BLEJudgeWrite<false>, BLEJudgeCommand<false>, "\x8F", BLEID,
};

// ---- channel -----------------------------------------------------------------------------------

TBLEChannel::TBLEChannel(QString aPath, QString aLockName) : FPath(std::move(aPath)), FLockName(std::move(aLockName))
{
}

// A second Open while a connection is held returns true at once. With an empty path or a pending
// cancel, Open fails without connecting.
bool TBLEChannel::Open()
{
    if (FConnection)
        return true;
    if (FPath.isEmpty() || ExchangeCancelled())
        return false;
    // One deadline covers both connecting and opening the service, so a slow connect leaves less
    // time for the service.
    const QDeadlineTimer deadline(BLEConnectTimeoutMs);
    auto connection = GATTBackend()->Connect(FPath, deadline);
    if (!connection)
        return false;
    // A connection whose service does not open is dropped when this function returns, so
    // FConnection is set only to a connection with the service open.
    if (connection->OpenService(QLatin1String(BLEServiceUuid), QLatin1String(BLERequestUuid),
                                QLatin1String(BLEAnswerUuid), deadline) != TGATTStatus::Ok)
        return false;
    FConnection = std::move(connection);
    return true;
}

void TBLEChannel::Close() { FConnection.reset(); }

bool TBLEChannel::Send(const QByteArray& aFrame)
{
    return FConnection && FConnection->WriteRequest(aFrame, QDeadlineTimer(BLEWriteTimeoutMs)) == TGATTStatus::Ok;
}

TReceiveStatus TBLEChannel::Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                                    const QDeadlineTimer& aDeadline)
{
    if (ExchangeCancelled())
        return TReceiveStatus::Cancelled;
    if (!FConnection)
        return TReceiveStatus::Closed;
    QByteArray value;
    switch (FConnection->ReadAnswer(value, aDeadline)) {
    case TGATTStatus::Cancelled:
        return TReceiveStatus::Cancelled;
    case TGATTStatus::Ok:
        break;
    default:
        return TReceiveStatus::TimedOut; // a failed read is no answer
    }
    if (value.isEmpty())
        return TReceiveStatus::TimedOut;
    // One byte past the longest answer is enough to reject it.
    aReceived = value.left(BLEMaxAnswer + 1);
    // A value that fails the completeness test is not waited on further: each read is a whole
    // answer, so it reports a timeout.
    return aComplete(aReceived) ? TReceiveStatus::Complete : TReceiveStatus::TimedOut;
}

// ---- finding -----------------------------------------------------------------------------------

QString BLELockName(const QByteArray& aTechNumber) { return QStringLiteral("BLE") + QString::fromLatin1(aTechNumber); }

QByteArray BLETechNumberOfName(const QString& aName, TBLEForm aForm)
{
    if (aForm == TBLEForm::Rig) {
        const auto m = RigNamePattern().match(aName);
        return m.hasMatch() ? m.captured(QStringLiteral("technumber")).toLatin1() : QByteArray();
    }
    // The eight digits after "TALVO-ddd-" wherever the pattern matched in the name.
    const auto m = CalibrationNamePattern().match(aName);
    // Offset 10 skips the prefix, the three digits and the hyphen, counted from where the match
    // starts; each match is 18 characters, so this takes exactly its last eight digits.
    return m.hasMatch() ? aName.mid(m.capturedStart() + 10, 8).toLatin1() : QByteArray();
}

std::vector<TBLEInstrument> BLEPairedInstruments()
{
    std::vector<TBLEInstrument> found;
    for (const TGATTDeviceInfo& d : GATTBackend()->PairedDevices()) {
        const QByteArray tech = BLETechNumberOfName(d.Name, TBLEForm::Rig);
        if (!tech.isEmpty() && !GATTAddressDigits(d.Address).isEmpty())
            found.push_back({d.Name, d.Address, tech, d.Path});
    }
    return found;
}

bool BLEFindDevicePath(const QByteArray& aTechNumber, QString& aPath, TBLEForm aForm)
{
    aPath.clear();
    // The tech number 99999999 lets any name that matches the pattern qualify.
    const bool any = aTechNumber == "99999999";
    for (const TGATTDeviceInfo& d : GATTBackend()->PairedDevices()) {
        if (ExchangeCancelled())
            return false;
        const QByteArray tech = BLETechNumberOfName(d.Name, aForm);
        if (tech.isEmpty() || (!any && tech != aTechNumber))
            continue;
        if (GATTAddressDigits(d.Address).isEmpty())
            continue;
        // The first device that gets this far decides.
        aPath = d.Path;
        // A first match with an empty path ends the search as a failure rather than trying later
        // devices.
        return !aPath.isEmpty();
    }
    return false;
}

// ---- operations --------------------------------------------------------------------------------

TExchangeResult BLERead(const QByteArray& aTech, char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    return LinkOf(TBLEForm::Rig, aTech, nullptr).Read(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult BLEWrite(const QByteArray& aTech, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
{
    return LinkOf(TBLEForm::Rig, aTech, nullptr).Write(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult BLECommand(const QByteArray& aTech, uint8_t aCommand, QByteArray& aData)
{
    return DoCommand(TBLEForm::Rig, aTech, nullptr, aCommand, aData);
}

TExchangeResult BLEIDRead(const QByteArray& aTech, QString& aIDString)
{
    return LinkOf(TBLEForm::Rig, aTech, nullptr).IDRead(aIDString);
}

TExchangeResult BLERead(const QByteArray& aTech, QString& aPath, char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    // Calibration calls pass aPath, which OpenLink reads first and rewrites when it has to search.
    return LinkOf(TBLEForm::Calibration, aTech, &aPath).Read(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult BLEWrite(const QByteArray& aTech, QString& aPath, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
{
    return LinkOf(TBLEForm::Calibration, aTech, &aPath).Write(aMem, aAddr, aData, aCount, 0);
}

TExchangeResult BLECommand(const QByteArray& aTech, QString& aPath, uint8_t aCommand, QByteArray& aData)
{
    return DoCommand(TBLEForm::Calibration, aTech, &aPath, aCommand, aData);
}

TExchangeResult BLEIDRead(const QByteArray& aTech, QString& aPath, QString& aIDString)
{
    return LinkOf(TBLEForm::Calibration, aTech, &aPath).IDRead(aIDString);
}

// ---- kind driver -------------------------------------------------------------------------------

namespace {

// The learned path stays in the path cache; the record is only read.
PKindLink HoldBLE(const TExchangeInterface& ei, const TLinkForm&)
{
    // There is no caller variable here: the path comes from the path cache under the tech number
    // and is stored back there.
    return std::make_unique<TBLELink>(TBLEForm::Calibration, ei.eiTechNumber(), TBLECache::PathCache);
}

PKindLink HoldRigBLE(const TExchangeInterface& ei, const TLinkForm&)
{
    return std::make_unique<TBLELink>(TBLEForm::Rig, ei.eiTechNumber());
}

const TKindDriver BLERigDriver = {HoldRigBLE};

} // namespace

const TKindDriver BLEKindDriver = {HoldBLE, &BLERigDriver};
