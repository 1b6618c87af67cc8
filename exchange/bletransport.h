#pragma once
// Bluetooth LE transport (kind 17): the "!"-framing in the values of two characteristics of the
// maker's GATT service on a paired instrument, found by its name and tech number. Two forms: the
// calibration program's (the caller's path cache, 4 tries per frame, no lock, its looser name
// pattern) and the rig program's (searched anew for every operation, one try, the lock
// "BLE" + tech number).

#include "exchangestatus.h"
#include "framing.h"
#include "gattbackend.h"
#include "linkchannel.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

constexpr int BLEBlockSize = 239;
// Longest answer value taken: reads and writes, command replies.
constexpr int BLEMaxAnswer = BLEBlockSize + 12;
constexpr int BLEMaxCommandAnswer = BLEBlockSize;
constexpr int BLECalibrationTries = 4;
// Connecting and finding the service; writing a request; reading its answer.
constexpr int BLEConnectTimeoutMs = 10000;
constexpr int BLEWriteTimeoutMs = 2000;
constexpr int BLEAnswerTimeoutMs = 2000;

constexpr const char* BLEServiceUuid = "{D973F2E0-B19E-11E2-9E96-0800200C9A66}";
constexpr const char* BLERequestUuid = "{D973F2E1-B19E-11E2-9E96-0800200C9A66}";
constexpr const char* BLEAnswerUuid = "{D973F2E2-B19E-11E2-9E96-0800200C9A66}";

// The rig program's frames: one try each. The calibration program's: up to 4 tries, a refusal
// or a damaged answer counting as a failed try.
extern const TFraming BLEFraming;
extern const TFraming BLECalibrationFraming;

enum class TBLEForm { Calibration, Rig };

// A paired device as a link channel: Open connects and finds the service (a second Open of an
// open channel keeps the connection), Send writes the request characteristic, Receive reads
// the answer characteristic once.
class TBLEChannel : public ILinkChannel {
public:
    // aLockName: empty for none.
    TBLEChannel(QString aPath, QString aLockName);
    QString LockName() const override { return FLockName; }
    bool Open() override;
    void Close() override;
    bool Send(const QByteArray& aFrame) override;
    TReceiveStatus Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                           const QDeadlineTimer& aDeadline) override;
    bool IsOpen() const { return FConnection != nullptr; }

private:
    QString FPath;
    QString FLockName;
    std::unique_ptr<IGATTConnection> FConnection;
};

// "BLE" + tech number.
QString BLELockName(const QByteArray& aTechNumber);
// The tech number a device name carries in a form; empty when the name is not an instrument's.
QByteArray BLETechNumberOfName(const QString& aName, TBLEForm aForm);

struct TBLEInstrument {
    QString Name;
    QString Address;
    QByteArray TechNumber;
    QString Path;
};
// The paired instruments (names of the rig program's pattern with an address), platform order.
std::vector<TBLEInstrument> BLEPairedInstruments();

// The path of the paired instrument with that tech number ("99999999": the first one); empty
// and false when there is none.
bool BLEFindDevicePath(const QByteArray& aTechNumber, QString& aPath, TBLEForm aForm = TBLEForm::Rig);

// Rig form.
TExchangeResult BLERead(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, void* aData, uint16_t aCount);
TExchangeResult BLEWrite(const QByteArray& aTechNumber, char aMem, uint32_t aAddr, const void* aData, uint16_t aCount);
// aData: the payload out, the reply back.
TExchangeResult BLECommand(const QByteArray& aTechNumber, uint8_t aCommand, QByteArray& aData);
TExchangeResult BLEIDRead(const QByteArray& aTechNumber, QString& aIDString);

// Calibration form: aPath is the caller's cache, tried first and replaced when the device had
// to be searched for.
TExchangeResult BLERead(const QByteArray& aTechNumber, QString& aPath, char aMem, uint32_t aAddr, void* aData, uint16_t aCount);
TExchangeResult BLEWrite(const QByteArray& aTechNumber, QString& aPath, char aMem, uint32_t aAddr, const void* aData,
              uint16_t aCount);
TExchangeResult BLECommand(const QByteArray& aTechNumber, QString& aPath, uint8_t aCommand, QByteArray& aData);
TExchangeResult BLEIDRead(const QByteArray& aTechNumber, QString& aPath, QString& aIDString);
