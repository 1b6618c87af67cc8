#pragma once
// Bluetooth LE GATT devices as the BLE transport needs them: the paired devices with their names
// and addresses, a connection to one, the maker's service with its request and answer
// characteristics, writing a request and reading an answer. The system backend runs QtBluetooth
// (BlueZ) on a thread of its own that owns the controllers and their event loop; every blocking
// call here posts to it and waits with a deadline, seeing the calling thread's cancel. The
// simulator plugs in its own (SetGATTBackend).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <memory>
#include <vector>

struct TGATTDeviceInfo {
    QString Name;    // the name the device is known by once paired
    QString Address; // "00:11:22:AA:BB:CC"
    QString Path;    // what Connect takes
};

enum class TGATTStatus {
    Ok,
    Failed,    // the platform reported an error (not connected, no such service, refused)
    TimedOut,  // the deadline passed first
    Cancelled, // the calling thread's exchange was cancelled
};

// One connected device. Destroying it disconnects.
class IGATTConnection {
public:
    virtual ~IGATTConnection() = default;
    // Finds the service and both characteristics on the device (braced UUID texts).
    virtual TGATTStatus OpenService(const QString& aService, const QString& aRequest, const QString& aAnswer,
                                    const QDeadlineTimer& aDeadline) = 0;
    // Sets the request characteristic's value (a write the device acknowledges).
    virtual TGATTStatus WriteRequest(const QByteArray& aValue, const QDeadlineTimer& aDeadline) = 0;
    // Reads the answer characteristic's value from the device, never from a cache.
    virtual TGATTStatus ReadAnswer(QByteArray& aValue, const QDeadlineTimer& aDeadline) = 0;
};

class IGATTBackend {
public:
    virtual ~IGATTBackend() = default;
    // False, with the reason in Russian, when the machine has no usable Bluetooth.
    virtual bool Available(QString* aReason = nullptr) = 0;
    // The paired devices, in the platform's order; empty without Bluetooth.
    virtual std::vector<TGATTDeviceInfo> PairedDevices() = 0;
    // nullptr when the device cannot be reached; aStatus tells why.
    virtual std::unique_ptr<IGATTConnection> Connect(const QString& aPath, const QDeadlineTimer& aDeadline,
                                                     TGATTStatus* aStatus = nullptr) = 0;
};

// The backend in use: the one set, else the system's (BlueZ).
std::shared_ptr<IGATTBackend> GATTBackend();
// nullptr restores the system backend.
void SetGATTBackend(std::shared_ptr<IGATTBackend> aBackend);

// "00:11:22:AA:BB:CC" (any case, with or without separators) -> the 12 lower-case hex digits;
// empty when it is no Bluetooth address.
QString GATTAddressDigits(const QString& aAddress);
