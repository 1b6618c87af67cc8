#pragma once
// The drivers of the driven kinds: what the device-level operations (exchange.h) and an
// operation (operation.h) run for a kind. Each driver lives beside its transport (serialkinds.cpp:
// serial, switching boxes, RFCOMM); the table of which kind has which (kinddrivers.cpp) sits above
// the transports, and the kind table below them (kinds.h) knows nothing of drivers.

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "netlink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ILinkChannel;
struct TFraming;
struct TFrameContext;
struct TLinkForm;

// A kind whose link is one channel with one framing row: an operation holds it open across its
// frames (operation.h).
struct TKindLink {
    std::unique_ptr<ILinkChannel> (*MakeChannel)(const TExchangeInterface& aEI, const TLinkForm& aForm);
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
    const TKindDriver* Rig = nullptr; // the rig program's form of the kind (operation.h); nullptr: this one
};

// The driver of a kind code; nullptr: the programs store the kind but do not drive it.
const TKindDriver* FindKindDriver(int aCode);

extern const TKindDriver SerialKindDriver;
extern const TKindDriver Box485KindDriver;
extern const TKindDriver Box232KindDriver;
extern const TKindDriver RFCOMMKindDriver;
extern const TKindDriver TCPKindDriver;   // tcptransport.cpp
extern const TKindDriver WiFiKindDriver;  // wifitransport.cpp
extern const TKindDriver UDPKindDriver;
extern const TKindDriver USBHIDKindDriver;
extern const TKindDriver VCPBoxKindDriver;
extern const TKindDriver USBBulkKindDriver;
extern const TKindDriver BLEKindDriver;   // bletransport.cpp

// The driver of a kind's form that finds its device by the tech number alone (the rig program's
// USB HID and Bluetooth LE: each call searches, under the device's own lock).
using TTechNumberRead = TExchangeResult (*)(const QByteArray& aTech, char aMem, uint32_t aAddr, void* aData,
                                            uint16_t aCount);
using TTechNumberWrite = TExchangeResult (*)(const QByteArray& aTech, char aMem, uint32_t aAddr, const void* aData,
                                             uint16_t aCount);
using TTechNumberIDRead = TExchangeResult (*)(const QByteArray& aTech, QString& aIDString);

template <TTechNumberRead Read, TTechNumberWrite Write, TTechNumberIDRead IDRead>
struct TTechNumberKind {
    static TExchangeResult ReadOf(const TExchangeInterface& ei, char aMem, uint32_t aAddr, void* aData,
                                  uint16_t aCount, int)
    {
        return Read(ei.eiTechNumber(), aMem, aAddr, aData, aCount);
    }
    static TExchangeResult WriteOf(const TExchangeInterface& ei, char aMem, uint32_t aAddr, const void* aData,
                                   uint16_t aCount, int)
    {
        return Write(ei.eiTechNumber(), aMem, aAddr, aData, aCount);
    }
    static TExchangeResult IDReadOf(const TExchangeInterface& ei, QString& aID)
    {
        return IDRead(ei.eiTechNumber(), aID);
    }
    static constexpr TKindDriver Driver = {ReadOf, WriteOf, IDReadOf, nullptr};
};

// The driver of a host-and-port kind over its transport's operations (netlink.h).
template <typename TOperations, bool HasIDRead>
struct TNetKind {
    static TExchangeResult Read(const TExchangeInterface& ei, char aMem, uint32_t aAddr, void* aData,
                                uint16_t aCount, int)
    {
        return TOperations::Read(ei.eiIPAddress(), ei.eiIPPort(), aMem, aAddr, aData, aCount);
    }
    static TExchangeResult Write(const TExchangeInterface& ei, char aMem, uint32_t aAddr, const void* aData,
                                 uint16_t aCount, int)
    {
        return TOperations::Write(ei.eiIPAddress(), ei.eiIPPort(), aMem, aAddr, aData, aCount);
    }
    static TExchangeResult IDRead(const TExchangeInterface& ei, QString& aID)
    {
        return TOperations::IDRead(ei.eiIPAddress(), ei.eiIPPort(), aID);
    }
    static constexpr TKindDriver Driver = {Read, Write, HasIDRead ? IDRead : nullptr, nullptr};
};
