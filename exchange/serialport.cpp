/*
 * Drives a serial tty through POSIX termios. open takes the device exclusively, sets it raw 8N1
 * and drops both modem lines. The other methods share the one descriptor FFd, which is -1 while
 * closed; on a closed port each of them does nothing or returns empty or false. Reads never block.
 * waitReadable is the one real wait, and write only polls briefly while the driver's buffer is
 * full.
 */
#include "serialport.h"

#include "openreason.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Any speed outside the table falls back to 9600, so open(port, 14400) runs the line at 9600 and
// still succeeds.
speed_t SpeedConstant(int aBaud)
{
    switch (aBaud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B9600;
    }
}

// Inverse of SpeedConstant; it gives 0 for any speed it does not list, and readSettings then
// reports that 0 as Baud.
int BaudFromConstant(speed_t aSpeed)
{
    switch (aSpeed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}


} // namespace

QString SerialDevicePath(const QString& aPortName)
{
    if (aPortName.contains(QLatin1Char('/')))
        return aPortName;
    return QStringLiteral("/dev/") + aPortName;
}

TermiosSerialPort::~TermiosSerialPort() { close(); }

bool TermiosSerialPort::open(const QString& aName, int aBaud)
{
    // Reopening first releases the previous descriptor, its flock and its exclusive mode.
    close();
    if (aName.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(SerialDevicePath(aName));
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is saved at once because building the path string again below may change it.
    const int openErrno = errno;
    FOpenDenial = fd < 0 ? OpenPermissionReason(SerialDevicePath(aName), openErrno) : QString();
    if (fd < 0)
        return false;
    // A terminal only (tcgetattr fails on anything else), and not shared: another holder of the
    // port (flock or exclusive mode) makes the open fail.
    termios was{};
    if (::tcgetattr(fd, &was) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return false;
    }
    termios tio = was;
    {
        cfmakeraw(&tio);
        // CRTSCTS is cleared so that RTS stays under manual control through setRTS, which the
        // RS-232 box clocking relies on. CLOCAL ignores the modem status lines and CREAD enables
        // the receiver.
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        // VMIN and VTIME at 0 make read return at once with whatever is there, matching
        // O_NONBLOCK.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, SpeedConstant(aBaud));
        cfsetospeed(&tio, SpeedConstant(aBaud));
        // The line is set only when it is not so already (a port opened again in one operation).
        if (std::memcmp(&tio, &was, sizeof tio) != 0)
            ::tcsetattr(fd, TCSANOW, &tio);
    }
    FFd = fd;
    // Every successful open leaves RTS and DTR off, the state the RS-232 box selection expects to
    // find.
    int lines = TIOCM_RTS | TIOCM_DTR; // both off in one call
    ::ioctl(FFd, TIOCMBIC, &lines);
    return true;
}

void TermiosSerialPort::close()
{
    // Exclusive mode is cleared before the descriptor closes. Setting FFd to -1 makes a second
    // close, such as the destructor's, a no-op.
    if (FFd < 0)
        return;
    ::ioctl(FFd, TIOCNXCL);
    ::close(FFd); // the flock goes with the only descriptor of the open file

    FFd = -1;
}

void TermiosSerialPort::purge()
{
    if (FFd >= 0)
        ::tcflush(FFd, TCIOFLUSH);
}

bool TermiosSerialPort::write(const QByteArray& aData)
{
    if (FFd < 0)
        return false;
    qsizetype done = 0;
    // idle counts EAGAIN waits over the whole write and is never reset on progress. That allows at
    // most 50 waits of up to 20 ms each before write gives up.
    int idle = 0;
    while (done < aData.size()) {
        const ssize_t n = ::write(FFd, aData.constData() + done, size_t(aData.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && idle++ < 50) {
            pollfd p{FFd, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        // A zero-byte write or any other error fails the write; bytes already sent stay sent.
        return false;
    }
    return true;
}

QByteArray TermiosSerialPort::readAvailable()
{
    QByteArray out;
    if (FFd < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            // A full 4096-byte chunk may mean more is queued, so the loop reads again. A shorter
            // chunk means the driver is drained.
            if (n < ssize_t(sizeof buf))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return out;
}

bool TermiosSerialPort::waitReadable(int aMs)
{
    if (FFd < 0)
        return false;
    pollfd p{FFd, POLLIN, 0};
    int r;
    do {
        // A negative aMs polls without waiting. An interrupted poll starts over with the full aMs.
        r = ::poll(&p, 1, aMs < 0 ? 0 : aMs);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && !(p.revents & POLLIN)) {
        // Hang-up or error without data: do not spin on it.
        ::usleep(static_cast<useconds_t>(std::max(0, aMs)) * 1000);
        return false;
    }
    return r > 0;
}

void TermiosSerialPort::setModemBit(int aBit, bool aOn)
{
    if (FFd < 0)
        return;
    ::ioctl(FFd, aOn ? TIOCMBIS : TIOCMBIC, &aBit);
}

void TermiosSerialPort::setRTS(bool aOn) { setModemBit(TIOCM_RTS, aOn); }

void TermiosSerialPort::setDTR(bool aOn) { setModemBit(TIOCM_DTR, aOn); }

SerialLineSettings TermiosSerialPort::readSettings()
{
    SerialLineSettings s;
    if (FFd < 0)
        return s;
    termios tio{};
    if (::tcgetattr(FFd, &tio) == 0) {
        s.Baud = BaudFromConstant(cfgetospeed(&tio));
        switch (tio.c_cflag & CSIZE) {
        case CS5: s.DataBits = 5; break;
        case CS6: s.DataBits = 6; break;
        case CS7: s.DataBits = 7; break;
        default: s.DataBits = 8; break;
        }
        // Parity is reported as 'O' (odd), 'E' (even) or 'N' (none). Any CSIZE other than CS5 to
        // CS7 is reported as 8 data bits.
        s.Parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 'O' : 'E') : 'N';
        s.StopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    }
    int bits = 0;
    if (::ioctl(FFd, TIOCMGET, &bits) == 0) {
        s.RTS = bits & TIOCM_RTS;
        s.DTR = bits & TIOCM_DTR;
    }
    return s;
}
