#pragma once
// USB HID transport (kind 2): feature-report frames to devices of the maker's vendor id, found by
// their tech number. Two forms: the calibration program's (one "USB" lock, the caller's path
// cache) and the rig program's (a lock per device path, its own tech-number cache).

#include "exchangestatus.h"
#include "framing.h"
#include "hidbackend.h"
#include "linkchannel.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

constexpr uint16_t QRMVendorID = 0x3412;
constexpr uint16_t PIDAny = 0xFFFF;
constexpr const char* AnyTechNumber = "99999999";
// How long a device answering "busy" (254) to a command is asked again.
constexpr int HIDBusyLimitMs = 5000;

// Report frames: 3 attempts 10 ms apart, get-feature 10 ms after set-feature, busy asked again.
extern const TFraming HIDFraming;

struct USB_CONN_INFO {
    QString ciPath;
    bool ciCheckSum = false;
    QByteArray ciTechNumber;
    uint16_t ciBlockLength = 0;
    uint16_t ciPID = 0;
    bool operator==(const USB_CONN_INFO&) const = default;
};

enum class TUSBForm { Calibration, Rig };

// A HID device as a link channel; it never takes a lock itself (the operations do, since the
// device must be found before the block size is known).
class THIDChannel : public ILinkChannel {
public:
    explicit THIDChannel(QString aPath);
    // Over a device the caller keeps open (enumeration): Close leaves it open.
    explicit THIDChannel(IHIDDevice& aDevice, int aReportLength);
    QString LockName() const override { return QString(); }
    bool Open() override;
    void Close() override;
    bool Send(const QByteArray& aFrame) override;
    // One get-feature per call: the report is the whole answer.
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override;
    int ReportLength() const { return FReportLength; }

private:
    QString FPath;
    std::unique_ptr<IHIDDevice> FOwned;
    IHIDDevice* FDevice = nullptr;
    int FReportLength = 0;
};

// "USB_" + the signed 32-bit hash of the path (rotate left 5, XOR each UTF-16 unit).
int32_t USBPathHash(const QString& aPath);
QString USBPathLockName(const QString& aPath);

// The tech number of an open device: from its identification, else from the fixed place of its
// product id; empty when neither gives one.
QByteArray LearnTechNumber(IHIDDevice& aDevice, uint16_t aPID, int aReportLength);

// Devices of the vendor with product id aPID (0xFFFF: all), tech numbers learnt, sorted by them.
bool USBEnumerate(uint16_t aPID, std::vector<USB_CONN_INFO>& aDevices, TUSBForm aForm = TUSBForm::Calibration);
// The first device in the platform's order that passes aPID (0 or 0xFFFF: any) and has the tech
// number ("99999999": any). aInfo is empty when none does.
bool USBFindDevice(const QByteArray& aTechNumber, uint16_t aPID, USB_CONN_INFO& aInfo,
                   TUSBForm aForm = TUSBForm::Calibration);

// Calibration form: aPath / aCheckSum are the caller's cache, replaced when the device had to be
// found again.
TExchangeResult USBRead(const QByteArray& aTechNumber, uint16_t aPID, QString& aPath, bool& aCheckSum, char aMem,
             uint32_t aAddr, void* aData, uint16_t aCount);
TExchangeResult USBWrite(const QByteArray& aTechNumber, uint16_t aPID, QString& aPath, bool& aCheckSum, char aMem,
              uint32_t aAddr, const void* aData, uint16_t aCount);
// aData: the payload out, the reply back (its length byte first).
TExchangeResult USBCommand(const QByteArray& aTechNumber, uint16_t aPID, QString& aPath, uint8_t aCommand, QByteArray& aData,
                bool& aCheckSum);
TExchangeResult USBIDRead(const QByteArray& aTechNumber, uint16_t aPID, QString& aPath, bool& aCheckSum, QString& aIDString);

// The calibration form's link held for several calls (heldlink.h): one lock take and one open
// for all of them; aPath / aCheckSum as above, and must outlive the link.
class TKindLink;
std::unique_ptr<TKindLink> HoldUSBLink(const QByteArray& aTechNumber, uint16_t aPID, QString& aPath, bool& aCheckSum);

// Rig form: path and checksum flag from the tech-number cache (stored only after a success).
TExchangeResult USBRead(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, void* aData, uint16_t aCount);
TExchangeResult USBWrite(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount);
TExchangeResult USBIDRead(const QByteArray& aTechNumber, QString& aIDString);
void ClearUSBTechCache();
