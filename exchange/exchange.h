#pragma once
// Device-level operations: pick the driver from the kind table (kinds.h). They never throw;
// false means the exchange failed; ExchangeLastFailure() (exchangestatus.h) tells why.

#include "exchangeinterface.h"

#include <cstdint>

bool ExchangeRead(TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, void* aData,
                  uint16_t aCount, int aCOMChunk);
bool ExchangeWrite(TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, const void* aData,
                   uint16_t aCount, int aCOMChunk);
bool ExchangeIDRead(TExchangeInterface& aExchangeInterface, QString& aIDString);
bool ExchangeSendDW(TExchangeInterface& aExchangeInterface);
