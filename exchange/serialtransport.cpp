/*
 * Builds each serial operation on a TSerialChannel that lives only for that call, passing the
 * text, search or RFCOMM framing to the shared link routines. Selecting the RS-485 box is itself a
 * text-framed write to the box's own address. The RS-232 box is clocked on the modem lines of an
 * open port. The rest of the file is the naturally sorted port list.
 */
#include "serialtransport.h"

#include "blockloop.h"
#include "exchangestatus.h"
#include "framing.h"
#include "linklock.h"
#include "serialchannel.h"
#include "textcodec.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace {

// Refuses an empty command and any character at or below space or at or above DEL. Control bytes,
// CR and non-ASCII characters therefore never reach the frame, and toLatin1 loses nothing.
bool SafeCommand(const QString& aCommand)
{
    if (aCommand.isEmpty())
        return false;
    for (QChar c : aCommand)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return false;
    return true;
}

TFrameContext Net(uint16_t aNetAddress)
{
    TFrameContext c;
    c.Net = aNetAddress;
    return c;
}

} // namespace

TExchangeResult COMRead(const QString& aPort, int aSpeed, uint16_t aNetAddress, char aMem, uint32_t aAddr, void* aData,
             uint16_t aCount, int aBlock)
{
    TSerialChannel channel(aPort, aSpeed, COMOpenTries);
    return LinkRead(channel, SerialTextFraming, Net(aNetAddress), aMem, aAddr, aData, aCount, aBlock);
}

TExchangeResult COMWrite(const QString& aPort, int aSpeed, uint16_t aNetAddress, char aMem, uint32_t aAddr,
              const void* aData, uint16_t aCount, int aBlock)
{
    TSerialChannel channel(aPort, aSpeed, COMOpenTries);
    return LinkWrite(channel, SerialTextFraming, Net(aNetAddress), aMem, aAddr, aData, aCount, aBlock);
}

TExchangeResult COMIDRead(const QString& aPort, int aSpeed, uint16_t aNetAddress, QString& aIDString)
{
    TSerialChannel channel(aPort, aSpeed, COMOpenTries);
    return LinkIDRead(channel, SerialTextFraming, Net(aNetAddress), aIDString);
}

TExchangeResult COMQuery(const QString& aPort, int aSpeed, uint16_t aNetAddress, QString& aText, const QString& aCommand)
{
    // The command travels inside the frame: a blank or CR would break the framing.
    if (!SafeCommand(aCommand))
        return ExchangeFail(TExchangeFailure::BadRequest);
    TSerialChannel channel(aPort, aSpeed, COMOpenTries);
    QByteArray reply;
    const TExchangeResult result = LinkCommand(channel, SerialTextFraming, Net(aNetAddress), aCommand.toLatin1(), reply);
    // aText is left unchanged on failure; on success the reply bytes are decoded as CP1251.
    if (result)
        aText = FromCp1251(reply);
    return result;
}

TExchangeResult COMIDReadWait(const QString& aPort, int aSpeed, uint16_t aNetAddress, int aWaitMs, QString& aIDString)
{
    // aIDString is emptied first, so a failure leaves no stale text. A copy of the search framing
    // carries the wait, which keeps the shared SerialSearchFraming untouched; a negative aWaitMs
    // becomes 0.
    aIDString.clear();
    TFraming search = SerialSearchFraming;
    search.Policy.WaitMs = std::max(0, aWaitMs);
    TSerialChannel channel(aPort, aSpeed, COMOpenTries);
    return LinkIDRead(channel, search, Net(aNetAddress), aIDString);
}

TExchangeResult RFCOMMRead(const QString& aPort, char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    TSerialChannel channel(aPort, RFCOMMBaud, COMOpenTries, TSerialChannel::TLog::Bytes);
    return LinkRead(channel, RFCOMMFraming, TFrameContext(), aMem, aAddr, aData, aCount);
}

TExchangeResult RFCOMMWrite(const QString& aPort, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
{
    TSerialChannel channel(aPort, RFCOMMBaud, COMOpenTries, TSerialChannel::TLog::Bytes);
    return LinkWrite(channel, RFCOMMFraming, TFrameContext(), aMem, aAddr, aData, aCount);
}

// The prefix gives the box lock a name of its own, distinct from the port's link lock, so both
// locks can be held at once.
QString BrokerLockName(const QString& aPort) { return QStringLiteral("BROKER_") + PortLockName(aPort); }

uint8_t RS485SelectionByte(int aOutput)
{
    if (aOutput < 1 || aOutput > 16)
        return 0;
    // Worked values: output 3 gives 0xF0 + 2 = 0xF2, output 9 gives 0xE8 + 0 = 0xE8, and output 16
    // gives 0xE8 + 7 = 0xEF. No output maps to 0, which is why 0 can mean out of range.
    if (aOutput <= 8)
        return uint8_t(0xF0 + (aOutput - 1));
    return uint8_t(0xE8 + ((aOutput - 1) % 8));
}

TExchangeResult SelectRS485Output(const QString& aPort, int aSpeed, int aOutput)
{
    // The box has 16 outputs; any other number would silently pick a wrong one.
    const uint8_t selection = RS485SelectionByte(aOutput);
    if (!selection)
        return ExchangeFail(TExchangeFailure::BadRequest);
    // The selection is a one-byte write to the box's own network address, opened and closed like
    // any COMWrite.
    return COMWrite(aPort, aSpeed, NetRS485Box, 'R', 0, &selection, 1, 16);
}

TExchangeResult ClockRS232Output(ISerialPort& aPort, int aOutput)
{
    const int output = aOutput & 0xFF;
    if (output < 1 || output > 16)
        return ExchangeFail(TExchangeFailure::BadRequest);
    const int value = output - 1;
    // Only the low byte of aOutput counts. Worked: output 5 gives value 4, which is 0100 read from
    // bit 3 down. RTS then goes on, off, on, on, each step followed by a DTR pulse; the
    // readSettings results are discarded.
    for (int bit = 3; bit >= 0; --bit) {
        // Data on RTS, inverted: a 1 clears RTS. DTR up and down clocks it in.
        aPort.setRTS(((value >> bit) & 1) == 0);
        aPort.readSettings();
        aPort.setDTR(true);
        aPort.readSettings();
        aPort.setDTR(false);
        aPort.readSettings();
    }
    return {};
}

TExchangeResult SelectRS232Output(TSerialChannel& aChannel, int aOutput)
{
    if ((aOutput & 0xFF) < 1 || (aOutput & 0xFF) > 16)
        return ExchangeFail(TExchangeFailure::BadRequest);
    // The port's link lock is taken before the open. As a local, it is released after Close on
    // every return path.
    LinkLock lock(aChannel.LockName());
    if (!lock.IsLocked())
        return LinkLockFailure(lock);
    if (!aChannel.Open())
        return OpenFailure(aChannel);
    const TExchangeResult result = ClockRS232Output(aChannel.Port(), aOutput);
    aChannel.Close();
    return result;
}

TExchangeResult SelectRS232Output(const QString& aPort, int aSpeed, int aOutput)
{
    TSerialChannel channel(aPort, aSpeed, 1); // opened once, no retry
    return SelectRS232Output(channel, aOutput);
}

// ---- port list ---------------------------------------------------------------------------------

namespace {

// Natural order: digit runs compare by value, so COM2 comes before COM10.
bool NaturalLess(const QString& a, const QString& b)
{
    // Worked: "COM2" against "com10" matches the letters ignoring case. The digit runs "2" and
    // "10" then differ in length, so COM2 sorts first. Leading zeros are dropped, so "COM007" and
    // "COM7" tie on that run.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype i2 = i, j2 = j;
            while (i2 < a.size() && a[i2].isDigit())
                ++i2;
            while (j2 < b.size() && b[j2].isDigit())
                ++j2;
            QString na = a.mid(i, i2 - i), nb = b.mid(j, j2 - j);
            while (na.size() > 1 && na.startsWith(QLatin1Char('0')))
                na.remove(0, 1);
            while (nb.size() > 1 && nb.startsWith(QLatin1Char('0')))
                nb.remove(0, 1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = i2;
            j = j2;
            continue;
        }
        const QChar ca = a[i].toUpper(), cb = b[j].toUpper();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // When one name runs out first, the shorter remainder sorts first; two names that compare
    // equal all the way give false.
    return (a.size() - i) < (b.size() - j);
}

} // namespace

QStringList SortPortNames(QStringList aNames)
{
    // The stable sort keeps the incoming order of names that compare equal, such as "com1" and
    // "COM1".
    std::stable_sort(aNames.begin(), aNames.end(), NaturalLess);
    return aNames;
}

QStringList ListCOMPorts()
{
    QStringList names;
    // Empty and duplicate names from the system list are skipped before sorting.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (!info.portName().isEmpty() && !names.contains(info.portName()))
            names << info.portName();
    return SortPortNames(names);
}
