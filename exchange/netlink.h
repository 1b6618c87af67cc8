#pragma once
// What every host-and-port link shares (UDP, Wi-Fi, Ethernet TCP): an operation builds the
// transport's channel from the host and port and runs the transport's framing row over it. A
// transport's named operations (UDPRead, WiFiRead, TCPRead, ...) are these, named in its header,
// each one call on a held link of its own; its kind driver holds the same link for a whole
// operation (kinddrivers.h).

#include "heldlink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

template <typename TChannel, const TFraming& Framing, bool LetGoBetweenCalls = false>
struct TNetOperations {
    static THeldChannelLink Link(const QString& aHost, uint16_t aPort)
    {
        return THeldChannelLink(std::make_unique<TChannel>(aHost, aPort), Framing, TFrameContext(),
                                TLinkOffer{QByteArray(), true, LetGoBetweenCalls});
    }

    static TExchangeResult Read(const QString& aHost, uint16_t aPort, char aMem, uint32_t aAddr, void* aData,
                                uint16_t aCount)
    {
        return Link(aHost, aPort).Read(aMem, aAddr, aData, aCount, 0);
    }

    static TExchangeResult Write(const QString& aHost, uint16_t aPort, char aMem, uint32_t aAddr, const void* aData,
                                 uint16_t aCount)
    {
        return Link(aHost, aPort).Write(aMem, aAddr, aData, aCount, 0);
    }

    // aPayload goes out after the command byte; the reply comes back in it.
    static TExchangeResult Command(const QString& aHost, uint16_t aPort, uint8_t aCommand, QByteArray& aPayload)
    {
        QByteArray reply;
        const TExchangeResult result = Link(aHost, aPort).Command(QByteArray(1, char(aCommand)) + aPayload, reply);
        if (result)
            aPayload = reply;
        return result;
    }

    static TExchangeResult IDRead(const QString& aHost, uint16_t aPort, QString& aIDString)
    {
        return Link(aHost, aPort).IDRead(aIDString);
    }
};
