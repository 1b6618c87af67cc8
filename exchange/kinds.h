#pragma once
// The kind table: one row per connection kind. Display names, scheme keywords, the words of
// qrmtool --kind, the kind groups and the ini keys saved for a kind all come from here; nothing
// else lists kind codes. It is the ground of the library: the drivers of the driven kinds live
// above the transports (kinddrivers.h), which read the record and so this table.

#include <QString>

#include <array>
#include <span>

// Kind groups (the record's ComPortBased, TechNumberBased, ... functions).
enum TKindGroup : unsigned {
    kgComPort = 1u << 0,
    kgTechNumber = 1u << 1,
    kgTCP = 1u << 2,
    kgUDP = 1u << 3,
    kgEmail = 1u << 4,
    kgCOMServer = 1u << 5,
};

// Sets of ini keys saved for a kind (beyond eiInterface and eiTechNumber, always saved).
enum TKindKeys : unsigned {
    kkSerial = 1u << 0,    // eiRS232Port, eiRS232Speed, eiNetAddress
    kkIP = 1u << 1,        // eiIPAddress, eiIPPort
    kkQRMDevice = 1u << 2, // eiSourceDeviceTechNumber, eiIdentifier
    kkEmail = 1u << 3,
    kkMQTT = 1u << 4,
    kkOPC = 1u << 5,
};

// What a kind's connection is given by (qrmtool checks the matching option).
enum class TKindAddress { None, Port, TechNumber, Host, PortAndTechNumber };

struct TKindRow {
    int Code;
    const char* Name;                        // display name (UTF-8)
    std::array<const char*, 2> Keywords;     // scheme keywords, the first is canonical; nullptr: none
    const char* ToolWord;                    // qrmtool --kind; nullptr: not offered
    unsigned Groups;                         // TKindGroup bits
    unsigned SavedKeys;                      // TKindKeys bits
    TKindAddress Address;
};

// Every kind, in code order (0..21).
std::span<const TKindRow> KindRows();
// The row of a code, or nullptr.
const TKindRow* FindKindRow(int aCode);
// A scheme keyword or a qrmtool word -> code; -1 when unknown (case-insensitive, trimmed).
int KindFromWord(const QString& aWord);
