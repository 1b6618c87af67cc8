#pragma once
// Serial transport: the text framing over a serial port, the RS-485 and RS-232 switching
// boxes, and Bluetooth RFCOMM ("!"-framing over the port the system made for the link).
// Every operation takes the port's link lock, opens the port, exchanges and closes it.
// Port names without "/" mean /dev/<name>.

#include "exchangestatus.h"
#include "framing.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Opening a port: tries, 25 ms apart. The sends and waits of each framing are in framing.cpp.
constexpr int COMOpenTries = 3;
constexpr int RFCOMMBaud = 115200;
// Network addresses of the text framing.
constexpr uint16_t NetBroadcast = 0xFFFF;
constexpr uint16_t NetRS485Box = 0xFFFE;

TExchangeResult COMRead(const QString& aPort, int aSpeed, uint16_t aNetAddress, char aMem, uint32_t aAddr, void* aData,
             uint16_t aCount, int aBlock);
TExchangeResult COMWrite(const QString& aPort, int aSpeed, uint16_t aNetAddress, char aMem, uint32_t aAddr,
              const void* aData, uint16_t aCount, int aBlock);
TExchangeResult COMIDRead(const QString& aPort, int aSpeed, uint16_t aNetAddress, QString& aIDString);
// Identification for device searches: waits aWaitMs for the answer after each send.
TExchangeResult COMIDReadWait(const QString& aPort, int aSpeed, uint16_t aNetAddress, int aWaitMs, QString& aIDString);
// Sends "$" + address + aCommand; aText is the reply after the 7th character.
TExchangeResult COMQuery(const QString& aPort, int aSpeed, uint16_t aNetAddress, QString& aText, const QString& aCommand);

TExchangeResult RFCOMMRead(const QString& aPort, char aMem, uint32_t aAddr, void* aData, uint16_t aCount);
TExchangeResult RFCOMMWrite(const QString& aPort, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount);

// Switching boxes. The caller holds the box lock (BrokerLockName) around selection and exchange.
QString BrokerLockName(const QString& aPort);
// Selection byte of the RS-485 box for output 1..16; 0 for any other output.
uint8_t RS485SelectionByte(int aOutput);
TExchangeResult SelectRS485Output(const QString& aPort, int aSpeed, int aOutput);
// Clocks (output - 1) into the RS-232 box on RTS (data, inverted) and DTR (clock), bit 3 first.
TExchangeResult SelectRS232Output(const QString& aPort, int aSpeed, int aOutput);
class TSerialChannel;
class ISerialPort;
// The same on a given channel (tests use a recording port), and the clocking on an open port.
TExchangeResult SelectRS232Output(TSerialChannel& aChannel, int aOutput);
TExchangeResult ClockRS232Output(ISerialPort& aPort, int aOutput);

// Port names in natural order (COM2 before COM10); ListCOMPorts returns them so.
QStringList SortPortNames(QStringList aNames);
// The serial ports present, in natural order.
QStringList ListCOMPorts();
