/*
 * Declares the Modbus kinds as holders of settings. Serial RTU has line parameters, port, speed
 * and slave id; ASCII reuses all of RTU and differs only in the class it reports; TCP has host,
 * port and unit id. None adds behaviour beyond its identity, persistence and what the base
 * terminal provides.
 */
#pragma once
// Kinds that are kept in the configuration with their settings and shown by name, but cannot run
// the rig link: Modbus over a serial line (RTU, ASCII) and Modbus TCP.

#include "communicationterminal.h"

#include <cstdint>

// Enumerators are saved by ordinal, so their order is part of the saved configuration: reordering
// them changes what existing files load as.
enum class TModbusDataBits : uint8_t { Seven, Eight };
enum class TModbusParity : uint8_t { None, Even, Odd };
enum class TModbusStopBits : uint8_t { One, Two };

class TCommunicationTerminalModbusRTU : public TCommunicationTerminal {
public:
    TModbusDataBits DataBits = TModbusDataBits::Eight;
    TModbusParity Parity = TModbusParity::None;
    TModbusStopBits StopBits = TModbusStopBits::One;
    QString Port;
    uint32_t Speed = 115200;
    uint16_t SlaveID = 1;

    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const override;
    void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) override;
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
    static TCommunicationTerminalClass StaticClass();
};

// Inherits the RTU fields, Save and Load, so both kinds share one set of keys.
class TCommunicationTerminalModbusASCII : public TCommunicationTerminalModbusRTU {
public:
    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    static TCommunicationTerminalClass StaticClass();
};

class TCommunicationTerminalModbusTCP : public TCommunicationTerminal {
public:
    QString Host;
    uint16_t Port = 1337;
    uint8_t UnitID = 1;

    TCommunicationTerminalClass ClassType() const override { return StaticClass(); }
    void Save(TCustomIniFile& aCustomIniFile, const QString& aSection) const override;
    void Load(const TCustomIniFile& aCustomIniFile, const QString& aSection) override;
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
    static TCommunicationTerminalClass StaticClass();
};
