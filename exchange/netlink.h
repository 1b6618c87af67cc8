#pragma once
// What every host-and-port link shares (UDP, Wi-Fi, Ethernet TCP): an operation builds the
// transport's channel from the host and port and runs the transport's framing row over the block
// loop. A transport's named operations (UDPRead, WiFiRead, TCPRead, ...) are these, named in its
// header; its kind driver hands them the record's address and port (kinddrivers.h).

#include "blockloop.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

template <typename TChannel, const TFraming& Framing>
struct TNetOperations {
    static TExchangeResult Read(const QString& aHost, uint16_t aPort, char aMem, uint32_t aAddr, void* aData,
                                uint16_t aCount)
    {
        TChannel channel(aHost, aPort);
        return LinkRead(channel, Framing, TFrameContext(), aMem, aAddr, aData, aCount);
    }

    static TExchangeResult Write(const QString& aHost, uint16_t aPort, char aMem, uint32_t aAddr, const void* aData,
                                 uint16_t aCount)
    {
        TChannel channel(aHost, aPort);
        return LinkWrite(channel, Framing, TFrameContext(), aMem, aAddr, aData, aCount);
    }

    // aPayload goes out after the command byte; the reply comes back in it.
    static TExchangeResult Command(const QString& aHost, uint16_t aPort, uint8_t aCommand, QByteArray& aPayload)
    {
        TChannel channel(aHost, aPort);
        QByteArray reply;
        const TExchangeResult result =
            LinkCommand(channel, Framing, TFrameContext(), QByteArray(1, char(aCommand)) + aPayload, reply);
        if (result)
            aPayload = reply;
        return result;
    }

    static TExchangeResult IDRead(const QString& aHost, uint16_t aPort, QString& aIDString)
    {
        TChannel channel(aHost, aPort);
        return LinkIDRead(channel, Framing, TFrameContext(), aIDString);
    }
};
