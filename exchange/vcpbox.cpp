// The USB VCP switching box (kind 20): a USB HID device whose serial tunnel the system shows as
// a serial port. The output is selected over HID, then the exchange runs on the port with the
// broadcast address, all under the box lock.

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "frames.h"
#include "heldlink.h"
#include "hidtransport.h"
#include "linklock.h"
#include "pathcache.h"
#include "serialtransport.h"
#include "vcpbox.h"

#include <functional>

TExchangeResult SelectUSBOutput(const QByteArray& aTechNumber, uint16_t aPID, uint32_t aOutput)
{
    const TUSBData cached = LookupUSBData(aTechNumber).value_or(TUSBData{});
    QString path = cached.Path;
    bool checkSum = cached.CheckSum;
    // One lock take and one open of the box for the read and the write.
    const std::unique_ptr<TKindLink> box = HoldUSBLink(aTechNumber, aPID, path, checkSum);
    uint8_t current[4] = {};
    if (auto read = box->Read('R', VCPOutputAddress, current, 4, 0); !read)
        return read;
    if (frames::GetLE32(QByteArray(reinterpret_cast<const char*>(current), 4), 0) == aOutput)
        return {}; // already there: no write
    QByteArray wanted(4, '\0');
    frames::PutLE32(wanted, 0, aOutput);
    if (auto written = box->Write('R', VCPOutputAddress, wanted.constData(), 4, 0); !written)
        return written;
    StoreUSBData(aTechNumber, {path, checkSum});
    return {};
}
