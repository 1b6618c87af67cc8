#include "exchange.h"

#include "frames.h"
#include "linklock.h"
#include "pathcache.h"
#include "serialtransport.h"

#include <functional>

// Kinds whose transport is not built yet (USB HID, USB bulk, TCP, UDP, Wi-Fi, BLE, and the USB
// VCP box, which selects its output over USB HID) fail here without touching anything.

namespace {

// Selects the box output and runs aExchange (addressed to 0xFFFF) under the box lock.
bool WithBroker(TExchangeInterface& aEI, const std::function<bool(uint16_t aNet)>& aExchange)
{
    const QString port = aEI.eiRS232Port;
    if (port.isEmpty())
        return false;
    LinkLock brokerLock(BrokerLockName(port));
    if (!brokerLock.IsLocked())
        return false;
    bool selected = false;
    switch (aEI.eiInterface()) {
    case ikBroker485:
        selected = SelectRS485Output(port, aEI.eiRS232Baud(), aEI.eiNetAddress());
        break;
    case ikBroker232:
        selected = SelectRS232Output(port, aEI.eiRS232Baud(), aEI.eiNetAddress());
        break;
    default: // ikBrokerVCP: selection over USB HID is not available yet
        selected = false;
        break;
    }
    return selected && aExchange(NetBroadcast);
}

bool IsBroker(int aKind) { return aKind == ikBroker485 || aKind == ikBroker232 || aKind == ikBrokerVCP; }

} // namespace

bool ExchangeRead(TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, void* aData, uint16_t aCount,
                  int aCOMChunk)
{
    TExchangeInterface& ei = aExchangeInterface;
    const int kind = ei.eiInterface();
    if (kind == ikCOM)
        return COMRead(ei.eiRS232Port, ei.eiRS232Baud(), uint16_t(ei.eiNetAddress()), aMem, aAddr, aData, aCount,
                       aCOMChunk);
    if (IsBroker(kind)) {
        if (aCount == 0 || !frames::LinkAcceptsMemory(frames::Link::Serial, aMem))
            return false;
        return WithBroker(ei, [&](uint16_t net) {
            return COMRead(ei.eiRS232Port, ei.eiRS232Baud(), net, aMem, aAddr, aData, aCount, aCOMChunk);
        });
    }
    if (kind == ikRFCOMM)
        return RFCOMMRead(ei.eiRS232Port, aMem, aAddr, aData, aCount);
    return false;
}

bool ExchangeWrite(TExchangeInterface& aExchangeInterface, char aMem, uint32_t aAddr, const void* aData,
                   uint16_t aCount, int aCOMChunk)
{
    TExchangeInterface& ei = aExchangeInterface;
    const int kind = ei.eiInterface();
    if (kind == ikCOM)
        return COMWrite(ei.eiRS232Port, ei.eiRS232Baud(), uint16_t(ei.eiNetAddress()), aMem, aAddr, aData, aCount,
                        aCOMChunk);
    if (IsBroker(kind)) {
        if (aCount == 0 || !frames::LinkAcceptsMemory(frames::Link::Serial, aMem))
            return false;
        return WithBroker(ei, [&](uint16_t net) {
            return COMWrite(ei.eiRS232Port, ei.eiRS232Baud(), net, aMem, aAddr, aData, aCount, aCOMChunk);
        });
    }
    if (kind == ikRFCOMM)
        return RFCOMMWrite(ei.eiRS232Port, aMem, aAddr, aData, aCount);
    return false;
}

bool ExchangeIDRead(TExchangeInterface& aExchangeInterface, QString& aIDString)
{
    TExchangeInterface& ei = aExchangeInterface;
    const int kind = ei.eiInterface();
    if (kind == ikCOM)
        return COMIDRead(ei.eiRS232Port, ei.eiRS232Baud(), uint16_t(ei.eiNetAddress()), aIDString);
    if (IsBroker(kind))
        return WithBroker(ei, [&](uint16_t net) { return COMIDRead(ei.eiRS232Port, ei.eiRS232Baud(), net, aIDString); });
    return false;
}

bool ExchangeSendDW(TExchangeInterface& aExchangeInterface)
{
    TExchangeInterface& ei = aExchangeInterface;
    const int kind = ei.eiInterface();
    QString reply;
    const QString dw = QStringLiteral("DW");
    if (kind == ikCOM)
        return COMQuery(ei.eiRS232Port, ei.eiRS232Baud(), uint16_t(ei.eiNetAddress()), reply, dw);
    if (IsBroker(kind))
        return WithBroker(ei, [&](uint16_t net) { return COMQuery(ei.eiRS232Port, ei.eiRS232Baud(), net, reply, dw); });
    return false;
}
