// qrmtool over Bluetooth LE: simulated paired instruments (QRM_SIM_BLE), their memory kept between
// runs, a faulty one, and what a machine without Bluetooth says.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct Outcome {
    int Status = -1;
    QString Out;
    QString Err;
};

Outcome Tool(const QStringList& aArgs, const QProcessEnvironment& aEnv)
{
    QProcess p;
    p.setProcessEnvironment(aEnv);
    p.start(QStringLiteral(QRM_BINARY_DIR "/tools/qrmtool"), aArgs);
    Outcome r;
    if (!p.waitForStarted(30000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

TEST(QrmToolBLE, AgainstSimulatedPairedInstruments)
{
    QTemporaryDir memory;
    ASSERT_TRUE(memory.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QRM_SIM_BLE", "TALVO-012-12345678,TALVO-012-1234567,TALVO-005-20000002:short");
    env.insert("QRM_SIM_BLE_MEMORY", memory.path());

    Outcome r = Tool({"list-ble"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "12345678\tC0:FF:EE:00:00:00\tTALVO-012-12345678\tsim-gatt:0\n"
                     "20000002\tC0:FF:EE:00:00:02\tTALVO-005-20000002\tsim-gatt:2\n");

    const QStringList ble = {"--kind", "ble", "--tech", "12345678"};
    r = Tool(ble + QStringList{"id"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "QRM-SIM 12345678 r1.00\n");
    QString bytes;
    for (int i = 0; i < 300; ++i)
        bytes += QStringLiteral("%1 ").arg(i % 256, 2, 16, QLatin1Char('0'));
    r = Tool(ble + QStringList{"write", "I", "0x100", bytes}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    // Another run: the simulated instrument kept what the first one wrote.
    r = Tool({"--kind", "ble", "--tech", "99999999", "read", "I", "0x1FF", "3"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "FF 00 01\n");

    r = Tool({"--kind", "ble", "--tech", "20000002", "id"}, env);
    EXPECT_EQ(r.Status, 1) << "answers of 3 bytes";
    EXPECT_FALSE(r.Err.isEmpty());
    r = Tool({"--kind", "ble", "--tech", "30000003", "read", "I", "0", "4"}, env);
    EXPECT_EQ(r.Status, 1) << "not paired";
    r = Tool({"--kind", "ble", "--tech", "12345678", "dw"}, env);
    EXPECT_EQ(r.Status, 1) << "no DW over Bluetooth LE";
}

TEST(QrmToolBLE, AMachineWithoutBluetoothSaysSo)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QRM_SIM_BLE");
    Outcome r = Tool({"list-ble"}, env);
    if (r.Status == 0)
        GTEST_SKIP() << "this machine has Bluetooth";
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Bluetooth недоступен"))) << r.Err.toStdString();
    r = Tool({"--kind", "ble", "--tech", "12345678", "id"}, env);
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Bluetooth недоступен"))) << r.Err.toStdString();
}
