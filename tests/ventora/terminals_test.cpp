/*
 * Tests the communication-terminal kinds: the registry that maps class names to classes, each
 * kind's description text and defaults, saving to and loading from ini sections in memory or on
 * disk, the settings-frame factory hook, and how Talvo kinds fail on unusable settings.
 * LoadCommunicationTerminal reads the Terminal key to choose the class and returns a base pointer,
 * so tests downcast with dynamic_pointer_cast to check both the kind and its fields. In-memory ini
 * files built by IniOf let the loader be fed hand-written sections, including malformed values.
 */
#include "communicationterminal.h"
#include "emulationterminal.h"
#include "meminifile.h"
#include "otherterminals.h"
#include "talvoterminals.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Section name used by the tests that save; loaders are also given other names such as "T", so the
// name carries no meaning of its own.
const QString kSection = QStringLiteral("CommunicationTerminal");

// Builds an in-memory ini from literal lines, so a test can hand the loader exactly the section
// text it wants without touching the disk; the caller owns the result and usually dereferences it
// for a single call.
std::unique_ptr<TMemIniFile> IniOf(const QStringList& aLines)
{
    auto LIni = std::make_unique<TMemIniFile>();
    LIni->SetStrings(aLines);
    return LIni;
}

// Returns the key names of one section in the order the ini holds them, which lets tests check
// both which keys a Save wrote and in what order.
QStringList Keys(const TCustomIniFile& aIni, const QString& aSection)
{
    QStringList LKeys;
    aIni.ReadSection(aSection, LKeys);
    return LKeys;
}

} // namespace

// For each of the nine class names, the lookup must succeed, the created instance must report the
// same class name, and the user-facing name must agree between the class and its instance.
TEST(Terminals, RegistryHoldsTheNineKindsWithTheirNames)
{
    const std::vector<std::pair<QString, QString>> LExpected = {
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
    for (const auto& [LClassName, LName] : LExpected) {
        TCommunicationTerminalClass LClass = FindCommunicationTerminalClass(LClassName);
        ASSERT_NE(LClass, nullptr) << LClassName.toStdString();
        const PCommunicationTerminal LTerminal = LClass->Create();
        EXPECT_EQ(LTerminal->ClassName(), LClassName);
        EXPECT_EQ(LTerminal->CommunicationTerminalName(), LName);
        EXPECT_EQ(LClass->CommunicationTerminalName(), LName);
    }
    EXPECT_EQ(FindCommunicationTerminalClass("TCommunicationTerminal"), nullptr); // the fallback is not a kind
}

TEST(Terminals, DescriptionsAndDefaults)
{
    // A default base terminal describes itself with the bracketed absence marker only.
    TCommunicationTerminal LNone;
    EXPECT_EQ(LNone.Description(), "[Отсутствует]");

    TCommunicationTerminalTalvoCOM LCOM;
    // A default serial terminal has an empty port, speed 115200 and address 1, so the text is the
    // bracketed name, nothing, then :115200 (1); setting Port fills the gap before the colon.
    EXPECT_EQ(LCOM.Description(), "[COM-порт] :115200 (1)");
    LCOM.Port = "COM3";
    EXPECT_EQ(LCOM.Description(), "[COM-порт] COM3:115200 (1)");

    TCommunicationTerminalTalvoUSB LUSB;
    // USB and BLE both show a default technical number of 10000000 after the name.
    EXPECT_EQ(LUSB.Description(), "[USB (HID)] 10000000");
    TCommunicationTerminalTalvoBLE LBLE;
    EXPECT_EQ(LBLE.Description(), "[Bluetooth (BLE)] 10000000");
    TCommunicationTerminalTalvoUDP LUDP;
    // UDP and Wi-Fi default to ports 1337 and 502, and Description prints host:port, so an empty
    // host leaves just :1337.
    EXPECT_EQ(LUDP.Port, 1337);
    EXPECT_EQ(LUDP.Description(), "[Ethernet (UDP/IP)] :1337");
    TCommunicationTerminalTalvoWiFi LWiFi;
    EXPECT_EQ(LWiFi.Port, 502);
    LWiFi.Host = "10.0.0.5";
    EXPECT_EQ(LWiFi.Description(), "[Wi-Fi (TCP/IP)] 10.0.0.5:502");
    // A '%' in a setting is text, not a placeholder (IPv6 zone index, odd port names).
    LUDP.Host = "fe80::1%3";
    EXPECT_EQ(LUDP.Description(), "[Ethernet (UDP/IP)] fe80::1%3:1337");
    LCOM.Port = "tty%3%4";
    EXPECT_EQ(LCOM.Description(), "[COM-порт] tty%3%4:115200 (1)");
    TCommunicationTerminalModbusTCP LModbus;
    // Modbus TCP and emulation print only their bracketed name, not their settings.
    EXPECT_EQ(LModbus.Description(), "[Ethernet (Modbus TCP)]");
    TCommunicationTerminalEmulation LEmulation;
    EXPECT_EQ(LEmulation.Description(), "[Эмуляция блока управления]");
}

// Every kind, saved with non-default values, loads back equal and writes its keys in order.
TEST(Terminals, SaveLoadRoundTripEveryKind)
{
    // One ini is shared by all checks and each Save writes the same section, so any key left over
    // from the previous kind would show up in the key-list comparison.
    TMemIniFile LIni;
    // Saves the terminal, checks that the section holds Terminal first and then exactly aKeys in
    // order, and loads it back through the factory, returning a base pointer for the caller to
    // downcast.
    auto LCheck = [&](const TCommunicationTerminal& aTerminal, const QStringList& aKeys) {
        aTerminal.Save(LIni, kSection);
        EXPECT_EQ(Keys(LIni, kSection), QStringList{"Terminal"} + aKeys) << aTerminal.ClassName().toStdString();
        return LoadCommunicationTerminal(LIni, kSection);
    };

    TCommunicationTerminalTalvoCOM LCOM;
    LCOM.Port = "ttyUSB0";
    LCOM.Speed = 57600;
    LCOM.Address = 300;
    LCOM.COMBlock = 128;
    // The downcast proves the loader picked the serial class; a null result means another kind was
    // created.
    auto LCOM2 = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(
        LCheck(LCOM, {"Port", "Speed", "Address", "COMBlock"}));
    ASSERT_TRUE(LCOM2);
    EXPECT_EQ(LCOM2->Description(), "[COM-порт] ttyUSB0:57600 (300)");
    // COMBlock does not appear in Description, so it is compared directly.
    EXPECT_EQ(LCOM2->COMBlock, 128);

    TCommunicationTerminalTalvoUSB LUSB;
    LUSB.TechNumber = "12345678";
    auto LUSB2 = std::dynamic_pointer_cast<TCommunicationTerminalTalvoUSB>(LCheck(LUSB, {"TechNumber"}));
    ASSERT_TRUE(LUSB2);
    EXPECT_EQ(LUSB2->TechNumber, "12345678");

    TCommunicationTerminalTalvoBLE LBLE;
    LBLE.TechNumber = "87654321";
    auto LBLE2 = std::dynamic_pointer_cast<TCommunicationTerminalTalvoBLE>(LCheck(LBLE, {"TechNumber"}));
    ASSERT_TRUE(LBLE2);
    EXPECT_EQ(LBLE2->TechNumber, "87654321");
    // A loaded BLE terminal must not cast to the USB kind, so BLE is not a USB terminal by
    // inheritance even though both store only TechNumber.
    EXPECT_FALSE(std::dynamic_pointer_cast<TCommunicationTerminalTalvoUSB>(PCommunicationTerminal(LBLE2)));

    TCommunicationTerminalTalvoUDP LUDP;
    LUDP.Host = "192.168.1.7";
    LUDP.Port = 1400;
    auto LUDP2 = LCheck(LUDP, {"Host", "Port"});
    EXPECT_EQ(LUDP2->Description(), "[Ethernet (UDP/IP)] 192.168.1.7:1400");

    TCommunicationTerminalTalvoWiFi LWiFi;
    LWiFi.Host = "rig.local";
    // The Wi-Fi port stays at its default 502 yet is still listed among the written keys, so
    // defaults are saved too, not only changed values.
    auto LWiFi2 = LCheck(LWiFi, {"Host", "Port"});
    EXPECT_EQ(LWiFi2->Description(), "[Wi-Fi (TCP/IP)] rig.local:502");

    // The serial Modbus kind writes its framing fields first, then Port, Speed and SlaveID.
    TCommunicationTerminalModbusASCII LRTU;
    LRTU.DataBits = TModbusDataBits::Seven;
    LRTU.Parity = TModbusParity::Odd;
    LRTU.StopBits = TModbusStopBits::Two;
    LRTU.Port = "ttyS1";
    LRTU.Speed = 9600;
    LRTU.SlaveID = 17;
    auto LRTU2 = std::dynamic_pointer_cast<TCommunicationTerminalModbusASCII>(
        LCheck(LRTU, {"DataBits", "Parity", "StopBits", "Port", "Speed", "SlaveID"}));
    ASSERT_TRUE(LRTU2);
    EXPECT_EQ(LRTU2->DataBits, TModbusDataBits::Seven);
    EXPECT_EQ(LRTU2->Parity, TModbusParity::Odd);
    EXPECT_EQ(LRTU2->StopBits, TModbusStopBits::Two);
    EXPECT_EQ(LRTU2->Port, "ttyS1");
    EXPECT_EQ(LRTU2->Speed, 9600u);
    EXPECT_EQ(LRTU2->SlaveID, 17);

    TCommunicationTerminalModbusTCP LTCP;
    LTCP.Host = "plc";
    LTCP.Port = 502;
    LTCP.UnitID = 9;
    auto LTCP2 = std::dynamic_pointer_cast<TCommunicationTerminalModbusTCP>(LCheck(LTCP, {"Host", "Port", "UnitID"}));
    ASSERT_TRUE(LTCP2);
    EXPECT_EQ(LTCP2->Host, "plc");
    EXPECT_EQ(LTCP2->Port, 502);
    EXPECT_EQ(LTCP2->UnitID, 9);

    // EmulateZephyrOutOfConnect is left false but still appears in the key list, so the emulation
    // kind saves every setting whatever its value.
    TCommunicationTerminalEmulation LEmulation;
    LEmulation.EmulateBreezeOutOfConnect = true;
    LEmulation.ConfigurationWord = 0x8001;
    LEmulation.ErrorWord = 0x41;
    EXPECT_EQ(LIni.ReadString(kSection, "EmulateBreezeOutOfConnect", ""), ""); // not yet written
    auto LEmulation2 = std::dynamic_pointer_cast<TCommunicationTerminalEmulation>(LCheck(
        LEmulation, {"EmulateZephyrOutOfConnect", "EmulateBreezeOutOfConnect", "ConfigurationWord", "ErrorWord"}));
    ASSERT_TRUE(LEmulation2);
    EXPECT_EQ(LIni.ReadString(kSection, "EmulateBreezeOutOfConnect", ""), "1"); // Booleans as 1/0
    EXPECT_FALSE(LEmulation2->EmulateZephyrOutOfConnect);
    EXPECT_TRUE(LEmulation2->EmulateBreezeOutOfConnect);
    // Both hex words come back from the ini unchanged.
    EXPECT_EQ(LEmulation2->ConfigurationWord, 0x8001u);
    EXPECT_EQ(LEmulation2->ErrorWord, 0x41u);
}

TEST(Terminals, LoadFallbacks)
{
    // Lower-case class name still finds the serial kind.
    auto LLower = LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=tcommunicationterminaltalvocom", "Port=COM7"}), "T");
    // Only Port was given, so speed and address fall back to 115200 and 1.
    EXPECT_EQ(LLower->Description(), "[COM-порт] COM7:115200 (1)");

    // Unknown kind, empty section, missing section: the fallback, other keys ignored.
    for (const QStringList& LLines : {QStringList{"[T]", "Terminal=TCommunicationTerminalFoo", "Port=COM7"},
                                      QStringList{"[T]"}, QStringList{"[Other]", "Terminal=x"},
                                      QStringList{"[T]", "Terminal="}}) {
        // Cases: an unregistered class name, a section with no keys, the wanted section absent,
        // and an empty Terminal value; each yields the base kind whatever else the section holds.
        auto LTerminal = LoadCommunicationTerminal(*IniOf(LLines), "T");
        EXPECT_EQ(LTerminal->ClassName(), "TCommunicationTerminal");
        EXPECT_EQ(LTerminal->Description(), "[Отсутствует]");
    }

    // Missing keys keep the defaults; non-numeric values read as defaults; 16-bit fields wrap.
    auto LCOM = LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=TCommunicationTerminalTalvoCOM", "Speed=fast", "Address=65537"}), "T");
    // Speed=fast reads as the default 115200, and Address=65537 wraps to 65537 - 65536 = 1, which
    // matches the default, so the text equals that of a default terminal.
    EXPECT_EQ(LCOM->Description(), "[COM-порт] :115200 (1)");
    auto LUDP = LoadCommunicationTerminal(*IniOf({"[T]", "Terminal=TCommunicationTerminalTalvoUDP", "Port=70000"}), "T");
    // 70000 does not fit in 16 bits and wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(std::dynamic_pointer_cast<TCommunicationTerminalTalvoUDP>(LUDP)->Port, 4464);
    auto LWiFi = LoadCommunicationTerminal(*IniOf({"[T]", "Terminal=TCommunicationTerminalTalvoWiFi", "Port=abc"}), "T");
    // A non-numeric port keeps the Wi-Fi default of 502.
    EXPECT_EQ(std::dynamic_pointer_cast<TCommunicationTerminalTalvoWiFi>(LWiFi)->Port, 502);

    // Enumerations: the low byte is the ordinal; an ordinal the enumeration lacks keeps the default.
    auto LRTU = std::dynamic_pointer_cast<TCommunicationTerminalModbusRTU>(LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=TCommunicationTerminalModbusRTU", "DataBits=256", "Parity=258", "StopBits=7"}), "T"));
    ASSERT_TRUE(LRTU);
    // Traced: 256 has low byte 0, the ordinal of Seven; 258 has low byte 2, the ordinal of Odd; 7
    // names no stop-bit value, so the default One stays.
    EXPECT_EQ(LRTU->DataBits, TModbusDataBits::Seven);
    EXPECT_EQ(LRTU->Parity, TModbusParity::Odd);
    EXPECT_EQ(LRTU->StopBits, TModbusStopBits::One);

    auto LEmulation = std::dynamic_pointer_cast<TCommunicationTerminalEmulation>(LoadCommunicationTerminal(
        *IniOf({"[T]", "Terminal=TCommunicationTerminalEmulation", "EmulateZephyrOutOfConnect=yes",
               "ConfigurationWord=0x8000"}),
        "T"));
    ASSERT_TRUE(LEmulation);
    // "yes" is not read as true, while the 0x prefix is accepted for ConfigurationWord.
    EXPECT_FALSE(LEmulation->EmulateZephyrOutOfConnect);
    EXPECT_EQ(LEmulation->ConfigurationWord, 0x8000u);
}

TEST(Terminals, SaveErasesThePreviousKindsKeys)
{
    TMemIniFile LIni;
    // A second section checks that Save touches only its own section.
    LIni.WriteString("Other", "Keep", "1");
    TCommunicationTerminalTalvoCOM LCOM;
    LCOM.Port = "COM3";
    LCOM.Save(LIni, kSection);
    // A key that Save never writes, added by hand, must also disappear when the next kind is
    // saved.
    LIni.WriteString(kSection, "Stray", "x");
    TCommunicationTerminalTalvoUSB().Save(LIni, kSection);
    // After the USB save the section holds only Terminal and TechNumber; Port, Speed, Address,
    // COMBlock and Stray are gone.
    EXPECT_EQ(Keys(LIni, kSection), (QStringList{"Terminal", "TechNumber"}));
    EXPECT_EQ(LIni.ReadString(kSection, "Terminal", ""), "TCommunicationTerminalTalvoUSB");
    EXPECT_EQ(LIni.ReadString("Other", "Keep", ""), "1");
}

TEST(Terminals, FileSaveAndLoadKeepOtherSections)
{
    QTemporaryDir LDir;
    const QString LFile = LDir.filePath("configuration.ini");
    TMemIniFile LSeed(LFile);
    LSeed.WriteString("MainForm", "Left", "10");
    // UpdateFile writes the seeded section to disk, so the file-based Save below has existing
    // content to keep.
    LSeed.UpdateFile();

    TCommunicationTerminalTalvoCOM LCOM;
    LCOM.Port = "ttyACM0";
    // The path overloads open the file themselves; the MainForm check below shows that the save
    // merged into the existing file.
    LCOM.Save(LFile, kSection);
    auto LLoaded = LoadCommunicationTerminal(LFile, kSection);
    EXPECT_EQ(LLoaded->Description(), "[COM-порт] ttyACM0:115200 (1)");
    EXPECT_EQ(TMemIniFile(LFile).ReadString("MainForm", "Left", ""), "10");

    TCommunicationTerminalTalvoCOM LOther;
    // Load on an existing instance reads the section in place, without the factory.
    LOther.Load(LFile, kSection);
    EXPECT_EQ(LOther.Port, "ttyACM0");

    // A missing file loads as the fallback and is not created.
    EXPECT_EQ(LoadCommunicationTerminal(LDir.filePath("none.ini"), kSection)->Description(), "[Отсутствует]");
    // Loading must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(LDir.filePath("none.ini")));
}

TEST(Terminals, SettingsFrameSeam)
{
    TCommunicationTerminalTalvoUSB LUSB;
    // With nothing registered for a kind, asking for its settings frame returns nullptr.
    EXPECT_EQ(LUSB.CreateCommunicationTerminalSettingsFrame(nullptr), nullptr);
    QObject LOwner;
    // Registration is keyed by class name; the factory receives the owner and parents the new
    // object to it, so LOwner deletes the frame at scope end.
    RegisterCommunicationTerminalSettingsFrame("TCommunicationTerminalTalvoUSB", [](QObject* aOwner) {
        auto* LFrame = new QObject(aOwner);
        LFrame->setObjectName("USBFrame");
        return LFrame;
    });
    QObject* LFrame = LUSB.CreateCommunicationTerminalSettingsFrame(&LOwner);
    ASSERT_NE(LFrame, nullptr);
    EXPECT_EQ(LFrame->objectName(), "USBFrame");
    EXPECT_EQ(LFrame->parent(), &LOwner);
    // The BLE kind has no registration of its own, so registering USB does not give it a frame.
    EXPECT_EQ(TCommunicationTerminalTalvoBLE().CreateCommunicationTerminalSettingsFrame(&LOwner), nullptr);
    // Registering nullptr removes the factory, restoring the unregistered state that the first
    // check relied on, for any later test in the process.
    RegisterCommunicationTerminalSettingsFrame("TCommunicationTerminalTalvoUSB", nullptr);
}

TEST(Terminals, TalvoOperationsFailCleanly)
{
    // Unreachable or unusable settings: false, an empty identification, no exception.
    std::vector<std::shared_ptr<TCommunicationTerminalTalvo>> LTerminals;
    auto LCOM = std::make_shared<TCommunicationTerminalTalvoCOM>();
    LCOM->Port = "/nonexistent/tty";
    LTerminals.push_back(LCOM);
    // 12345 is not a standard baud rate; it is tried against the same missing device.
    auto LOddSpeed = std::make_shared<TCommunicationTerminalTalvoCOM>();
    LOddSpeed->Port = "/nonexistent/tty";
    LOddSpeed->Speed = 12345;
    LTerminals.push_back(LOddSpeed);
    LTerminals.push_back(std::make_shared<TCommunicationTerminalTalvoCOM>()); // empty port
    auto LShortTech = std::make_shared<TCommunicationTerminalTalvoUSB>();
    // A three-digit TechNumber is shorter than the eight-digit default.
    LShortTech->TechNumber = "123";
    LTerminals.push_back(LShortTech);
    LTerminals.push_back(std::make_shared<TCommunicationTerminalTalvoUDP>()); // empty host
    for (const auto& LTerminal : LTerminals) {
        // The ID is preset to a non-empty value, so the check below proves that a failed IDRead
        // clears it rather than leaving it untouched.
        QString LID = "stale";
        EXPECT_FALSE(LTerminal->IDRead(LID)) << LTerminal->Description().toStdString();
        EXPECT_TRUE(LID.isEmpty());
        uint8_t LBuffer[4] = {};
        EXPECT_FALSE(LTerminal->Read('R', 0, LBuffer, 4));
        EXPECT_FALSE(LTerminal->Write('R', 0, LBuffer, 4));
    }
}
