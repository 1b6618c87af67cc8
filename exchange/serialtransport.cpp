#include "serialtransport.h"

#include "exchangeinterface.h"
#include "exchangelog.h"
#include "frames.h"
#include "linklock.h"
#include "serialport.h"
#include "textcodec.h"

#include <QElapsedTimer>
#include <QSerialPortInfo>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <functional>

using namespace frames;

namespace {

// A device that streams garbage must not grow the receive buffer without bound.
constexpr qsizetype MaxReceive = 64 * 1024;

void LogText(const char* aDirection, const QByteArray& aText)
{
    if (ExchangeLogEnabled(ExchangeLogKind::Serial))
        LogExchangeText(QString::fromLatin1(aDirection), aText);
}

void LogBytes(const char* aDirection, const QByteArray& aData)
{
    if (ExchangeLogEnabled(ExchangeLogKind::Serial))
        LogExchangeBytes(QString::fromLatin1(aDirection), aData.constData(), int(aData.size()));
}

void AppendBounded(QByteArray& aBuffer, const QByteArray& aData)
{
    aBuffer.append(aData);
    if (aBuffer.size() > MaxReceive)
        aBuffer.remove(0, aBuffer.size() - MaxReceive);
}

// Every spelling of one device ("ttyUSB0", "/dev/ttyUSB0", a link in /dev/serial/by-id) must
// share one lock, so the name is the device the path resolves to.
QString PortLockName(const QString& aPort)
{
    QString path = SerialDevicePath(aPort);
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (!resolved.isEmpty())
        path = resolved;
    const QString dev = QStringLiteral("/dev/");
    if (path.startsWith(dev) && path.size() > dev.size() && !path.mid(dev.size()).contains(QLatin1Char('/')))
        return path.mid(dev.size());
    return path;
}

// Opens the port, up to COMOpenTries times 25 ms apart.
std::unique_ptr<ISerialPort> OpenPort(const QString& aPort, int aBaud, int aTries)
{
    std::unique_ptr<ISerialPort> port = CreateSerialPort();
    for (int i = 0; i < aTries; ++i) {
        if (port->open(aPort, aBaud))
            return port;
        if (i + 1 < aTries)
            QThread::msleep(COMPollMs);
    }
    return nullptr;
}

// Takes the port lock, opens the port, runs aBody, closes the port and releases the lock.
bool WithPort(const QString& aPort, int aBaud, const std::function<bool(ISerialPort&)>& aBody)
{
    if (aPort.isEmpty())
        return false;
    LinkLock lock(PortLockName(aPort));
    if (!lock.IsLocked())
        return false;
    std::unique_ptr<ISerialPort> port = OpenPort(aPort, aBaud, COMOpenTries);
    if (!port)
        return false;
    const bool ok = aBody(*port);
    port->close();
    return ok;
}

enum class TxResult { Accepted, Refused, NoAnswer };

// One request/answer of the text framing: up to COMSends sends; after each, the answer is
// collected for COMPolls x COMPollMs, taken the moment a complete accepted frame is there.
// aJudge sees each checksum-good "!" frame; a frame it rejects counts as no answer.
TxResult COMTransaction(ISerialPort& aPort, const QByteArray& aRequest,
                        const std::function<bool(const QByteArray&)>& aJudge)
{
    for (int send = 0; send < COMSends; ++send) {
        aPort.purge();
        LogText(">>", aRequest);
        aPort.write(aRequest); // a lost request shows as a missing answer
        QElapsedTimer timer;
        timer.start();
        const qint64 window = qint64(COMPolls) * COMPollMs;
        QByteArray received;
        for (;;) {
            const QByteArray chunk = aPort.readAvailable();
            LogText("<<", chunk);
            if (!chunk.isEmpty()) {
                AppendBounded(received, chunk);
                const COMFrame frame = ExtractCOMFrame(received);
                if (frame.State == COMFrameState::Refused)
                    return TxResult::Refused;
                if (frame.State == COMFrameState::Accepted && aJudge(frame.Text))
                    return TxResult::Accepted;
            }
            const qint64 left = window - timer.elapsed();
            if (left <= 0)
                break;
            aPort.waitReadable(int(std::min<qint64>(left, COMPollMs)));
        }
    }
    return TxResult::NoAnswer;
}

int ClampBlock(int aBlock) { return std::clamp(aBlock, 1, 255); }

bool SafeCommand(const QString& aCommand)
{
    if (aCommand.isEmpty())
        return false;
    for (QChar c : aCommand)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return false;
    return true;
}

// Reads up to aExpected bytes of a "!" answer, waiting at most RFCOMMIdleLimitMs in all.
QByteArray ReadBangAnswer(ISerialPort& aPort, int aExpected)
{
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QByteArray chunk = aPort.readAvailable();
        if (!chunk.isEmpty()) {
            AppendBounded(received, chunk);
            if (received.size() >= aExpected)
                break;
            // A status other than 0 fails the frame whatever follows: no need to wait for the rest.
            if (received.size() >= 2 && received.at(1) != 0)
                break;
        }
        const qint64 left = RFCOMMIdleLimitMs + 100 - timer.elapsed();
        if (left <= 0)
            break;
        aPort.waitReadable(int(std::min<qint64>(left, 100)));
    }
    LogBytes("<<", received);
    return received.left(aExpected);
}

bool BangExchange(ISerialPort& aPort, const QByteArray& aRequest, int aExpected, QByteArray& aAnswer)
{
    aPort.purge();
    LogBytes(">>", aRequest);
    if (!aPort.write(aRequest))
        return false;
    aAnswer = ReadBangAnswer(aPort, aExpected);
    return aAnswer.size() == aExpected;
}

} // namespace

bool COMRead(const QString& aPort, int aSpeed, uint16_t aNetAddress, char aMem, uint32_t aAddr, void* aData,
             uint16_t aCount, int aBlock)
{
    if (aCount == 0 || !aData || !LinkAcceptsMemory(Link::Serial, aMem))
        return false;
    const std::vector<Block> blocks = SplitBlocks(aAddr, aCount, uint32_t(ClampBlock(aBlock)));
    auto* out = static_cast<uint8_t*>(aData);
    return WithPort(aPort, aSpeed, [&](ISerialPort& port) {
        for (const Block& b : blocks) {
            const QByteArray request = BuildCOMReadRequest(aNetAddress, aMem, b.Addr, uint8_t(b.Count));
            const auto judge = [&](const QByteArray& f) { return JudgeCOMReadAnswer(f, uint8_t(b.Count), out + b.Offset); };
            if (COMTransaction(port, request, judge) != TxResult::Accepted)
                return false;
        }
        return true;
    });
}

bool COMWrite(const QString& aPort, int aSpeed, uint16_t aNetAddress, char aMem, uint32_t aAddr,
              const void* aData, uint16_t aCount, int aBlock)
{
    if (aCount == 0 || !aData || !LinkAcceptsMemory(Link::Serial, aMem))
        return false;
    const std::vector<Block> blocks = SplitBlocks(aAddr, aCount, uint32_t(ClampBlock(aBlock)));
    const auto* in = static_cast<const uint8_t*>(aData);
    return WithPort(aPort, aSpeed, [&](ISerialPort& port) {
        for (const Block& b : blocks) {
            const QByteArray request =
                BuildCOMWriteRequest(aNetAddress, aMem, b.Addr, in + b.Offset, uint8_t(b.Count));
            if (COMTransaction(port, request, JudgeCOMWriteAnswer) != TxResult::Accepted)
                return false;
        }
        return true;
    });
}

static bool COMTextExchange(const QString& aPort, int aSpeed, const QByteArray& aRequest, QByteArray& aReply)
{
    return WithPort(aPort, aSpeed, [&](ISerialPort& port) {
        const auto judge = [&](const QByteArray& f) { return JudgeCOMTextAnswer(f, aReply); };
        return COMTransaction(port, aRequest, judge) == TxResult::Accepted;
    });
}

bool COMIDRead(const QString& aPort, int aSpeed, uint16_t aNetAddress, QString& aIDString)
{
    QByteArray reply;
    if (!COMTextExchange(aPort, aSpeed, BuildCOMIDRequest(aNetAddress), reply))
        return false;
    aIDString = FromCp1251(reply);
    return true;
}

bool COMQuery(const QString& aPort, int aSpeed, uint16_t aNetAddress, QString& aText, const QString& aCommand)
{
    // The command travels inside the frame: a blank or CR would break the framing.
    if (!SafeCommand(aCommand))
        return false;
    QByteArray reply;
    if (!COMTextExchange(aPort, aSpeed, BuildCOMQueryRequest(aNetAddress, aCommand.toLatin1()), reply))
        return false;
    aText = FromCp1251(reply);
    return true;
}

bool COMIDReadWait(const QString& aPort, int aSpeed, uint16_t aNetAddress, int aWaitMs, QString& aIDString)
{
    aIDString.clear();
    const QByteArray request = BuildCOMIDRequest(aNetAddress);
    const int wait = std::max(0, aWaitMs);
    QByteArray reply;
    const bool ok = WithPort(aPort, aSpeed, [&](ISerialPort& port) {
        for (int attempt = 0; attempt < COMSends; ++attempt) {
            port.purge();
            LogText(">>", request);
            port.write(request);
            QElapsedTimer timer;
            timer.start();
            QByteArray received;
            for (;;) {
                const QByteArray chunk = port.readAvailable();
                if (!chunk.isEmpty()) {
                    AppendBounded(received, chunk);
                    if (JudgeCOMIDWaitAnswer(received, reply))
                        break;
                }
                const qint64 left = wait - timer.elapsed();
                if (left <= 0)
                    break;
                port.waitReadable(int(std::min<qint64>(left, COMPollMs)));
            }
            LogText("<<", received);
            if (received.isEmpty())
                continue; // nothing came: ask again
            return JudgeCOMIDWaitAnswer(received, reply);
        }
        return false;
    });
    if (ok)
        aIDString = FromCp1251(reply);
    return ok;
}

bool RFCOMMRead(const QString& aPort, char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    const int code = MemoryCode(aMem);
    if (aCount == 0 || !aData || !LinkAcceptsMemory(Link::RFCOMM, aMem))
        return false;
    const std::vector<Block> blocks = SplitBlocks(aAddr, aCount, RFCOMMBlock);
    auto* out = static_cast<uint8_t*>(aData);
    return WithPort(aPort, RFCOMMBaud, [&](ISerialPort& port) {
        for (const Block& b : blocks) {
            QByteArray answer;
            const QByteArray request = BuildBangReadRequest(code, b.Addr, uint8_t(b.Count));
            if (!BangExchange(port, request, int(b.Count) + 4, answer) ||
                !JudgeBangReadAnswer(answer, uint8_t(b.Count), out + b.Offset))
                return false;
        }
        return true;
    });
}

bool RFCOMMWrite(const QString& aPort, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
{
    const int code = MemoryCode(aMem);
    if (aCount == 0 || !aData || !LinkAcceptsMemory(Link::RFCOMM, aMem))
        return false;
    const std::vector<Block> blocks = SplitBlocks(aAddr, aCount, RFCOMMBlock);
    const auto* in = static_cast<const uint8_t*>(aData);
    return WithPort(aPort, RFCOMMBaud, [&](ISerialPort& port) {
        for (const Block& b : blocks) {
            QByteArray answer;
            const QByteArray request = BuildBangWriteRequest(code, b.Addr, in + b.Offset, uint8_t(b.Count));
            if (!BangExchange(port, request, 4, answer) || !JudgeBangWriteAnswer(answer))
                return false;
        }
        return true;
    });
}

QString BrokerLockName(const QString& aPort) { return QStringLiteral("BROKER_") + PortLockName(aPort); }

uint8_t RS485SelectionByte(int aOutput)
{
    if (aOutput < 1 || aOutput > 16)
        return 0;
    if (aOutput <= 8)
        return uint8_t(0xF0 + (aOutput - 1));
    return uint8_t(0xE8 + ((aOutput - 1) % 8));
}

bool SelectRS485Output(const QString& aPort, int aSpeed, int aOutput)
{
    // The box has 16 outputs; any other number would silently pick a wrong one.
    const uint8_t selection = RS485SelectionByte(aOutput);
    if (!selection)
        return false;
    return COMWrite(aPort, aSpeed, NetRS485Box, 'R', 0, &selection, 1, 16);
}

bool SelectRS232Output(const QString& aPort, int aSpeed, int aOutput)
{
    const int output = aOutput & 0xFF;
    if (output < 1 || output > 16 || aPort.isEmpty())
        return false;
    const int value = output - 1;
    LinkLock lock(PortLockName(aPort));
    if (!lock.IsLocked())
        return false;
    std::unique_ptr<ISerialPort> port = OpenPort(aPort, aSpeed, 1);
    if (!port)
        return false;
    for (int bit = 3; bit >= 0; --bit) {
        // Data on RTS, inverted: a 1 clears RTS. DTR up and down clocks it in.
        port->setRTS(((value >> bit) & 1) == 0);
        port->readSettings();
        port->setDTR(true);
        port->readSettings();
        port->setDTR(false);
        port->readSettings();
    }
    port->close();
    return true;
}

// ---- port list ---------------------------------------------------------------------------------

namespace {

// Natural order: digit runs compare by value, so COM2 comes before COM10.
bool NaturalLess(const QString& a, const QString& b)
{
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
    return (a.size() - i) < (b.size() - j);
}

} // namespace

QStringList SortPortNames(QStringList aNames)
{
    std::stable_sort(aNames.begin(), aNames.end(), NaturalLess);
    return aNames;
}

QStringList ListCOMPorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (!info.portName().isEmpty() && !names.contains(info.portName()))
            names << info.portName();
    return SortPortNames(names);
}
