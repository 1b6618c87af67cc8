// Drivers of the serial kinds: a plain serial line, the switching boxes in front of one (RS-485,
// RS-232, USB VCP), and Bluetooth RFCOMM. Each holds its port for a whole operation; a box adds
// its selection in front of the line, made once per operation.

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "framing.h"
#include "heldlink.h"
#include "kinddrivers.h"
#include "linklock.h"
#include "operation.h"
#include "serialchannel.h"
#include "serialtransport.h"
#include "vcpbox.h"

#include <functional>

namespace {

TFrameContext NetContext(uint16_t aNet)
{
    TFrameContext c;
    c.Net = aNet;
    return c;
}

// The rig program's serial line may run at any baud rate, beyond the record's speed table.
PKindLink HoldSerial(const TExchangeInterface& ei, const TLinkForm& aForm)
{
    auto channel = std::make_unique<TSerialChannel>(ei.eiRS232Port, aForm.Baud > 0 ? aForm.Baud : ei.eiRS232Baud(),
                                                    COMOpenTries);
    return std::make_unique<THeldChannelLink>(std::move(channel), SerialTextFraming,
                                              NetContext(uint16_t(ei.eiNetAddress())), TLinkOffer{"DW"});
}

PKindLink HoldRFCOMM(const TExchangeInterface& ei, const TLinkForm&)
{
    auto channel = std::make_unique<TSerialChannel>(ei.eiRS232Port, RFCOMMBaud, COMOpenTries,
                                                    TSerialChannel::TLog::Bytes);
    return std::make_unique<THeldChannelLink>(std::move(channel), RFCOMMFraming, TFrameContext(),
                                              TLinkOffer{QByteArray(), false});
}

// Selects a box's output (aLine: the held line behind the box, aPort: its port).
using TSelectOutput = TExchangeResult (*)(const TExchangeInterface& aEI, THeldChannelLink& aLine,
                                          TSerialChannel& aPort);

// A switching box in front of the serial line, as a decorator of the line's held link: under the
// box lock (taken first, held for the operation) the output is selected at the first call, then
// the calls go to the line with the broadcast address. A call that fails makes the next one
// select again, as a call on its own would.
class TBoxLink : public TKindLink {
public:
    TBoxLink(const TExchangeInterface& aEI, TSelectOutput aSelect) : FEI(aEI), FSelect(aSelect)
    {
        auto port = std::make_unique<TSerialChannel>(aEI.eiRS232Port, aEI.eiRS232Baud(), COMOpenTries);
        FPort = port.get();
        FLine = std::make_unique<THeldChannelLink>(std::move(port), SerialTextFraming, NetContext(NetBroadcast),
                                                   TLinkOffer{"DW"});
    }
    ~TBoxLink() override
    {
        FLine.reset(); // the port and its lock go before the box lock
    }

    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aBlock) override
    {
        if (auto checked = Checked(aMem, aData, aCount); !checked)
            return checked;
        return Behind([&] { return FLine->Read(aMem, aAddr, aData, aCount, aBlock); });
    }
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aBlock) override
    {
        if (auto checked = Checked(aMem, aData, aCount); !checked)
            return checked;
        return Behind([&] { return FLine->Write(aMem, aAddr, aData, aCount, aBlock); });
    }
    TExchangeResult IDRead(QString& aIDString) override
    {
        return Behind([&] { return FLine->IDRead(aIDString); });
    }
    TExchangeResult SendDW() override
    {
        return Behind([&] { return FLine->SendDW(); });
    }

private:
    // A request the line cannot carry fails before the box is touched.
    static TExchangeResult Checked(char aMem, const void* aData, uint16_t aCount)
    {
        if (aCount == 0 || !aData || !frames::LinkAcceptsMemory(frames::Link::Serial, aMem))
            return ExchangeFail(TExchangeFailure::BadRequest);
        return {};
    }

    TExchangeResult Behind(const std::function<TExchangeResult()>& aCall)
    {
        if (FEI.eiRS232Port.isEmpty())
            return ExchangeFail(TExchangeFailure::CannotOpen);
        if (auto locked = TakeLinkLock(FBoxLock, BrokerLockName(FEI.eiRS232Port)); !locked)
            return locked;
        if (!FSelected) {
            if (auto selected = FSelect(FEI, *FLine, *FPort); !selected)
                return selected;
            FSelected = true;
        }
        const TExchangeResult result = aCall();
        if (!result)
            FSelected = false;
        return result;
    }

    const TExchangeInterface FEI;
    const TSelectOutput FSelect;
    std::optional<LinkLock> FBoxLock;
    std::unique_ptr<THeldChannelLink> FLine;
    TSerialChannel* FPort = nullptr; // FLine's
    bool FSelected = false;
};

// The RS-485 box sits on the line at its own address: the selection is one write to it.
TExchangeResult Select485(const TExchangeInterface& ei, THeldChannelLink& aLine, TSerialChannel&)
{
    const uint8_t selection = RS485SelectionByte(ei.eiNetAddress());
    if (!selection)
        return ExchangeFail(TExchangeFailure::BadRequest);
    return aLine.Run([&](ILinkChannel& aChannel, const TFrameContext&) {
        return LinkWrite(aChannel, SerialTextFraming, NetContext(NetRS485Box), 'R', 0, &selection, 1, 16);
    });
}

// The RS-232 box is clocked on the modem control lines of the port opened once, without a retry;
// the exchange then finds both lines off, as after the port was opened anew.
TExchangeResult Select232(const TExchangeInterface& ei, THeldChannelLink& aLine, TSerialChannel& aPort)
{
    const int output = ei.eiNetAddress() & 0xFF;
    if (output < 1 || output > 16)
        return ExchangeFail(TExchangeFailure::BadRequest);
    aPort.SetTries(1);
    const TExchangeResult result = aLine.Run([&](ILinkChannel&, const TFrameContext&) {
        const TExchangeResult clocked = ClockRS232Output(aPort.Port(), output);
        aPort.Port().setRTS(false);
        return clocked;
    });
    aPort.SetTries(COMOpenTries);
    return result;
}

// The USB VCP box is selected over HID; its serial tunnel is the record's port.
TExchangeResult SelectVCP(const TExchangeInterface& ei, THeldChannelLink&, TSerialChannel&)
{
    return SelectUSBOutput(ei.eiTechNumber(), ei.eiUSBPID, uint32_t(ei.eiNetAddress()));
}

template <TSelectOutput Select>
PKindLink HoldBox(const TExchangeInterface& ei, const TLinkForm&)
{
    return std::make_unique<TBoxLink>(ei, Select);
}

} // namespace

const TKindDriver SerialKindDriver = {HoldSerial};
const TKindDriver Box485KindDriver = {HoldBox<Select485>};
const TKindDriver Box232KindDriver = {HoldBox<Select232>};
const TKindDriver VCPBoxKindDriver = {HoldBox<SelectVCP>};
const TKindDriver RFCOMMKindDriver = {HoldRFCOMM};
