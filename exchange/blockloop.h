#pragma once
// The one block loop: splits a transfer into the framing's blocks and runs each frame over a
// channel with the framing's retry policy, under the link's lock. Every transport operation
// (COMRead, RFCOMMWrite, UDPRead, ...) is a few lines over these. Each returns its result, the
// reason of a failure with it.

#include "exchangestatus.h"
#include "framing.h"
#include "linkchannel.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// aBlock: bytes per frame for framings whose block size is the caller's (clamped to 1..255).
TExchangeResult LinkRead(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext, char aMem,
              uint32_t aAddr, void* aData, uint16_t aCount, int aBlock = 0);
TExchangeResult LinkWrite(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext, char aMem,
               uint32_t aAddr, const void* aData, uint16_t aCount, int aBlock = 0);
// One command frame; aReply is the reply as the framing's judge gives it.
TExchangeResult LinkCommand(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext,
                 const QByteArray& aCommand, QByteArray& aReply);
// The identification command; aIDString is the framing's identification text, in Windows-1251.
TExchangeResult LinkIDRead(ILinkChannel& aChannel, const TFraming& aFraming, const TFrameContext& aContext,
                QString& aIDString);
