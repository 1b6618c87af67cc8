/*
 * Runs a mosquitto broker as a child process for tests, and provides loopback ports where a
 * connection is never served. TTestBroker picks a free port when it is built. Start calls Prepare
 * on its first successful run only, to write the configuration, password file and certificates; it
 * then launches mosquitto and polls with WaitFor until the port accepts a connection. Stop sends
 * SIGTERM and waits, and the destructor kills whatever still runs. Run executes each helper
 * program and, like every failing step, leaves its reason in FError. TSilentPort binds a loopback
 * listener and, for DropsConnects, fills its accept queue with unaccepted connections before it
 * publishes the port.
 */
#include "broker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>

#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Checks aCondition before the clock, so a condition that holds on the last pass still counts.
// Each pass handles pending events for up to 10 ms and then sleeps 10 ms, so with aMs 10000 the
// condition is tried at most about 500 times before false is returned.
bool WaitFor(const std::function<bool()>& aCondition, int aMs)
{
    QElapsedTimer t;
    t.start();
    while (!aCondition()) {
        if (t.elapsed() > aMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

TTestBroker::TTestBroker(TBrokerOptions aOptions) : FOptions(std::move(aOptions))
{
    // For port 0 the kernel picks an unused port. The probe closes when it leaves scope, which
    // frees the port for mosquitto. If listen fails, FPort stays 0 and Start refuses to run.
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, 0))
        FPort = probe.serverPort();
}

TTestBroker::~TTestBroker()
{
    // Uses kill, not terminate, so at destruction the broker gets no chance to save its sessions.
    // waitForFinished reaps it, waiting at most 5 s.
    if (FProcess) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

bool TTestBroker::Run(const QString& aProgram, const QStringList& aArgs)
{
    // Merged channels put the program's stderr into the text that readAll returns. A 30 s timeout,
    // a crash or any non-zero exit code is a failure, and FError then holds the program name, its
    // output and QProcess's error text.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(aProgram, aArgs);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        FError = aProgram + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }
    return true;
}

bool TTestBroker::Prepare()
{
    const QString d = FDir.path();
    QByteArray conf = "listener " + QByteArray::number(FPort) + " " + FOptions.Bind + "\n"
                      "persistence true\npersistence_location " + d.toUtf8() + "/\n"
                      "log_dest file " + d.toUtf8() + "/broker.log\nlog_type all\n";
    // Started as root it would switch to the user "mosquitto", who cannot enter our private folder.
    if (::geteuid() == 0)
        conf += "user root\n";
    if (!FOptions.User.isEmpty()) {
        // Creates the empty file that mosquitto_passwd -b then adds the user to. If that call
        // fails, FError is already set by Run.
        const QString pw = d + QStringLiteral("/passwd");
        QFile(pw).open(QIODevice::WriteOnly);
        if (!Run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), pw, FOptions.User, FOptions.Password}))
            return false;
        conf += "allow_anonymous false\npassword_file " + pw.toUtf8() + "\n";
    } else {
        conf += "allow_anonymous true\n";
    }
    if (FOptions.TLS) {
        const QString openssl = QStringLiteral("openssl");
        // Each CA is a self-signed certificate with an unencrypted key, valid for two days,
        // written as <name>.pem and <name>-key.pem in the folder.
        auto makeCA = [&](const QString& aName, const QString& aSubject) {
            return Run(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                 QStringLiteral("2"), QStringLiteral("-subj"), aSubject, QStringLiteral("-keyout"),
                                 d + QStringLiteral("/%1-key.pem").arg(aName), QStringLiteral("-out"),
                                 d + QStringLiteral("/%1.pem").arg(aName)});
        };
        const QString ext = d + QStringLiteral("/server.ext");
        QFile e(ext);
        e.open(QIODevice::WriteOnly);
        e.write("subjectAltName=IP:127.0.0.1\n");
        e.close();
        // The order matters: "ca" must exist before it signs the server request. "other-ca" is
        // made only so that OtherCAFile() names a CA that signed nothing here. The first failing
        // step stops the chain with FError set.
        if (!makeCA(QStringLiteral("ca"), QStringLiteral("/CN=QRM test CA")) ||
            !makeCA(QStringLiteral("other-ca"), QStringLiteral("/CN=QRM other CA")) ||
            !Run(openssl, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                           QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                           QStringLiteral("-keyout"), d + QStringLiteral("/server-key.pem"), QStringLiteral("-out"),
                           d + QStringLiteral("/server.csr")}) ||
            !Run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                           d + QStringLiteral("/server.csr"), QStringLiteral("-CA"), CAFile(), QStringLiteral("-CAkey"),
                           d + QStringLiteral("/ca-key.pem"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-extfile"), ext, QStringLiteral("-out"),
                           d + QStringLiteral("/server.pem")}))
            return false;
        conf += "cafile " + CAFile().toUtf8() + "\ncertfile " + d.toUtf8() + "/server.pem\nkeyfile " + d.toUtf8() +
                "/server-key.pem\n";
    }
    QFile c(d + QStringLiteral("/mosquitto.conf"));
    // A short write also counts as a failure, so mosquitto never starts from a truncated
    // configuration.
    if (!c.open(QIODevice::WriteOnly) || c.write(conf) != conf.size()) {
        FError = QStringLiteral("cannot write the broker configuration");
        return false;
    }
    return true;
}

bool TTestBroker::Start()
{
    // FPort 0 means the constructor's probe found no port. An invalid FDir means the temporary
    // folder could not be made.
    if (FPort == 0 || !FDir.isValid()) {
        FError = QStringLiteral("no free port or folder");
        return false;
    }
    // Prepare runs only until it first succeeds. After Stop, a second Start therefore reuses the
    // same configuration, certificates and persistence folder, and the broker comes back with the
    // sessions it saved.
    if (!FPrepared && !(FPrepared = Prepare()))
        return false;
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    // A test that aborts must not leave its broker running.
    FProcess->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    FProcess->start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), FDir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!FProcess->waitForStarted(10000)) {
        FError = QStringLiteral("mosquitto did not start: ") + FProcess->errorString();
        return false;
    }
    // The condition also ends the wait when mosquitto has exited, so a broker that dies at once is
    // reported at once rather than after 10 s. Each try opens a new socket and gives the
    // connection 200 ms.
    const bool up = WaitFor(
        [&] {
            if (FProcess->state() != QProcess::Running)
                return true;
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, FPort);
            return s.waitForConnected(200);
        },
        10000);
    // Both "exited" and "listening" make the condition true, so the state check tells them apart.
    // The process output goes into FError.
    if (!up || FProcess->state() != QProcess::Running) {
        FError = QStringLiteral("mosquitto is not listening: ") + QString::fromLocal8Bit(FProcess->readAll());
        return false;
    }
    return true;
}

void TTestBroker::Stop()
{
    if (!FProcess)
        return;
    // Only after 10 s without an exit is the broker killed. Resetting FProcess lets a later Start
    // launch a new process and leaves the destructor nothing to do.
    FProcess->terminate();
    if (!FProcess->waitForFinished(10000))
        FProcess->kill();
    FProcess->waitForFinished(5000);
    FProcess.reset();
}

TSilentPort::TSilentPort(TKind aKind)
{
    // SOCK_CLOEXEC keeps the socket out of child processes, such as a broker started later.
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Because a is zeroed, bind takes port 0 and the kernel assigns one. getsockname then writes
    // that port back into a, which also serves as the fillers' connect target.
    socklen_t len = sizeof a;
    // Any failure returns with FPort still 0, which Ok() reports as false. A backlog of 0 keeps
    // the queue as short as the kernel allows, so few fillers are needed to fill it.
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListen, aKind == DropsConnects ? 0 : 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    if (aKind == DropsConnects) {
        // Connections nobody accepts fill the queue; once one of them hangs, every later one will.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so connect returns at once and poll decides whether the handshake
            // finished within 300 ms. A poll error or a finished connect moves on to the next
            // filler. Every filler stays open in FFillers, which keeps the queue full for the
            // object's lifetime.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            FFillers.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0)
                break; // this one hangs: the queue is full
            // FPort stays 0 here, so Ok() is false.
            if (i == 7)
                return; // the kernel kept accepting: no silent port here
        }
    }
    // AcceptsNothing reaches this right after listen; DropsConnects reaches it only once a filler
    // hung.
    FPort = ntohs(a.sin_port);
}

TSilentPort::~TSilentPort()
{
    // The fillers and the listener are closed only here, so the port stays silent for the object's
    // whole lifetime.
    for (int fd : FFillers)
        ::close(fd);
    if (FListen >= 0)
        ::close(FListen);
}
