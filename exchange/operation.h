#pragma once
// One operation on one link: a calibration read or write, a monitoring cycle, one rig poll. The
// kind's driver gives the link held for the operation (heldlink.h): its lock is taken at the
// first frame and kept, with the link open, until the operation ends or lets go, so its frames
// share one open port, device or connection instead of each call opening, locking and closing
// it. The frames, waits and resends on the wire are those of the calls on their own; another
// thread or process waits for the lock between operations. A failed call closes the link (the
// next opens it anew, as a call on its own would).
//
// Everything of one operation goes through its scope: a call past it to the same link from the
// same thread would wait for the lock the scope holds.
//
// It is the one way a program reaches a link (the one-call operations of exchange.h are an
// operation of one call): the record says which kind and where, the kind's row gives the driver,
// and the form says what the rig program does differently from the record.

#include "exchangeinterface.h"
#include "exchangestatus.h"

#include <QString>

#include <cstdint>
#include <memory>

struct TKindDriver;
class TKindLink;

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

    // Closes the link and lets the lock go (before the operation waits on a person); the next
    // call takes them again.
    void Release();

private:
    // The held link, made at the first call; nullptr when the kind is not driven.
    TKindLink* Link();

    const TExchangeInterface FExchangeInterface;
    const TLinkForm FForm;
    const TKindDriver* FDriver; // nullptr: the kind is not driven
    std::unique_ptr<TKindLink> FLink;
};
