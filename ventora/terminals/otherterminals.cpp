/*
 * Saves and loads the settings of the Modbus kinds. Each Save writes the base terminal's keys and
 * then its own, and each Load reads them back in the same order. Enumerated serial settings are
 * stored as their ordinal and checked against the enumeration's size when read back. Numbers and
 * strings are read with the current field value as the default. The ASCII kind has no Save or Load
 * of its own, so it uses the RTU keys unchanged.
 */
#include "otherterminals.h"

#include "inifile.h"

namespace {

// A present key is an integer whose low byte is the ordinal; a missing key, a non-integer or an
// ordinal the enumeration does not have keeps the current value.
template <class E>
E ReadOrdinal(const TCustomIniFile& aIni, const QString& aSection, const QString& aIdent, E aDefault, int aCount)
{
    // Example: a stored 257 masks to 1, which with aCount 2 gives the second enumerator. A stored
    // -1 masks to 255, which is not below any count used here, so aDefault is kept.
    const int value = aIni.ReadInteger(aSection, aIdent, static_cast<int>(aDefault)) & 0xFF;
    return value < aCount ? static_cast<E>(value) : aDefault;
}

} // namespace

TCommunicationTerminalClass TCommunicationTerminalModbusRTU::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalModbusRTU>("TCommunicationTerminalModbusRTU", "COM-порт (Modbus RTU)");
}

void TCommunicationTerminalModbusRTU::Save(TCustomIniFile& aIni, const QString& aSection) const
{
    TCommunicationTerminal::Save(aIni, aSection);
    aIni.WriteInteger(aSection, QStringLiteral("DataBits"), static_cast<int>(DataBits));
    aIni.WriteInteger(aSection, QStringLiteral("Parity"), static_cast<int>(Parity));
    aIni.WriteInteger(aSection, QStringLiteral("StopBits"), static_cast<int>(StopBits));
    aIni.WriteString(aSection, QStringLiteral("Port"), Port);
    aIni.WriteInteger(aSection, QStringLiteral("Speed"), static_cast<int>(Speed));
    aIni.WriteInteger(aSection, QStringLiteral("SlaveID"), SlaveID);
}

void TCommunicationTerminalModbusRTU::Load(const TCustomIniFile& aIni, const QString& aSection)
{
    TCommunicationTerminal::Load(aIni, aSection);
    // The counts passed equal the number of enumerators in each type (2, 3 and 2) and must grow if
    // an enumerator is added.
    DataBits = ReadOrdinal(aIni, aSection, QStringLiteral("DataBits"), DataBits, 2);
    Parity = ReadOrdinal(aIni, aSection, QStringLiteral("Parity"), Parity, 3);
    StopBits = ReadOrdinal(aIni, aSection, QStringLiteral("StopBits"), StopBits, 2);
    Port = aIni.ReadString(aSection, QStringLiteral("Port"), Port);
    Speed = static_cast<uint32_t>(aIni.ReadInteger(aSection, QStringLiteral("Speed"), static_cast<int>(Speed)));
    // The cast keeps only the low 16 bits, so a stored 65537 loads as 1.
    SlaveID = static_cast<uint16_t>(aIni.ReadInteger(aSection, QStringLiteral("SlaveID"), SlaveID));
}

TCommunicationTerminalClass TCommunicationTerminalModbusASCII::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalModbusASCII>("TCommunicationTerminalModbusASCII",
                                                     "COM-порт (Modbus ASCII)");
}

TCommunicationTerminalClass TCommunicationTerminalModbusTCP::StaticClass()
{
    return TerminalKindOf<TCommunicationTerminalModbusTCP>("TCommunicationTerminalModbusTCP", "Ethernet (Modbus TCP)");
}

void TCommunicationTerminalModbusTCP::Save(TCustomIniFile& aIni, const QString& aSection) const
{
    TCommunicationTerminal::Save(aIni, aSection);
    aIni.WriteString(aSection, QStringLiteral("Host"), Host);
    aIni.WriteInteger(aSection, QStringLiteral("Port"), Port);
    aIni.WriteInteger(aSection, QStringLiteral("UnitID"), UnitID);
}

void TCommunicationTerminalModbusTCP::Load(const TCustomIniFile& aIni, const QString& aSection)
{
    TCommunicationTerminal::Load(aIni, aSection);
    Host = aIni.ReadString(aSection, QStringLiteral("Host"), Host);
    Port = static_cast<uint16_t>(aIni.ReadInteger(aSection, QStringLiteral("Port"), Port));
    // Likewise, only the low 8 bits reach UnitID: a stored 257 becomes 1.
    UnitID = static_cast<uint8_t>(aIni.ReadInteger(aSection, QStringLiteral("UnitID"), UnitID));
}
