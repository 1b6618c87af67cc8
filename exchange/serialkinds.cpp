// Device-level drivers of the serial kinds: a plain serial line, the switching boxes in front of
// one (RS-485, RS-232, USB VCP), and Bluetooth RFCOMM.

#include "exchange.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "framing.h"
#include "kinddrivers.h"
#include "linklock.h"
#include "operation.h"
#include "serialchannel.h"
#include "serialtransport.h"
#include "vcpbox.h"

#include <functional>

namespace {

uint16_t Net(const TExchangeInterface& aEI) { return uint16_t(aEI.eiNetAddress()); }

TExchangeResult SerialRead(const TExchangeInterface& ei, char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aChunk)
{
    return COMRead(ei.eiRS232Port, ei.eiRS232Baud(), Net(ei), aMem, aAddr, aData, aCount, aChunk);
}

TExchangeResult SerialWrite(const TExchangeInterface& ei, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aChunk)
{
    return COMWrite(ei.eiRS232Port, ei.eiRS232Baud(), Net(ei), aMem, aAddr, aData, aCount, aChunk);
}

TExchangeResult SerialIDRead(const TExchangeInterface& ei, QString& aID)
{
    return COMIDRead(ei.eiRS232Port, ei.eiRS232Baud(), Net(ei), aID);
}

TExchangeResult SerialSendDW(const TExchangeInterface& ei)
{
    QString reply;
    return COMQuery(ei.eiRS232Port, ei.eiRS232Baud(), Net(ei), reply, QStringLiteral("DW"));
}

// The rig program's serial line may run at any baud rate, beyond the record's speed table.
std::unique_ptr<ILinkChannel> SerialChannelOf(const TExchangeInterface& ei, const TLinkForm& aForm)
{
    return std::make_unique<TSerialChannel>(ei.eiRS232Port, aForm.Baud > 0 ? aForm.Baud : ei.eiRS232Baud(),
                                            COMOpenTries);
}

TFrameContext SerialContextOf(const TExchangeInterface& ei)
{
    TFrameContext c;
    c.Net = Net(ei);
    return c;
}

// The link of the plain serial kind: the channel, framing and DW of SerialRead ... SerialSendDW.
const TKindLink SerialKindLink = {SerialChannelOf, &SerialTextFraming, SerialContextOf, "DW"};

using TSelectOutput = TExchangeResult (*)(const TExchangeInterface& aEI);

// Selects the box output and runs aExchange addressed to the broadcast address, all under the
// box lock. A request the line cannot carry fails before the box is touched.
template <TSelectOutput Select>
TExchangeResult WithBox(const TExchangeInterface& ei,
                        const std::function<TExchangeResult(const TExchangeInterface&)>& aExchange)
{
    if (ei.eiRS232Port.isEmpty())
        return ExchangeFail(TExchangeFailure::CannotOpen);
    LinkLock boxLock(BrokerLockName(ei.eiRS232Port));
    if (boxLock.Cancelled())
        return ExchangeFail(TExchangeFailure::Cancelled);
    if (!boxLock.IsLocked())
        return ExchangeFail(TExchangeFailure::LinkBusy);
    if (auto selected = Select(ei); !selected)
        return selected;
    TExchangeInterface behind = ei;
    behind.seteiNetAddress(NetBroadcast);
    return aExchange(behind);
}

TExchangeResult Checked(char aMem, const void* aData, uint16_t aCount)
{
    if (aCount == 0 || !aData || !frames::LinkAcceptsMemory(frames::Link::Serial, aMem))
        return ExchangeFail(TExchangeFailure::BadRequest);
    return {};
}

template <TSelectOutput Select>
TExchangeResult BoxRead(const TExchangeInterface& ei, char aMem, uint32_t aAddr, void* aData, uint16_t aCount,
                        int aChunk)
{
    if (auto checked = Checked(aMem, aData, aCount); !checked)
        return checked;
    return WithBox<Select>(ei, [&](const TExchangeInterface& b) {
        return SerialRead(b, aMem, aAddr, aData, aCount, aChunk);
    });
}

template <TSelectOutput Select>
TExchangeResult BoxWrite(const TExchangeInterface& ei, char aMem, uint32_t aAddr, const void* aData,
                         uint16_t aCount, int aChunk)
{
    if (auto checked = Checked(aMem, aData, aCount); !checked)
        return checked;
    return WithBox<Select>(ei, [&](const TExchangeInterface& b) {
        return SerialWrite(b, aMem, aAddr, aData, aCount, aChunk);
    });
}

template <TSelectOutput Select>
TExchangeResult BoxIDRead(const TExchangeInterface& ei, QString& aID)
{
    return WithBox<Select>(ei, [&](const TExchangeInterface& b) { return SerialIDRead(b, aID); });
}

template <TSelectOutput Select>
TExchangeResult BoxSendDW(const TExchangeInterface& ei)
{
    return WithBox<Select>(ei, [&](const TExchangeInterface& b) { return SerialSendDW(b); });
}

TExchangeResult RFRead(const TExchangeInterface& ei, char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int)
{
    return RFCOMMRead(ei.eiRS232Port, aMem, aAddr, aData, aCount);
}

TExchangeResult RFWrite(const TExchangeInterface& ei, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int)
{
    return RFCOMMWrite(ei.eiRS232Port, aMem, aAddr, aData, aCount);
}

TExchangeResult Select485(const TExchangeInterface& ei) { return SelectRS485Output(ei.eiRS232Port, ei.eiRS232Baud(), ei.eiNetAddress()); }

TExchangeResult Select232(const TExchangeInterface& ei) { return SelectRS232Output(ei.eiRS232Port, ei.eiRS232Baud(), ei.eiNetAddress()); }

// The USB VCP box is selected over HID; its serial tunnel is the record's port.
TExchangeResult SelectVCP(const TExchangeInterface& ei)
{
    return SelectUSBOutput(ei.eiTechNumber(), ei.eiUSBPID, uint32_t(ei.eiNetAddress()));
}

template <TSelectOutput Select>
constexpr TKindDriver BoxDriver = {BoxRead<Select>, BoxWrite<Select>, BoxIDRead<Select>, BoxSendDW<Select>};

} // namespace

const TKindDriver SerialKindDriver = {SerialRead, SerialWrite, SerialIDRead, SerialSendDW, &SerialKindLink};
const TKindDriver Box485KindDriver = BoxDriver<Select485>;
const TKindDriver Box232KindDriver = BoxDriver<Select232>;
const TKindDriver VCPBoxKindDriver = BoxDriver<SelectVCP>;
const TKindDriver RFCOMMKindDriver = {RFRead, RFWrite, nullptr, nullptr};
