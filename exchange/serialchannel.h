#pragma once
// A serial port as a link channel: the port lock named after the device, the port opened with
// the line settings (a few tries), purge, write, and reads as they come.

#include "linkchannel.h"
#include "serialport.h"

#include <memory>

class TSerialChannel : public TStreamChannel {
public:
    enum class TLog { Text, Bytes };

    // aPort: "ttyUSB0", "/dev/ttyUSB0" or any path. aTries opens, 25 ms apart.
    TSerialChannel(const QString& aPort, int aBaud, int aTries = 3, TLog aLog = TLog::Text);
    // The same over a given port object (tests use a recording port).
    TSerialChannel(std::unique_ptr<ISerialPort> aSerialPort, const QString& aPort, int aBaud, int aTries,
                   TLog aLog = TLog::Text);
    ~TSerialChannel() override;

    QString LockName() const override;
    QString Where() const override { return FPortName; }
    bool Open() override;
    QString OpenDenial() const override { return FPort->openDenial(); }
    void Close() override;
    void Purge() override;
    bool Send(const QByteArray& aFrame) override;

    // The open port, for the modem control lines of the RS-232 box.
    ISerialPort& Port() { return *FPort; }
    // Opens from now on (the RS-232 box's selection opens once, without a retry).
    void SetTries(int aTries) { FTries = aTries; }

protected:
    QByteArray ReadAvailable() override;
    bool WaitReadable(int aMs) override;
    void LogReceived(const QByteArray& aData) override;

private:
    std::unique_ptr<ISerialPort> FPort;
    QString FPortName;
    int FBaud;
    int FTries;
    TLog FLog;
    mutable QString FLockName; // the port resolved once (links followed), for the lock
};

// Every spelling of one device ("ttyUSB0", "/dev/ttyUSB0", a link in /dev/serial/by-id) gives
// the same name: the device the path resolves to.
QString PortLockName(const QString& aPort);
