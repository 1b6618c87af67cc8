/*
 * Routes each call of one operation to the link that its kind's driver holds. The driver is chosen
 * once, at construction. The link is made at the first call and kept until Release or destruction.
 * A kind with no driver answers every call as unsupported.
 */
#include "operation.h"

#include "heldlink.h"
#include "kinddrivers.h"

namespace {

// Picks the driver by the record's interface. With the rig form it takes the driver's rig variant
// when the driver has one, and otherwise the plain driver; the result is nullptr when the kind has
// none.
const TKindDriver* DriverOf(const TExchangeInterface& aEI, const TLinkForm& aForm)
{
    const TKindDriver* driver = FindKindDriver(aEI.eiInterface());
    return driver && aForm.Rig && driver->Rig ? driver->Rig : driver;
}

TExchangeResult Unsupported() { return ExchangeFail(TExchangeFailure::Unsupported); }

} // namespace

TExchangeOperation::TExchangeOperation(const TExchangeInterface& aExchangeInterface, const TLinkForm& aForm)
    : FExchangeInterface(aExchangeInterface), FForm(aForm), FDriver(DriverOf(aExchangeInterface, aForm))
{
}

TExchangeOperation::~TExchangeOperation() = default;

// Resetting destroys the held link, which closes it and lets its lock go. Link makes a new one at
// the next call.
void TExchangeOperation::Release() { FLink.reset(); }

TKindLink* TExchangeOperation::Link()
{
    // Made lazily, so an operation that never calls holds no lock. After Release this line holds
    // the link again.
    if (!FLink && FDriver)
        FLink = FDriver->Hold(FExchangeInterface, FForm);
    return FLink.get();
}

TExchangeResult TExchangeOperation::Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount, int aCOMChunk)
{
    TKindLink* link = Link();
    return link ? link->Read(aMem, aAddr, aData, aCount, aCOMChunk) : Unsupported();
}

TExchangeResult TExchangeOperation::Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount,
                                          int aCOMChunk)
{
    TKindLink* link = Link();
    return link ? link->Write(aMem, aAddr, aData, aCount, aCOMChunk) : Unsupported();
}

TExchangeResult TExchangeOperation::IDRead(QString& aIDString)
{
    TKindLink* link = Link();
    return link ? link->IDRead(aIDString) : Unsupported();
}

TExchangeResult TExchangeOperation::SendDW()
{
    TKindLink* link = Link();
    return link ? link->SendDW() : Unsupported();
}
