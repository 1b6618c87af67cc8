// Which kind each driver serves. This table names the drivers of the transports, so it sits above
// them; the dispatch and the operation read it.

#include "kinddrivers.h"

#include "exchange.h"

#include <iterator>

namespace {

struct TDrivenKind {
    int Code;
    const TKindDriver* Driver;
};

const TDrivenKind DrivenKindTable[] = {
    {ikCOM, &SerialKindDriver},       {ikUSB, &USBHIDKindDriver},        {ikUSBBulk, &USBBulkKindDriver},
    {ikTCP, &TCPKindDriver},          {ikUDP, &UDPKindDriver},           {ikWiFi, &WiFiKindDriver},
    {ikRFCOMM, &RFCOMMKindDriver},    {ikBroker485, &Box485KindDriver},  {ikBLE, &BLEKindDriver},
    {ikBroker232, &Box232KindDriver}, {ikBrokerVCP, &VCPBoxKindDriver},
};

} // namespace

const TKindDriver* FindKindDriver(int aCode)
{
    for (const TDrivenKind& k : DrivenKindTable)
        if (k.Code == aCode)
            return k.Driver;
    return nullptr;
}

std::vector<int> DrivenKinds()
{
    std::vector<int> codes;
    for (const TDrivenKind& k : DrivenKindTable)
        codes.push_back(k.Code);
    return codes;
}
