#include "exchange.h"

#include "operation.h"

// Each is an operation of one call: the same held link, taken and let go around the call.

TExchangeResult ExchangeRead(const TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, void* aData,
                             uint16_t aCount, int aCOMChunk)
{
    return TExchangeOperation(aExchangeInterface).Read(aMem, aAddr, aData, aCount, aCOMChunk);
}

TExchangeResult ExchangeWrite(const TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr,
                              const void* aData, uint16_t aCount, int aCOMChunk)
{
    return TExchangeOperation(aExchangeInterface).Write(aMem, aAddr, aData, aCount, aCOMChunk);
}

TExchangeResult ExchangeIDRead(const TExchangeInterface& aExchangeInterface, QString& aIDString)
{
    return TExchangeOperation(aExchangeInterface).IDRead(aIDString);
}

TExchangeResult ExchangeSendDW(const TExchangeInterface& aExchangeInterface)
{
    return TExchangeOperation(aExchangeInterface).SendDW();
}
