#pragma once
// Simulated USB HID devices behind the HID backend interface of the exchange library: several
// devices with their product ids (with and without checksums), report lengths, busy answers,
// older devices without the identification command, unplugging and re-plugging (a new path).
// Tests and "qrmtool sim --hid" install it with SetHIDBackend.

#include "hidbackend.h"
#include "simframing.h"

#include <memory>
#include <mutex>
#include <vector>

struct TSimHIDSpec {
    std::shared_ptr<ISimDevice> Device;
    uint16_t VendorID = 0x3412;
    uint16_t ProductID = 0x1005;
    int ReportLength = 65;             // feature report length, report number included
    bool AnswersIdentification = true; // false: an older device, its tech number at a fixed place
    bool CapabilitiesReadable = true;
};

class TSimHIDBackend : public IHIDBackend {
public:
    explicit TSimHIDBackend(std::shared_ptr<TSimRecorder> aRecorder = nullptr);
    // Plugs a device in; the result is its index.
    int Add(const TSimHIDSpec& aSpec);
    QString PathOf(int aIndex) const;
    void Unplug(int aIndex);
    // Plugs it in again under a new path, as the system does.
    void Replug(int aIndex);
    // The next aCount commands of device aIndex are answered "busy" (254).
    void SetBusy(int aIndex, int aCount);
    // Every request any device saw.
    std::shared_ptr<TSimRecorder> Recorder() const { return FRecorder; }
    int OpenCount() const;

    std::vector<THIDDeviceInfo> Enumerate() override;
    std::unique_ptr<IHIDDevice> Open(const QString& aPath) override;

    struct Slot;

private:
    mutable std::mutex FMutex;
    std::vector<std::shared_ptr<Slot>> FSlots;
    std::shared_ptr<TSimRecorder> FRecorder;
    int FNextPath = 0;
    int FOpens = 0;
};
