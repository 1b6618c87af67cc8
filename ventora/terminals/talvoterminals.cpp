/*
 * Turns each device-protocol terminal's settings into an operation of the exchange library.
 * BeginOperation asks the concrete kind for a connection record, a link form and a chunk size,
 * then wraps them in an operation whose calls check the request before passing it to the library.
 * When the settings cannot form a record, the operation is still made, but every call fails as a
 * bad request. The terminal's own Read, Write and IDRead each begin and drop a fresh operation.
 * The per-kind parts check their settings, fill the record and store the settings after the base
 * terminal's keys.
 */
#include "talvoterminals.h"

#include "exchangeinterface.h"
#include "inifile.h"
#include "operation.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Settings that can reach no device, or a request the link cannot carry.
TExchangeResult Unusable() { return ExchangeFail(TExchangeFailure::BadRequest); }

bool Carried(const void* aData, uint32_t aCount)
{
    // Counts run from 1 to 65535 because the library takes a 16-bit count; 70000 is refused here
    // rather than passed on truncated to 4464.
    return aData && aCount != 0 && aCount <= std::numeric_limits<uint16_t>::max();
}

// A terminal's operation is the exchange library's, made from the terminal's record and form.
class TExchangeTalvoOperation final : public ITalvoOperation {
public:
    // aEI empty: the settings reach no device.
    TExchangeTalvoOperation(const std::optional<TExchangeInterface>& aEI, const TLinkForm& aForm, int aChunk)
        : FChunk(aChunk)
    {
        // Without a record, FOperation stays empty, and every call below checks that first.
        if (aEI)
            FOperation.emplace(*aEI, aForm);
    }

    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount) override
    {
        if (!FOperation || !Carried(aData, aCount))
            return Unusable();
        // After Carried the narrowing is exact. FChunk, the kind's COMChunk, is passed with every
        // call.
        return FOperation->Read(aMem, aAddr, aData, uint16_t(aCount), FChunk);
    }

    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override
    {
        if (!FOperation || !Carried(aData, aCount))
            return Unusable();
        return FOperation->Write(aMem, aAddr, aData, uint16_t(aCount), FChunk);
    }

    TExchangeResult IDRead(QString& aIDString) override
    {
        aIDString.clear();
        if (!FOperation)
            return Unusable();
        // The ID is read into a local and copied only on success, so a failed query leaves
        // aIDString empty even if the library wrote part of an answer.
        QString id;
        const TExchangeResult result = FOperation->IDRead(id);
        if (result)
            aIDString = id;
        return result;
    }

private:
    std::optional<TExchangeOperation> FOperation;
    const int FChunk;
};

} // namespace

// --- common forwarding ---------------------------------------------------------------------------

PTalvoOperation TCommunicationTerminalTalvo::BeginOperation()
{
    // Starts as a default record that the kind fills in; on false it is dropped, so the operation
    // knows the settings reach no device.
    std::optional<TExchangeInterface> ei(std::in_place);
    if (!MakeExchangeInterface(*ei))
        ei.reset();
    TLinkForm form;
    // The form and chunk are taken even when the record was dropped; in that case they go unused.
    MakeLinkForm(form);
    return std::make_unique<TExchangeTalvoOperation>(ei, form, COMChunk());
}

TExchangeResult TCommunicationTerminalTalvo::Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    // The temporary operation ends with this statement, so consecutive calls share no link;
    // BeginOperation is the way to group them.
    return BeginOperation()->Read(aMem, aAddr, aData, aCount);
}

TExchangeResult TCommunicationTerminalTalvo::Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount)
{
    return BeginOperation()->Write(aMem, aAddr, aData, aCount);
}

TExchangeResult TCommunicationTerminalTalvo::IDRead(QString& aIDString)
{
    return BeginOperation()->IDRead(aIDString);
}

// --- serial ---------------------------------------------------------------------------------------

TCommunicationTerminalClass TCommunicationTerminalTalvoCOM::StaticClass()
{
    // ClassType returns this for every COM terminal.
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

bool TCommunicationTerminalTalvoCOM::MakeExchangeInterface(TExchangeInterface& aEI) const
{
    // The form stores the baud as an int, so speeds above int's maximum are refused, as are an
    // empty port and a speed of 0.
    if (Port.isEmpty() || Speed == 0 || Speed > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return false;
    aEI.seteiInterface(ikCOM);
    aEI.eiRS232Port = Port;
    // The speed is not put in the record; it reaches the library through the link form.
    aEI.seteiNetAddress(Address);
    return true;
}

void TCommunicationTerminalTalvoCOM::MakeLinkForm(TLinkForm& aForm) const
{
    // MakeLinkForm runs even when the record was refused, so the clamp keeps the conversion in
    // range: 3000000000 becomes 2147483647.
    aForm.Baud = static_cast<int>(std::min<uint32_t>(Speed, std::numeric_limits<int>::max()));
}

// Examples: a COMBlock of 0 gives 1, 300 gives 255, and 64 stays 64.
int TCommunicationTerminalTalvoCOM::COMChunk() const
{
    // One serial frame carries at most 255 bytes (two hex digits of count); 0 would never progress.
    return std::clamp<int>(COMBlock, 1, 255);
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
    // The length is not checked here; a tech number of the wrong length loads, but every call then
    // fails as a bad request.
    TechNumber = aIni.ReadString(aSection, QStringLiteral("TechNumber"), TechNumber);
}

bool TCommunicationTerminalTalvoTechNumber::MakeTechNumberInterface(TExchangeInterface& aEI, int aKind) const
{
    // Exactly 8 characters: a shorter entry would keep some of the record's default digits and
    // could address another device.
    if (TechNumber.size() != 8)
        return false;
    aEI.seteiInterface(aKind);
    // Converted with toLatin1, so characters outside Latin-1 are replaced.
    aEI.seteiTechNumber(TechNumber.toLatin1());
    return true;
}

void TCommunicationTerminalTalvoTechNumber::MakeLinkForm(TLinkForm& aForm) const
{
    // Every USB and BLE terminal sets this flag; the other fields of the form keep the defaults it
    // was built with.
    aForm.Rig = true;
}

TCommunicationTerminalClass TCommunicationTerminalTalvoUSB::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalTalvoUSB>("TCommunicationTerminalTalvoUSB", "USB (HID)");
}

bool TCommunicationTerminalTalvoUSB::MakeExchangeInterface(TExchangeInterface& aEI) const
{
    return MakeTechNumberInterface(aEI, ikUSB);
}

TCommunicationTerminalClass TCommunicationTerminalTalvoBLE::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalTalvoBLE>("TCommunicationTerminalTalvoBLE", "Bluetooth (BLE)");
}

bool TCommunicationTerminalTalvoBLE::MakeExchangeInterface(TExchangeInterface& aEI) const
{
    return MakeTechNumberInterface(aEI, ikBLE);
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
    // Only the low 16 bits of a stored value reach Port: 65537 loads as 1.
    Port = static_cast<uint16_t>(aIni.ReadInteger(aSection, QStringLiteral("Port"), Port));
}

bool TCommunicationTerminalTalvoNetwork::MakeNetworkInterface(TExchangeInterface& aEI, int aKind) const
{
    // Port 0 cannot be reached (the record would silently turn it into 1337).
    if (Host.isEmpty() || Port == 0)
        return false;
    aEI.seteiInterface(aKind);
    // The host goes in as written, with no check beyond being non-empty.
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
    // UDP and Wi-Fi differ only in the interface kind passed and, for Wi-Fi, the default port of
    // 502 set in its constructor.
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
