// qrmtool over Ethernet TCP and Wi-Fi against "qrmtool sim --tcp 0 --wifi 0" on loopback.

#include "toolrun.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

TEST(QrmToolNet, TcpAndWiFiAgainstTheSimulator)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels); // the addresses come before "ready"
    sim.start(QrmToolPath(), {"sim", "--tcp", "0", "--wifi", "0", "--id", "Прибор 12345678 r1.23"});
    ASSERT_TRUE(sim.waitForStarted(30000));
    QByteArray out, err;
    while (!out.contains("ready\n")) {
        ASSERT_TRUE(sim.waitForReadyRead(30000));
        out += sim.readAllStandardOutput();
    }
    err = out;
    const auto tcp = QRegularExpression(QStringLiteral("sim: tcp 127\\.0\\.0\\.1:(\\d+)")).match(QString::fromUtf8(err));
    const auto wifi = QRegularExpression(QStringLiteral("sim: wifi 127\\.0\\.0\\.1:(\\d+)")).match(QString::fromUtf8(err));
    if (!tcp.hasMatch() || !wifi.hasMatch()) {
        sim.kill();
        sim.waitForFinished();
        FAIL() << err.toStdString();
    }

    const QStringList viaTcp{"--kind", "tcp", "--host", "127.0.0.1", "--ip-port", tcp.captured(1)};
    const QStringList viaWiFi{"--kind", "wifi", "--host", "127.0.0.1", "--ip-port", wifi.captured(1)};
    EXPECT_EQ(RunQrmTool(viaTcp + QStringList{"write", "I", "0x10", "01 02 03 04"}).Status, 0);
    TToolRun r = RunQrmTool(viaWiFi + QStringList{"read", "I", "0x10", "4"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out.trimmed(), QStringLiteral("01 02 03 04"));
    r = RunQrmTool(viaWiFi + QStringList{"id"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out.trimmed(), QStringLiteral("Прибор 12345678 r1.23"));

    // What the links cannot do fails with its reason; a host without a port is a usage error.
    r = RunQrmTool(viaTcp + QStringList{"id"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("не поддерживается"))) << r.Err.toStdString();
    r = RunQrmTool(viaTcp + QStringList{"read", "P", "0", "4"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("недопустимый запрос"))) << r.Err.toStdString();
    r = RunQrmTool({"--kind", "wifi", "--ip-port", "1", "id"});
    EXPECT_EQ(r.Status, 2);

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(30000));
    EXPECT_EQ(sim.exitCode(), 0);
    // The simulator is gone: nothing listens, and the operation says so.
    r = RunQrmTool(viaTcp + QStringList{"read", "I", "0", "4"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("не удалось открыть"))) << r.Err.toStdString();
}
