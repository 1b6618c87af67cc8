/*
 * Builds a device-protocol terminal from a connection record. The record's interface chooses the
 * terminal kind, and only the fields that kind needs are copied.
 */
#include "recordterminals.h"

#include "exchangeinterface.h"

namespace {

// Shared by USB and BLE, which differ here only in the type created.
template <class TTerminal>
PCommunicationTerminalTalvo ByTechNumber(const TExchangeInterface& aEI)
{
    auto terminal = std::make_shared<TTerminal>();
    terminal->TechNumber = aEI.eiTechNumberText();
    return terminal;
}

template <class TTerminal>
PCommunicationTerminalTalvo ByHost(const TExchangeInterface& aEI)
{
    auto terminal = std::make_shared<TTerminal>();
    terminal->Host = aEI.eiIPAddress();
    terminal->Port = aEI.eiIPPort();
    return terminal;
}

} // namespace

PCommunicationTerminalTalvo TalvoTerminalOf(const TExchangeInterface& aEI, uint16_t aCOMBlock)
{
    switch (aEI.eiInterface()) {
    case ikCOM: {
        auto com = std::make_shared<TCommunicationTerminalTalvoCOM>();
        com->Port = aEI.eiRS232Port;
        // The record's baud is cast to unsigned 32 bits, and the net address is cut to its low 16
        // bits.
        com->Speed = uint32_t(aEI.eiRS232Baud());
        com->Address = uint16_t(aEI.eiNetAddress());
        com->COMBlock = aCOMBlock;
        return com;
    }
    case ikUSB:
        return ByTechNumber<TCommunicationTerminalTalvoUSB>(aEI);
    case ikBLE:
        return ByTechNumber<TCommunicationTerminalTalvoBLE>(aEI);
    case ikUDP:
        return ByHost<TCommunicationTerminalTalvoUDP>(aEI);
    case ikWiFi:
        return ByHost<TCommunicationTerminalTalvoWiFi>(aEI);
    // Any other interface yields nullptr, which callers must check before use.
    default:
        return nullptr;
    }
}
