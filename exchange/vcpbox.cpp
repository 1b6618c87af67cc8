// The USB VCP switching box (kind 20): a USB HID device whose serial tunnel the system shows as
// a serial port. The output is selected over HID, then the exchange runs on the port with the
// broadcast address, all under the box lock.

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "frames.h"
#include "hidtransport.h"
#include "kinddrivers.h"
#include "linklock.h"
#include "pathcache.h"
#include "serialtransport.h"
#include "vcpbox.h"

#include <functional>

bool SelectUSBOutput(const QByteArray& aTechNumber, uint16_t aPID, uint32_t aOutput)
{
    const TUSBData cached = LookupUSBData(aTechNumber).value_or(TUSBData{});
    QString path = cached.Path;
    bool checkSum = cached.CheckSum;
    uint8_t current[4] = {};
    if (!USBRead(aTechNumber, aPID, path, checkSum, 'R', VCPOutputAddress, current, 4))
        return false;
    if (frames::GetLE32(QByteArray(reinterpret_cast<const char*>(current), 4), 0) == aOutput)
        return true; // already there: no write
    QByteArray wanted(4, '\0');
    frames::PutLE32(wanted, 0, aOutput);
    if (!USBWrite(aTechNumber, aPID, path, checkSum, 'R', VCPOutputAddress, wanted.constData(), 4))
        return false;
    StoreUSBData(aTechNumber, {path, checkSum});
    return true;
}

namespace {

bool WithVCPBox(TExchangeInterface& ei, const std::function<bool(const QString& aPort, int aBaud)>& aExchange)
{
    if (ei.eiRS232Port.isEmpty())
        return ExchangeFail(TExchangeFailure::CannotOpen);
    LinkLock boxLock(BrokerLockName(ei.eiRS232Port));
    if (boxLock.Cancelled())
        return ExchangeFail(TExchangeFailure::Cancelled);
    if (!boxLock.IsLocked())
        return ExchangeFail(TExchangeFailure::LinkBusy);
    if (!SelectUSBOutput(ei.eiTechNumber(), ei.eiUSBPID, uint32_t(ei.eiNetAddress())))
        return false;
    return aExchange(ei.eiRS232Port, ei.eiRS232Baud());
}

bool Checked(char aMem, const void* aData, uint16_t aCount)
{
    if (aCount == 0 || !aData || !frames::LinkAcceptsMemory(frames::Link::Serial, aMem))
        return ExchangeFail(TExchangeFailure::BadRequest);
    return true;
}

bool VCPRead(TExchangeInterface& ei, char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aChunk)
{
    return Checked(aMem, aData, aCount) && WithVCPBox(ei, [&](const QString& aPort, int aBaud) {
               return COMRead(aPort, aBaud, NetBroadcast, aMem, aAddr, aData, aCount, aChunk);
           });
}

bool VCPWrite(TExchangeInterface& ei, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aChunk)
{
    return Checked(aMem, aData, aCount) && WithVCPBox(ei, [&](const QString& aPort, int aBaud) {
               return COMWrite(aPort, aBaud, NetBroadcast, aMem, aAddr, aData, aCount, aChunk);
           });
}

bool VCPIDRead(TExchangeInterface& ei, QString& aID)
{
    return WithVCPBox(ei, [&](const QString& aPort, int aBaud) { return COMIDRead(aPort, aBaud, NetBroadcast, aID); });
}

bool VCPSendDW(TExchangeInterface& ei)
{
    return WithVCPBox(ei, [&](const QString& aPort, int aBaud) {
        QString reply;
        return COMQuery(aPort, aBaud, NetBroadcast, reply, QStringLiteral("DW"));
    });
}

} // namespace

const TKindDriver VCPBoxKindDriver = {VCPRead, VCPWrite, VCPIDRead, VCPSendDW};
