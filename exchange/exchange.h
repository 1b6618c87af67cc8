#pragma once
// Device-level operations: pick the driver from the kind table (kinds.h). They never throw; the
// result tests false when the exchange failed and carries the reason (exchangestatus.h).

#include "exchangeinterface.h"
#include "exchangestatus.h"

#include <cstdint>
#include <vector>

TExchangeResult ExchangeRead(const TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, void* aData,
                             uint16_t aCount, int aCOMChunk);
TExchangeResult ExchangeWrite(const TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr,
                              const void* aData, uint16_t aCount, int aCOMChunk);
TExchangeResult ExchangeIDRead(const TExchangeInterface& aExchangeInterface, QString& aIDString);
TExchangeResult ExchangeSendDW(const TExchangeInterface& aExchangeInterface);

// Codes of the kinds these operations serve, in code order.
std::vector<int> DrivenKinds();
