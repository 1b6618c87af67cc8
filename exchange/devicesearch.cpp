/*
 * Runs the serial, USB and UDP device searches on the calling thread and turns their results into
 * table rows whose columns follow the matching header lists. Each search that is given a cancel
 * object holds a TExchangeCancelScope on it for its whole run and also polls it between steps. The
 * serial search goes speed by speed. At each speed a broadcast identification query decides
 * whether that speed is tried at all, and whether the first answer ends it. Each address of the
 * plan is then queried in turn.
 */
#include "devicesearch.h"

#include "hidtransport.h"

#include "identification.h"
#include "serialtransport.h"

#include <optional>

// Progress positions count address steps across speeds. With 128 addresses, speed index 2 and
// address index 5, the position is 2*128+5 = 261, and the speed-level report before it uses 256.
std::vector<TFoundSerialDevice> RunSerialSearch(const TSerialSearchPlan& aPlan, const TSearchProgress& aProgress,
                                                const PExchangeCancel& aCancel, const TSerialDeviceFound& aFound)
{
    std::vector<TFoundSerialDevice> found;
    std::optional<TExchangeCancelScope> scope;
    if (aCancel)
        scope.emplace(aCancel);
    const auto cancelled = [&] { return aCancel && aCancel->IsCancelled(); };
    const int addressCount = static_cast<int>(aPlan.Addresses.size());
    for (size_t speedIndex = 0; speedIndex < aPlan.Speeds.size(); ++speedIndex) {
        const int speed = aPlan.Speeds[speedIndex];
        if (aProgress)
            aProgress(QStringLiteral("Поиск приборов на %1:%2 [найдено: %3]")
                          .arg(aPlan.Port)
                          .arg(speed)
                          .arg(found.size()),
                      addressCount * static_cast<int>(speedIndex));
        // Checked after the progress report, so the label of the step being abandoned is still
        // shown. A cancel that breaks the address loop lands here on the next speed, after one
        // more report.
        if (cancelled())
            break;
        QString broadcastID;
        // A failed broadcast query skips the speed, so no address is polled where nothing
        // answered.
        if (!COMIDReadWait(aPlan.Port, speed, NetBroadcast, aPlan.BroadcastWaitMs, broadcastID))
            continue;
        // A non-empty broadcast answer is taken to mean one device on the line, so the first
        // address that answers ends this speed.
        const bool single = !broadcastID.isEmpty();
        for (int addressIndex = 0; addressIndex < addressCount; ++addressIndex) {
            const int address = aPlan.Addresses[addressIndex];
            if (aProgress)
                aProgress(QStringLiteral("Поиск приборов на %1:%2 (%3) [найдено: %4]")
                              .arg(aPlan.Port)
                              .arg(speed)
                              .arg(address)
                              .arg(found.size()),
                          addressCount * static_cast<int>(speedIndex) + addressIndex);
            if (cancelled())
                break;
            QString id;
            if (COMIDReadWait(aPlan.Port, speed, static_cast<uint16_t>(address), aPlan.AddressWaitMs, id)) {
                // The callback gets a reference into found, which is valid only during the call
                // because a later push_back may reallocate.
                found.push_back({speed, address, id});
                if (aFound)
                    aFound(found.back());
                if (single)
                    break;
            }
        }
    }
    return found;
}

// With both boxes open the plan holds 8 speeds and 128 addresses, so StepCount is 1024; the wait
// times keep their defaults.
TSerialSearchPlan SerialSearchPlanOf(const QString& aPort, bool aAllSpeeds, int aSpeed, bool aAllAddresses,
                                     int aAddress)
{
    TSerialSearchPlan plan;
    plan.Port = aPort;
    if (aAllSpeeds)
        plan.Speeds = SerialSpeeds();
    else
        plan.Speeds = {aSpeed};
    if (aAllAddresses)
        for (int a = 1; a <= 128; ++a)
            plan.Addresses.push_back(a);
    else
        plan.Addresses = {aAddress};
    return plan;
}

QString FoundDeviceName(const QString& aID) { return IDDescription(aID); }

QStringList SerialSearchHeaders()
{
    return {QStringLiteral("Название"), QStringLiteral("Тех. номер"), QStringLiteral("Скорость"),
            QStringLiteral("Адрес")};
}

std::vector<QStringList> SerialSearchRows(const std::vector<TFoundSerialDevice>& aDevices)
{
    std::vector<QStringList> rows;
    for (const TFoundSerialDevice& D : aDevices)
        rows.push_back({FoundDeviceName(D.ID), IDTechNumber(D.ID), QString::number(D.Speed), QString::number(D.Address)});
    return rows;
}

// Enumeration and each query use product id 0xFFFF. A failed enumeration returns an empty list,
// and a device whose query fails is left out. The tech number kept is the enumeration's, read as
// Latin-1.
std::vector<TFoundUSBDevice> RunUSBSearch(TUSBForm aForm, const PExchangeCancel& aCancel)
{
    std::optional<TExchangeCancelScope> scope;
    if (aCancel)
        scope.emplace(aCancel);
    std::vector<USB_CONN_INFO> devices;
    std::vector<TFoundUSBDevice> found;
    if (!USBEnumerate(0xFFFF, devices, aForm))
        return found;
    for (const USB_CONN_INFO& info : devices) {
        if (aCancel && aCancel->IsCancelled())
            break;
        // Asked through the path just enumerated, so two devices never answer for each other.
        QString path = info.ciPath;
        bool checkSum = info.ciCheckSum;
        QString id;
        if (USBIDRead(info.ciTechNumber, 0xFFFF, path, checkSum, id))
            found.push_back({QString::fromLatin1(info.ciTechNumber), id});
    }
    return found;
}

QStringList USBSearchHeaders() { return {QStringLiteral("Название"), QStringLiteral("Тех. номер")}; }

std::vector<QStringList> USBSearchRows(const std::vector<TFoundUSBDevice>& aDevices)
{
    std::vector<QStringList> rows;
    for (const TFoundUSBDevice& device : aDevices)
        rows.push_back({FoundDeviceName(device.ID), device.TechNumber});
    return rows;
}

TUDPDiscoveryReports RunUDPSearch(const TDiscoveryOptions& aOptions, const PExchangeCancel& aCancel)
{
    std::optional<TExchangeCancelScope> scope;
    if (aCancel)
        scope.emplace(aCancel);
    TUDPDiscoveryReports reports;
    UDPDiscover(aOptions, reports);
    return reports;
}

QStringList UDPSearchHeaders()
{
    return {QStringLiteral("Название"), QStringLiteral("Тех. номер"), QStringLiteral("IP-адрес")};
}

std::vector<QStringList> UDPSearchRows(const TUDPDiscoveryReports& aReports)
{
    std::vector<QStringList> rows;
    for (const TUDPDiscoveryReport& report : aReports)
        rows.push_back({FoundDeviceName(report.IDText), IDTechNumber(report.IDText), report.PeerIP});
    return rows;
}

// Holds the same eight values in the same order as SpeedTable in exchangeinterface.cpp, so a
// position in this list is a valid speed index.
const std::vector<int>& SerialSpeeds()
{
    static const std::vector<int> speeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return speeds;
}
