#pragma once
// The drivers of the driven kinds: what an operation (operation.h) and the one-call operations
// (exchange.h) run for a kind. A driver makes the kind's held link (heldlink.h) from the record;
// each lives beside its transport (serialkinds.cpp: serial, switching boxes, RFCOMM); the table
// of which kind has which (kinddrivers.cpp) sits above the transports, and the kind table below
// them (kinds.h) knows nothing of drivers.

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "heldlink.h"

#include <memory>
#include <vector>

struct TLinkForm;

struct TKindDriver {
    // The kind's link for one operation; nothing is opened or locked before its first call.
    PKindLink (*Hold)(const TExchangeInterface& aEI, const TLinkForm& aForm);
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

// The held link of a host-and-port kind: its transport's channel to the record's address and port.
template <typename TChannel, const TFraming& Framing, bool HasIDRead, bool LetGoBetweenCalls = false>
PKindLink HoldNetLink(const TExchangeInterface& aEI, const TLinkForm&)
{
    return std::make_unique<THeldChannelLink>(std::make_unique<TChannel>(aEI.eiIPAddress(), aEI.eiIPPort()), Framing,
                                              TFrameContext(), TLinkOffer{QByteArray(), HasIDRead, LetGoBetweenCalls});
}
