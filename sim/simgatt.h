#pragma once
// Simulated paired Bluetooth LE instruments behind the GATT backend interface of the exchange
// library: their names and addresses, the maker's service with its request and answer
// characteristics, answers from a simulated device through the "!"-framing, and the faults of
// the air: no service, no characteristics, answers cut to 3 bytes, over-long answers, silence,
// refusals (the device's own faults), a device out of reach, no Bluetooth at all. Tests and
// qrmtool (QRM_SIM_BLE) install it with SetGATTBackend.

#include "gattbackend.h"
#include "simframing.h"

#include <memory>
#include <mutex>
#include <vector>

struct TSimGATTSpec {
    QString Name = QStringLiteral("TALVO-012-12345678");
    QString Address{};               // empty: one made up from the index
    std::shared_ptr<ISimDevice> Device{};
    bool HasService = true;          // false: the maker's service is missing
    bool HasCharacteristics = true;  // false: the service lacks its request and answer characteristics
};

class TSimGATTBackend : public IGATTBackend {
public:
    explicit TSimGATTBackend(std::shared_ptr<TSimRecorder> aRecorder = nullptr);
    // Pairs a device; the result is its index. Devices are listed in the order they were added.
    int Add(const TSimGATTSpec& aSpec);
    QString PathOf(int aIndex) const;
    // The next aCount answers of device aIndex are cut to their first 3 bytes.
    void SetShortAnswers(int aIndex, int aCount);
    // The next aCount answers of device aIndex run past the longest answer value (a good checksum).
    void SetLongAnswers(int aIndex, int aCount);
    // A device switched off or out of range: it stays paired but cannot be connected to, and
    // connections to it fail.
    void SetReachable(int aIndex, bool aReachable);
    // No Bluetooth on the machine: nothing paired, nothing connects, aReason says why.
    void SetAvailable(bool aAvailable, const QString& aReason = QString());
    std::shared_ptr<TSimRecorder> Recorder() const { return FRecorder; }
    // Connections made so far, and those still open.
    int ConnectCount() const;
    int OpenConnections() const;

    bool Available(QString* aReason = nullptr) override;
    std::vector<TGATTDeviceInfo> PairedDevices() override;
    std::unique_ptr<IGATTConnection> Connect(const QString& aPath, const QDeadlineTimer& aDeadline,
                                             TGATTStatus* aStatus = nullptr) override;

    struct Slot;
    struct Counters;

private:
    mutable std::mutex FMutex;
    std::vector<std::shared_ptr<Slot>> FSlots;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::shared_ptr<Counters> FCounters;
    bool FAvailable = true;
    QString FUnavailableReason;
};
