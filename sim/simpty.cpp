/*
 * Serves a simulated serial instrument on a pseudo-terminal. Start opens the master and a slave
 * descriptor of its own, makes the line raw, can link a fixed path to the slave, and runs Run on a
 * thread. Run polls the master and a wake pipe; bytes from the client go through the ISimFraming
 * object, and each answer is written back after its delay. Stop writes to the pipe to end Run,
 * then removes the link and closes every descriptor; every failure in Start cleans up through it
 * as well.
 */
#include "simpty.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
// The baud rate the client set on the line (a pty master reads the slave's settings), 0 if unknown.
int LineBaud(int aMaster)
{
    termios tio{};
    if (::tcgetattr(aMaster, &tio) != 0)
        return 0;
    // Speeds missing from this table give 0, and with a line speed set, that makes every read
    // count as a mismatch.
    static const struct { speed_t code; int baud; } kRates[] = {
        {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
        {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    };
    // Only the output speed is compared.
    const speed_t code = cfgetospeed(&tio);
    for (const auto& rate : kRates)
        if (rate.code == code)
            return rate.baud;
    return 0;
}
} // namespace

TSimPtyServer::TSimPtyServer(std::shared_ptr<ISimFraming> aFraming) : FFraming(std::move(aFraming)) {}

TSimPtyServer::~TSimPtyServer() { Stop(); }

bool TSimPtyServer::Start(const QString& aLinkPath, QString* aError)
{
    auto fail = [&](const QString& aMessage) {
        if (aError)
            *aError = aMessage;
        Stop();
        return false;
    };
    if (IsRunning())
        return fail(QStringLiteral("уже запущен"));
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // grantpt and unlockpt must both succeed before the slave side can be opened.
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
        return fail(QStringLiteral("не удалось открыть псевдотерминал"));
    char name[128] = {};
    if (::ptsname_r(FMaster, name, sizeof name) != 0)
        return fail(QStringLiteral("не удалось узнать имя псевдотерминала"));
    FSlavePath = QString::fromLocal8Bit(name);
    // Our own slave descriptor keeps the line up between client sessions.
    FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FSlave < 0)
        return fail(QStringLiteral("не удалось открыть %1").arg(FSlavePath));
    termios tio{};
    if (::tcgetattr(FSlave, &tio) == 0) {
        // Raw mode stops the terminal from echoing or translating the binary protocol bytes.
        cfmakeraw(&tio);
        ::tcsetattr(FSlave, TCSANOW, &tio);
    }
    ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    // The pipe lets Stop wake Run's polls at once instead of waiting for a timeout.
    if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("не удалось создать канал pipe"));

    if (!aLinkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(aLinkPath);
        struct stat st{};
        // Only an existing symlink is replaced; any other file at the link path makes Start fail.
        if (::lstat(link.constData(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                return fail(QStringLiteral("%1 существует и не является ссылкой").arg(aLinkPath));
            ::unlink(link.constData());
        }
        if (::symlink(name, link.constData()) != 0)
            return fail(QStringLiteral("не удалось создать ссылку %1: %2").arg(aLinkPath, QString::fromLocal8Bit(strerror(errno))));
        FLinkPath = aLinkPath;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

void TSimPtyServer::Stop()
{
    if (FThread.joinable()) {
        const char c = 'q';
        // A single byte in the pipe ends Run at its next poll, including the waits for delays and
        // hang-ups.
        [[maybe_unused]] ssize_t n = ::write(FWake[1], &c, 1);
        FThread.join();
    }
    if (!FLinkPath.isEmpty()) {
        // Remove the link only while it still points at our slave.
        const QByteArray link = QFile::encodeName(FLinkPath);
        char target[256] = {};
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        // The path may have been relinked elsewhere meanwhile; a link that points at another
        // target is left in place.
        if (n > 0 && QString::fromLocal8Bit(target, int(n)) == FSlavePath)
            ::unlink(link.constData());
        FLinkPath.clear();
    }
    // Every descriptor is set to -1, so calling Stop a second time closes nothing twice.
    for (int* fd : {&FSlave, &FMaster, &FWake[0], &FWake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TSimPtyServer::Run()
{
    std::vector<TSimAnswer> answers;
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{FMaster, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        // 250 ms without events counts as an idle line.
        const int r = ::poll(fds, 2, 250);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (r == 0) {
            // A client that died holding the line leaves it exclusive while our own slave
            // descriptor keeps the tty alive; an idle line is made open to all again.
            ::ioctl(FSlave, TIOCNXCL);
            continue;
        }
        // Any event on the wake pipe ends the thread, and it is checked before any client bytes
        // are read.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                // No slave open at this instant: wait briefly rather than spin.
                pollfd wake{FWake[0], POLLIN, 0};
                if (::poll(&wake, 1, 2) > 0)
                    return;
            }
            continue;
        }
        const ssize_t n = ::read(FMaster, buf, sizeof buf);
        // A read error, or no data on the non-blocking master, simply leads to another poll.
        if (n <= 0)
            continue;
        // With a line speed set, bytes that arrive while the client's line is at another speed are
        // dropped without an answer.
        if (const int speed = FLineSpeed.load(); speed > 0 && LineBaud(FMaster) != speed)
            continue;
        answers.clear();
        FFraming->Feed(QByteArray(buf, int(n)), answers);
        for (const TSimAnswer& a : answers) {
            // The delay is spent waiting on the wake pipe, so a long delay does not hold up Stop.
            if (a.DelayMs > 0) {
                pollfd wake{FWake[0], POLLIN, 0};
                if (::poll(&wake, 1, a.DelayMs) > 0)
                    return;
            }
            qsizetype done = 0;
            int idle = 0;
            while (done < a.Bytes.size()) {
                const ssize_t w = ::write(FMaster, a.Bytes.constData() + done, size_t(a.Bytes.size() - done));
                if (w > 0) {
                    done += w;
                } else if (w < 0 && (errno == EAGAIN || errno == EINTR) && idle++ < 100) {
                    pollfd out{FMaster, POLLOUT, 0};
                    ::poll(&out, 1, 10);
                } else {
                    break; // the client is not reading: drop the rest
                }
            }
        }
    }
}
