#pragma once
// What every host-and-port link shares (UDP, Wi-Fi, Ethernet TCP): an operation builds the
// transport's channel from the host and port and runs the transport's framing row over the block
// loop; a kind driver hands the record's address and port to those operations. A transport's
// named functions (UDPRead, WiFiRead, TCPRead, ...) are one line over these.

#include "blockloop.h"
#include "exchangeinterface.h"
#include "kinds.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

template <typename TChannel>
TExchangeResult NetRead(const TFraming& aFraming, const QString& aHost, uint16_t aPort, char aMem, uint32_t aAddr,
                        void* aData, uint16_t aCount)
{
    TChannel channel(aHost, aPort);
    return LinkRead(channel, aFraming, TFrameContext(), aMem, aAddr, aData, aCount);
}

template <typename TChannel>
TExchangeResult NetWrite(const TFraming& aFraming, const QString& aHost, uint16_t aPort, char aMem, uint32_t aAddr,
                         const void* aData, uint16_t aCount)
{
    TChannel channel(aHost, aPort);
    return LinkWrite(channel, aFraming, TFrameContext(), aMem, aAddr, aData, aCount);
}

// aPayload goes out after the command byte; the reply comes back in it.
template <typename TChannel>
TExchangeResult NetCommand(const TFraming& aFraming, const QString& aHost, uint16_t aPort, uint8_t aCommand,
                           QByteArray& aPayload)
{
    TChannel channel(aHost, aPort);
    QByteArray reply;
    const TExchangeResult result =
        LinkCommand(channel, aFraming, TFrameContext(), QByteArray(1, char(aCommand)) + aPayload, reply);
    if (result)
        aPayload = reply;
    return result;
}

template <typename TChannel>
TExchangeResult NetIDRead(const TFraming& aFraming, const QString& aHost, uint16_t aPort, QString& aIDString)
{
    TChannel channel(aHost, aPort);
    return LinkIDRead(channel, aFraming, TFrameContext(), aIDString);
}

// The kind driver of a host-and-port kind.
template <typename TChannel, const TFraming& Framing, bool HasIDRead>
struct TNetKind {
    static TExchangeResult Read(const TExchangeInterface& ei, char aMem, uint32_t aAddr, void* aData,
                                uint16_t aCount, int)
    {
        return NetRead<TChannel>(Framing, ei.eiIPAddress(), ei.eiIPPort(), aMem, aAddr, aData, aCount);
    }
    static TExchangeResult Write(const TExchangeInterface& ei, char aMem, uint32_t aAddr, const void* aData,
                                 uint16_t aCount, int)
    {
        return NetWrite<TChannel>(Framing, ei.eiIPAddress(), ei.eiIPPort(), aMem, aAddr, aData, aCount);
    }
    static TExchangeResult IDRead(const TExchangeInterface& ei, QString& aID)
    {
        return NetIDRead<TChannel>(Framing, ei.eiIPAddress(), ei.eiIPPort(), aID);
    }
    static constexpr TKindDriver Driver = {Read, Write, HasIDRead ? IDRead : nullptr, nullptr};
};
