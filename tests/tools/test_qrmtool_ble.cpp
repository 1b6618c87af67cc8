// qrmtool over Bluetooth LE: simulated paired instruments (QRM_SIM_BLE), their memory kept between
// runs, a faulty one, what a machine without Bluetooth says, and the paired devices as BlueZ lists
// them (a stand-in BlueZ on a private bus).

#include "toolrun.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

// Three simulated instruments are given, and their memory lives in a temporary directory, so a
// write made by one run of the tool is read back by a later run; the checks cover listing,
// identification, a write of 300 bytes, a read across that write, and three kinds of failure.
TEST(QrmToolBLE, AgainstSimulatedPairedInstruments)
{
    QTemporaryDir memory;
    ASSERT_TRUE(memory.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Of these three entries, list-ble below shows only two. The entry whose number has seven
    // digits is absent. The entry with the short suffix is listed, yet its id fails with a
    // three-byte answer.
    env.insert("QRM_SIM_BLE", "TALVO-012-12345678,TALVO-012-1234567,TALVO-005-20000002:short");
    env.insert("QRM_SIM_BLE_MEMORY", memory.path());

    TToolRun r = RunQrmTool({"list-ble"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    // Each line holds number, address, name and link, separated by tabs. The address and the link
    // end in the entry's position among the three, which is why the second listed line carries 2
    // rather than 1.
    EXPECT_EQ(r.Out, "12345678\tC0:FF:EE:00:00:00\tTALVO-012-12345678\tsim-gatt:0\n"
                     "20000002\tC0:FF:EE:00:00:02\tTALVO-005-20000002\tsim-gatt:2\n");

    const QStringList ble = {"--kind", "ble", "--tech", "12345678"};
    r = RunQrmTool(ble + QStringList{"id"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "QRM-SIM 12345678 r1.00\n");
    QString bytes;
    // Builds 300 space-separated two-digit hex bytes that count up and wrap at 256 (00 01 … ff 00
    // 01 … 2b), so the write puts i%256 at address 0x100+i.
    for (int i = 0; i < 300; ++i)
        bytes += QStringLiteral("%1 ").arg(i % 256, 2, 16, QLatin1Char('0'));
    r = RunQrmTool(ble + QStringList{"write", "I", "0x100", bytes}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    // Another run: the simulated instrument kept what the first one wrote.
    r = RunQrmTool({"--kind", "ble", "--tech", "99999999", "read", "I", "0x1FF", "3"}, env);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    // The read starts at 0x1FF, which holds byte 255 of the write (ff), then wraps to 00 and 01;
    // the tool prints them upper-case. The number 99999999 is not among the simulated entries, yet
    // this read is expected to succeed.
    EXPECT_EQ(r.Out, "FF 00 01\n");

    r = RunQrmTool({"--kind", "ble", "--tech", "20000002", "id"}, env);
    EXPECT_EQ(r.Status, 1) << "answers of 3 bytes";
    EXPECT_FALSE(r.Err.isEmpty());
    // 30000003 is not in QRM_SIM_BLE.
    r = RunQrmTool({"--kind", "ble", "--tech", "30000003", "read", "I", "0", "4"}, env);
    EXPECT_EQ(r.Status, 1) << "not paired";
    r = RunQrmTool({"--kind", "ble", "--tech", "12345678", "dw"}, env);
    EXPECT_EQ(r.Status, 1) << "no DW over Bluetooth LE";
}

TEST(QrmToolBLE, AMachineWithoutBluetoothSaysSo)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without QRM_SIM_BLE the tool uses the machine's own Bluetooth, so the outcome depends on the
    // host. A success means an adapter is present, and the message cannot be checked.
    env.remove("QRM_SIM_BLE");
    TToolRun r = RunQrmTool({"list-ble"}, env);
    if (r.Status == 0)
        GTEST_SKIP() << "this machine has Bluetooth";
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Bluetooth недоступен"))) << r.Err.toStdString();
    // Opening a link reports the same reason that listing does.
    r = RunQrmTool({"--kind", "ble", "--tech", "12345678", "id"}, env);
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Bluetooth недоступен"))) << r.Err.toStdString();
}

// ---- the system backend against a stand-in BlueZ on a private bus ---------------------------------

namespace {

using TInterfaces = QMap<QString, QVariantMap>;
using TObjects = QMap<QDBusObjectPath, TInterfaces>;

// Answers what the library asks of BlueZ: its object list and a device's address type.
class TFakeBlueZ : public QDBusVirtualObject {
public:
    // The object list returned by GetManagedObjects. The test changes it only between runs of the
    // tool, so each run sees it as it stood when that run started.
    TObjects Objects;
    // Introspection returns nothing. Calls are told apart by member name alone, whatever their
    // path or interface.
    QString introspect(const QString&) const override { return QString(); }
    // Every message is reported as handled. GetManagedObjects gets the current map. Any Get gets
    // the string public, whatever property was asked. Every other call, including those the tool
    // makes to connect, gets an UnknownMethod error naming the member.
    bool handleMessage(const QDBusMessage& aMessage, const QDBusConnection& aConnection) override
    {
        if (aMessage.member() == QLatin1String("GetManagedObjects")) {
            aConnection.send(aMessage.createReply(QVariant::fromValue(Objects)));
            return true;
        }
        if (aMessage.member() == QLatin1String("Get")) {
            aConnection.send(aMessage.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("public")))));
            return true;
        }
        aConnection.send(aMessage.createErrorReply(QDBusError::UnknownMethod, aMessage.member()));
        return true;
    }
};

// Runs qrmtool while this process keeps answering on the bus.
TToolRun ToolServing(const QStringList& aArgs, const QProcessEnvironment& aEnv, int aLimitMs = 60000)
{
    QProcess p;
    p.setProcessEnvironment(aEnv);
    p.start(QrmToolPath(), aArgs);
    QElapsedTimer t;
    t.start();
    // A tool that never starts gives Status -1 and no output, which none of the callers accepts.
    if (!p.waitForStarted(30000))
        return TToolRun();
    // The loop alternates 20 ms of this thread's event processing, which lets TFakeBlueZ answer
    // the tool's bus calls, with 20 ms of waiting for the tool. A single blocking wait would leave
    // those calls unanswered. If aLimitMs passes with the tool still running, ToolRunOf kills it
    // and returns Status -1.
    while (p.state() != QProcess::NotRunning && t.elapsed() < aLimitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(20);
    }
    return ToolRunOf(p);
}

// Device1 properties as the tool reads them; Alias repeats the name.
QVariantMap Device(const QString& aName, const QString& aAddress, bool aPaired)
{
    return {{"Name", aName}, {"Alias", aName}, {"Address", aAddress}, {"Paired", aPaired}};
}

} // namespace

TEST(QrmToolBLE, PairedInstrumentsComeFromBlueZ)
{
    // The private bus needs a dbus-daemon binary; without one the test is skipped rather than
    // failed.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The bus socket lives in the temporary directory, so its path is unique to this run and is
    // removed with the directory.
    const QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus"));
    QProcess bus;
    // --nofork keeps the daemon as this QProcess, so terminate at the end stops it.
    // --print-address=1 writes the address once the daemon listens, and that is the output the
    // next wait detects.
    bus.start(daemon, {"--session", "--nofork", "--address=" + address, "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted(30000));
    ASSERT_TRUE(bus.waitForReadyRead(30000)) << "the bus did not start";
    // Both map types must be registered before a reply carrying Objects is built, or they cannot
    // be marshalled as D-Bus dictionaries.
    qDBusRegisterMetaType<TInterfaces>();
    qDBusRegisterMetaType<TObjects>();
    {
        // A named connection, so that it can be closed by that name after the block.
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("fake-bluez"));
        ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.bluez")));
        TFakeBlueZ bluez;
        // SubPath makes this one object answer for / and every path below it, including the device
        // paths.
        ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/"), &bluez, QDBusConnection::SubPath));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QRM_SIM_BLE");
        // The tool takes this private bus as its system bus, so it meets TFakeBlueZ instead of the
        // host's BlueZ.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        // QtBluetooth would otherwise ask the bus peer's program (this test) for its version by running it.
        env.insert("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");

        // With Objects still empty, there is no adapter at all.
        TToolRun r = ToolServing({"list-ble"}, env);
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(r.Err.contains(QStringLiteral("нет адаптера Bluetooth"))) << r.Err.toStdString();

        // An adapter whose Powered property is false.
        bluez.Objects[QDBusObjectPath("/org/bluez/hci0")] = {{"org.bluez.Adapter1", {{"Powered", false}}}};
        r = ToolServing({"list-ble"}, env);
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(r.Err.contains(QStringLiteral("адаптер Bluetooth выключен"))) << r.Err.toStdString();

        bluez.Objects[QDBusObjectPath("/org/bluez/hci0")] = {
            {"org.bluez.Adapter1", {{"Powered", true}, {"Address", "00:1A:7D:00:00:01"}}}};
        bluez.Objects[QDBusObjectPath("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01")] = {
            {"org.bluez.Device1", Device("TALVO-012-12345678", "AA:BB:CC:DD:EE:01", true)}};
        bluez.Objects[QDBusObjectPath("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_02")] = {
            {"org.bluez.Device1", Device("TALVO-012-20000002", "AA:BB:CC:DD:EE:02", false)}}; // not paired
        bluez.Objects[QDBusObjectPath("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_03")] = {
            {"org.bluez.Device1", Device("Headset", "AA:BB:CC:DD:EE:03", true)}};
        bluez.Objects[QDBusObjectPath("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_04")] = {
            {"org.bluez.Device1", Device("TALVO-005-30000003", "AA:BB:CC:DD:EE:04", true)},
            {"org.bluez.Battery1", {{"Percentage", 80}}}};
        // Only devices 01 and 04 are listed. 02 is not paired, and 03, named Headset, is left out
        // although it is paired. 04's extra Battery1 interface does not hide it. The last column
        // is the object path.
        r = ToolServing({"list-ble"}, env);
        EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
        EXPECT_EQ(r.Out, "12345678\tAA:BB:CC:DD:EE:01\tTALVO-012-12345678\t/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01\n"
                         "30000003\tAA:BB:CC:DD:EE:04\tTALVO-005-30000003\t/org/bluez/hci0/dev_AA_BB_CC_DD_EE_04\n");

        // The stand-in refuses to connect: the exchange fails and the program ends.
        QElapsedTimer t;
        // The time the failed open takes is recorded as the test property connect_ms, so it
        // appears in the test report.
        t.start();
        r = ToolServing({"--kind", "ble", "--tech", "12345678", "id"}, env);
        EXPECT_EQ(r.Status, 1) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QStringLiteral("не удалось открыть канал связи"))) << r.Err.toStdString();
        RecordProperty("connect_ms", int(t.elapsed()));
        // bluez is a local of this block, so its registration is removed before it is destroyed at
        // the closing brace.
        connection.unregisterObject(QStringLiteral("/"));
    }
    // Outside the block no handle to the named connection remains, so it can be closed.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-bluez"));
    // The daemon is stopped last, once the connection is closed.
    bus.terminate();
    bus.waitForFinished(10000);
}
