/*
 * Tests the communication-terminal layer: the class registry, Description text, saving and loading
 * through TMemIniFile sections and files, the settings-frame hook, failed Talvo operations, and
 * device locking over simulated HID and GATT backends. Most tests build a terminal, save it into a
 * section, reload it with LoadCommunicationTerminal, and compare fields or Description strings.
 * The HID and GATT backends, the QRM_LOCK_DIR variable and the settings-frame registry are
 * process-wide. Each test that sets one resets it before it returns, so later tests start from the
 * default state.
 */
#include "communicationterminal.h"
#include "emulationterminal.h"
#include "meminifile.h"
#include "otherterminals.h"
#include "talvoterminals.h"

#include "bletransport.h"
#include "hidtransport.h"
#include "linklock.h"
#include "simdevice.h"
#include "simgatt.h"
#include "simhid.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Section name shared by the tests that write terminals; each test uses its own INI object, so the
// tests never see each other's keys.
const QString kSection = QStringLiteral("CommunicationTerminal");

// Returned by unique_ptr so a caller can write *IniOf(...) inside a call; the temporary lives
// until the end of that full expression, which covers the whole Load.
std::unique_ptr<TMemIniFile> IniOf(const QStringList& aLines)
{
    auto ini = std::make_unique<TMemIniFile>();
    ini->SetStrings(aLines);
    return ini;
}

// Returns the keys in the order ReadSection gives them; the round-trip test compares this list
// exactly, so it also checks the order in which Save wrote the keys.
QStringList Keys(const TCustomIniFile& aIni, const QString& aSection)
{
    QStringList keys;
    aIni.ReadSection(aSection, keys);
    return keys;
}

} // namespace

TEST(Terminals, RegistryHoldsTheNineKindsWithTheirNames)
{
    // Each pair is a registered class name and its display name; the loop checks the lookup, the
    // ClassName of the created instance, and the display name on both the class and the instance.
    const std::vector<std::pair<QString, QString>> expected = {
        {"TCommunicationTerminalTalvoCOM", "COM-порт"},
        {"TCommunicationTerminalTalvoUSB", "USB (HID)"},
        {"TCommunicationTerminalTalvoUDP", "Ethernet (UDP/IP)"},
        {"TCommunicationTerminalTalvoWiFi", "Wi-Fi (TCP/IP)"},
        {"TCommunicationTerminalTalvoBLE", "Bluetooth (BLE)"},
        {"TCommunicationTerminalModbusRTU", "COM-порт (Modbus RTU)"},
        {"TCommunicationTerminalModbusASCII", "COM-порт (Modbus ASCII)"},
        {"TCommunicationTerminalModbusTCP", "Ethernet (Modbus TCP)"},
        {"TCommunicationTerminalEmulation", "Эмуляция блока управления"},
    };
    for (const auto& [className, name] : expected) {
        TCommunicationTerminalClass kind = FindCommunicationTerminalClass(className);
        // ASSERT stops the test at the first missing kind, before Create would be called through a
        // null class.
        ASSERT_NE(kind, nullptr) << className.toStdString();
        const PCommunicationTerminal terminal = kind->Create();
        EXPECT_EQ(terminal->ClassName(), className);
        EXPECT_EQ(terminal->CommunicationTerminalName(), name);
        EXPECT_EQ(kind->CommunicationTerminalName(), name);
    }
    EXPECT_EQ(FindCommunicationTerminalClass("TCommunicationTerminal"), nullptr); // the fallback is not a kind
}

TEST(Terminals, DescriptionsAndDefaults)
{
    // The base class stands for "no terminal" and is what the loader falls back to.
    TCommunicationTerminal none;
    EXPECT_EQ(none.Description(), "[Отсутствует]");

    TCommunicationTerminalTalvoCOM com;
    // Default COM settings are an empty port, speed 115200 and address 1, shown as Port:Speed
    // (Address).
    EXPECT_EQ(com.Description(), "[COM-порт] :115200 (1)");
    com.Port = "COM3";
    EXPECT_EQ(com.Description(), "[COM-порт] COM3:115200 (1)");

    TCommunicationTerminalTalvoUSB usb;
    // Both tech-number kinds start with the same default TechNumber.
    EXPECT_EQ(usb.Description(), "[USB (HID)] 10000000");
    TCommunicationTerminalTalvoBLE ble;
    EXPECT_EQ(ble.Description(), "[Bluetooth (BLE)] 10000000");
    TCommunicationTerminalTalvoUDP udp;
    EXPECT_EQ(udp.Port, 1337);
    EXPECT_EQ(udp.Description(), "[Ethernet (UDP/IP)] :1337");
    TCommunicationTerminalTalvoWiFi wiFi;
    EXPECT_EQ(wiFi.Port, 502);
    wiFi.Host = "10.0.0.5";
    EXPECT_EQ(wiFi.Description(), "[Wi-Fi (TCP/IP)] 10.0.0.5:502");
    // A '%' in a setting is text, not a placeholder (IPv6 zone index, odd port names).
    udp.Host = "fe80::1%3";
    EXPECT_EQ(udp.Description(), "[Ethernet (UDP/IP)] fe80::1%3:1337");
    com.Port = "tty%3%4";
    EXPECT_EQ(com.Description(), "[COM-порт] tty%3%4:115200 (1)");
    TCommunicationTerminalModbusTCP modbus;
    // Modbus TCP shows only its bracketed kind name, although it has Host and Port fields.
    EXPECT_EQ(modbus.Description(), "[Ethernet (Modbus TCP)]");
    TCommunicationTerminalEmulation emulation;
    EXPECT_EQ(emulation.Description(), "[Эмуляция блока управления]");
}

// Every kind, saved with non-default values, loads back equal and writes its keys in order.
TEST(Terminals, SaveLoadRoundTripEveryKind)
{
    TMemIniFile ini;
    // Saves, checks that Terminal comes first and is followed by the kind's own keys, then reloads
    // through the generic loader, so the reloaded type comes only from the stored Terminal value.
    // Every kind reuses one ini and section, so each exact key list also shows that the previous
    // kind's keys are gone.
    auto check = [&](const TCommunicationTerminal& aTerminal, const QStringList& aKeys) {
        aTerminal.Save(ini, kSection);
        EXPECT_EQ(Keys(ini, kSection), QStringList{"Terminal"} + aKeys) << aTerminal.ClassName().toStdString();
        return LoadCommunicationTerminal(ini, kSection);
    };

    TCommunicationTerminalTalvoCOM com;
    com.Port = "ttyUSB0";
    com.Speed = 57600;
    com.Address = 300;
    com.COMBlock = 128;
    // dynamic_pointer_cast yields null if the loader built a different kind; the ASSERT stops
    // before that null is dereferenced.
    auto com2 = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(
        check(com, {"Port", "Speed", "Address", "COMBlock"}));
    ASSERT_TRUE(com2);
    EXPECT_EQ(com2->Description(), "[COM-порт] ttyUSB0:57600 (300)");
    EXPECT_EQ(com2->COMBlock, 128);

    TCommunicationTerminalTalvoUSB usb;
    usb.TechNumber = "12345678";
    auto usb2 = std::dynamic_pointer_cast<TCommunicationTerminalTalvoUSB>(check(usb, {"TechNumber"}));
    ASSERT_TRUE(usb2);
    EXPECT_EQ(usb2->TechNumber, "12345678");

    TCommunicationTerminalTalvoBLE ble;
    ble.TechNumber = "87654321";
    auto ble2 = std::dynamic_pointer_cast<TCommunicationTerminalTalvoBLE>(check(ble, {"TechNumber"}));
    ASSERT_TRUE(ble2);
    EXPECT_EQ(ble2->TechNumber, "87654321");
    // BLE and USB save the same single key, so this checks that the loader picked the class named
    // in Terminal and not the first class whose keys match.
    EXPECT_FALSE(std::dynamic_pointer_cast<TCommunicationTerminalTalvoUSB>(PCommunicationTerminal(ble2)));

    TCommunicationTerminalTalvoUDP udp;
    udp.Host = "192.168.1.7";
    udp.Port = 1400;
    auto udp2 = check(udp, {"Host", "Port"});
    EXPECT_EQ(udp2->Description(), "[Ethernet (UDP/IP)] 192.168.1.7:1400");

    TCommunicationTerminalTalvoWiFi wiFi;
    wiFi.Host = "rig.local";
    // Port is left at 502; the default is still written and reads back.
    auto wiFi2 = check(wiFi, {"Host", "Port"});
    EXPECT_EQ(wiFi2->Description(), "[Wi-Fi (TCP/IP)] rig.local:502");

    // The ASCII kind writes its framing keys DataBits, Parity and StopBits before Port, Speed and
    // SlaveID.
    TCommunicationTerminalModbusASCII rtu;
    rtu.DataBits = TModbusDataBits::Seven;
    rtu.Parity = TModbusParity::Odd;
    rtu.StopBits = TModbusStopBits::Two;
    rtu.Port = "ttyS1";
    rtu.Speed = 9600;
    rtu.SlaveID = 17;
    auto rtu2 = std::dynamic_pointer_cast<TCommunicationTerminalModbusASCII>(
        check(rtu, {"DataBits", "Parity", "StopBits", "Port", "Speed", "SlaveID"}));
    ASSERT_TRUE(rtu2);
    EXPECT_EQ(rtu2->DataBits, TModbusDataBits::Seven);
    EXPECT_EQ(rtu2->Parity, TModbusParity::Odd);
    EXPECT_EQ(rtu2->StopBits, TModbusStopBits::Two);
    EXPECT_EQ(rtu2->Port, "ttyS1");
    EXPECT_EQ(rtu2->Speed, 9600u);
    EXPECT_EQ(rtu2->SlaveID, 17);

    TCommunicationTerminalModbusTCP tcp;
    tcp.Host = "plc";
    tcp.Port = 502;
    tcp.UnitID = 9;
    auto tcp2 = std::dynamic_pointer_cast<TCommunicationTerminalModbusTCP>(check(tcp, {"Host", "Port", "UnitID"}));
    ASSERT_TRUE(tcp2);
    EXPECT_EQ(tcp2->Host, "plc");
    EXPECT_EQ(tcp2->Port, 502);
    EXPECT_EQ(tcp2->UnitID, 9);

    TCommunicationTerminalEmulation emulation;
    // EmulateZephyrOutOfConnect stays false, so its key is still written and a false value also
    // makes the round trip.
    emulation.EmulateBreezeOutOfConnect = true;
    emulation.ConfigurationWord = 0x8001;
    emulation.ErrorWord = 0x41;
    EXPECT_EQ(ini.ReadString(kSection, "EmulateBreezeOutOfConnect", ""), ""); // not yet written
    auto emulation2 = std::dynamic_pointer_cast<TCommunicationTerminalEmulation>(check(
        emulation, {"EmulateZephyrOutOfConnect", "EmulateBreezeOutOfConnect", "ConfigurationWord", "ErrorWord"}));
    ASSERT_TRUE(emulation2);
    EXPECT_EQ(ini.ReadString(kSection, "EmulateBreezeOutOfConnect", ""), "1"); // Booleans as 1/0
    EXPECT_FALSE(emulation2->EmulateZephyrOutOfConnect);
    EXPECT_TRUE(emulation2->EmulateBreezeOutOfConnect);
    EXPECT_EQ(emulation2->ConfigurationWord, 0x8001u);
    EXPECT_EQ(emulation2->ErrorWord, 0x41u);
}

TEST(Terminals, LoadFallbacks)
{
    // Lower-case class name still finds the serial kind.
    auto lower = LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=tcommunicationterminaltalvocom", "Port=COM7"}), "T");
    // The class lookup ignores case; Port is read, and Speed and Address keep their defaults.
    EXPECT_EQ(lower->Description(), "[COM-порт] COM7:115200 (1)");

    // Unknown kind, empty section, missing section: the fallback, other keys ignored.
    for (const QStringList& lines : {QStringList{"[T]", "Terminal=TCommunicationTerminalFoo", "Port=COM7"},
                                      QStringList{"[T]"}, QStringList{"[Other]", "Terminal=x"},
                                      QStringList{"[T]", "Terminal="}}) {
        // Unknown class, no Terminal key, section absent, and an empty Terminal value all give the
        // base terminal, and the stray Port is never read.
        auto terminal = LoadCommunicationTerminal(*IniOf(lines), "T");
        EXPECT_EQ(terminal->ClassName(), "TCommunicationTerminal");
        EXPECT_EQ(terminal->Description(), "[Отсутствует]");
    }

    // Missing keys keep the defaults; non-numeric values read as defaults; 16-bit fields wrap.
    auto com = LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=TCommunicationTerminalTalvoCOM", "Speed=fast", "Address=65537"}), "T");
    // "fast" is not a number, so 115200 stays. Address 65537 wraps to 65537 - 65536 = 1, which
    // equals the default, so the description alone cannot tell the two apart.
    EXPECT_EQ(com->Description(), "[COM-порт] :115200 (1)");
    auto udp = LoadCommunicationTerminal(*IniOf({"[T]", "Terminal=TCommunicationTerminalTalvoUDP", "Port=70000"}), "T");
    // 70000 does not fit in 16 bits and wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(std::dynamic_pointer_cast<TCommunicationTerminalTalvoUDP>(udp)->Port, 4464);
    auto wiFi = LoadCommunicationTerminal(*IniOf({"[T]", "Terminal=TCommunicationTerminalTalvoWiFi", "Port=abc"}), "T");
    // A non-numeric port keeps the default 502, not zero.
    EXPECT_EQ(std::dynamic_pointer_cast<TCommunicationTerminalTalvoWiFi>(wiFi)->Port, 502);

    // Enumerations: the low byte is the ordinal; an ordinal the enumeration lacks keeps the default.
    auto rtu = std::dynamic_pointer_cast<TCommunicationTerminalModbusRTU>(LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=TCommunicationTerminalModbusRTU", "DataBits=256", "Parity=258", "StopBits=7"}), "T"));
    ASSERT_TRUE(rtu);
    // 256 has low byte 0, the ordinal of Seven. 258 has low byte 2, the ordinal of Odd. 7 has no
    // StopBits ordinal, so the default One stays.
    EXPECT_EQ(rtu->DataBits, TModbusDataBits::Seven);
    EXPECT_EQ(rtu->Parity, TModbusParity::Odd);
    EXPECT_EQ(rtu->StopBits, TModbusStopBits::One);

    auto emulation = std::dynamic_pointer_cast<TCommunicationTerminalEmulation>(LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=TCommunicationTerminalEmulation", "EmulateZephyrOutOfConnect=yes",
               "ConfigurationWord=0x8000"}),
        "T"));
    ASSERT_TRUE(emulation);
    // Only 1 reads as true, so "yes" gives false. "0x8000" reads as 0x8000, so numeric reads
    // accept the hex prefix.
    EXPECT_FALSE(emulation->EmulateZephyrOutOfConnect);
    EXPECT_EQ(emulation->ConfigurationWord, 0x8000u);
}

TEST(Terminals, SaveErasesThePreviousKindsKeys)
{
    TMemIniFile ini;
    // A key in another section must survive, which shows that Save touches only its own section.
    ini.WriteString("Other", "Keep", "1");
    TCommunicationTerminalTalvoCOM com;
    com.Port = "COM3";
    com.Save(ini, kSection);
    // Save must also remove a key that no terminal kind writes, so it clears the whole section
    // rather than only the keys it knows.
    ini.WriteString(kSection, "Stray", "x");
    TCommunicationTerminalTalvoUSB().Save(ini, kSection);
    EXPECT_EQ(Keys(ini, kSection), (QStringList{"Terminal", "TechNumber"}));
    EXPECT_EQ(ini.ReadString(kSection, "Terminal", ""), "TCommunicationTerminalTalvoUSB");
    EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "1");
}

TEST(Terminals, FileSaveAndLoadKeepOtherSections)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("configuration.ini");
    TMemIniFile seed(file);
    // The file first holds an unrelated section, so the later file-based Save must keep entries it
    // does not own.
    seed.WriteString("MainForm", "Left", "10");
    seed.UpdateFile();

    TCommunicationTerminalTalvoCOM com;
    com.Port = "ttyACM0";
    // These overloads take a file name instead of an ini object; the MainForm check below shows
    // the existing contents survive the write.
    com.Save(file, kSection);
    auto loaded = LoadCommunicationTerminal(file, kSection);
    EXPECT_EQ(loaded->Description(), "[COM-порт] ttyACM0:115200 (1)");
    EXPECT_EQ(TMemIniFile(file).ReadString("MainForm", "Left", ""), "10");

    TCommunicationTerminalTalvoCOM other;
    // Load on an instance of the right kind fills its fields without going through the factory.
    other.Load(file, kSection);
    EXPECT_EQ(other.Port, "ttyACM0");

    // A missing file loads as the fallback and is not created.
    EXPECT_EQ(LoadCommunicationTerminal(dir.filePath("none.ini"), kSection)->Description(), "[Отсутствует]");
    EXPECT_FALSE(QFile::exists(dir.filePath("none.ini")));
}

TEST(Terminals, SettingsFrameSeam)
{
    TCommunicationTerminalTalvoUSB usb;
    // With no factory registered for this class, the hook returns null whatever the owner is.
    EXPECT_EQ(usb.CreateCommunicationTerminalSettingsFrame(nullptr), nullptr);
    QObject owner;
    // Factories are keyed by exact class name and receive the owner; this one parents the frame to
    // that owner, which the parent check below relies on.
    RegisterCommunicationTerminalSettingsFrame("TCommunicationTerminalTalvoUSB", [](QObject* aOwner) {
        auto* frame = new QObject(aOwner);
        frame->setObjectName("USBFrame");
        return frame;
    });
    QObject* frame = usb.CreateCommunicationTerminalSettingsFrame(&owner);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->objectName(), "USBFrame");
    EXPECT_EQ(frame->parent(), &owner);
    // BLE shares TechNumber with USB but has no frame here, so a registration does not carry over
    // to other tech-number kinds.
    EXPECT_EQ(TCommunicationTerminalTalvoBLE().CreateCommunicationTerminalSettingsFrame(&owner), nullptr);
    // Registering nullptr removes the factory, so later tests see the registry as it was.
    RegisterCommunicationTerminalSettingsFrame("TCommunicationTerminalTalvoUSB", nullptr);
}

TEST(Terminals, TalvoOperationsFailCleanly)
{
    // Unreachable or unusable settings: false, an empty identification, no exception.
    std::vector<std::shared_ptr<TCommunicationTerminalTalvo>> terminals;
    auto com = std::make_shared<TCommunicationTerminalTalvoCOM>();
    com->Port = "/nonexistent/tty";
    terminals.push_back(com);
    auto oddSpeed = std::make_shared<TCommunicationTerminalTalvoCOM>();
    oddSpeed->Port = "/nonexistent/tty";
    // 12345 is not a common baud rate; the port does not exist either, so the test only requires
    // failure and not its cause.
    oddSpeed->Speed = 12345;
    terminals.push_back(oddSpeed);
    terminals.push_back(std::make_shared<TCommunicationTerminalTalvoCOM>()); // empty port
    auto shortTech = std::make_shared<TCommunicationTerminalTalvoUSB>();
    // Three digits, shorter than the eight-digit tech numbers used elsewhere in this file.
    shortTech->TechNumber = "123";
    terminals.push_back(shortTech);
    terminals.push_back(std::make_shared<TCommunicationTerminalTalvoUDP>()); // empty host
    for (const auto& terminal : terminals) {
        // Preset to "stale" so the test can check that a failed IDRead leaves id empty rather than
        // unchanged.
        QString id = "stale";
        EXPECT_FALSE(terminal->IDRead(id)) << terminal->Description().toStdString();
        EXPECT_TRUE(id.isEmpty());
        uint8_t buffer[4] = {};
        // Command 'R', offset 0 and four zero bytes are arbitrary; every terminal must return
        // false for both Read and Write.
        EXPECT_FALSE(terminal->Read('R', 0, buffer, 4));
        EXPECT_FALSE(terminal->Write('R', 0, buffer, 4));
    }
}

// The USB and BLE terminals speak the rig program's form of their transport: each operation
// holds the device's own lock (the calibration program's form takes one USB lock, or none for
// BLE), so a read waits while another program holds that device.
TEST(TalvoTechNumberTerminals, UseTheRigFormWithTheDevicesOwnLock)
{
    QTemporaryDir locks;
    // Lock files go into a temporary directory, so the test's locks do not mix with those of other
    // processes.
    qputenv("QRM_LOCK_DIR", locks.path().toLocal8Bit());
    auto hid = std::make_shared<TSimHIDBackend>();
    auto usbDevice = std::make_shared<TSimInstrument>();
    usbDevice->SetIdentification("QRM-7 20000002 r1.00");
    // The returned index is used again below to get the device path that the USB lock name is
    // built from.
    const int usbIndex = hid->Add({.Device = usbDevice});
    SetHIDBackend(hid);
    auto gatt = std::make_shared<TSimGATTBackend>();
    auto bleDevice = std::make_shared<TSimInstrument>();
    bleDevice->SetIdentification("QRM-7 12345678 r1.00");
    // The advertised name carries the same tech number the BLE terminal is set to, and the BLE
    // lock name is built from that number.
    gatt->Add({.Name = QStringLiteral("TALVO-012-12345678"), .Device = bleDevice});
    SetGATTBackend(gatt);

    TCommunicationTerminalTalvoUSB usb;
    usb.TechNumber = QStringLiteral("20000002");
    TCommunicationTerminalTalvoBLE ble;
    ble.TechNumber = QStringLiteral("12345678");
    // Each case pairs a terminal with its simulated device and the lock name the terminal is
    // expected to take for every operation.
    struct {
        TCommunicationTerminalTalvoTechNumber* Terminal;
        std::shared_ptr<TSimInstrument> Device;
        QString DeviceLock;
    } cases[] = {
        {&usb, usbDevice, USBPathLockName(hid->PathOf(usbIndex))},
        {&ble, bleDevice, BLELockName("12345678")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Terminal->Description().toStdString());
        // Three known bytes at command 'I', offset 0x10 give the blocked read something to check
        // once it finishes.
        c.Device->Poke('I', 0x10, QByteArray("\x01\x02\x03", 3));
        QString id;
        EXPECT_TRUE(c.Terminal->IDRead(id));
        EXPECT_TRUE(id.startsWith(QStringLiteral("QRM-7")));

        std::atomic<bool> done{false};
        QByteArray got(3, '\0');
        std::thread reader;
        {
            // This thread holds the device's lock until the end of the block, so the reader
            // started inside it has to wait.
            LinkLock held(c.DeviceLock);
            ASSERT_TRUE(held.IsLocked());
            reader = std::thread([&] {
                EXPECT_TRUE(c.Terminal->Read('I', 0x10, got.data(), 3));
                done = true;
            });
            // A timing check: after 300 ms the read must still be blocked. It can only show that
            // the read waits, not how long it waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(done) << "the read waits for the device's lock";
        }
        // The lock was released when the block ended; if the read never got the lock, join would
        // hang here.
        reader.join();
        EXPECT_EQ(got, QByteArray("\x01\x02\x03", 3));
    }
    // Resets the global backends and the lock-directory variable so later tests do not use the
    // simulators.
    SetHIDBackend(nullptr);
    SetGATTBackend(nullptr);
    qunsetenv("QRM_LOCK_DIR");
}
