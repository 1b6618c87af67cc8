// Bluetooth LE against simulated paired instruments: which paired device a tech number finds in
// each program form, the split into 239-byte frames, short and over-long answer values, two
// instruments, a missing service, the calibration form's path cache, tries and lock, and a
// machine without Bluetooth.

#include "bletransport.h"
#include "exchange.h"
#include "exchangestatus.h"
#include "linklock.h"
#include "pathcache.h"
#include "simdevice.h"
#include "simgatt.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <thread>

namespace {

// Each test starts with a fresh recorder and simulated GATT backend installed as the process-wide
// backend, with the path caches emptied. Tests that loop over cases call SetUp() again per case,
// so every case has its devices at indices 0 and 1; the replaced backend skips TearDown's
// open-connection check.
class BLE : public ::testing::Test {
protected:
    void SetUp() override
    {
        FRecorder = std::make_shared<TSimRecorder>();
        // The backend is given the recorder, which Requests() reads back to count and inspect the
        // frames each operation sent.
        FBackend = std::make_shared<TSimGATTBackend>(FRecorder);
        SetGATTBackend(FBackend);
        // Emptied on both ends so a path cached by one test cannot let another skip the search.
        ClearPathCaches();
    }
    void TearDown() override
    {
        // Failed operations count too: a connection left open by any path through the code would
        // show here.
        EXPECT_EQ(FBackend->OpenConnections(), 0) << "every operation disconnects";
        SetGATTBackend(nullptr);
        ClearPathCaches();
    }

    // Devices get indices in the order they are paired, which PathOf(i), SetShortAnswers(i, ...)
    // and the like refer to. The identification takes the name's last eight characters, e.g.
    // "TALVO-012-12345678" gives "QRM-7 12345678 r1.23". aSpec is taken by value, so a test's
    // faults or missing parts apply to this device only.
    std::shared_ptr<TSimInstrument> Pair(const QString& aName, TSimGATTSpec aSpec = {})
    {
        auto device = std::make_shared<TSimInstrument>();
        device->SetIdentification("QRM-7 " + aName.right(8).toLatin1() + " r1.23");
        aSpec.Name = aName;
        aSpec.Device = device;
        FBackend->Add(aSpec);
        return device;
    }

    std::vector<TSimRequest> Requests() const { return FRecorder->Requests(); }

    std::shared_ptr<TSimRecorder> FRecorder;
    std::shared_ptr<TSimGATTBackend> FBackend;
};

// The i / 239 term shifts each 239-byte frame by one against the plain i * 7 sequence: byte 239 is
// 1673 + 1 = 1674, truncated to 138 rather than 137. A frame landing at the wrong offset then
// shows.
QByteArray Pattern(int aCount)
{
    QByteArray d(aCount, '\0');
    for (int i = 0; i < aCount; ++i)
        d[i] = char(i * 7 + i / 239);
    return d;
}

} // namespace

// The rows show "99999999" finding any well-formed name in both forms, while other numbers must
// match the name's last eight digits. The rig and calibration forms differ in case and in
// anchoring.
TEST_F(BLE, NamesAndTechNumbersFindTheirDevice)
{
    struct {
        const char* name;
        const char* tech;
        bool rig;         // found in the rig program's form
        bool calibration; // found in the calibration program's form
    } cases[] = {
        {"TALVO-012-12345678", "12345678", true, true},
        {"TALVO-012-12345678", "99999999", true, true},
        {"TALVO-012-12345678", "87654321", false, false},
        {"TALVO-012-1234567", "99999999", false, false}, // 7 digits: never an instrument
        {"TALVO-012-1234567", "01234567", false, false},
        {"talvo-012-12345678", "12345678", true, false}, // only the rig program ignores case
        {"Lab TALVO-012-12345678", "12345678", false, true}, // only the calibration pattern is unanchored
        {"TALVO-012-123456789", "12345678", false, true},
        {"TALVO-12-12345678", "99999999", false, false},
        {"", "99999999", false, false},
    };
    for (const auto& c : cases) {
        // Each case pairs a single device, so a found path must be PathOf(0).
        SetUp();
        Pair(QString::fromUtf8(c.name));
        for (const TBLEForm form : {TBLEForm::Rig, TBLEForm::Calibration}) {
            const bool expected = form == TBLEForm::Rig ? c.rig : c.calibration;
            // Starting from a non-empty path checks that a failed search clears it and a
            // successful one overwrites it.
            QString path = QStringLiteral("stale");
            EXPECT_EQ(BLEFindDevicePath(c.tech, path, form), expected)
                << c.name << " / " << c.tech << (form == TBLEForm::Rig ? " rig" : " calibration");
            EXPECT_EQ(path, expected ? FBackend->PathOf(0) : QString()) << c.name;
        }
    }
}

// The first device cannot be used, so the search must go on to the second and return PathOf(1).
TEST_F(BLE, ADeviceWithoutAnAddressIsSkipped)
{
    Pair(QStringLiteral("TALVO-012-12345678"), {.Address = QStringLiteral("not an address")});
    Pair(QStringLiteral("TALVO-012-12345678"));
    QString path;
    ASSERT_TRUE(BLEFindDevicePath("12345678", path));
    EXPECT_EQ(path, FBackend->PathOf(1));
}

TEST_F(BLE, FiveHundredBytesGoAsFramesOf239And239And22)
{
    auto device = Pair(QStringLiteral("TALVO-012-12345678"));
    const QByteArray data = Pattern(500);
    QString path;
    // 500 bytes are split 239 + 239 + 22. Each frame's address moves by the bytes already sent:
    // 0x1000, 0x10EF, 0x11DE.
    const TExchangeResult r17 = BLEWrite("12345678", path, 'I', 0x1000, data.constData(), 500);
    ASSERT_TRUE(r17) << r17.Text().toStdString();
    EXPECT_EQ(device->Peek('I', 0x1000, 500), data);
    QByteArray back(500, '\0');
    const TExchangeResult r18 = BLERead("12345678", 'I', 0x1000, back.data(), 500);
    ASSERT_TRUE(r18) << r18.Text().toStdString();
    EXPECT_EQ(back, data);

    const auto requests = Requests();
    // Three write frames, then three read frames for the read-back.
    ASSERT_EQ(requests.size(), 6u);
    const int counts[] = {239, 239, 22};
    for (int i = 0; i < 6; ++i) {
        const TSimRequest& r = requests[size_t(i)];
        EXPECT_EQ(r.Kind, i < 3 ? 'W' : 'R');
        EXPECT_EQ(r.Count, counts[i % 3]);
        EXPECT_EQ(r.Addr, 0x1000u + 239u * uint32_t(i % 3));
        // The whole frame is one characteristic value: header, data of a write, checksum.
        EXPECT_EQ(r.Raw.size(), i < 3 ? counts[i] + 9 : 9);
    }
}

// The rig form gives up on the first short answer after one request. The calibration form asks
// again, so one short answer costs two requests and four short answers use four requests and still
// fail.
TEST_F(BLE, ShortAnswersFailOrAreTriedAgain)
{
    Pair(QStringLiteral("TALVO-012-12345678"));
    struct {
        const char* what;
        TBLEForm form;
        int shortAnswers;
        bool ok;
        size_t requests;
    } cases[] = {
        {"rig: one 3-byte answer", TBLEForm::Rig, 1, false, 1},
        {"calibration: one 3-byte answer, then a good one", TBLEForm::Calibration, 1, true, 2},
        {"calibration: four 3-byte answers", TBLEForm::Calibration, 4, false, 4},
    };
    for (const auto& c : cases) {
        // Cleared per case, so each case's request count covers only its own read.
        FRecorder->Clear();
        FBackend->SetShortAnswers(0, c.shortAnswers);
        QByteArray data(16, '\0');
        QString path;
        // The overload without a path is the rig form; the one taking a path is the calibration
        // form.
        const TExchangeResult read = c.form == TBLEForm::Rig ? BLERead("12345678", 'I', 0, data.data(), 16)
                                                             : BLERead("12345678", path, 'I', 0, data.data(), 16);
        EXPECT_EQ(read.Ok(), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(read.Failure, TExchangeFailure::BadAnswer) << c.what;
        }
        EXPECT_EQ(Requests().size(), c.requests) << c.what;
        // Reset so the next case's short-answer count starts from zero.
        FBackend->SetShortAnswers(0, 0);
    }
}

// A refusal ends the rig form after its single request. The calibration form repeats the request
// BLECalibrationTries times before failing.
TEST_F(BLE, RefusalsEndTheRigFormAndAreTriedAgainInTheCalibrationForm)
{
    auto device = Pair(QStringLiteral("TALVO-012-12345678"));
    device->SetFaults({.Refuse = true});
    QByteArray data(4, '\0');
    const TExchangeResult r19 = BLERead("12345678", 'I', 0, data.data(), 4);
    EXPECT_FALSE(r19);
    EXPECT_EQ(r19.Failure, TExchangeFailure::Refused);
    EXPECT_EQ(Requests().size(), 1u);
    FRecorder->Clear();
    QString path;
    EXPECT_FALSE(BLERead("12345678", path, 'I', 0, data.data(), 4));
    EXPECT_EQ(Requests().size(), size_t(BLECalibrationTries));
}

TEST_F(BLE, OverLongAnswerValuesAreRejected)
{
    Pair(QStringLiteral("TALVO-012-12345678"));
    // Only the first answer is over-long, so the second ID read below gets a normal value.
    FBackend->SetLongAnswers(0, 1);
    QString id;
    const TExchangeResult r20 = BLEIDRead("12345678", id);
    EXPECT_FALSE(r20) << "a reply past 239 bytes";
    EXPECT_EQ(r20.Failure, TExchangeFailure::BadAnswer);
    ASSERT_TRUE(BLEIDRead("12345678", id));
    EXPECT_EQ(id, "QRM-7 12345678 r1.23") << "the text runs to the first zero byte";
}

// Both names satisfy "99999999", so it resolves to whichever the backend lists first. A specific
// number picks its own device, and reads reach each device's own memory.
TEST_F(BLE, TwoPairedInstruments)
{
    auto first = Pair(QStringLiteral("TALVO-012-20000002"));
    auto second = Pair(QStringLiteral("TALVO-005-10000001"));
    first->Poke('R', 0, "\x01\x01");
    second->Poke('R', 0, "\x02\x02");
    QString path;
    ASSERT_TRUE(BLEFindDevicePath("99999999", path));
    EXPECT_EQ(path, FBackend->PathOf(0)) << "the first in the platform's order";
    ASSERT_TRUE(BLEFindDevicePath("10000001", path));
    EXPECT_EQ(path, FBackend->PathOf(1));

    QByteArray data(2, '\0');
    ASSERT_TRUE(BLERead("10000001", 'R', 0, data.data(), 2));
    EXPECT_EQ(data, "\x02\x02");
    ASSERT_TRUE(BLERead("99999999", 'R', 0, data.data(), 2));
    EXPECT_EQ(data, "\x01\x01");

    // Listed in the backend's order, with the tech number taken from each name's last eight
    // digits.
    const auto listed = BLEPairedInstruments();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].TechNumber, "20000002");
    EXPECT_EQ(listed[1].TechNumber, "10000001");
}

// With either part missing on the first matching device, both forms fail with CannotOpen before
// any request is recorded.
TEST_F(BLE, AMissingServiceOrCharacteristicCannotBeOpened)
{
    struct {
        const char* what;
        TSimGATTSpec spec;
    } cases[] = {
        {"no service", {.HasService = false}},
        {"no characteristics", {.HasCharacteristics = false}},
    };
    for (const auto& c : cases) {
        SetUp();
        Pair(QStringLiteral("TALVO-012-12345678"), c.spec);
        // A good instrument later in the list does not help: the first match decides.
        Pair(QStringLiteral("TALVO-012-12345678"));
        QByteArray data(4, '\0');
        const TExchangeResult r21 = BLERead("12345678", 'I', 0, data.data(), 4);
        EXPECT_FALSE(r21) << c.what;
        EXPECT_EQ(r21.Failure, TExchangeFailure::CannotOpen) << c.what;
        QString path;
        const TExchangeResult r22 = BLERead("12345678", path, 'I', 0, data.data(), 4);
        EXPECT_FALSE(r22) << c.what;
        EXPECT_EQ(r22.Failure, TExchangeFailure::CannotOpen) << c.what;
        // No request reached a device, the good second device included.
        EXPECT_TRUE(Requests().empty()) << c.what;
    }
}

// In the calibration form the path argument is both input and output: it is used if it opens,
// otherwise replaced by the search result, and emptied when the search finds nothing.
TEST_F(BLE, CalibrationFormKeepsThePathItWasGiven)
{
    Pair(QStringLiteral("TALVO-012-12345678"))->Poke('I', 0, "\xAA");
    Pair(QStringLiteral("TALVO-012-87654321"))->Poke('I', 0, "\xBB");
    char byte = 0;
    // A cached path that opens is used without a search, whatever the tech number matches first.
    QString path = FBackend->PathOf(1);
    // "99999999" would find PathOf(0) by search. Reading 0xBB shows the given path was used
    // instead.
    ASSERT_TRUE(BLERead("99999999", path, 'I', 0, &byte, 1));
    EXPECT_EQ(byte, '\xBB');
    EXPECT_EQ(path, FBackend->PathOf(1));
    // One that does not open is replaced by the search's.
    path = QStringLiteral("sim-gatt:77");
    ASSERT_TRUE(BLERead("12345678", path, 'I', 0, &byte, 1));
    EXPECT_EQ(byte, '\xAA');
    EXPECT_EQ(path, FBackend->PathOf(0));
    // Nothing found: the cache is emptied.
    path = QStringLiteral("sim-gatt:77");
    const TExchangeResult r23 = BLERead("11111111", path, 'I', 0, &byte, 1);
    EXPECT_FALSE(r23);
    EXPECT_EQ(r23.Failure, TExchangeFailure::CannotOpen);
    EXPECT_TRUE(path.isEmpty());
}

// The device-level calls dispatch on the interface kind. The BLE branch records the found path
// under the tech number, where LookupBLEPath reads it back.
TEST_F(BLE, DeviceLevelOperationsGoThroughThePathCache)
{
    auto device = Pair(QStringLiteral("TALVO-012-12345678"));
    TExchangeInterface ei;
    ei.seteiInterface(ikBLE);
    ei.seteiTechNumber(QByteArray("12345678"));
    QString id;
    const TExchangeResult r24 = ExchangeIDRead(ei, id);
    ASSERT_TRUE(r24) << r24.Text().toStdString();
    EXPECT_EQ(id, "QRM-7 12345678 r1.23");
    EXPECT_EQ(LookupBLEPath("12345678").value_or(QString()), FBackend->PathOf(0));
    const uint8_t out[3] = {1, 2, 3};
    ASSERT_TRUE(ExchangeWrite(ei, 'D', 0x20, out, 3, 64));
    EXPECT_EQ(device->Peek('D', 0x20, 3), QByteArray("\x01\x02\x03"));
    // DW has no Bluetooth LE counterpart, so the call fails.
    EXPECT_FALSE(ExchangeSendDW(ei)) << "no DW over Bluetooth LE";
    uint8_t in[4];
    const TExchangeResult r25 = ExchangeRead(ei, 'X', 0, in, 4, 64);
    EXPECT_FALSE(r25);
    EXPECT_EQ(r25.Failure, TExchangeFailure::BadRequest);
    // Only the ID read and the write connected: neither the DW call nor the read of area 'X'
    // reached the backend.
    EXPECT_EQ(FBackend->ConnectCount(), 2) << "an unknown area fails before connecting";
}

// While another holder keeps the lock, the calibration form still reads, but the rig form blocks
// on the lock until its thread's cancel fires.
TEST_F(BLE, OnlyTheRigFormTakesTheLock)
{
    Pair(QStringLiteral("TALVO-012-12345678"));
    LinkLock held(BLELockName("12345678"));
    ASSERT_TRUE(held.IsLocked());
    QByteArray data(4, '\0');
    QString path;
    EXPECT_TRUE(BLERead("12345678", path, 'I', 0, data.data(), 4)) << "the calibration form takes no lock";
    auto cancel = std::make_shared<TExchangeCancel>();
    bool ok = true;
    TExchangeFailure reason = TExchangeFailure::None;
    std::thread rig([&] {
        // The scope ties the cancel object to this thread, so the lock wait inside BLERead can see
        // it.
        TExchangeCancelScope scope(cancel);
        const TExchangeResult read = BLERead("12345678", 'I', 0, data.data(), 4);
        ok = read.Ok();
        reason = read.Failure;
    });
    QThread::msleep(100);
    cancel->Cancel();
    rig.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, TExchangeFailure::Cancelled) << "the rig form waited for the lock";
    // Only the calibration read sent a request; the rig read ended before sending anything.
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(BLE, AnInstrumentOutOfReachOrNoBluetoothFailsAtOnce)
{
    Pair(QStringLiteral("TALVO-012-12345678"));
    // Device 0 stays paired but cannot be reached, and the read fails with CannotOpen.
    FBackend->SetReachable(0, false);
    QByteArray data(4, '\0');
    const TExchangeResult r26 = BLERead("12345678", 'I', 0, data.data(), 4);
    EXPECT_FALSE(r26);
    EXPECT_EQ(r26.Failure, TExchangeFailure::CannotOpen);
    FBackend->SetReachable(0, true);
    // With the whole backend unavailable, Available() reports false with a reason text, and reads
    // fail with CannotOpen.
    FBackend->SetAvailable(false);
    QString why;
    EXPECT_FALSE(FBackend->Available(&why));
    EXPECT_FALSE(why.isEmpty());
    const TExchangeResult r27 = BLERead("12345678", 'I', 0, data.data(), 4);
    EXPECT_FALSE(r27);
    EXPECT_EQ(r27.Failure, TExchangeFailure::CannotOpen);
}

// Runs without the fixture. Clearing the backend makes GATTBackend() return the platform's own, so
// on a machine without Bluetooth the reason text must start with the fixed Russian prefix and
// nothing is paired.
TEST(BLESystem, SaysPlainlyWhenTheMachineHasNoBluetooth)
{
    SetGATTBackend(nullptr);
    QElapsedTimer t;
    t.start();
    QString why;
    if (GATTBackend()->Available(&why))
        GTEST_SKIP() << "this machine has Bluetooth";
    EXPECT_TRUE(why.startsWith(QStringLiteral("Bluetooth недоступен"))) << why.toStdString();
    EXPECT_TRUE(GATTBackend()->PairedDevices().empty());
    QByteArray data(4, '\0');
    const TExchangeResult r28 = BLERead("12345678", 'I', 0, data.data(), 4);
    EXPECT_FALSE(r28);
    EXPECT_EQ(r28.Failure, TExchangeFailure::CannotOpen);
    QString path = QStringLiteral("/org/bluez/hci0/dev_00_11_22_33_44_55");
    // Tried twice, so a cached path that no longer exists fails on every call.
    EXPECT_FALSE(BLERead("12345678", path, 'I', 0, data.data(), 4)) << "a cached path of a machine gone";
    EXPECT_FALSE(BLERead("12345678", path, 'I', 0, data.data(), 4));
    path = QStringLiteral("../../etc/passwd");
    EXPECT_FALSE(BLERead("12345678", path, 'I', 0, data.data(), 4)) << "not a device path";
    // Not a hang: a D-Bus answer or its absence comes within the call's own time-outs.
    RecordProperty("seconds", int(t.elapsed() / 1000));
}

TEST_F(BLE, TheLockKeepsTwoThreadsOnOneInstrumentApart)
{
    // One answer characteristic: without the lock one thread's request would overwrite the
    // other's answer, and equal lengths would let the wrong data through.
    auto device = Pair(QStringLiteral("TALVO-012-12345678"));
    // Both areas are 300 bytes, two frames each (239 + 61), but hold different bytes, so data read
    // from the wrong area cannot match.
    const QByteArray a = Pattern(300), b = QByteArray(300, '\x5B');
    device->Poke('I', 0, a);
    device->Poke('I', 0x1000, b);
    // A 2 ms answer delay widens the window in which the two threads' requests could overlap.
    device->SetFaults({.DelayMs = 2});
    // Each thread counts only reads that succeed with exactly its own area's bytes. All 15 per
    // thread must do so.
    auto reader = [&](uint32_t aAddr, const QByteArray& aExpected, int& aGood) {
        for (int i = 0; i < 15; ++i) {
            QByteArray back(300, '\0');
            if (BLERead("12345678", 'I', aAddr, back.data(), 300) && back == aExpected)
                ++aGood;
        }
    };
    int goodA = 0, goodB = 0;
    std::thread first(reader, 0, std::cref(a), std::ref(goodA));
    std::thread second(reader, 0x1000, std::cref(b), std::ref(goodB));
    first.join();
    second.join();
    EXPECT_EQ(goodA, 15);
    EXPECT_EQ(goodB, 15);
}
