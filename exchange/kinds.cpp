/*
 * Keeps the kind table as a constant array in which each row's position equals its Code. A lookup
 * by code indexes the array after a range check. A lookup by word scans every row and compares the
 * trimmed, lower-cased word first with the row's scheme keywords, then with its tool word, and
 * returns the code of the first row that matches.
 */
#include "kinds.h"

namespace {

// The zero bit set, written in the Groups and SavedKeys columns of rows that belong to no group or
// save no extra keys.
constexpr unsigned None = 0;

// clang-format off
const TKindRow Rows[] = {
    { 0, "Отсутствует",                {nullptr, nullptr},               nullptr,    None,         None,                TKindAddress::None},
    { 1, "RS-232",                     {"com", nullptr},                 "com",      kgComPort,    kkSerial,            TKindAddress::Port},
    { 2, "USB (HID)",                  {"usb", nullptr},                 "usb",      kgTechNumber, None,                TKindAddress::TechNumber},
    { 3, "USB (BULK)",                 {"usbbulk", nullptr},             "usbbulk",  kgTechNumber, None,                TKindAddress::TechNumber},
    { 4, "Ethernet (TCP/IP, UDP/IP)",  {nullptr, nullptr},               nullptr,    kgUDP,        kkIP,                TKindAddress::Host},
    { 5, "Ethernet (TCP/IP)",          {"tcp", nullptr},                 "tcp",      kgTCP,        kkIP,                TKindAddress::Host},
    { 6, "RS-232 (Modbus RTU)",        {nullptr, nullptr},               nullptr,    kgComPort,    kkSerial,            TKindAddress::Port},
    { 7, "Ethernet (Modbus TCP)",      {nullptr, nullptr},               nullptr,    kgTCP,        kkIP,                TKindAddress::Host},
    { 8, "Ethernet (UDP/IP)",          {"udp", nullptr},                 "udp",      kgUDP,        kkIP,                TKindAddress::Host},
    { 9, "Прибор QRM",                 {nullptr, nullptr},               nullptr,    None,         kkQRMDevice,         TKindAddress::None},
    {10, "Wi-Fi (TCP/IP)",             {"wifi", nullptr},                "wifi",     kgTCP,        kkIP,                TKindAddress::Host},
    {11, "Bluetooth (RFCOMM)",         {"bluetooth_rfcomm", "bluetooth"}, "rfcomm",  kgComPort,    kkSerial,            TKindAddress::Port},
    {12, "POP3",                       {nullptr, nullptr},               nullptr,    kgEmail,      kkEmail,             TKindAddress::None},
    {13, "IMAP4",                      {nullptr, nullptr},               nullptr,    kgEmail,      kkEmail,             TKindAddress::None},
    {14, "RS-232 (Modbus ASCII)",      {nullptr, nullptr},               nullptr,    kgComPort,    kkSerial,            TKindAddress::Port},
    {15, "OPC-сервер (DA)",            {nullptr, nullptr},               nullptr,    kgCOMServer,  kkOPC,               TKindAddress::None},
    {16, "RS-232 (Коммутатор RS-485)", {"broker485", nullptr},           "rs485box", kgComPort,    kkSerial,            TKindAddress::Port},
    {17, "Bluetooth (LE)",             {"bluetooth_le", nullptr},        "ble",      kgTechNumber, None,                TKindAddress::TechNumber},
    {18, "MQTT v3.1.1 (TCP/IP)",       {nullptr, nullptr},               nullptr,    None,         kkIP | kkMQTT,       TKindAddress::None},
    {19, "RS-232 (Коммутатор RS-232)", {"broker232", nullptr},           "rs232box", kgComPort,    kkSerial,            TKindAddress::Port},
    {20, "USB (VCP-туннель)",          {"brokervcp", nullptr},           "vcpbox",   None,         kkSerial,            TKindAddress::PortAndTechNumber},
    {21, "Ethernet (TCP/IP)",          {nullptr, nullptr},               nullptr,    None,         None,                TKindAddress::None},
};
// clang-format on

static_assert(std::size(Rows) == 22);

} // namespace

std::span<const TKindRow> KindRows() { return Rows; }

const TKindRow* FindKindRow(int aCode)
{
    // Indexing works only because rows are listed with codes 0 to 21 in order, and the
    // static_assert fixes the count at 22. FindKindRow(11) is the RFCOMM row, and both 22 and -1
    // give nullptr.
    if (aCode < 0 || aCode >= int(std::size(Rows)))
        return nullptr;
    return &Rows[aCode];
}

int KindFromWord(const QString& aWord)
{
    // Keywords and tool words in the table are all lower case, so lowering the input makes the
    // match case-insensitive: " USB " becomes "usb" and gives 2.
    const QString w = aWord.trimmed().toLower();
    // Returning early on an empty or blank word means it can never be compared with a row's
    // missing (nullptr) entries.
    if (w.isEmpty())
        return -1;
    // Rows are scanned in code order. No word appears in two rows, so the order changes no result.
    // Row 11 answers to "bluetooth_rfcomm", "bluetooth" and "rfcomm".
    for (const TKindRow& row : Rows) {
        for (const char* k : row.Keywords)
            if (k && w == QLatin1String(k))
                return row.Code;
        if (row.ToolWord && w == QLatin1String(row.ToolWord))
            return row.Code;
    }
    // An unknown word, such as "modbus", falls through every row and gives -1.
    return -1;
}
