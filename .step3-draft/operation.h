#pragma once
// One operation on one link: a calibration read or write, a monitoring cycle. Where the kind's
// link is a channel with a framing row (the serial line), the scope takes the link's lock and
// opens the port at its first frame and keeps both until it ends, so the frames of the operation
// share one open port instead of opening, locking and closing it for each. The frames on the wire
// are those of the single calls; another thread or process waits for the lock between operations.
// Other kinds run each call as the device-level operations do.
//
// Everything of one operation goes through its scope: a call past it to the same link from the
// same thread would wait for the lock the scope holds.

#include "exchangeinterface.h"
#include "exchangestatus.h"

#include <QString>

#include <cstdint>
#include <memory>

class TExchangeOperation {
public:
    explicit TExchangeOperation(const TExchangeInterface& aExchangeInterface);
    ~TExchangeOperation();
    TExchangeOperation(const TExchangeOperation&) = delete;
    TExchangeOperation& operator=(const TExchangeOperation&) = delete;

    TExchangeResult Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aCOMChunk);
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount, int aCOMChunk);
    TExchangeResult IDRead(QString& aIDString);
    TExchangeResult SendDW();

private:
    struct THeld;
    // The held link, opened on first use; nullptr when the kind runs per call.
    THeld* Held(TExchangeResult& aResult);

    const TExchangeInterface FExchangeInterface;
    std::unique_ptr<THeld> FHeld;
};
