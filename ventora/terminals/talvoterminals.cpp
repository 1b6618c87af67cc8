#include "talvoterminals.h"

#include "exchange.h"
#include "exchangeinterface.h"
#include "inifile.h"
#include "serialtransport.h"
#include "bletransport.h"
#include "hidtransport.h"

#include <algorithm>
#include <limits>

namespace {

// Settings that can reach no device, or a request the link cannot carry.
TExchangeResult Unusable() { return ExchangeFail(TExchangeFailure::BadRequest); }

} // namespace

// --- common forwarding ---------------------------------------------------------------------------

TExchangeResult TCommunicationTerminalTalvo::Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    TExchangeInterface ei;
    if (!aData || aCount == 0 || aCount > std::numeric_limits<uint16_t>::max() || !MakeExchangeInterface(ei))
        return Unusable();
    return ExchangeRead(ei, aMem, aAddr, aData, static_cast<uint16_t>(aCount), COMChunk());
}

TExchangeResult TCommunicationTerminalTalvo::Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount)
{
    TExchangeInterface ei;
    if (!aData || aCount == 0 || aCount > std::numeric_limits<uint16_t>::max() || !MakeExchangeInterface(ei))
        return Unusable();
    return ExchangeWrite(ei, aMem, aAddr, aData, static_cast<uint16_t>(aCount), COMChunk());
}

TExchangeResult TCommunicationTerminalTalvo::IDRead(QString& aIDString)
{
    aIDString.clear();
    TExchangeInterface ei;
    if (!MakeExchangeInterface(ei))
        return Unusable();
    QString id;
    const TExchangeResult result = ExchangeIDRead(ei, id);
    if (result)
        aIDString = id;
    return result;
}

// --- serial ---------------------------------------------------------------------------------------

TCommunicationTerminalClass TCommunicationTerminalTalvoCOM::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalTalvoCOM>("TCommunicationTerminalTalvoCOM", "COM-порт");
}

QString TCommunicationTerminalTalvoCOM::Description() const
{
    // One multi-argument call, so a '%' in the port name is not taken for a later placeholder.
    return QStringLiteral("%1 %2:%3 (%4)")
        .arg(TCommunicationTerminal::Description(), Port, QString::number(Speed), QString::number(Address));
}

void TCommunicationTerminalTalvoCOM::Save(TCustomIniFile& aIni, const QString& aSection) const
{
    TCommunicationTerminalTalvo::Save(aIni, aSection);
    aIni.WriteString(aSection, QStringLiteral("Port"), Port);
    aIni.WriteInteger(aSection, QStringLiteral("Speed"), static_cast<int>(Speed));
    aIni.WriteInteger(aSection, QStringLiteral("Address"), Address);
    aIni.WriteInteger(aSection, QStringLiteral("COMBlock"), COMBlock);
}

void TCommunicationTerminalTalvoCOM::Load(const TCustomIniFile& aIni, const QString& aSection)
{
    TCommunicationTerminalTalvo::Load(aIni, aSection);
    Port = aIni.ReadString(aSection, QStringLiteral("Port"), Port);
    Speed = static_cast<uint32_t>(aIni.ReadInteger(aSection, QStringLiteral("Speed"), static_cast<int>(Speed)));
    Address = static_cast<uint16_t>(aIni.ReadInteger(aSection, QStringLiteral("Address"), Address));
    COMBlock = static_cast<uint16_t>(aIni.ReadInteger(aSection, QStringLiteral("COMBlock"), COMBlock));
}

bool TCommunicationTerminalTalvoCOM::MakeExchangeInterface(TExchangeInterface&) const
{
    return false; // the serial kind calls the serial transport itself (any baud rate)
}

int TCommunicationTerminalTalvoCOM::COMChunk() const
{
    // One serial frame carries at most 255 bytes (two hex digits of count); 0 would never progress.
    return std::clamp<int>(COMBlock, 1, 255);
}

bool TCommunicationTerminalTalvoCOM::Usable() const
{
    return !Port.isEmpty() && Speed > 0 && Speed <= static_cast<uint32_t>(std::numeric_limits<int>::max());
}

TExchangeResult TCommunicationTerminalTalvoCOM::Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    if (!Usable() || !aData || aCount == 0 || aCount > std::numeric_limits<uint16_t>::max())
        return Unusable();
    return COMRead(Port, static_cast<int>(Speed), Address, aMem, aAddr, aData, static_cast<uint16_t>(aCount),
                   COMChunk());
}

TExchangeResult TCommunicationTerminalTalvoCOM::Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount)
{
    if (!Usable() || !aData || aCount == 0 || aCount > std::numeric_limits<uint16_t>::max())
        return Unusable();
    return COMWrite(Port, static_cast<int>(Speed), Address, aMem, aAddr, aData, static_cast<uint16_t>(aCount),
                    COMChunk());
}

TExchangeResult TCommunicationTerminalTalvoCOM::IDRead(QString& aIDString)
{
    aIDString.clear();
    if (!Usable())
        return Unusable();
    QString id;
    const TExchangeResult result = COMIDRead(Port, static_cast<int>(Speed), Address, id);
    if (result)
        aIDString = id;
    return result;
}

// --- USB and BLE ----------------------------------------------------------------------------------

QString TCommunicationTerminalTalvoTechNumber::Description() const
{
    return QStringLiteral("%1 %2").arg(TCommunicationTerminal::Description(), TechNumber);
}

void TCommunicationTerminalTalvoTechNumber::Save(TCustomIniFile& aIni, const QString& aSection) const
{
    TCommunicationTerminalTalvo::Save(aIni, aSection);
    aIni.WriteString(aSection, QStringLiteral("TechNumber"), TechNumber);
}

void TCommunicationTerminalTalvoTechNumber::Load(const TCustomIniFile& aIni, const QString& aSection)
{
    TCommunicationTerminalTalvo::Load(aIni, aSection);
    TechNumber = aIni.ReadString(aSection, QStringLiteral("TechNumber"), TechNumber);
}

bool TCommunicationTerminalTalvoTechNumber::Usable() const
{
    // Exactly 8 characters: a shorter entry would keep some of the record's default digits and
    // could address another device.
    return TechNumber.size() == 8;
}

TExchangeResult TCommunicationTerminalTalvoTechNumber::Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    if (!Usable() || !aData || aCount == 0 || aCount > std::numeric_limits<uint16_t>::max())
        return Unusable();
    return Link().Read(TechNumber.toLatin1(), aMem, aAddr, aData, static_cast<uint16_t>(aCount));
}

TExchangeResult TCommunicationTerminalTalvoTechNumber::Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount)
{
    if (!Usable() || !aData || aCount == 0 || aCount > std::numeric_limits<uint16_t>::max())
        return Unusable();
    return Link().Write(TechNumber.toLatin1(), aMem, aAddr, aData, static_cast<uint16_t>(aCount));
}

TExchangeResult TCommunicationTerminalTalvoTechNumber::IDRead(QString& aIDString)
{
    aIDString.clear();
    if (!Usable())
        return Unusable();
    QString id;
    const TExchangeResult result = Link().IDRead(TechNumber.toLatin1(), id);
    if (result)
        aIDString = id;
    return result;
}

bool TCommunicationTerminalTalvoTechNumber::MakeTechNumberInterface(TExchangeInterface& aEI, int aKind) const
{
    if (!Usable())
        return false;
    aEI.seteiInterface(aKind);
    aEI.seteiTechNumber(TechNumber);
    return true;
}

TCommunicationTerminalClass TCommunicationTerminalTalvoUSB::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalTalvoUSB>("TCommunicationTerminalTalvoUSB", "USB (HID)");
}

bool TCommunicationTerminalTalvoUSB::MakeExchangeInterface(TExchangeInterface& aEI) const
{
    return MakeTechNumberInterface(aEI, ikUSB);
}

const TCommunicationTerminalTalvoTechNumber::TTechNumberLink& TCommunicationTerminalTalvoUSB::Link() const
{
    static const TTechNumberLink link{USBRead, USBWrite, USBIDRead};
    return link;
}

TCommunicationTerminalClass TCommunicationTerminalTalvoBLE::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalTalvoBLE>("TCommunicationTerminalTalvoBLE", "Bluetooth (BLE)");
}

bool TCommunicationTerminalTalvoBLE::MakeExchangeInterface(TExchangeInterface& aEI) const
{
    return MakeTechNumberInterface(aEI, ikBLE);
}

const TCommunicationTerminalTalvoTechNumber::TTechNumberLink& TCommunicationTerminalTalvoBLE::Link() const
{
    static const TTechNumberLink link{BLERead, BLEWrite, BLEIDRead};
    return link;
}

// --- UDP and Wi-Fi --------------------------------------------------------------------------------

QString TCommunicationTerminalTalvoNetwork::Description() const
{
    // One multi-argument call: an IPv6 host may carry a zone such as "%3".
    return QStringLiteral("%1 %2:%3").arg(TCommunicationTerminal::Description(), Host, QString::number(Port));
}

void TCommunicationTerminalTalvoNetwork::Save(TCustomIniFile& aIni, const QString& aSection) const
{
    TCommunicationTerminalTalvo::Save(aIni, aSection);
    aIni.WriteString(aSection, QStringLiteral("Host"), Host);
    aIni.WriteInteger(aSection, QStringLiteral("Port"), Port);
}

void TCommunicationTerminalTalvoNetwork::Load(const TCustomIniFile& aIni, const QString& aSection)
{
    TCommunicationTerminalTalvo::Load(aIni, aSection);
    Host = aIni.ReadString(aSection, QStringLiteral("Host"), Host);
    Port = static_cast<uint16_t>(aIni.ReadInteger(aSection, QStringLiteral("Port"), Port));
}

bool TCommunicationTerminalTalvoNetwork::MakeNetworkInterface(TExchangeInterface& aEI, int aKind) const
{
    // Port 0 cannot be reached (the record would silently turn it into 1337).
    if (Host.isEmpty() || Port == 0)
        return false;
    aEI.seteiInterface(aKind);
    aEI.seteiIPAddress(Host);
    aEI.seteiIPPort(Port);
    return true;
}

TCommunicationTerminalClass TCommunicationTerminalTalvoUDP::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalTalvoUDP>("TCommunicationTerminalTalvoUDP", "Ethernet (UDP/IP)");
}

bool TCommunicationTerminalTalvoUDP::MakeExchangeInterface(TExchangeInterface& aEI) const
{
    return MakeNetworkInterface(aEI, ikUDP);
}

TCommunicationTerminalClass TCommunicationTerminalTalvoWiFi::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalTalvoWiFi>("TCommunicationTerminalTalvoWiFi", "Wi-Fi (TCP/IP)");
}

bool TCommunicationTerminalTalvoWiFi::MakeExchangeInterface(TExchangeInterface& aEI) const
{
    return MakeNetworkInterface(aEI, ikWiFi);
}
