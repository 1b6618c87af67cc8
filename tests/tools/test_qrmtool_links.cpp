// qrmtool over UDP against "qrmtool sim --udp" on 127.0.0.1, discovery asked of that address
// only, and the USB HID commands against simulated devices (QRM_SIM_HID), in-process or shared by
// a simulator process.

#include "toolrun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A UDP port free on 127.0.0.1 at this moment.
uint16_t FreeUDPPort()
{
    // Binding to port 0 lets the kernel choose an unused port, and getsockname reads which one it
    // chose. The socket is then closed so the simulator can bind that port.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    // sin_port is in network byte order, hence ntohs.
    return ntohs(a.sin_port);
}

} // namespace

TEST(QrmToolLinks, UDPAgainstTheSimulator)
{
    const QString port = QString::number(FreeUDPPort());
    QProcess sim;
    // The simulator answers id with the text given after --id, on the chosen port.
    sim.start(QrmToolPath(), {"sim", "--udp", port, "--id", "DEV-9 87654321 r2.00"});
    ASSERT_TRUE(sim.waitForStarted(30000));
    QByteArray out;
    // Output is collected until the ready line appears. A 30 s stretch without output ends the
    // loop, and the assert below then shows the simulator's error output.
    while (!out.contains("ready\n") && sim.waitForReadyRead(30000))
        out += sim.readAllStandardOutput();
    ASSERT_TRUE(out.contains("ready\n")) << sim.readAllStandardError().toStdString();

    const QStringList udp = {"--kind", "udp", "--host", "127.0.0.1", "--ip-port", port};
    TToolRun r = RunQrmTool(udp + QStringList{"id"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    // The id answer keeps a trailing space before the newline, unlike the discover line below.
    EXPECT_EQ(r.Out, "DEV-9 87654321 r2.00 \n");
    r = RunQrmTool(udp + QStringList{"write", "F", "0x400", "01 02 03"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    r = RunQrmTool(udp + QStringList{"read", "F", "0x400", "3"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out.trimmed(), "01 02 03");
    r = RunQrmTool(udp + QStringList{"dw"});
    EXPECT_EQ(r.Status, 1) << "no DW over UDP";

    r = RunQrmTool({"discover", "--to", "127.0.0.1", "--ip-port", port, "--listen", "500"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "127.0.0.1\tDEV-9 87654321 r2.00\n");
    // An octet with a leading zero is refused as a usage error, with status 2.
    r = RunQrmTool({"discover", "--to", "127.0.0.01"});
    EXPECT_EQ(r.Status, 2) << "not a canonical address";

    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(30000));
}

TEST(QrmToolLinks, USBHIDAgainstSimulatedDevices)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Two simulated HID devices. list-usb prints them ordered by number, while the sim-hid index
    // keeps their position in this string, so 10000001 comes first with index 1.
    env.insert("QRM_SIM_HID", "20000002:0x1005:65,10000001:0x0005:33");
    TToolRun r = RunQrmTool({"list-usb"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "10000001\t0x0005\t24\tsim-hid:1\n20000002\t0x1005\t56\tsim-hid:0\n");
    r = RunQrmTool({"--kind", "usb", "--tech", "20000002", "id"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "QRM-SIM 20000002 r1.00\n");
    r = RunQrmTool({"--kind", "usb", "--tech", "99999999", "read", "I", "0", "100"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    r = RunQrmTool({"--kind", "usb", "--tech", "30000003", "id"}, env);
    EXPECT_EQ(r.Status, 1);
}

// "qrmtool sim --hid" keeps its devices alive between commands: a write is read back by the next
// process, and a simulator that is gone makes the next command fail with a reason.
TEST(QrmToolLinks, USBHIDSharedByASimulatorProcess)
{
    // The name includes this test's pid, so concurrent test runs get separate sockets.
    const QString socketPath = QStringLiteral("/tmp/qrm-hid-test-%1.sock").arg(getpid());
    QProcess sim;
    // The second entry, bad, is malformed; the simulator still starts and serves the first entry.
    sim.start(QrmToolPath(), {"sim", "--hid", "10000001:0x1005:65,bad", "--hid-socket", socketPath});
    ASSERT_TRUE(sim.waitForStarted(30000));
    QByteArray out;
    while (!out.contains("ready\n") && sim.waitForReadyRead(30000))
        out += sim.readAllStandardOutput();
    ASSERT_TRUE(out.contains("ready\n")) << sim.readAllStandardError().toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the socket: prefix, each command talks to the simulator process, so the devices and
    // their memory outlive each command.
    env.insert("QRM_SIM_HID", "socket:" + socketPath);
    TToolRun r = RunQrmTool({"list-usb"}, env);
    EXPECT_EQ(r.Out, "10000001\t0x1005\t56\tsim-hid:0\n") << "the malformed entry is skipped";
    r = RunQrmTool({"--kind", "usb", "--tech", "10000001", "write", "I", "0x20", "0A 0B 0C"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    r = RunQrmTool({"--kind", "usb", "--tech", "10000001", "read", "I", "0x20", "3"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out.trimmed(), "0A 0B 0C");

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(30000));
    // A terminated simulator removes its socket file, and the read after that fails with a
    // message.
    EXPECT_FALSE(QFile::exists(socketPath));
    r = RunQrmTool({"--kind", "usb", "--tech", "10000001", "read", "I", "0x20", "3"}, env);
    EXPECT_EQ(r.Status, 1);
    EXPECT_FALSE(r.Err.isEmpty());
}
