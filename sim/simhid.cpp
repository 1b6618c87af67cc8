/*
 * Simulates USB HID instruments that answer binary feature-report requests. TSimHIDBackend keeps
 * one shared Slot per device, and Open hands out a TSimHIDDevice bound to that slot and to the
 * path it was opened under. SetFeature parses the report, records the request, asks the device for
 * an answer plan and stores the answer report in the slot. GetFeature then returns that stored
 * answer, sized to the caller's report. Replug gives the slot a new path, so devices opened under
 * the old path stop being present and fail every call.
 */
#include "simhid.h"

#include "frames.h"

#include <QThread>

using namespace frames;

struct TSimHIDBackend::Slot {
    TSimHIDSpec Spec;
    QString Path;
    bool Plugged = true;
    // Commands other than reads and writes that are still to be answered with the busy status;
    // each such command uses up one.
    int Busy = 0;
    QByteArray Answer; // to the last set-feature; empty: none
    std::mutex Mutex;
};

namespace {

class TSimHIDDevice : public IHIDDevice {
public:
    TSimHIDDevice(std::shared_ptr<TSimHIDBackend::Slot> aSlot, QString aPath, std::shared_ptr<TSimRecorder> aRecorder)
        : FSlot(std::move(aSlot)), FPath(std::move(aPath)), FRecorder(std::move(aRecorder))
    {
    }

    int FeatureReportLength() override
    {
        std::lock_guard<std::mutex> lock(FSlot->Mutex);
        // Returns 0 for an unplugged or stale device, and also when the spec makes capabilities
        // unreadable.
        return Present() && FSlot->Spec.CapabilitiesReadable ? FSlot->Spec.ReportLength : 0;
    }

    bool SetFeature(const QByteArray& aReport) override
    {
        TSimAnswerPlan plan;
        {
            std::lock_guard<std::mutex> lock(FSlot->Mutex);
            if (!Present())
                return false;
            // Handle runs under the slot lock, but the plan's delay is slept after the lock is
            // released, so other calls on the slot are not held up.
            FSlot->Answer = Handle(aReport, plan);
        }
        if (plan.DelayMs > 0)
            QThread::msleep(ulong(plan.DelayMs));
        return true;
    }

    bool GetFeature(QByteArray& aReport) override
    {
        std::lock_guard<std::mutex> lock(FSlot->Mutex);
        // Fails until a SetFeature has produced an answer; a silent device stores an empty answer,
        // so GetFeature then fails too.
        if (!Present() || FSlot->Answer.isEmpty())
            return false;
        QByteArray answer = FSlot->Answer;
        // The answer is padded with zeros or cut to the size the caller passed: a 65-byte answer
        // read into a 9-byte report keeps only its first 9 bytes.
        answer.resize(aReport.size(), '\0');
        aReport = answer;
        return true;
    }

private:
    // A device counts as present only while plugged, and only while the slot's path still equals
    // the path it was opened with.
    bool Present() const { return FSlot->Plugged && FSlot->Path == FPath; }

    // The answer report to one request, or nothing (silence).
    QByteArray Handle(const QByteArray& aReport, TSimAnswerPlan& aPlan)
    {
        ISimDevice& device = *FSlot->Spec.Device;
        const bool checkSum = PIDHasCheckSum(FSlot->Spec.ProductID);
        const int length = FSlot->Spec.ReportLength;
        QByteArray answer(length, '\0');
        // Reports shorter than 8 bytes are dropped silently, before they are recorded. The layout
        // used below: bytes 1 to 4 hold the little-endian address, byte 5 the command and byte 6
        // the count, then data from byte 7 (for kinds other than reads), then the checksum at 7 +
        // data length.
        if (aReport.size() < 8)
            return QByteArray();
        const uint8_t cmd = uint8_t(aReport.at(5));
        const int count = uint8_t(aReport.at(6));
        TSimRequest req;
        req.Raw = aReport;
        req.Addr = GetLE32(aReport, 1);
        req.Count = count;
        ClassifyBinaryCommand(cmd, req);
        const int dataLength = req.Kind == 'R' ? 0 : count; // requests that carry bytes after the header
        // Requests are recorded before the checksum is checked, so refused requests appear in the
        // recorder as well.
        if (FRecorder)
            FRecorder->Add(req);
        aPlan = device.PlanAnswer();
        if (aPlan.Mode == TSimAnswerMode::Silent)
            return QByteArray();
        // Writes the status into byte 1 of the zero-filled answer and returns it; every other byte
        // stays zero.
        auto status = [&](uint8_t aStatus) {
            answer[1] = char(aStatus);
            return answer;
        };
        // A request with a bad checksum or running past the report is refused.
        if (7 + dataLength >= aReport.size() ||
            uint8_t(aReport.at(7 + dataLength)) != BinaryChecksum(aReport, 1, 6 + dataLength))
            return status(1);
        // A planned refusal is applied only after the checksum check; both give status 1.
        if (aPlan.Mode == TSimAnswerMode::Refuse)
            return status(1);
        // Both checksum fault modes are treated alike here: the checksum sent is off by one.
        const bool damage = aPlan.Mode == TSimAnswerMode::BadChecksum || aPlan.Mode == TSimAnswerMode::LowerCaseChecksum;
        switch (req.Kind) {
        case 'R': {
            // With a checksum, byte 2 holds the count, the data starts at byte 3 and the checksum
            // follows it; without one, the data starts at byte 2. With a checksum and 65-byte
            // reports, count can be at most 61, since 3 + 61 + 1 = 65.
            const int offset = checkSum ? 3 : 2;
            if (offset + count + (checkSum ? 1 : 0) > length)
                return status(1);
            QByteArray data(count, '\0');
            if (!device.Read(req.Mem, req.Addr, reinterpret_cast<uint8_t*>(data.data()), count))
                return status(1);
            answer.replace(offset, count, data);
            if (checkSum) {
                answer[2] = char(count);
                // The checksum covers bytes 2 through 2 + count, the count byte and the data; a
                // damage mode adds 1 to it.
                answer[3 + count] = char(BinaryChecksum(answer, 2, 2 + count) + (damage ? 1 : 0));
            } else if (damage) {
                return status(2); // nothing to damage without a checksum: a failed answer
            }
            return answer;
        }
        case 'W':
            // Write data is taken from byte 7 of the request; the answer carries only the status
            // and, with checksums, a checksum at byte 3 over bytes 1 and 2.
            if (!device.Write(req.Mem, req.Addr, reinterpret_cast<const uint8_t*>(aReport.constData()) + 7, count))
                return status(1);
            if (checkSum)
                answer[3] = char(BinaryChecksum(answer, 1, 2) + (damage ? 1 : 0));
            else if (damage)
                return status(2);
            return answer;
        default: {
            // Busy answers apply only to commands that are neither reads nor writes, and they come
            // before identification and the other command handlers.
            if (FSlot->Busy > 0) {
                --FSlot->Busy;
                return status(HIDStatusBusy);
            }
            std::optional<QByteArray> reply;
            if (req.Kind == 'I') {
                // The identification text gets a trailing NUL; an older device without
                // identification leaves reply empty, and the request is refused with status 1.
                if (FSlot->Spec.AnswersIdentification)
                    reply = device.Identification() + '\0';
            } else {
                reply = device.BinaryCommand(cmd, aReport.mid(7, count));
            }
            if (!reply || damage)
                return status(1);
            // The reply is cut to fit after the 3-byte header, which leaves 62 bytes for a 65-byte
            // report; byte 2 holds its length.
            const QByteArray r = reply->left(length - 3);
            answer[2] = char(r.size());
            answer.replace(3, r.size(), r);
            return answer;
        }
        }
    }

    std::shared_ptr<TSimHIDBackend::Slot> FSlot;
    QString FPath;
    std::shared_ptr<TSimRecorder> FRecorder;
};

} // namespace

// A null recorder is replaced by a fresh one, so Open always has a recorder to pass on.
TSimHIDBackend::TSimHIDBackend(std::shared_ptr<TSimRecorder> aRecorder)
    : FRecorder(aRecorder ? std::move(aRecorder) : std::make_shared<TSimRecorder>())
{
}

int TSimHIDBackend::Add(const TSimHIDSpec& aSpec)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto slot = std::make_shared<Slot>();
    slot->Spec = aSpec;
    // FNextPath only grows, so each Add and each Replug gets a path never used before, while a
    // device's index stays the same.
    slot->Path = QStringLiteral("sim-hid:%1").arg(FNextPath++);
    FSlots.push_back(slot);
    return int(FSlots.size()) - 1;
}

QString TSimHIDBackend::PathOf(int aIndex) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::lock_guard<std::mutex> slotLock(FSlots.at(size_t(aIndex))->Mutex);
    return FSlots.at(size_t(aIndex))->Path;
}

void TSimHIDBackend::Unplug(int aIndex)
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::lock_guard<std::mutex> slotLock(FSlots.at(size_t(aIndex))->Mutex);
    // The path is kept, but Present checks Plugged, so open devices fail until Replug.
    FSlots.at(size_t(aIndex))->Plugged = false;
}

void TSimHIDBackend::Replug(int aIndex)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto& slot = *FSlots.at(size_t(aIndex));
    std::lock_guard<std::mutex> slotLock(slot.Mutex);
    slot.Plugged = true;
    // The new path makes every device opened before this call stale, and the stored answer is
    // dropped as well.
    slot.Path = QStringLiteral("sim-hid:%1").arg(FNextPath++);
    slot.Answer.clear();
}

void TSimHIDBackend::SetBusy(int aIndex, int aCount)
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::lock_guard<std::mutex> slotLock(FSlots.at(size_t(aIndex))->Mutex);
    FSlots.at(size_t(aIndex))->Busy = aCount;
}

int TSimHIDBackend::OpenCount() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Counts successful Open calls only.
    return FOpens;
}

std::vector<THIDDeviceInfo> TSimHIDBackend::Enumerate()
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<THIDDeviceInfo> devices;
    for (const auto& s : FSlots) {
        std::lock_guard<std::mutex> slotLock(s->Mutex);
        // Only plugged devices are listed; the last field is left as an empty string.
        if (s->Plugged)
            devices.push_back({s->Path, s->Spec.VendorID, s->Spec.ProductID, QString()});
    }
    return devices;
}

std::unique_ptr<IHIDDevice> TSimHIDBackend::Open(const QString& aPath)
{
    std::lock_guard<std::mutex> lock(FMutex);
    for (const auto& s : FSlots) {
        std::lock_guard<std::mutex> slotLock(s->Mutex);
        // A path from before a Replug no longer matches any slot, so it cannot be opened.
        if (s->Plugged && s->Path == aPath) {
            ++FOpens;
            return std::make_unique<TSimHIDDevice>(s, aPath, FRecorder);
        }
    }
    return nullptr;
}
