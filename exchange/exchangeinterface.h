#pragma once
// The connection record: how the program reaches one instrument.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <vector>

class TCustomIniFile;

using TSetOfByte = std::bitset<256>;
TSetOfByte MakeSetOfByte(std::initializer_list<int> aCodes);

// Connection kind codes.
enum TInterfaceKind : int {
    ikNone = 0, ikCOM = 1, ikUSB = 2, ikUSBBulk = 3, ikEthernet = 4, ikTCP = 5, ikModbusRTU = 6,
    ikModbusTCP = 7, ikUDP = 8, ikQRMDevice = 9, ikWiFi = 10, ikRFCOMM = 11, ikPOP3 = 12, ikIMAP4 = 13,
    ikModbusASCII = 14, ikOPC = 15, ikBroker485 = 16, ikBLE = 17, ikMQTT = 18, ikBroker232 = 19,
    ikBrokerVCP = 20, ikTCP2 = 21,
};
constexpr int MaxInterfaceKind = 21;

// Display name of a kind ("Отсутствует", "RS-232", ...); empty for codes outside 0..21.
QString InterfaceKindName(int aKind);
// Scheme keyword of a kind -> code, or -1 for an unknown word (case-insensitive).
int InterfaceKindFromKeyword(const QString& aWord);
// The canonical keyword of a driven kind ("com", "usb", ...), empty for the others.
QString InterfaceKindKeyword(int aKind);

// Speed index -> baud (1200 .. 115200); an index outside 0..7 gives 9600.
int SpeedFromIndex(int aIndex);
// Baud -> speed index, or -1.
int IndexFromSpeed(int aBaud);

class TExchangeInterface {
public:
    TExchangeInterface();

    void Initialize();

    int eiInterface() const { return FInterface; }
    void seteiInterface(int aValue);
    int eiNetAddress() const { return FNetAddress; }
    void seteiNetAddress(int aValue);
    int eiRS232Speed() const { return FRS232Speed; }
    void seteiRS232Speed(int aValue);
    int eiRS232Baud() const { return SpeedFromIndex(FRS232Speed); }
    uint16_t eiIPPort() const { return FIPPort; }
    void seteiIPPort(uint16_t aValue);
    // Always 8 bytes, as stored (may contain zero bytes).
    QByteArray eiTechNumber() const;
    QString eiTechNumberText() const; // the 8 bytes as Latin-1 text
    void seteiTechNumber(const QByteArray& aValue);
    void seteiTechNumber(const QString& aValue);
    QString eiIPAddress() const;
    void seteiIPAddress(const QString& aValue);
    QString eiOPCServerCLSID() const;
    void seteiOPCServerCLSID(const QString& aValue);
    QString eiOPCServerIPAddress() const;
    void seteiOPCServerIPAddress(const QString& aValue);

    QString eiRS232Port;
    QString eiUSBPath;
    uint16_t eiUSBPID = 0xFFFF;
    QString eiBLEPath;
    bool eiDeviceHasCheckSum = false;
    QString eiSourceDeviceTechNumber = QStringLiteral("10000000");
    uint32_t eiIdentifier = 1;
    QString eiEmailServer;
    uint16_t eiEmailPort = 993;
    QString eiEmailLogin = QStringLiteral("user");
    QString eiEmailPassword;
    int eiEmailUseTLS = 0; // 1 = implicit TLS
    QString eiMQTTHost;
    uint16_t eiMQTTPort = 1883;
    bool eiMQTTSSL = false;
    QString eiMQTTUsername;
    QString eiMQTTPassword;

    int GetTechNumberAsInteger() const;

    static QString BuildMQTTDeviceDataTopicName(const QString& aTechNumber);
    static QString BuildMQTTDeviceDataTopicFilter(const QString& aTechNumber);
    static QString BuildMQTTDevicesDataTopicFilter();

    bool SaveExchangeInterface(TCustomIniFile& aMemIni, const QString& aSection,
                               const TSetOfByte& aAvailableInterfaces) const;
    bool SaveExchangeInterface(TCustomIniFile& aMemIni, const QString& aSection,
                               const std::vector<int>& aAvailableInterfaces) const;
    bool SaveExchangeInterface(const QString& aFile, const QString& aSection,
                               const TSetOfByte& aAvailableInterfaces) const;
    bool SaveExchangeInterface(const QString& aFile, const QString& aSection,
                               const std::vector<int>& aAvailableInterfaces) const;
    bool LoadExchangeInterface(const TCustomIniFile& aMemIni, const QString& aSection);
    bool LoadExchangeInterface(const QString& aFile, const QString& aSection);

    QString CreateDescription() const;
    QString CreateDescriptionAlt() const;

    void CheckDefault(const TSetOfByte& aAvailableInterfaces);

    // <AppData>/<program name>/<prefix>Exchange.ini; the folder is created.
    static QString GetAppDataIniFile(const QString& aPreffix);
    // A new temporary ini file holding this record (section "ExchangeInterface", all keys).
    // The caller deletes it.
    QString CreateTempFile() const;

    bool ComPortBased() const;
    bool TechNumberBased() const;
    bool TCPBased() const;
    bool UDPBased() const;
    bool IPAddressBased() const { return TCPBased() || UDPBased(); }
    bool EmailBased() const;
    bool COMBased() const;
    bool IsSet() const { return FInterface != 0; }

    bool operator==(const TExchangeInterface&) const = default;

private:
    bool LoadFrom(const TCustomIniFile& aMemIni, const QString& aSection);

    int32_t FInterface = 0;
    int32_t FNetAddress = 1;
    int32_t FRS232Speed = 3;
    uint16_t FIPPort = 502;
    std::array<char, 8> FTechNumber{'9', '9', '9', '9', '9', '9', '9', '9'};
    std::array<char, 64> FIPAddress{};
    std::array<char, 39> FOPCServerCLSID{};
    std::array<char, 64> FOPCServerIPAddress{};
};
