#pragma once
// A serial port as the exchange layer needs it: open with the line settings, purge, write,
// non-blocking reads, a wait for data, and the two modem control lines. The termios
// implementation drives real ttys and ptys; tests plug in a recording fake.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct SerialLineSettings {
    int Baud = 0;
    int DataBits = 8;
    char Parity = 'N';
    int StopBits = 1;
    bool RTS = false;
    bool DTR = false;
};

class ISerialPort {
public:
    virtual ~ISerialPort() = default;
    // Opens for reading and writing, not shared, 8N1 at aBaud, RTS and DTR off, raw.
    virtual bool open(const QString& aName, int aBaud) = 0;
    // Why the system refused the last open for lack of rights, with the remedy (openreason.h);
    // empty after a success or any other failure.
    virtual QString openDenial() const { return QString(); }
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Clears both directions.
    virtual void purge() = 0;
    virtual bool write(const QByteArray& aData) = 0;
    // Everything already waiting; never blocks. Empty when nothing is there.
    virtual QByteArray readAvailable() = 0;
    // Waits up to aMs for data; true when something can be read.
    virtual bool waitReadable(int aMs) = 0;
    virtual void setRTS(bool aOn) = 0;
    virtual void setDTR(bool aOn) = 0;
    // The line settings as the driver reports them now.
    virtual SerialLineSettings readSettings() = 0;
};

// "COM3" -> "/dev/COM3", "ttyUSB0" -> "/dev/ttyUSB0"; a path stands as it is.
QString SerialDevicePath(const QString& aPortName);

class TermiosSerialPort : public ISerialPort {
public:
    TermiosSerialPort() = default;
    ~TermiosSerialPort() override;
    bool open(const QString& aName, int aBaud) override;
    QString openDenial() const override { return FOpenDenial; }
    void close() override;
    bool isOpen() const override { return FFd >= 0; }
    void purge() override;
    bool write(const QByteArray& aData) override;
    QByteArray readAvailable() override;
    bool waitReadable(int aMs) override;
    void setRTS(bool aOn) override;
    void setDTR(bool aOn) override;
    SerialLineSettings readSettings() override;

private:
    void setModemBit(int aBit, bool aOn);
    int FFd = -1;
    QString FOpenDenial;
};
