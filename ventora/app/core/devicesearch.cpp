/*
 * Scans a serial port for devices and turns what it finds into table rows. For each speed of the
 * plan, a broadcast ID read first decides whether the speed is worth scanning. Each address is
 * then polled in turn. The progress callback gets a text and a step equal to speed index times
 * address count plus address index. A shared cancel object is checked before every speed and every
 * address.
 */
#include "devicesearch.h"

#include "identification.h"
#include "serialtransport.h"

#include <optional>

std::vector<TFoundSerialDevice> RunSerialSearch(const TSerialSearchPlan& aPlan, const TSearchProgress& aProgress,
                                                const PExchangeCancel& aCancel)
{
    std::vector<TFoundSerialDevice> LFound;
    // The scope is only created when a cancel object is given, and it lasts until the search
    // returns.
    std::optional<TExchangeCancelScope> LScope;
    if (aCancel)
        LScope.emplace(aCancel);
    const auto LCancelled = [&] { return aCancel && aCancel->IsCancelled(); };
    const int LAddressCount = static_cast<int>(aPlan.Addresses.size());
    for (size_t LSpeedIndex = 0; LSpeedIndex < aPlan.Speeds.size(); ++LSpeedIndex) {
        const int LSpeed = aPlan.Speeds[LSpeedIndex];
        // For example, with 10 addresses the second speed reports step 10 before its first
        // address.
        if (aProgress)
            aProgress(QStringLiteral("Поиск приборов на %1:%2 [найдено: %3]")
                          .arg(aPlan.Port)
                          .arg(LSpeed)
                          .arg(LFound.size()),
                      LAddressCount * static_cast<int>(LSpeedIndex));
        if (LCancelled())
            break;
        QString LBroadcastID;
        // A failed broadcast read skips this speed entirely.
        if (!COMIDReadWait(aPlan.Port, LSpeed, NetBroadcast, aPlan.BroadcastWaitMs, LBroadcastID))
            continue;
        // A non-empty broadcast answer makes the scan of this speed stop at the first address that
        // answers.
        const bool LSingle = !LBroadcastID.isEmpty();
        for (int LAddressIndex = 0; LAddressIndex < LAddressCount; ++LAddressIndex) {
            const int LAddress = aPlan.Addresses[LAddressIndex];
            if (aProgress)
                aProgress(QStringLiteral("Поиск приборов на %1:%2 (%3) [найдено: %4]")
                              .arg(aPlan.Port)
                              .arg(LSpeed)
                              .arg(LAddress)
                              .arg(LFound.size()),
                          LAddressCount * static_cast<int>(LSpeedIndex) + LAddressIndex);
            // This break leaves only the address loop; the next speed's check ends the search
            // after one more progress report.
            if (LCancelled())
                break;
            QString LID;
            if (COMIDReadWait(aPlan.Port, LSpeed, static_cast<uint16_t>(LAddress), aPlan.AddressWaitMs, LID)) {
                LFound.push_back({LSpeed, LAddress, LID});
                if (LSingle)
                    break;
            }
        }
    }
    return LFound;
}

QString FoundDeviceName(const QString& aID) { return IDDescription(aID); }

QStringList SerialSearchHeaders()
{
    return {QStringLiteral("Название"), QStringLiteral("Тех. номер"), QStringLiteral("Скорость"),
            QStringLiteral("Адрес")};
}

std::vector<QStringList> SerialSearchRows(const std::vector<TFoundSerialDevice>& aDevices)
{
    std::vector<QStringList> LRows;
    for (const TFoundSerialDevice& D : aDevices)
        LRows.push_back({FoundDeviceName(D.ID), IDTechNumber(D.ID), QString::number(D.Speed), QString::number(D.Address)});
    return LRows;
}

bool USBSearchAvailable(QString* aReason)
{
    // The USB HID transport and its enumeration are not part of this build yet.
    if (aReason)
        *aReason = QStringLiteral("Поиск приборов, подключённых по USB, недоступен: в этой сборке программы нет "
                                  "поддержки USB HID. Введите технологический номер прибора вручную.");
    // Always false, with the reason filled in when asked for.
    return false;
}

const std::vector<int>& SerialSpeeds()
{
    // Ascending standard rates.
    static const std::vector<int> LSpeeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return LSpeeds;
}
