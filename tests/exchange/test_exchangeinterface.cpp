/*
 * Tests TExchangeInterface, the record for one link setting: its clamping setters, fixed-size text
 * fields, loading and saving an INI section, the description strings, the kind groups, and the
 * helpers that protect stored passwords with a key file. Each test fills a record through setters
 * or loads it from a TMemIniFile or a file path, then checks it through getters, the keys written,
 * or the descriptions. Tests that touch passwords run under SecretKeyEnv, which points the
 * key-file environment variable at a fresh temporary folder, so each test gets its own key. Some
 * tests fork processes or change file modes through POSIX calls, and one part is skipped when run
 * as root.
 */
#include "exchangeinterface.h"
#include "meminifile.h"
#include "secretstore.h"
#include "serialtransport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Section name used by every load and save in these tests unless a test names its own.
const QString Sec = QStringLiteral("ExchangeInterface");

// Fixture that gives each test its own key-file path inside a temporary folder; the key file
// itself is not made here, and the variable is removed again in TearDown.
class SecretKeyEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Set in SetUp so the path is in place before the test body calls any secret helper.
        qputenv("QRM_SECRET_KEY_FILE", dir.filePath(QStringLiteral("key")).toLocal8Bit());
    }
    void TearDown() override { qunsetenv("QRM_SECRET_KEY_FILE"); }
    // QTemporaryDir deletes the folder, and any key made in it, when the fixture is destroyed.
    QTemporaryDir dir;
};

} // namespace

// Each pair is input and expected getter value; out-of-range input falls back to a default instead
// of saturating: interface 22 or -1 gives 0, net address 65536 or -1 gives 1, speed 8 or -1 gives
// 3, and port 0 gives 1337.
TEST(ExchangeInterfaceTest, AccessorsClamp) {
    for (auto [in, out] : std::initializer_list<std::pair<int, int>>{{0, 0}, {21, 21}, {22, 0}, {-1, 0}, {25, 0}}) {
        TExchangeInterface ei;
        ei.seteiInterface(in);
        EXPECT_EQ(ei.eiInterface(), out) << in;
    }
    // One record is reused across the loops, so each setter is tested starting from whatever the
    // previous step left.
    TExchangeInterface ei;
    for (auto [in, out] : std::initializer_list<std::pair<int, int>>{{-1, 1}, {0, 0}, {65535, 65535}, {65536, 1},
                                                                     {70000, 1}}) {
        ei.seteiNetAddress(in);
        EXPECT_EQ(ei.eiNetAddress(), out) << in;
    }
    for (auto [in, out] : std::initializer_list<std::pair<int, int>>{{0, 0}, {7, 7}, {8, 3}, {9, 3}, {-1, 3}}) {
        ei.seteiRS232Speed(in);
        EXPECT_EQ(ei.eiRS232Speed(), out) << in;
    }
    ei.seteiIPPort(0);
    EXPECT_EQ(ei.eiIPPort(), 1337);
    ei.seteiIPPort(502);
    EXPECT_EQ(ei.eiIPPort(), 502);
}

TEST(ExchangeInterfaceTest, FixedSizeTexts) {
    TExchangeInterface ei;
    // The tech number is an 8-byte field: "1234567890" is cut to "12345678", and "55" overwrites
    // only the first two bytes, giving "55345678" with the size still 8.
    ei.seteiTechNumber(QStringLiteral("1234567890"));
    EXPECT_EQ(ei.eiTechNumber(), QByteArray("12345678"));
    ei.seteiTechNumber(QStringLiteral("55"));
    EXPECT_EQ(ei.eiTechNumber(), QByteArray("55345678")); // a shorter text leaves the rest
    EXPECT_EQ(ei.eiTechNumber().size(), 8);
    // GetTechNumberAsInteger reads the 8 characters as a decimal number and gives 0 when any of
    // them is not a digit, as with "12ab5678".
    EXPECT_EQ(ei.GetTechNumberAsInteger(), 55345678);
    ei.seteiTechNumber(QStringLiteral("12ab5678"));
    EXPECT_EQ(ei.GetTechNumberAsInteger(), 0);

    // Texts are cut to their field length: 63 characters for both IP addresses and 38 for the
    // CLSID.
    ei.seteiIPAddress(QString(80, QLatin1Char('a')));
    EXPECT_EQ(ei.eiIPAddress().size(), 63);
    ei.seteiIPAddress(QStringLiteral("10.0.0.1"));
    EXPECT_EQ(ei.eiIPAddress(), QStringLiteral("10.0.0.1"));
    ei.seteiOPCServerCLSID(QString(50, QLatin1Char('c')));
    EXPECT_EQ(ei.eiOPCServerCLSID().size(), 38);
    ei.seteiOPCServerIPAddress(QString(70, QLatin1Char('h')));
    EXPECT_EQ(ei.eiOPCServerIPAddress().size(), 63);
}

// Loading an empty INI still succeeds and sets every field to its default, overwriting values set
// before: eiUSBPID goes from 5 to 0xFFFF and the passwords stay empty.
TEST(ExchangeInterfaceTest, LoadFromEmptySectionGivesDefaults) {
    TMemIniFile ini;
    TExchangeInterface ei;
    ei.eiUSBPID = 5;
    ASSERT_TRUE(ei.LoadExchangeInterface(ini, Sec));
    EXPECT_EQ(ei.eiInterface(), 0);
    EXPECT_EQ(ei.eiTechNumber(), QByteArray("99999999"));
    EXPECT_EQ(ei.eiNetAddress(), 1);
    EXPECT_EQ(ei.eiRS232Speed(), 3);
    EXPECT_EQ(ei.eiRS232Baud(), 9600);
    EXPECT_EQ(ei.eiIPAddress(), QStringLiteral("192.168.1.240"));
    EXPECT_EQ(ei.eiIPPort(), 502);
    EXPECT_EQ(ei.eiUSBPID, 0xFFFF);
    EXPECT_EQ(ei.eiSourceDeviceTechNumber, QStringLiteral("10000000"));
    EXPECT_EQ(ei.eiEmailPort, 993);
    EXPECT_EQ(ei.eiEmailLogin, QStringLiteral("user"));
    EXPECT_EQ(ei.eiMQTTPort, 1883);
    EXPECT_TRUE(ei.eiEmailPassword.isEmpty());
}

TEST(ExchangeInterfaceTest, LoadClampsOutOfRangeAndSurvivesGarbage) {
    TMemIniFile ini;
    // The input has a line outside any section, out-of-range values, a non-number, a repeated key
    // and the same key in another section; the load still succeeds, clamps as the setters do, uses
    // the default for "abc", ignores [Other], and gives 0 rather than 3, so the later
    // eiInterface=3 is not the value taken.
    ini.SetStrings({"garbage line", "[ExchangeInterface]", "eiInterface=25", "eiNetAddress=70000",
                               "eiRS232Speed=9", "eiIPPort=0", "eiTechNumber=1234567890", "eiEmailPort=abc",
                               "eiEmailSSL=1", "eiInterface=3", "[Other]", "eiInterface=1"});
    TExchangeInterface ei;
    ASSERT_TRUE(ei.LoadExchangeInterface(ini, Sec));
    EXPECT_EQ(ei.eiInterface(), 0);
    EXPECT_EQ(ei.eiNetAddress(), 1);
    EXPECT_EQ(ei.eiRS232Speed(), 3);
    EXPECT_EQ(ei.eiIPPort(), 1337);
    EXPECT_EQ(ei.eiTechNumber(), QByteArray("12345678"));
    EXPECT_EQ(ei.eiEmailPort, 993);
    // The key eiEmailSSL is read into eiEmailUseTLS, although a save never writes that key name,
    // as the next test checks.
    EXPECT_EQ(ei.eiEmailUseTLS, 1);
}

TEST(ExchangeInterfaceTest, SaveWritesKeysByAvailableKinds) {
    // Saves a default record with the given set of available kinds and returns the sorted names of
    // the keys written to the section.
    auto keysAfterSave = [](const TSetOfByte& aSet) {
        TMemIniFile ini;
        TExchangeInterface ei;
        EXPECT_TRUE(ei.SaveExchangeInterface(ini, Sec, aSet));
        QStringList keys;
        ini.ReadSection(Sec, keys);
        keys.sort();
        return keys;
    };
    // Kinds keyed by tech number write only the kind and the tech number; {17, 3} gives the same
    // two keys as {2}.
    EXPECT_EQ(keysAfterSave(MakeSetOfByte({2})), (QStringList{"eiInterface", "eiTechNumber"}));
    EXPECT_EQ(keysAfterSave(MakeSetOfByte({17, 3})), (QStringList{"eiInterface", "eiTechNumber"}));
    // A switching box keeps its port, speed and output like a plain serial line.
    for (int box : {16, 19, 20})
        EXPECT_EQ(keysAfterSave(MakeSetOfByte({box})),
                  (QStringList{"eiInterface", "eiNetAddress", "eiRS232Port", "eiRS232Speed", "eiTechNumber"}))
            << box;
    EXPECT_EQ(keysAfterSave(MakeSetOfByte({1})),
              (QStringList{"eiInterface", "eiNetAddress", "eiRS232Port", "eiRS232Speed", "eiTechNumber"}));
    // An IP kind such as 8 adds the address and the port.
    EXPECT_EQ(keysAfterSave(MakeSetOfByte({8})),
              (QStringList{"eiIPAddress", "eiIPPort", "eiInterface", "eiTechNumber"}));
    // An empty set writes all 21 keys, and none of them is named eiEmailSSL.
    const QStringList all = keysAfterSave(TSetOfByte());
    EXPECT_EQ(all.size(), 21);
    EXPECT_FALSE(all.contains(QStringLiteral("eiEmailSSL")));
    // The vector overload ignores codes above 255.
    TMemIniFile ini;
    TExchangeInterface ei;
    // The result has the two keys of the {2} case, so 300 adds no keys of its own.
    ASSERT_TRUE(ei.SaveExchangeInterface(ini, Sec, std::vector<int>{2, 300}));
    QStringList keys;
    ini.ReadSection(Sec, keys);
    EXPECT_EQ(keys.size(), 2);
}

// Saves a fully set record to a real file and loads it back: each field must come back unchanged,
// while neither password appears in the file in clear form and the protected-value prefix does.
TEST_F(SecretKeyEnv, RoundTripThroughFileProtectsPasswords) {
    const QString file = dir.filePath(QStringLiteral("exchange.ini"));
    TExchangeInterface ei;
    ei.seteiInterface(ikBroker485);
    ei.seteiTechNumber(QStringLiteral("00012345"));
    ei.eiRS232Port = QStringLiteral("ttyUSB0");
    ei.seteiRS232Speed(7);
    ei.seteiNetAddress(9);
    ei.seteiIPAddress(QStringLiteral("10.1.2.3"));
    ei.seteiIPPort(1337);
    ei.eiEmailPassword = QStringLiteral("секрет-1");
    ei.eiMQTTPassword = QStringLiteral("mqtt-pass");
    ei.eiMQTTUsername = QStringLiteral("bob");
    ei.eiEmailUseTLS = 1;
    // The empty kind set makes the save write every key, both passwords included.
    ASSERT_TRUE(ei.SaveExchangeInterface(file, Sec, TSetOfByte()));

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("mqtt-pass"));
    // Only the Cyrillic part before the dash is searched for, as UTF-8 bytes, since the file is
    // read as raw bytes.
    EXPECT_FALSE(text.contains(QStringLiteral("секрет").toUtf8()));
    EXPECT_TRUE(text.contains("qrmenc1:"));

    TExchangeInterface back;
    ASSERT_TRUE(back.LoadExchangeInterface(file, Sec));
    EXPECT_EQ(back.eiInterface(), ikBroker485);
    EXPECT_EQ(back.eiTechNumber(), QByteArray("00012345"));
    EXPECT_EQ(back.eiRS232Port, QStringLiteral("ttyUSB0"));
    EXPECT_EQ(back.eiRS232Speed(), 7);
    EXPECT_EQ(back.eiNetAddress(), 9);
    EXPECT_EQ(back.eiIPAddress(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(back.eiEmailPassword, QStringLiteral("секрет-1"));
    EXPECT_EQ(back.eiMQTTPassword, QStringLiteral("mqtt-pass"));
    EXPECT_EQ(back.eiMQTTUsername, QStringLiteral("bob"));
    EXPECT_EQ(back.eiEmailUseTLS, 1);

    // A plain stored password is taken as it stands; a damaged protected one gives nothing.
    TMemIniFile ini;
    // The load itself succeeds; a stored value without the prefix is used as it stands, while a
    // prefixed value whose body is damaged yields an empty password.
    ini.SetStrings({"[S]", "eiMQTTPassword=plain", "eiEmailPassword=qrmenc1:AAAAbroken"});
    ASSERT_TRUE(back.LoadExchangeInterface(ini, QStringLiteral("S")));
    EXPECT_EQ(back.eiMQTTPassword, QStringLiteral("plain"));
    EXPECT_TRUE(back.eiEmailPassword.isEmpty());
    // The key file made by the save must give no read permission to group or others.
    EXPECT_EQ(QFile::permissions(SecretKeyFile()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST(ExchangeInterfaceTest, Descriptions) {
    struct Case {
        int kind;
        const char* description;
        const char* alt;
    };
    // Each case gives a kind and both expected texts for a record filled with the same values; an
    // empty text means the kind has no description. Kind 9 shows the default source device number
    // "10000000" and net address 1, not the tech number set below.
    const Case cases[] = {
        {0, "Отсутствует", "Отсутствует"},
        {1, "[RS-232] COM3:9600 (1)", ""},
        {2, "[USB (HID)] 00012345", ""},
        {3, "[USB (BULK)] 00012345", "[USB (BULK)] 00012345"},
        {4, "[Ethernet (TCP/IP, UDP/IP)] 10.0.0.5", ""},
        {5, "[Ethernet (TCP/IP)] 10.0.0.5:1337", "[Ethernet] 10.0.0.5"},
        {8, "[Ethernet (UDP/IP)] 10.0.0.5:1337", "[Ethernet] 10.0.0.5"},
        {9, "[Прибор QRM] 10000000:1", ""},
        {10, "[Wi-Fi (TCP/IP)] 10.0.0.5:1337", "[WiFi] 10.0.0.5"},
        {11, "[Bluetooth (RFCOMM)] COM3", "[Bluetooth (RFCOMM)] COM3"},
        {12, "[POP3] mail.example:993 (user)", "[POP3] mail.example:993 (user)"},
        {13, "[IMAP] mail.example:993 (user)", "[IMAP] mail.example:993 (user)"},
        {15, "[OPC] {CLSID}", "[OPC] {CLSID}"},
        {16, "[RS-232 (Коммутатор RS-485)] COM3:9600 (1)", "[RS-232 (Коммутатор RS-485)] COM3:9600 (1)"},
        {17, "[Bluetooth (LE)] 00012345", "[Bluetooth (LE)] 00012345"},
        {18, "[MQTT v3.1.1 (TCP/IP)] broker:1883 (bob)", "[MQTT v3.1.1 (TCP/IP)] broker:1883 (bob)"},
        {19, "[RS-232 (Коммутатор RS-232)] COM3:9600 (1)", "[RS-232 (Коммутатор RS-232)] COM3:9600 (1)"},
        {20, "[USB (VCP-туннель)] COM3 @ 00012345 (1)", "[USB (VCP-туннель)] COM3 @ 00012345 (1)"},
        {6, "", ""}, {7, "", ""}, {14, "", ""}, {21, "", ""},
    };
    for (const auto& c : cases) {
        TExchangeInterface ei;
        ei.seteiInterface(c.kind);
        ei.eiRS232Port = QStringLiteral("COM3");
        ei.seteiRS232Speed(3);
        ei.seteiNetAddress(1);
        ei.seteiTechNumber(QStringLiteral("00012345"));
        ei.seteiIPAddress(QStringLiteral("10.0.0.5"));
        ei.seteiIPPort(1337);
        ei.eiEmailServer = QStringLiteral("mail.example");
        ei.eiMQTTHost = QStringLiteral("broker");
        ei.eiMQTTUsername = QStringLiteral("bob");
        // The MQTT password is set only so the loop can check that it never shows in a
        // description.
        ei.eiMQTTPassword = QStringLiteral("never-shown");
        ei.seteiOPCServerCLSID(QStringLiteral("{CLSID}"));
        EXPECT_EQ(ei.CreateDescription(), QString::fromUtf8(c.description)) << c.kind;
        EXPECT_EQ(ei.CreateDescriptionAlt(), QString::fromUtf8(c.alt)) << c.kind;
        EXPECT_FALSE(ei.CreateDescription().contains(QStringLiteral("never-shown")));
    }
    // With a server address set, the OPC description puts the address before the CLSID, joined by
    // a colon.
    TExchangeInterface opc;
    opc.seteiInterface(15);
    opc.seteiOPCServerCLSID(QStringLiteral("{X}"));
    opc.seteiOPCServerIPAddress(QStringLiteral("host"));
    EXPECT_EQ(opc.CreateDescription(), QStringLiteral("[OPC] host:{X}"));

    // Texts from the user that look like placeholders stay as they are.
    TExchangeInterface odd;
    // The expected texts show that user input is not used as a placeholder pattern:
    // "mail%1.example" and "u%2" appear unchanged.
    odd.seteiInterface(12);
    odd.eiEmailServer = QStringLiteral("mail%1.example");
    odd.eiEmailLogin = QStringLiteral("u%2");
    EXPECT_EQ(odd.CreateDescription(), QStringLiteral("[POP3] mail%1.example:993 (u%2)"));
    // Kind 20 joins port, tech number and net address; the "%2%3%4%5" tech number must stay as
    // typed and not be filled with the net address 4.
    odd.seteiInterface(20);
    odd.eiRS232Port = QStringLiteral("COM%1");
    odd.seteiTechNumber(QStringLiteral("%2%3%4%5"));
    odd.seteiNetAddress(4);
    EXPECT_EQ(odd.CreateDescription(), QStringLiteral("[USB (VCP-туннель)] COM%1 @ %2%3%4%5 (4)"));
}

// The identifier is unsigned 32-bit; 2147483648 and 4294967295 would turn negative in a signed
// int, and each of the four values must survive a save and load.
TEST(ExchangeInterfaceTest, IdentifierAboveSignedRangeRoundTrips) {
    for (uint32_t id : {1u, 2147483647u, 2147483648u, 4294967295u}) {
        TMemIniFile ini;
        TExchangeInterface ei;
        ei.eiIdentifier = id;
        ASSERT_TRUE(ei.SaveExchangeInterface(ini, Sec, TSetOfByte()));
        TExchangeInterface back;
        ASSERT_TRUE(back.LoadExchangeInterface(ini, Sec));
        EXPECT_EQ(back.eiIdentifier, id);
    }
}

TEST(ExchangeInterfaceTest, CheckDefault) {
    TExchangeInterface ei;
    ei.seteiInterface(5);
    // Kind 5 is not in {1, 8}, so CheckDefault replaces it with the highest code in the set, 8.
    ei.CheckDefault(MakeSetOfByte({1, 8}));
    EXPECT_EQ(ei.eiInterface(), 8);

    // A kind already in the set keeps both the kind and the port that was set.
    ei.seteiInterface(1);
    ei.eiRS232Port = QStringLiteral("mine");
    ei.CheckDefault(MakeSetOfByte({1, 8}));
    EXPECT_EQ(ei.eiInterface(), 1);
    EXPECT_EQ(ei.eiRS232Port, QStringLiteral("mine"));

    // Switching to kind 1 takes the first listed COM port; with no ports listed the old "mine"
    // stays, so the expected value depends on the machine.
    ei.seteiInterface(0);
    ei.CheckDefault(MakeSetOfByte({1}));
    EXPECT_EQ(ei.eiInterface(), 1);
    const QStringList ports = ListCOMPorts();
    EXPECT_EQ(ei.eiRS232Port, ports.isEmpty() ? QStringLiteral("mine") : ports.first());

    // The highest code wins; a code above 21 assigns 0.
    ei.seteiInterface(3);
    // The current kind 3 is not in the set, so it is replaced even though 2 and 10 are valid
    // codes.
    ei.CheckDefault(MakeSetOfByte({2, 10, 200}));
    EXPECT_EQ(ei.eiInterface(), 0);
    // An empty set offers no code, and the kind stays 0.
    ei.CheckDefault(TSetOfByte());
    EXPECT_EQ(ei.eiInterface(), 0);
}

TEST(ExchangeInterfaceTest, GroupsKindsAndTopics) {
    // Lists the codes 0 to 21 for which the given const predicate member, called through a
    // member-function pointer, returns true.
    auto kinds = [](bool (TExchangeInterface::*fn)() const) {
        std::vector<int> out;
        for (int k = 0; k <= 21; ++k) {
            TExchangeInterface ei;
            ei.seteiInterface(k);
            if ((ei.*fn)())
                out.push_back(k);
        }
        return out;
    };
    // The lists fix group membership exactly; codes 4, 5, 7, 8 and 10 are IP-address based and
    // also fall into either the TCP or the UDP group.
    EXPECT_EQ(kinds(&TExchangeInterface::ComPortBased), (std::vector<int>{1, 6, 11, 14, 16, 19}));
    EXPECT_EQ(kinds(&TExchangeInterface::TechNumberBased), (std::vector<int>{2, 3, 17}));
    EXPECT_EQ(kinds(&TExchangeInterface::TCPBased), (std::vector<int>{5, 7, 10}));
    EXPECT_EQ(kinds(&TExchangeInterface::UDPBased), (std::vector<int>{4, 8}));
    EXPECT_EQ(kinds(&TExchangeInterface::IPAddressBased), (std::vector<int>{4, 5, 7, 8, 10}));
    EXPECT_EQ(kinds(&TExchangeInterface::EmailBased), (std::vector<int>{12, 13}));
    EXPECT_EQ(kinds(&TExchangeInterface::COMBased), (std::vector<int>{15}));
    EXPECT_EQ(InterfaceKindFromKeyword(QStringLiteral("Bluetooth")), ikRFCOMM);
    EXPECT_EQ(InterfaceKindFromKeyword(QStringLiteral("bluetooth_le")), ikBLE);
    EXPECT_EQ(InterfaceKindFromKeyword(QStringLiteral("modbus")), -1);
    // The device topic ends in "data/", and the filters use the MQTT single-level wildcard "+" in
    // place of the last level or of the device level.
    EXPECT_EQ(TExchangeInterface::BuildMQTTDeviceDataTopicName(QStringLiteral("12345678")),
              QStringLiteral("TALVO/12345678/data/"));
    EXPECT_EQ(TExchangeInterface::BuildMQTTDeviceDataTopicFilter(QStringLiteral("1")), QStringLiteral("TALVO/1/data/+"));
    EXPECT_EQ(TExchangeInterface::BuildMQTTDevicesDataTopicFilter(), QStringLiteral("TALVO/+/data/"));
}

TEST_F(SecretKeyEnv, AppDataAndTempFiles) {
    // The AppData variable is cleared right after the call so later tests do not see it; the
    // returned path is already fixed.
    qputenv("AppData", dir.path().toLocal8Bit());
    const QString file = TExchangeInterface::GetAppDataIniFile(QStringLiteral("scheme1"));
    qunsetenv("AppData");
    EXPECT_TRUE(file.startsWith(dir.path()));
    EXPECT_TRUE(file.endsWith(QStringLiteral("/scheme1Exchange.ini")));
    // The path is the AppData folder, then the scheme name followed by "Exchange.ini", and its
    // folder exists once the call returns.
    EXPECT_TRUE(QDir(QFileInfo(file).absolutePath()).exists());

    TExchangeInterface ei;
    ei.seteiInterface(ikUDP);
    // CreateTempFile saves the record to a new ".ini" file that loads back under the same section;
    // the test deletes the file afterwards.
    const QString tmp = ei.CreateTempFile();
    ASSERT_TRUE(tmp.endsWith(QStringLiteral(".ini")));
    TExchangeInterface back;
    EXPECT_TRUE(back.LoadExchangeInterface(tmp, Sec));
    EXPECT_EQ(back.eiInterface(), ikUDP);
    QFile::remove(tmp);
}

// A failed load must return false and leave every field untouched, which is checked with
// operator== against a copy made before.
TEST(ExchangeInterfaceTest, AFileThatCannotBeReadFailsAndLeavesTheRecord) {
    // A folder in place of the file cannot be read by anyone, root included.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("exchange.ini"));
    ASSERT_TRUE(QDir().mkpath(file));
    TExchangeInterface ei;
    ei.seteiInterface(ikCOM);
    ei.eiRS232Port = QStringLiteral("ttyS3");
    const TExchangeInterface before = ei;
    EXPECT_FALSE(ei.LoadExchangeInterface(file, Sec));
    EXPECT_EQ(ei, before);

    const QString locked = dir.filePath(QStringLiteral("locked.ini"));
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ExchangeInterface]\neiInterface=8\n");
    }
    // Mode 0 removes every permission, but root can read the file anyway, so this part runs only
    // for other users.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_FALSE(ei.LoadExchangeInterface(locked, Sec));
        EXPECT_EQ(ei, before);
    }
}

// Six forked processes are released at the same moment, and each protects its first password while
// no key exists; this process must then unprotect every result with the single key left on disk,
// which fails if two children wrote different keys. Five trials give the race more chances to
// show.
TEST_F(SecretKeyEnv, ProcessesSavingTheirFirstPasswordAtOnceShareOneKey) {
    constexpr int Processes = 6;
    for (int trial = 0; trial < 5; ++trial) {
        // Each trial starts with no key file.
        QFile::remove(SecretKeyFile());
        // The pipe is a start gate: each child closes its copy of the write end and blocks in read
        // until the parent closes its own, when read returns at end of file.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < Processes; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                (void)!::read(gate[0], &c, 1); // all start together when the gate closes
                const QString stored = ProtectSecret(QStringLiteral("pw%1").arg(i));
                QFile out(dir.filePath(QStringLiteral("out%1").arg(i)));
                // Children report through files instead of gtest, and _exit skips the parent's
                // atexit handlers and gtest teardown in the child; the exit code says whether
                // writing worked.
                const bool ok = out.open(QIODevice::WriteOnly) && out.write(stored.toLatin1()) > 0;
                out.close();
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        // Every child must exit normally with status 0 before its output is checked.
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (int i = 0; i < Processes; ++i) {
            QFile in(dir.filePath(QStringLiteral("out%1").arg(i)));
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            EXPECT_EQ(UnprotectSecret(QString::fromLatin1(in.readAll())), QStringLiteral("pw%1").arg(i))
                << "trial " << trial << ", process " << i;
        }
    }
}

// A key file too short to be a key is left untouched when reading; the next ProtectSecret moves it
// to a "key.damaged-*" file and makes a new key.
TEST_F(SecretKeyEnv, ADamagedKeyIsKeptAsideNotOverwritten) {
    {
        QFile f(SecretKeyFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("short");
    }
    // With the damaged key, unprotecting gives an empty string instead of an error.
    EXPECT_EQ(UnprotectSecret(QStringLiteral("qrmenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")), QString());
    QFile f(SecretKeyFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("short")); // reading never replaces it
    f.close();
    // The new secret round-trips, which shows that a working key now exists.
    const QString stored = ProtectSecret(QStringLiteral("secret"));
    EXPECT_EQ(UnprotectSecret(stored), QStringLiteral("secret"));
    QStringList aside;
    // Exactly one file matching "key.damaged-*" must exist, and it holds the old content.
    QDirIterator it(dir.path(), {QStringLiteral("key.damaged-*")}, QDir::Files);
    while (it.hasNext()) {
        QFile kept(it.next());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        aside << QString::fromLatin1(kept.readAll());
    }
    EXPECT_EQ(aside, QStringList{QStringLiteral("short")});
}
