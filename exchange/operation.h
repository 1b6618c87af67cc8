#pragma once
// One operation on one link: a calibration read or write, a monitoring cycle, one rig poll. Where
// the kind's link is one channel with one framing row (the serial line), the operation takes the
// link's lock at its first frame and keeps it, and the port open, until it ends or lets go, so
// its frames share one open port instead of each opening, locking, purging and closing it. The
// frames, waits and resends on the wire are those of the single calls; another thread or process
// waits for the lock between operations. A failed call closes the port (the next opens it anew,
// as a call on its own would). Other kinds run each call as the device-level operations do.
//
// Everything of one operation goes through its scope: a call past it to the same link from the
// same thread would wait for the lock the scope holds.
//
// It is the one way a program reaches a link: the record says which kind and where, the kind's
// row gives the driver (and, for the serial line, the channel and framing row), and the form says
// what the rig program does differently from the record.

#include "exchangeinterface.h"
#include "exchangestatus.h"

#include <QString>

#include <cstdint>
#include <memory>

struct TKindDriver;
struct TKindLink;

// What a program asks of a link beyond the record.
struct TLinkForm {
    // The serial line's baud rate, any value the port takes; 0: the record's speed.
    int Baud = 0;
    // The rig program's form of the kinds that have one (USB HID, Bluetooth LE): the device found
    // by its tech number for every operation, under the device's own lock, with the tech-number
    // cache, instead of the calibration program's path cache.
    bool Rig = false;
};

class TExchangeOperation {
public:
    explicit TExchangeOperation(const TExchangeInterface& aExchangeInterface, const TLinkForm& aForm = {});
    ~TExchangeOperation();
    TExchangeOperation(const TExchangeOperation&) = delete;
    TExchangeOperation& operator=(const TExchangeOperation&) = delete;

    // As ExchangeRead, ExchangeWrite, ExchangeIDRead and ExchangeSendDW (exchange.h).
    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aCOMChunk);
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aCOMChunk);
    TExchangeResult IDRead(QString& aIDString);
    TExchangeResult SendDW();

    // Closes the port and lets the lock go (before the operation waits on a person); the next
    // call takes them again.
    void Release();

private:
    class THeld;
    // Takes the lock, once; the port opens at the first frame.
    TExchangeResult Hold();
    // A failed call leaves the port closed.
    TExchangeResult Ended(TExchangeResult aResult);

    const TExchangeInterface FExchangeInterface;
    const TLinkForm FForm;
    const TKindDriver* FDriver; // nullptr: the kind is not driven
    const TKindLink* FLink;     // nullptr: every call opens the link itself
    std::unique_ptr<THeld> FHeld;
};
