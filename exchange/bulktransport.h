#pragma once
// USB bulk transport (kind 3) through the outside bulk library ("usbbulk", libusbbulk.so here),
// bound by name once; a missing library or function makes every bulk operation fail.

#include "exchangestatus.h"
#include "framing.h"
#include "linkchannel.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// 512-byte blocks in 1024-byte packets, 3 attempts.
extern const TFraming BulkFraming;

// Binds the library from aFile (a name such as "usbbulk" or a path); false when the library or
// one of its functions is missing. The operations bind "usbbulk" (or $QRM_USBBULK_LIBRARY) on
// first use; tests rebind with this.
bool LoadUSBBulkLibrary(const QString& aFile);
bool USBBulkLibraryLoaded();

// True when the device path names a product id above 0x0FFF ("pid_" and 4 hex digits).
bool BulkPathHasCheckSum(const QString& aPath);

// One device of the library by index, as a link channel.
class TBulkChannel : public ILinkChannel {
public:
    TBulkChannel(int aIndex, const QByteArray& aTechNumber);
    ~TBulkChannel() override;
    QString LockName() const override;
    bool Open() override;
    void Close() override;
    bool Send(const QByteArray& aFrame) override;
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override;

private:
    int FIndex;
    QByteArray FTechNumber;
    bool FOpen = false;
};

TExchangeResult USBBulkRead(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, void* aData, uint16_t aCount);
TExchangeResult USBBulkWrite(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount);
