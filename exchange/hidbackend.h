#pragma once
// The HID devices of the machine as the USB transport needs them: list them with their ids,
// open one, read its feature report length, set and get feature reports. The system backend
// talks to /dev/hidraw*; the simulator plugs in its own (SetHIDBackend).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct THIDDeviceInfo {
    QString Path;
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    // A node of the maker's that this user may not open: why, and what to do (openreason.h).
    // Such a node is listed only to explain why a search finds nothing; it is never opened.
    QString Denial;
};

class IHIDDevice {
public:
    virtual ~IHIDDevice() = default;
    // Longest feature report including the report number byte; 0 when it cannot be read.
    virtual int FeatureReportLength() = 0;
    // aReport[0] is the report number (0).
    virtual bool SetFeature(const QByteArray& aReport) = 0;
    // Fills aReport (its size is the length asked for; aReport[0] the report number).
    virtual bool GetFeature(QByteArray& aReport) = 0;
};

class IHIDBackend {
public:
    virtual ~IHIDBackend() = default;
    // Every HID device present, in the platform's order (with the maker's nodes that may not be
    // opened, their Denial set).
    virtual std::vector<THIDDeviceInfo> Enumerate() = 0;
    // nullptr when the device cannot be opened (gone, no permission).
    virtual std::unique_ptr<IHIDDevice> Open(const QString& aPath) = 0;
};

// The backend in use: the one set, else the system's hidraw devices.
std::shared_ptr<IHIDBackend> HIDBackend();
// nullptr restores the system backend.
void SetHIDBackend(std::shared_ptr<IHIDBackend> aBackend);

// Longest feature report (bytes, report number included) a report descriptor declares.
int FeatureReportLengthOf(const QByteArray& aDescriptor);
