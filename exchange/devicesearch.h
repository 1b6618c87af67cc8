#pragma once
// Device searches of both programs' connection settings, without any window: the serial search walks speeds
// and addresses with the identification query, reports progress and stops when cancelled; the
// result rows are built for the selection dialog.

#include "exchangestatus.h"
#include "hidtransport.h"
#include "udptransport.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct TFoundSerialDevice {
    int Speed = 0;
    int Address = 0;
    QString ID;
};

struct TSerialSearchPlan {
    QString Port;
    std::vector<int> Speeds;    // in the order they are tried
    std::vector<int> Addresses; // in the order they are tried
    int BroadcastWaitMs = 250;
    int AddressWaitMs = 100;
    int StepCount() const { return static_cast<int>(Speeds.size() * Addresses.size()); }
};

// The plan of a settings frame: every speed of the list when the speed list is open, else the one
// chosen; addresses 1..128 when the address box is open, else the one set.
TSerialSearchPlan SerialSearchPlanOf(const QString& aPort, bool aAllSpeeds, int aSpeed, bool aAllAddresses,
                                     int aAddress);

// Progress: label and position (0..StepCount). Called on the searching thread.
using TSearchProgress = std::function<void(const QString& aLabel, int aPosition)>;
// Each device as soon as it answered. Called on the searching thread.
using TSerialDeviceFound = std::function<void(const TFoundSerialDevice& aDevice)>;

// Runs the search on the calling thread. aCancel (may be null) ends it between and during
// queries; the devices found until then are returned.
std::vector<TFoundSerialDevice> RunSerialSearch(const TSerialSearchPlan& aPlan, const TSearchProgress& aProgress,
                                                const PExchangeCancel& aCancel,
                                                const TSerialDeviceFound& aFound = {});

// "Name (revision)" of an identification text, or the whole text when no name can be taken out.
QString FoundDeviceName(const QString& aID);
// Rows "Название", "Тех. номер", "Скорость", "Адрес".
QStringList SerialSearchHeaders();
std::vector<QStringList> SerialSearchRows(const std::vector<TFoundSerialDevice>& aDevices);

struct TFoundUSBDevice {
    QString TechNumber; // as the enumeration learnt it
    QString ID;
};
// Enumerates the maker's USB HID devices and asks each for its identification through its own
// path; devices that do not answer are left out. aCancel (may be null) ends it between devices.
std::vector<TFoundUSBDevice> RunUSBSearch(TUSBForm aForm, const PExchangeCancel& aCancel);
// Rows "Название", "Тех. номер".
QStringList USBSearchHeaders();
std::vector<QStringList> USBSearchRows(const std::vector<TFoundUSBDevice>& aDevices);

// UDP discovery with these options (the calibration program asks 255.255.255.255 from one socket
// on any address); the answers in arrival order. aCancel (may be null) ends the listening early.
TUDPDiscoveryReports RunUDPSearch(const TDiscoveryOptions& aOptions, const PExchangeCancel& aCancel);
// Rows "Название", "Тех. номер", "IP-адрес".
QStringList UDPSearchHeaders();
std::vector<QStringList> UDPSearchRows(const TUDPDiscoveryReports& aReports);

// The eight speeds of the serial settings, in list order.
const std::vector<int>& SerialSpeeds();
