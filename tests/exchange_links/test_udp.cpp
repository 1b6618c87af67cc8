// UDP against the simulated instrument on 127.0.0.1, and discovery for real inside network
// namespaces the test creates (root only; other runs say they skipped it).

#include "exchange.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "simdevice.h"
#include "simudp.h"
#include "udptransport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <thread>

namespace {

// The UDP fixture binds its simulated server here, and the other tests send to this address with
// the port the server reports.
const QString Loopback = QStringLiteral("127.0.0.1");

// Each test gets a fresh simulated instrument, a recorder of the requests it receives and a UDP
// server that frames them, so request counts start at zero in every test.
class UDP : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDevice = std::make_shared<TSimInstrument>();
        FDevice->SetIdentification("QRM-7 12345678 r1.23");
        FRecorder = std::make_shared<TSimRecorder>();
        FServer = std::make_unique<TSimUDPServer>(std::make_shared<TSimUDPFraming>(FDevice, FRecorder));
        QString error;
        // Port 0 lets the system pick a free port; Port() reports the one actually bound, and
        // every fixture test sends to it.
        ASSERT_TRUE(FServer->Start(Loopback, 0, &error)) << error.toStdString();
    }
    uint16_t Port() const { return FServer->Port(); }

    std::shared_ptr<TSimInstrument> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::unique_ptr<TSimUDPServer> FServer;
};

} // namespace

TEST_F(UDP, BlocksOf1024WithTheTailAtItsAddress)
{
    // 1030 bytes is one full 1024-byte block plus 6; the pattern i*7 makes a misplaced or swapped
    // block show up as a mismatch.
    QByteArray data(1030, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    ASSERT_TRUE(UDPWrite(Loopback, Port(), 'F', 0x2000, data.constData(), uint16_t(data.size())));
    QByteArray back(1030, '\0');
    ASSERT_TRUE(UDPRead(Loopback, Port(), 'F', 0x2000, back.data(), uint16_t(back.size())));
    EXPECT_EQ(back, data);
    // The link splits each transfer at 1024 bytes, so one write and one read make four requests;
    // the tail starts at 0x2000 + 1024 = 0x2400, in the order write, write, read, read.
    const auto requests = FRecorder->Requests();
    ASSERT_EQ(requests.size(), 4u);
    const struct { char kind; uint32_t addr; int count; } expected[] = {
        {'W', 0x2000, 1024}, {'W', 0x2400, 6}, {'R', 0x2000, 1024}, {'R', 0x2400, 6}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].Kind, expected[i].kind) << i;
        EXPECT_EQ(requests[i].Addr, expected[i].addr) << i;
        EXPECT_EQ(requests[i].Count, expected[i].count) << i;
        EXPECT_EQ(requests[i].Mem, 'F') << i;
    }
}

TEST_F(UDP, AreasTheLinkDoesNotCarryFailBeforeAnythingIsSent)
{
    uint8_t buf[4] = {};
    // Areas P, D and X are not carried over UDP, so both read and write must fail locally with
    // BadRequest.
    for (char mem : {'P', 'D', 'X'}) {
        const TExchangeResult r36 = UDPRead(Loopback, Port(), mem, 0, buf, 4);
        EXPECT_FALSE(r36) << mem;
        EXPECT_EQ(r36.Failure, TExchangeFailure::BadRequest);
        EXPECT_FALSE(UDPWrite(Loopback, Port(), mem, 0, buf, 4)) << mem;
    }
    // A zero-length read also fails, and the empty recorder shows that none of these calls reached
    // the server.
    EXPECT_FALSE(UDPRead(Loopback, Port(), 'I', 0, buf, 0)) << "nothing to read";
    EXPECT_TRUE(FRecorder->Requests().empty());
}

TEST_F(UDP, AShortAnswerIsSentAgainAndARefusalIsNot)
{
    const uint8_t byte = 0x42;
    // With two short answers the write is sent three times, so three requests are recorded and the
    // value still lands in memory at 0x10.
    TSimFaults faults;
    faults.BadChecksumFirst = 2; // the first two answers are 3-byte datagrams
    FDevice->SetFaults(faults);
    ASSERT_TRUE(UDPWrite(Loopback, Port(), 'I', 0x10, &byte, 1));
    EXPECT_EQ(FRecorder->Requests().size(), 3u);
    EXPECT_EQ(FDevice->Peek('I', 0x10, 1), QByteArray(1, char(byte)));

    // After clearing, a refusing instrument answers the single request; a refusal ends the write
    // with Refused and no retry, so exactly one request is recorded.
    FRecorder->Clear();
    FDevice->SetFaults({.Refuse = true});
    const TExchangeResult r37 = UDPWrite(Loopback, Port(), 'I', 0x10, &byte, 1);
    EXPECT_FALSE(r37);
    EXPECT_EQ(r37.Failure, TExchangeFailure::Refused);
    EXPECT_EQ(FRecorder->Requests().size(), 1u);
}

TEST_F(UDP, IdentificationAndCommands)
{
    QString id;
    ASSERT_TRUE(UDPIDRead(Loopback, Port(), id));
    // The instrument sends its pieces zero-terminated; every zero becomes a blank.
    EXPECT_EQ(id, QStringLiteral("QRM-7 12345678 r1.23 "));
    QByteArray payload;
    // The simulated instrument refuses this command, and the refusal must come back as Refused
    // rather than as a transport failure.
    const TExchangeResult r38 = UDPCommand(Loopback, Port(), 0x70, payload);
    EXPECT_FALSE(r38) << "unknown command refused";
    EXPECT_EQ(r38.Failure, TExchangeFailure::Refused);

    // A long identification is cut to 255 bytes.
    FDevice->SetIdentification(QByteArray(400, 'x'));
    ASSERT_TRUE(UDPIDRead(Loopback, Port(), id));
    EXPECT_EQ(id.size(), 255);
}

TEST_F(UDP, TheKindTableDrivesKind8)
{
    TExchangeInterface ei;
    // Interface kind 8 selects the UDP link through the kind table, so the generic Exchange calls
    // reach the fixture's server by address and port.
    ei.seteiInterface(8);
    ei.seteiIPAddress(Loopback);
    ei.seteiIPPort(Port());
    const QByteArray data("\x11\x22\x33", 3);
    ASSERT_TRUE(ExchangeWrite(ei, 'R', 0x30, data.constData(), 3, 0));
    QByteArray back(3, '\0');
    ASSERT_TRUE(ExchangeRead(ei, 'R', 0x30, back.data(), 3, 0));
    EXPECT_EQ(back, data);
    QString id;
    EXPECT_TRUE(ExchangeIDRead(ei, id));
    // ExchangeSendDW is expected to report Unsupported for this kind rather than fail on the link.
    const TExchangeResult r39 = ExchangeSendDW(ei);
    EXPECT_FALSE(r39);
    EXPECT_EQ(r39.Failure, TExchangeFailure::Unsupported);
}

// An impostor answers first from another port of the same host: a connected client never sees it.
TEST(UDPSender, DatagramsFromAnyoneButTheInstrumentAreDropped)
{
    // Two sockets on one host: server plays the instrument, and impostor sends from a different
    // port.
    const int server = socket(AF_INET, SOCK_DGRAM, 0);
    const int impostor = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    // Binding to port 0 picks a free port; getsockname reads it back so the client knows where to
    // send.
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &length);
    const uint16_t port = ntohs(a.sin_port);
    std::thread answer([&] {
        char request[64];
        sockaddr_in client{};
        socklen_t clientLength = sizeof client;
        // A request shorter than 8 bytes ends the thread without an answer, and the client read
        // then fails.
        if (recvfrom(server, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&client), &clientLength) < 8)
            return;
        const char forged[] = {0, 0, 0, 0, 'B', 'A', 'D', '!'};
        // The forged datagram goes out first, and the 50 ms pause lets it arrive before the
        // genuine answer, so the test passes only if the client drops it.
        sendto(impostor, forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&client), clientLength);
        QThread::msleep(50);
        const char good[] = {0, 0, 0, 0, 'G', 'O', 'O', 'D'};
        sendto(server, good, sizeof good, 0, reinterpret_cast<sockaddr*>(&client), clientLength);
    });
    QByteArray data(4, '\0');
    EXPECT_TRUE(UDPRead(Loopback, port, 'I', 0, data.data(), 4));
    answer.join();
    // GOOD shows that the forged BAD payload was never taken as the answer.
    EXPECT_EQ(data, QByteArray("GOOD"));
    close(server);
    close(impostor);
}

TEST(UDPHosts, AHostThatCannotBeUsedFailsAtOnce)
{
    uint8_t buf[4] = {};
    // (Names a resolver would look up are not tried: no test asks the network.)
    for (const char* host : {"", "   "}) {
        // Failure must come at once: one second is far shorter than any retry or timeout wait, and
        // hasExpired checks this.
        QDeadlineTimer limit(1000);
        const TExchangeResult r40 = UDPRead(QString::fromLatin1(host), 1337, 'I', 0, buf, 4);
        EXPECT_FALSE(r40) << host;
        EXPECT_EQ(r40.Failure, TExchangeFailure::CannotOpen) << host;
        EXPECT_FALSE(limit.hasExpired()) << host;
    }
    // Port 0 cannot name a destination, so it fails the same way as an unusable host.
    const TExchangeResult r41 = UDPRead(Loopback, 0, 'I', 0, buf, 4);
    EXPECT_FALSE(r41) << "port 0";
    EXPECT_EQ(r41.Failure, TExchangeFailure::CannotOpen);
}

TEST(UDPAddress, OnlyTheCanonicalDottedFormIsValid)
{
    // Only four decimal groups of 0 to 255 pass. Leading zeros, signs, spaces, hex, missing or
    // extra groups, empty groups and host names are all refused.
    const struct { const char* text; bool valid; } cases[] = {
        {"192.168.1.240", true}, {"0.0.0.0", true}, {"255.255.255.255", true}, {"10.0.0.1", true},
        {"192.168.01.240", false}, {"192.168.1", false}, {"192.168.1.256", false}, {" 192.168.1.240", false},
        {"192.168.1.240 ", false}, {"+1.2.3.4", false}, {"1.2.3.4.5", false}, {"", false}, {"localhost", false},
        {"0x7f.0.0.1", false}, {"1..2.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidIPAddress(QString::fromLatin1(c.text)), c.valid) << c.text;
    // A non-ASCII character in place of the last digit is refused.
    EXPECT_FALSE(IsValidIPAddress(QStringLiteral("192.168.1.24\u0660")));
}

TEST(UDPDiscoveryAnswer, ChecksAndPieces)
{
    // Every well-formed case starts with this 8-byte header; the other datagrams vary the size,
    // the first byte or the length field.
    const QByteArray header("\0\0\0\0\x08\0\x8F\0", 8);
    const struct { const char* what; QByteArray datagram; bool taken; const char* text; } cases[] = {
        {"three pieces of four", header + QByteArray("A\0B\0C\0D\0", 8), true, "A B C"},
        {"no zero byte", header + QByteArray("ABC"), true, ""},
        {"header only", header, true, ""},
        {"six bytes", QByteArray("\0\0\0\0\0\0", 6), true, ""},
        {"five bytes", QByteArray("\0\0\0\0\0", 5), false, ""},
        {"status 1", QByteArray("\x01\0\0\0\0\0\0\0A\0", 10), false, ""},
        {"length far past the end", QByteArray("\0\0\0\0\xFF\xFF\0\0A\0", 10), false, ""},
        {"length just fits the rule", QByteArray("\0\0\0\0\x12\0\0\0A\0", 10), true, "A"},
        {"Windows-1251", header + QByteArray("\xC0\xC1\0", 3), true, "\xD0\x90\xD0\x91"},
    };
    for (const auto& c : cases) {
        // The text is preset to stale so that a taken answer is seen to replace it; for a rejected
        // datagram the text is not checked.
        QString text = QStringLiteral("stale");
        // Taken answers need at least six bytes, a zero first byte and a length field that does
        // not run far past the end. Their zero-terminated pieces, at most three, are joined with
        // blanks, and a body without a zero gives empty text.
        EXPECT_EQ(ParseDiscoveryAnswer(c.datagram, text), c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.what;
        }
    }
}

// ---- discovery in network namespaces --------------------------------------------------------

namespace {

// Path of the running test binary, so the test can start itself again inside a new network
// namespace.
QString Self() { return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")); }

// Runs a setup command for up to ten seconds. A timeout, a crash or a nonzero exit prints the
// command line and its error output and returns false.
bool RunTool(const QString& aProgram, const QStringList& aArgs)
{
    QProcess p;
    p.start(aProgram, aArgs);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::cerr << aProgram.toStdString() << " " << aArgs.join(' ').toStdString() << ": "
                  << p.readAllStandardError().toStdString() << "\n";
        return false;
    }
    return true;
}

} // namespace

// The far side: two instruments with addresses of their own, the first one slower to answer.
TEST(UDPDiscoveryNamespace, FarSide)
{
    // Only the near side's child sets QRM_DISCOVERY_FAR, so a normal run skips this test.
    if (qEnvironmentVariableIsEmpty("QRM_DISCOVERY_FAR"))
        GTEST_SKIP() << "runs only as the far side of the namespace test";
    std::vector<std::unique_ptr<TSimUDPServer>> servers;
    const struct { const char* from; const char* id; int delay; } instruments[] = {
        {"10.77.0.2", "QRM-7 00000002 r1.00", 300},
        {"10.77.0.3", "QRM-7 00000003 r2.00", 0},
    };
    for (const auto& i : instruments) {
        auto device = std::make_shared<TSimInstrument>();
        device->SetIdentification(i.id);
        // The 300 ms delay on the first instrument makes the order of the answers differ from the
        // order of the addresses.
        device->SetFaults({.DelayMs = i.delay});
        servers.push_back(std::make_unique<TSimUDPServer>(std::make_shared<TSimUDPFraming>(device, nullptr)));
        QString error;
        ASSERT_TRUE(servers.back()->Start(QStringLiteral("0.0.0.0"), UDPInstrumentPort, &error, i.from))
            << error.toStdString();
    }
    // The near side waits for this line before it moves the veth peer into this process's
    // namespace.
    std::cout << "far side ready" << std::endl;
    // Until the near side closes our input (or a limit, should it die).
    pollfd in{0, POLLIN, 0};
    // Returns when the near side closes stdin or after 20 s, and the servers stay alive until
    // then.
    poll(&in, 1, 20000);
}

TEST(UDPDiscoveryNamespace, TwoInstrumentsAnswerInArrivalOrder)
{
    // Without QRM_DISCOVERY_NEAR this is the outer run: it needs root to create namespaces, and it
    // only checks the result of the inner run.
    if (qEnvironmentVariableIsEmpty("QRM_DISCOVERY_NEAR")) {
        if (geteuid() != 0) {
            std::cout << "[ SKIPPED  ] discovery over a network namespace needs root; not run\n";
            GTEST_SKIP() << "not root: broadcast discovery runs only inside a namespace this test creates";
        }
        // Everything below runs again inside a fresh network namespace, where the only
        // interfaces are the test's own.
        QProcess near;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QRM_DISCOVERY_NEAR"), QStringLiteral("1"));
        near.setProcessEnvironment(env);
        near.setProcessChannelMode(QProcess::MergedChannels);
        near.start(QStringLiteral("unshare"),
                   {QStringLiteral("--net"), Self(),
                    QStringLiteral("--gtest_filter=UDPDiscoveryNamespace.TwoInstrumentsAnswerInArrivalOrder")});
        ASSERT_TRUE(near.waitForFinished(60000));
        const QByteArray output = near.readAll();
        EXPECT_EQ(near.exitCode(), 0) << output.toStdString();
        // A skipped inner test also exits with 0, so the output must also show that exactly one
        // test passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    // Near side: 10.77.0.1/24 on a veth whose peer lives in the far side's namespace.
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"link", "add", "qrm0", "type", "veth", "peer", "name", "qrm1"}));
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"addr", "add", "10.77.0.1/24", "dev", "qrm0"}));
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"link", "set", "qrm0", "up"}));
    // 255.255.255.255 leaves through the veth too (the calibration program's form below).
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"route", "add", "default", "dev", "qrm0"}));

    QProcess far;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child must not see QRM_DISCOVERY_NEAR, or it would rerun this test instead of acting as
    // the far side.
    env.remove(QStringLiteral("QRM_DISCOVERY_NEAR"));
    env.insert(QStringLiteral("QRM_DISCOVERY_FAR"), QStringLiteral("1"));
    far.setProcessEnvironment(env);
    far.start(QStringLiteral("unshare"),
              {QStringLiteral("--net"), Self(), QStringLiteral("--gtest_filter=UDPDiscoveryNamespace.FarSide")});
    ASSERT_TRUE(far.waitForStarted());
    const QString pid = QString::number(far.processId());
    ASSERT_TRUE(far.waitForReadyRead(10000));
    QByteArray farOut;
    // Output may arrive in pieces, so reading continues until the ready line is seen or ten
    // seconds pass with nothing new.
    while (!farOut.contains("far side ready") && far.waitForReadyRead(10000))
        farOut += far.readAllStandardOutput();
    farOut += far.readAllStandardOutput();
    ASSERT_TRUE(farOut.contains("far side ready")) << farOut.toStdString();
    // qrm1 can be moved only once the far process exists in its own namespace, and its pid names
    // that namespace.
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {"link", "set", "qrm1", "netns", pid}));
    const QString farSetup = QStringLiteral(
        "ip link set lo up && ip addr add 10.77.0.2/24 dev qrm1 && ip addr add 10.77.0.3/24 dev qrm1 && "
        "ip link set qrm1 up");
    ASSERT_TRUE(RunTool(QStringLiteral("nsenter"), {"-t", pid, "-n", "sh", "-c", farSetup}));
    // Gives the links time to come up before the broadcast.
    QThread::msleep(300);

    TUDPDiscoveryReports reports;
    QElapsedTimer timer;
    timer.start();
    // Discovery listens for the whole UDPDiscoveryMs window instead of stopping at the first
    // answer, so the elapsed time is at least that, less 50 ms of slack.
    EXPECT_TRUE(UDPBroadcastIDRead(0, reports));
    EXPECT_GE(timer.elapsed(), UDPDiscoveryMs - 50);
    // Reports come in arrival order: .3 answers at once, and .2 answers after its 300 ms delay.
    const TUDPDiscoveryReports expected = {
        {QStringLiteral("10.77.0.3"), QStringLiteral("QRM-7 00000003 r2.00")},
        {QStringLiteral("10.77.0.2"), QStringLiteral("QRM-7 00000002 r1.00")},
    };
    EXPECT_EQ(reports, expected);

    // The calibration program's form: one socket on any address, one broadcast to 255.255.255.255.
    TDiscoveryOptions any;
    any.AnyAddress = true;
    any.ListenMs = 1000;
    UDPDiscover(any, reports);
    EXPECT_EQ(reports, expected);
    // Closing the far side's stdin ends its poll, so it exits and the wait returns.
    far.closeWriteChannel();
    far.waitForFinished(5000);
}

// Google Test uses this overload to print reports when two report lists differ.
void PrintTo(const TUDPDiscoveryReport& aReport, std::ostream* aOut)
{
    *aOut << aReport.PeerIP.toStdString() << " \"" << aReport.IDText.toStdString() << "\"";
}
