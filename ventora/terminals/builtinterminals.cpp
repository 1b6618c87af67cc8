// The kinds the registry starts with. Kept apart from the registry, which knows no concrete kind.

#include "communicationterminal.h"
#include "emulationterminal.h"
#include "otherterminals.h"
#include "talvoterminals.h"

std::vector<TCommunicationTerminalClass> BuiltinCommunicationTerminalClasses()
{
    return {
        TCommunicationTerminalTalvoCOM::StaticClass(),    TCommunicationTerminalTalvoUSB::StaticClass(),
        TCommunicationTerminalTalvoUDP::StaticClass(),    TCommunicationTerminalTalvoWiFi::StaticClass(),
        TCommunicationTerminalTalvoBLE::StaticClass(),    TCommunicationTerminalModbusRTU::StaticClass(),
        TCommunicationTerminalModbusASCII::StaticClass(), TCommunicationTerminalModbusTCP::StaticClass(),
        TCommunicationTerminalEmulation::StaticClass(),
    };
}
