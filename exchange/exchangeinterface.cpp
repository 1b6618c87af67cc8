/*
 * Implements the connection record: range-checked setters, fixed-size byte fields converted
 * through FromCp1251 and ToCp1251, saving to and loading from ini sections, and one-line
 * descriptions. Which keys are saved and which group predicates hold are decided by the kind table
 * rows (SavedKeys, Groups) looked up by code. Loading reads every key, with a default, into a copy
 * and replaces the record only on success, finishing with Initialize. Free helpers map kind codes
 * to names and keywords, and speed indices to baud rates.
 */
#include "exchangeinterface.h"

#include "files.h"
#include "inifile.h"
#include "meminifile.h"
#include "secretstore.h"
#include "kinds.h"
#include "serialtransport.h"
#include "textcodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// Indexed by the stored speed index 0..7. Index 3 is 9600, the fallback for any index out of
// range.
const int SpeedTable[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Public hosts offered as defaults; the user replaces them in the settings.
const char* const DefaultEmailServer = "imap.gmail.com";
const char* const DefaultMQTTHost = "test.mosquitto.org";

const QString KeyInterface = QStringLiteral("eiInterface");

// strnlen is bounded by N, so a buffer filled to its last byte with no zero still yields N
// characters instead of reading past the array.
template <size_t N>
QString ArrayText(const std::array<char, N>& aArray) {
    const char* data = aArray.data();
    const size_t len = strnlen(data, N);
    return FromCp1251(QByteArray(data, int(len)));
}

// Zero-fills first so no old text shows past the new end. Passing aMax one below the array size
// (63 of 64, 38 of 39) keeps a zero terminator, and longer text is cut at aMax bytes after
// conversion.
template <size_t N>
void SetArrayText(std::array<char, N>& aArray, const QString& aText, size_t aMax) {
    aArray.fill(0);
    const QByteArray bytes = ToCp1251(aText);
    const size_t len = std::min<size_t>(size_t(bytes.size()), aMax);
    std::memcpy(aArray.data(), bytes.constData(), len);
}

// True when any kind in aSet saves the keys aKeys (an empty set stands for every kind).
bool SavesKeys(const TSetOfByte& aSet, unsigned aKeys) {
    // An empty set, as CreateTempFile passes, matches every row, so every group that any row saves
    // gets written.
    for (const TKindRow& row : KindRows())
        if ((row.SavedKeys & aKeys) && (aSet.none() || aSet.test(size_t(row.Code))))
            return true;
    return false;
}

// An unknown code has no row and so is in no group.
bool InGroup(int aKind, unsigned aGroup) {
    const TKindRow* row = FindKindRow(aKind);
    return row && (row->Groups & aGroup);
}

// Uses the application path when a QCoreApplication exists, else the canonical target of
// /proc/self/exe. completeBaseName drops only the last suffix, so "calib.bin" gives "calib".
QString ProgramBaseName() {
    QString path;
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(path).completeBaseName();
}

} // namespace

// Codes outside 0..255 are dropped rather than wrapped, so {1, 300} sets only bit 1.
TSetOfByte MakeSetOfByte(std::initializer_list<int> aCodes) {
    TSetOfByte s;
    for (int c : aCodes)
        if (c >= 0 && c < 256)
            s.set(size_t(c));
    return s;
}

QString InterfaceKindName(int aKind) {
    const TKindRow* row = FindKindRow(aKind);
    return row ? QString::fromUtf8(row->Name) : QString();
}

// The word is trimmed and lower-cased before comparing; null keyword slots are skipped and the
// first matching row wins.
int InterfaceKindFromKeyword(const QString& aWord) {
    const QString w = aWord.trimmed().toLower();
    for (const TKindRow& row : KindRows())
        for (const char* k : row.Keywords)
            if (k && w == QLatin1String(k))
                return row.Code;
    return -1;
}

// Only a row's first keyword is returned; a null first slot gives empty text.
QString InterfaceKindKeyword(int aKind) {
    const TKindRow* row = FindKindRow(aKind);
    return row && row->Keywords[0] ? QString::fromLatin1(row->Keywords[0]) : QString();
}

int SpeedFromIndex(int aIndex) {
    if (aIndex < 0 || aIndex > 7)
        return SpeedTable[3];
    return SpeedTable[aIndex];
}

// Exact match only, so 14400 gives -1.
int IndexFromSpeed(int aBaud) {
    for (int i = 0; i < 8; ++i)
        if (SpeedTable[i] == aBaud)
            return i;
    return -1;
}

// The IP address goes through its setter so it lands zero-terminated in the fixed buffer.
TExchangeInterface::TExchangeInterface() {
    eiEmailServer = QString::fromLatin1(DefaultEmailServer);
    eiMQTTHost = QString::fromLatin1(DefaultMQTTHost);
    seteiIPAddress(QStringLiteral("192.168.1.240"));
}

// Runs at the end of each load, so the product id is never taken from a file and is 0xFFFF after
// loading.
void TExchangeInterface::Initialize() { eiUSBPID = 0xFFFF; }

void TExchangeInterface::seteiInterface(int aValue) {
    // The unsigned compare also catches negatives: -1 becomes 0xFFFFFFFF, which exceeds 21, so the
    // kind falls back to 0.
    FInterface = uint32_t(aValue) > uint32_t(MaxInterfaceKind) ? 0 : aValue;
}

void TExchangeInterface::seteiNetAddress(int aValue) {
    FNetAddress = (aValue < 0 || aValue > 65535) ? 1 : aValue;
}

// Same unsigned compare: 8 or -1 give index 3, which is 9600 baud.
void TExchangeInterface::seteiRS232Speed(int aValue) { FRS232Speed = uint32_t(aValue) > 7u ? 3 : aValue; }

// Port 0 becomes 1337; every other value is kept.
void TExchangeInterface::seteiIPPort(uint16_t aValue) { FIPPort = aValue == 0 ? 1337 : aValue; }

QByteArray TExchangeInterface::eiTechNumber() const {
    return QByteArray(FTechNumber.data(), int(FTechNumber.size()));
}

QString TExchangeInterface::eiTechNumberText() const {
    // Stops at the first zero byte, unlike eiTechNumber, which returns all 8.
    const size_t len = strnlen(FTechNumber.data(), FTechNumber.size());
    return FromCp1251(QByteArray(FTechNumber.data(), int(len)));
}

void TExchangeInterface::seteiTechNumber(const QByteArray& aValue) {
    const size_t len = std::min<size_t>(size_t(aValue.size()), FTechNumber.size());
    std::memcpy(FTechNumber.data(), aValue.constData(), len);
}

void TExchangeInterface::seteiTechNumber(const QString& aValue) { seteiTechNumber(ToCp1251(aValue)); }

QString TExchangeInterface::eiIPAddress() const { return ArrayText(FIPAddress); }
void TExchangeInterface::seteiIPAddress(const QString& aValue) { SetArrayText(FIPAddress, aValue, 63); }
QString TExchangeInterface::eiOPCServerCLSID() const { return ArrayText(FOPCServerCLSID); }
void TExchangeInterface::seteiOPCServerCLSID(const QString& aValue) { SetArrayText(FOPCServerCLSID, aValue, 38); }
QString TExchangeInterface::eiOPCServerIPAddress() const { return ArrayText(FOPCServerIPAddress); }
void TExchangeInterface::seteiOPCServerIPAddress(const QString& aValue) {
    SetArrayText(FOPCServerIPAddress, aValue, 63);
}

int TExchangeInterface::GetTechNumberAsInteger() const {
    bool ok = false;
    // All 8 bytes are parsed, zero bytes included. "1234" followed by zero bytes, or any
    // non-digit, fails the parse and gives 0.
    const int v = QString::fromLatin1(FTechNumber.data(), int(FTechNumber.size())).toInt(&ok, 10);
    return ok ? v : 0;
}

QString TExchangeInterface::BuildMQTTDeviceDataTopicName(const QString& aTechNumber) {
    return QStringLiteral("TALVO/%1/data/").arg(aTechNumber);
}
// Appends the MQTT single-level wildcard, so tech number 12345678 matches exactly one topic level
// after ".../12345678/data/". The all-devices filter below puts the wildcard in the tech-number
// level instead.
QString TExchangeInterface::BuildMQTTDeviceDataTopicFilter(const QString& aTechNumber) {
    return QStringLiteral("TALVO/%1/data/+").arg(aTechNumber);
}
QString TExchangeInterface::BuildMQTTDevicesDataTopicFilter() { return QStringLiteral("TALVO/+/data/"); }

bool TExchangeInterface::SaveExchangeInterface(TCustomIniFile& aMemIni, const QString& aSection,
                                               const TSetOfByte& aAvailableInterfaces) const {
    const TSetOfByte& s = aAvailableInterfaces;
    try {
        // Kind code and tech number are written whatever the set; every other key only when some
        // kind of the set saves its group.
        aMemIni.WriteInteger(aSection, KeyInterface, FInterface);
        aMemIni.WriteString(aSection, QStringLiteral("eiTechNumber"), eiTechNumberText());
        if (SavesKeys(s, kkSerial)) {
            aMemIni.WriteString(aSection, QStringLiteral("eiRS232Port"), eiRS232Port);
            aMemIni.WriteInteger(aSection, QStringLiteral("eiRS232Speed"), FRS232Speed);
        }
        if (SavesKeys(s, kkIP)) {
            aMemIni.WriteString(aSection, QStringLiteral("eiIPAddress"), eiIPAddress());
            aMemIni.WriteInteger(aSection, QStringLiteral("eiIPPort"), FIPPort);
        }
        if (SavesKeys(s, kkSerial))
            aMemIni.WriteInteger(aSection, QStringLiteral("eiNetAddress"), FNetAddress);
        if (SavesKeys(s, kkQRMDevice)) {
            aMemIni.WriteString(aSection, QStringLiteral("eiSourceDeviceTechNumber"), eiSourceDeviceTechNumber);
            // Stored as a signed integer, as the ini integer reader takes it back.
            aMemIni.WriteInteger(aSection, QStringLiteral("eiIdentifier"), int32_t(eiIdentifier));
        }
        if (SavesKeys(s, kkEmail)) {
            aMemIni.WriteString(aSection, QStringLiteral("eiEmailServer"), eiEmailServer);
            aMemIni.WriteInteger(aSection, QStringLiteral("eiEmailPort"), eiEmailPort);
            aMemIni.WriteString(aSection, QStringLiteral("eiEmailLogin"), eiEmailLogin);
            // Passwords are stored only after ProtectSecret and come back through UnprotectSecret
            // in LoadFrom.
            aMemIni.WriteString(aSection, QStringLiteral("eiEmailPassword"), ProtectSecret(eiEmailPassword));
            aMemIni.WriteInteger(aSection, QStringLiteral("eiEmailUseTLS"), eiEmailUseTLS);
        }
        if (SavesKeys(s, kkMQTT)) {
            aMemIni.WriteString(aSection, QStringLiteral("eiMQTTHost"), eiMQTTHost);
            aMemIni.WriteInteger(aSection, QStringLiteral("eiMQTTPort"), eiMQTTPort);
            aMemIni.WriteBool(aSection, QStringLiteral("eiMQTTSSL"), eiMQTTSSL);
            aMemIni.WriteString(aSection, QStringLiteral("eiMQTTUsername"), eiMQTTUsername);
            aMemIni.WriteString(aSection, QStringLiteral("eiMQTTPassword"), ProtectSecret(eiMQTTPassword));
        }
        if (SavesKeys(s, kkOPC)) {
            aMemIni.WriteString(aSection, QStringLiteral("eiOPCServerCLSID"), eiOPCServerCLSID());
            aMemIni.WriteString(aSection, QStringLiteral("eiOPCServerIPAddress"), eiOPCServerIPAddress());
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool TExchangeInterface::SaveExchangeInterface(TCustomIniFile& aMemIni, const QString& aSection,
                                               const std::vector<int>& aAvailableInterfaces) const {
    // Codes outside 0..255 are dropped before the set is built.
    TSetOfByte s;
    for (int c : aAvailableInterfaces)
        if (c >= 0 && c <= 255)
            s.set(size_t(c));
    return SaveExchangeInterface(aMemIni, aSection, s);
}

bool TExchangeInterface::SaveExchangeInterface(const QString& aFile, const QString& aSection,
                                               const TSetOfByte& aAvailableInterfaces) const {
    try {
        TMemIniFile ini(aFile);
        if (!SaveExchangeInterface(ini, aSection, aAvailableInterfaces))
            return false;
        // UpdateFile is reached only after the in-memory save succeeded.
        ini.UpdateFile();
        return true;
    } catch (...) {
        return false;
    }
}

bool TExchangeInterface::SaveExchangeInterface(const QString& aFile, const QString& aSection,
                                               const std::vector<int>& aAvailableInterfaces) const {
    TSetOfByte s;
    for (int c : aAvailableInterfaces)
        if (c >= 0 && c <= 255)
            s.set(size_t(c));
    return SaveExchangeInterface(aFile, aSection, s);
}

bool TExchangeInterface::LoadExchangeInterface(const TCustomIniFile& aMemIni, const QString& aSection) {
    // Loaded into a copy, so a failure leaves the record as it was.
    TExchangeInterface loaded = *this;
    // Fields LoadFrom does not read, such as eiUSBPath, eiBLEPath and eiDeviceHasCheckSum, carry
    // over from the copy unchanged.
    if (!loaded.LoadFrom(aMemIni, aSection))
        return false;
    *this = loaded;
    return true;
}

bool TExchangeInterface::LoadFrom(const TCustomIniFile& aMemIni, const QString& aSection) {
    try {
        const TCustomIniFile& ini = aMemIni;
        const QString& sec = aSection;
        // Every key has a default, so a missing key resets its field to that default rather than
        // keeping the current value. The setters range-check file values too.
        seteiInterface(ini.ReadInteger(sec, KeyInterface, 0));
        seteiTechNumber(ini.ReadString(sec, QStringLiteral("eiTechNumber"), QStringLiteral("99999999")));
        seteiNetAddress(ini.ReadInteger(sec, QStringLiteral("eiNetAddress"), 1));
        eiRS232Port = ini.ReadString(sec, QStringLiteral("eiRS232Port"), QString());
        seteiRS232Speed(ini.ReadInteger(sec, QStringLiteral("eiRS232Speed"), 3));
        seteiIPAddress(ini.ReadString(sec, QStringLiteral("eiIPAddress"), QStringLiteral("192.168.1.240")));
        // Cast to 16 bits before the setter: 65537 becomes 1, and 65536 becomes 0 and then 1337.
        seteiIPPort(uint16_t(ini.ReadInteger(sec, QStringLiteral("eiIPPort"), 502)));
        eiSourceDeviceTechNumber =
            ini.ReadString(sec, QStringLiteral("eiSourceDeviceTechNumber"), QStringLiteral("10000000"));
        // A saved -1 comes back through this cast as 0xFFFFFFFF, the value it was saved from.
        eiIdentifier = uint32_t(ini.ReadInteger(sec, QStringLiteral("eiIdentifier"), 1));
        eiEmailServer = ini.ReadString(sec, QStringLiteral("eiEmailServer"), QString::fromLatin1(DefaultEmailServer));
        eiEmailPort = uint16_t(ini.ReadInteger(sec, QStringLiteral("eiEmailPort"), 993));
        eiEmailLogin = ini.ReadString(sec, QStringLiteral("eiEmailLogin"), QStringLiteral("user"));
        eiEmailPassword = UnprotectSecret(ini.ReadString(sec, QStringLiteral("eiEmailPassword"), QString()));
        // Defaults to the current flag rather than a fixed value. An eiEmailSSL key that exists
        // and reads true then forces 1.
        eiEmailUseTLS = ini.ReadInteger(sec, QStringLiteral("eiEmailUseTLS"), eiEmailUseTLS);
        if (ini.ValueExists(sec, QStringLiteral("eiEmailSSL")) &&
            ini.ReadBool(sec, QStringLiteral("eiEmailSSL"), false))
            eiEmailUseTLS = 1;
        eiMQTTHost = ini.ReadString(sec, QStringLiteral("eiMQTTHost"), QString::fromLatin1(DefaultMQTTHost));
        eiMQTTPort = uint16_t(ini.ReadInteger(sec, QStringLiteral("eiMQTTPort"), 1883));
        eiMQTTSSL = ini.ReadBool(sec, QStringLiteral("eiMQTTSSL"), false);
        eiMQTTUsername = ini.ReadString(sec, QStringLiteral("eiMQTTUsername"), QString());
        eiMQTTPassword = UnprotectSecret(ini.ReadString(sec, QStringLiteral("eiMQTTPassword"), QString()));
        seteiOPCServerCLSID(ini.ReadString(sec, QStringLiteral("eiOPCServerCLSID"), QString()));
        seteiOPCServerIPAddress(ini.ReadString(sec, QStringLiteral("eiOPCServerIPAddress"), QString()));
        Initialize();
        return true;
    } catch (...) {
        return false;
    }
}

bool TExchangeInterface::LoadExchangeInterface(const QString& aFile, const QString& aSection) {
    try {
        TMemIniFile ini(aFile);
        // A file that is there but cannot be read is a failure, not an empty record.
        if (ini.LoadFailed())
            return false;
        return LoadExchangeInterface(ini, aSection);
    } catch (...) {
        return false;
    }
}

// For example, kind 1 with port "COM3", speed index 3 and address 1 gives "[name] COM3:9600 (1)".
// Kinds without a case, such as 6, 7, 14 and 21, give empty text.
QString TExchangeInterface::CreateDescription() const {
    const QString name = InterfaceKindName(FInterface);
    const QString tech = eiTechNumberText();
    const QString ip = eiIPAddress();
    switch (FInterface) {
    case 0:
        return name;
    case 1:
    case 16:
    case 19:
        return QStringLiteral("[%1] %2:%3 (%4)")
            .arg(name, eiRS232Port, QString::number(eiRS232Baud()), QString::number(FNetAddress));
    case 2:
    case 3:
    case 17:
        return QStringLiteral("[%1] %2").arg(name, tech);
    case 4:
        return QStringLiteral("[%1] %2").arg(name, ip);
    case 5:
    case 8:
    case 10:
        return QStringLiteral("[%1] %2:%3").arg(name, ip, QString::number(FIPPort));
    case 9:
        return QStringLiteral("[%1] %2:%3").arg(name, eiSourceDeviceTechNumber, QString::number(eiIdentifier));
    case 11:
        return QStringLiteral("[%1] %2").arg(name, eiRS232Port);
    case 12:
        // The email kinds use fixed protocol tags instead of the kind name.
        return QStringLiteral("[POP3] %1:%2 (%3)").arg(eiEmailServer, QString::number(eiEmailPort), eiEmailLogin);
    case 13:
        return QStringLiteral("[IMAP] %1:%2 (%3)").arg(eiEmailServer, QString::number(eiEmailPort), eiEmailLogin);
    case 15:
        // The server address is shown only when one is set.
        if (!eiOPCServerIPAddress().isEmpty())
            return QStringLiteral("[OPC] %1:%2").arg(eiOPCServerIPAddress(), eiOPCServerCLSID());
        return QStringLiteral("[OPC] %1").arg(eiOPCServerCLSID());
    case 18: {
        QString d = QStringLiteral("[%1] %2:%3").arg(name, eiMQTTHost, QString::number(eiMQTTPort));
        if (!eiMQTTUsername.isEmpty())
            d += QStringLiteral(" (%1)").arg(eiMQTTUsername);
        return d;
    }
    case 20:
        return QStringLiteral("[%1] %2 @ %3 (%4)").arg(name, eiRS232Port, tech, QString::number(FNetAddress));
    default:
        return QString();
    }
}

// Gives empty text for kinds 1, 2, 4 and 9, and an Ethernet or WiFi tag with only the IP address
// for 5, 8 and 10. Every other kind gets CreateDescription.
QString TExchangeInterface::CreateDescriptionAlt() const {
    switch (FInterface) {
    case 1:
    case 2:
    case 4:
    case 9:
        return QString();
    case 5:
    case 8:
        return QStringLiteral("[Ethernet] %1").arg(eiIPAddress());
    case 10:
        return QStringLiteral("[WiFi] %1").arg(eiIPAddress());
    default:
        return CreateDescription();
    }
}

void TExchangeInterface::CheckDefault(const TSetOfByte& aAvailableInterfaces) {
    if (FInterface >= 0 && FInterface <= 255 && aAvailableInterfaces.test(size_t(FInterface)))
        return;
    seteiInterface(0);
    // Each available code is set in turn, so the highest one wins: with {1, 5} the kind becomes 5.
    // An empty set leaves 0.
    for (int code = 0; code <= 255; ++code)
        if (aAvailableInterfaces.test(size_t(code)))
            seteiInterface(code);
    // For the serial kind, the first listed port is taken when any exist.
    if (FInterface == ikCOM) {
        const QStringList ports = ListCOMPorts();
        if (!ports.isEmpty())
            eiRS232Port = ports.first();
    }
}

QString TExchangeInterface::GetAppDataIniFile(const QString& aPreffix) {
    // A prefix "Cal" gives "<folder>/CalExchange.ini". AppDataFolder() is joined directly with the
    // program base name.
    const QString folder = AppDataFolder() + ProgramBaseName();
    QDir().mkpath(folder);
    return QStringLiteral("%1/%2%3.ini").arg(folder, aPreffix, QStringLiteral("Exchange"));
}

QString TExchangeInterface::CreateTempFile() const {
    QTemporaryFile tmp(QDir::tempPath() + QStringLiteral("/qrmXXXXXX.ini"));
    // Auto-remove is off so the file outlives tmp, and it is closed before the save so the ini
    // writer opens it itself. An empty name means it could not be created.
    tmp.setAutoRemove(false);
    if (!tmp.open())
        return QString();
    const QString name = tmp.fileName();
    tmp.close();
    SaveExchangeInterface(name, QStringLiteral("ExchangeInterface"), TSetOfByte());
    return name;
}

// Each predicate tests one Groups bit of the kind's table row, so a kind's groups change only
// through that table.
bool TExchangeInterface::ComPortBased() const { return InGroup(FInterface, kgComPort); }
bool TExchangeInterface::TechNumberBased() const { return InGroup(FInterface, kgTechNumber); }
bool TExchangeInterface::TCPBased() const { return InGroup(FInterface, kgTCP); }
bool TExchangeInterface::UDPBased() const { return InGroup(FInterface, kgUDP); }
bool TExchangeInterface::EmailBased() const { return InGroup(FInterface, kgEmail); }
bool TExchangeInterface::COMBased() const { return InGroup(FInterface, kgCOMServer); }
