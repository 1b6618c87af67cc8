#include "exchange.h"

#include "exchangestatus.h"
#include "kinddrivers.h"

namespace {

const TKindDriver* DriverOf(const TExchangeInterface& aEI) { return FindKindDriver(aEI.eiInterface()); }

} // namespace

TExchangeResult ExchangeRead(const TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, void* aData, uint16_t aCount,
                  int aCOMChunk)
{
    const TKindDriver* driver = DriverOf(aExchangeInterface);
    if (!driver)
        return ExchangeFail(TExchangeFailure::Unsupported);
    return driver->Read(aExchangeInterface, aMem, aAddr, aData, aCount, aCOMChunk);
}

TExchangeResult ExchangeWrite(const TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, const void* aData,
                   uint16_t aCount, int aCOMChunk)
{
    const TKindDriver* driver = DriverOf(aExchangeInterface);
    if (!driver)
        return ExchangeFail(TExchangeFailure::Unsupported);
    return driver->Write(aExchangeInterface, aMem, aAddr, aData, aCount, aCOMChunk);
}

TExchangeResult ExchangeIDRead(const TExchangeInterface& aExchangeInterface, QString& aIDString)
{
    const TKindDriver* driver = DriverOf(aExchangeInterface);
    if (!driver || !driver->IDRead)
        return ExchangeFail(TExchangeFailure::Unsupported);
    return driver->IDRead(aExchangeInterface, aIDString);
}

TExchangeResult ExchangeSendDW(const TExchangeInterface& aExchangeInterface)
{
    const TKindDriver* driver = DriverOf(aExchangeInterface);
    if (!driver || !driver->SendDW)
        return ExchangeFail(TExchangeFailure::Unsupported);
    return driver->SendDW(aExchangeInterface);
}
