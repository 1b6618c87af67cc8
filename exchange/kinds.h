#pragma once
// The kind table: one row per connection kind. Display names, scheme keywords, the words of
// qrmtool --kind, the kind groups, the ini keys saved for a kind and the device-level driver
// all come from here; nothing else lists kind codes.

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TExchangeInterface;
class ILinkChannel;
struct TFraming;
struct TFrameContext;
struct TExchangeResult;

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

// A kind whose link is one channel with one framing row: an operation holds it open across its
// frames (operation.h).
struct TKindLink {
    std::unique_ptr<ILinkChannel> (*MakeChannel)(const TExchangeInterface& aEI);
    const TFraming* Framing;
    TFrameContext (*Context)(const TExchangeInterface& aEI);
    const char* DWCommand; // nullptr: no DW on this kind
};

// The device-level operations of one driven kind.
struct TKindDriver {
    TExchangeResult (*Read)(const TExchangeInterface& aEI, char aMem, uint32_t aAddr, void* aData, uint16_t aCount,
                            int aCOMChunk);
    TExchangeResult (*Write)(const TExchangeInterface& aEI, char aMem, uint32_t aAddr, const void* aData,
                             uint16_t aCount, int aCOMChunk);
    TExchangeResult (*IDRead)(const TExchangeInterface& aEI, QString& aIDString); // nullptr: not on this kind
    TExchangeResult (*SendDW)(const TExchangeInterface& aEI);                     // nullptr: not on this kind
    const TKindLink* Link = nullptr; // nullptr: every call opens the link itself
};

struct TKindRow {
    int Code;
    const char* Name;                        // display name (UTF-8)
    std::array<const char*, 2> Keywords;     // scheme keywords, the first is canonical; nullptr: none
    const char* ToolWord;                    // qrmtool --kind; nullptr: not offered
    unsigned Groups;                         // TKindGroup bits
    unsigned SavedKeys;                      // TKindKeys bits
    TKindAddress Address;
    const TKindDriver* Driver;               // nullptr: the programs store the kind but do not drive it
};

// Every kind, in code order (0..21).
std::span<const TKindRow> KindRows();
// The row of a code, or nullptr.
const TKindRow* FindKindRow(int aCode);
// A scheme keyword or a qrmtool word -> code; -1 when unknown (case-insensitive, trimmed).
int KindFromWord(const QString& aWord);
// Codes of the kinds the device-level operations serve.
std::vector<int> DrivenKinds();
