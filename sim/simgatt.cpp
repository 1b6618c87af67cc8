/*
 * Simulates paired Bluetooth LE instruments. TSimGATTBackend keeps one shared Slot per added
 * device, and each connection it hands out holds shared pointers to that slot, the recorder and
 * the counters, so fault switches set on the backend take effect on open connections at their next
 * call. A write runs the whole value through a fresh TSimBangFraming and stores the last answer in
 * the slot, together with the moment it becomes readable. A later read polls for that answer until
 * the moment comes or the deadline runs out. OpenService must succeed on a connection before its
 * writes and reads do anything but fail.
 */
#include "simgatt.h"

#include "bletransport.h"
#include "exchangestatus.h"
#include "frames.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>

using namespace frames;
using Clock = std::chrono::steady_clock;

// Per-device state shared between the backend and every connection to that device; every field
// except Spec and Path is read and changed under Mutex.
struct TSimGATTBackend::Slot {
    TSimGATTSpec Spec;
    QString Path;
    bool Reachable = true;
    // Remaining answers to cut short or to stretch; each answered write uses up one, and short
    // answers are taken before long ones.
    int ShortAnswers = 0;
    int LongAnswers = 0;
    // The answer characteristic's value to the last request, ready from a moment on; a read
    // takes it, so one answer is never read twice.
    QByteArray Answer;
    // The answer becomes readable once the steady clock reaches this time; WriteRequest sets it
    // together with Answer.
    Clock::time_point ReadyAt{};
    std::mutex Mutex;
};

// Shared with each connection by shared_ptr, so a connection can update the counts even if it
// outlives the backend.
struct TSimGATTBackend::Counters {
    std::atomic<int> Connects{0};
    // Raised in a connection's constructor and lowered in its destructor, so it counts the
    // connection objects that are alive right now.
    std::atomic<int> Open{0};
};

namespace {

// Compares UUID strings without regard to case, so upper- and lower-case spellings of one UUID
// match.
bool SameUuid(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

class TSimGATTConnection : public IGATTConnection {
public:
    TSimGATTConnection(std::shared_ptr<TSimGATTBackend::Slot> aSlot, std::shared_ptr<TSimRecorder> aRecorder,
                       std::shared_ptr<TSimGATTBackend::Counters> aCounters)
        : FSlot(std::move(aSlot)), FRecorder(std::move(aRecorder)), FCounters(std::move(aCounters))
    {
        ++FCounters->Open;
    }
    ~TSimGATTConnection() override { --FCounters->Open; }

    // Checks under the slot lock, in this order: reachability, the spec's service flag and the
    // service UUID, then the characteristics flag and both characteristic UUIDs. Any mismatch
    // fails without opening the service. The deadline is ignored because the result is immediate.
    TGATTStatus OpenService(const QString& aService, const QString& aRequest, const QString& aAnswer,
                            const QDeadlineTimer&) override
    {
        std::lock_guard<std::mutex> lock(FSlot->Mutex);
        if (!FSlot->Reachable || !FSlot->Spec.HasService || !SameUuid(aService, BLEServiceUuid))
            return TGATTStatus::Failed;
        if (!FSlot->Spec.HasCharacteristics || !SameUuid(aRequest, BLERequestUuid) || !SameUuid(aAnswer, BLEAnswerUuid))
            return TGATTStatus::Failed;
        FServiceOpen = true;
        return TGATTStatus::Ok;
    }

    TGATTStatus WriteRequest(const QByteArray& aValue, const QDeadlineTimer&) override
    {
        std::lock_guard<std::mutex> lock(FSlot->Mutex);
        if (!FSlot->Reachable || !FServiceOpen)
            return TGATTStatus::Failed;
        // Each value is one whole request: nothing of an earlier one is left over.
        std::vector<TSimAnswer> answers;
        // A new framing object for each write means no partial frame carries over between writes;
        // of all the answers it produces, only the last is kept.
        TSimBangFraming(FSlot->Spec.Device, FRecorder).Feed(aValue, answers);
        // Cleared before anything else, so a silent device leaves no stale answer from the
        // previous request for ReadAnswer to find.
        FSlot->Answer.clear();
        if (answers.empty())
            return TGATTStatus::Ok; // the device stays silent
        QByteArray answer = answers.back().Bytes;
        if (FSlot->ShortAnswers > 0) {
            --FSlot->ShortAnswers;
            // Short fault: only the first 3 bytes are kept, so a 20-byte answer becomes 3 bytes.
            answer.truncate(3);
        } else if (FSlot->LongAnswers > 0) {
            --FSlot->LongAnswers;
            // Long fault: the last byte is dropped, the value is padded with 'x' up to
            // BLEMaxAnswer + 8 bytes, and a fresh BinaryChecksum is appended over the padded value
            // from index 2 on, giving BLEMaxAnswer + 9 bytes.
            answer.chop(1);
            answer.append(QByteArray(BLEMaxAnswer + 8 - answer.size(), 'x'));
            answer.append(char(BinaryChecksum(answer, 2, int(answer.size()) - 1)));
        }
        FSlot->Answer = answer;
        // The delay of the last answer sets when it becomes readable; with DelayMs 50, any read
        // before now + 50 ms keeps waiting.
        FSlot->ReadyAt = Clock::now() + std::chrono::milliseconds(answers.back().DelayMs);
        return TGATTStatus::Ok;
    }

    TGATTStatus ReadAnswer(QByteArray& aValue, const QDeadlineTimer& aDeadline) override
    {
        // Cleared first, so every return other than Ok leaves an empty value.
        aValue.clear();
        for (;;) {
            // Cancellation is checked on every pass, so a cancelled exchange ends within one sleep
            // of at most 5 ms.
            if (ExchangeCancelled())
                return TGATTStatus::Cancelled;
            {
                std::lock_guard<std::mutex> lock(FSlot->Mutex);
                if (!FSlot->Reachable || !FServiceOpen)
                    return TGATTStatus::Failed;
                // An answer is handed out only once its ready time has passed; clearing it then
                // makes a second read wait for a new write.
                if (!FSlot->Answer.isEmpty() && Clock::now() >= FSlot->ReadyAt) {
                    aValue = FSlot->Answer;
                    FSlot->Answer.clear();
                    return TGATTStatus::Ok;
                }
            }
            // No answer yet: the device holds the read back (a silent one until the deadline).
            const qint64 left = aDeadline.remainingTime();
            // remainingTime is 0 once the deadline has passed and negative for a deadline that
            // never expires; in the negative case the loop keeps waiting in 5 ms steps.
            if (left == 0)
                return TGATTStatus::TimedOut;
            // Sleeps 5 ms at most, or less when the deadline is nearer: with 3 ms left, it sleeps
            // 3 ms.
            QThread::msleep(ulong(left < 0 ? 5 : std::min<qint64>(left, 5)));
        }
    }

private:
    std::shared_ptr<TSimGATTBackend::Slot> FSlot;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::shared_ptr<TSimGATTBackend::Counters> FCounters;
    // Set by a successful OpenService and never cleared; a device lost later is caught by the
    // Reachable checks instead.
    bool FServiceOpen = false;
};

} // namespace

// A null recorder is replaced by a fresh one, so connections always have a recorder to give the
// framing.
TSimGATTBackend::TSimGATTBackend(std::shared_ptr<TSimRecorder> aRecorder)
    : FRecorder(aRecorder ? std::move(aRecorder) : std::make_shared<TSimRecorder>()),
      FCounters(std::make_shared<Counters>())
{
}

int TSimGATTBackend::Add(const TSimGATTSpec& aSpec)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto slot = std::make_shared<Slot>();
    slot->Spec = aSpec;
    const int index = int(FSlots.size());
    // Without a given address, one is built from the index: its high and low byte, each as two
    // upper-case hex digits. Index 300 ends in 01:2C.
    if (slot->Spec.Address.isEmpty())
        slot->Spec.Address = QStringLiteral("C0:FF:EE:00:%1:%2")
                                 .arg(index / 256, 2, 16, QLatin1Char('0'))
                                 .arg(index % 256, 2, 16, QLatin1Char('0'))
                                 .toUpper();
    // The path is the index itself; slots are never removed, so a path stays valid for the life of
    // the backend.
    slot->Path = QStringLiteral("sim-gatt:%1").arg(index);
    FSlots.push_back(slot);
    return index;
}

QString TSimGATTBackend::PathOf(int aIndex) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    // at() throws std::out_of_range for an index that Add never returned.
    return FSlots.at(size_t(aIndex))->Path;
}

void TSimGATTBackend::SetShortAnswers(int aIndex, int aCount)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // The backend mutex is taken before the slot mutex, the same order as in Connect.
    std::lock_guard<std::mutex> slotLock(FSlots.at(size_t(aIndex))->Mutex);
    FSlots.at(size_t(aIndex))->ShortAnswers = aCount;
}

void TSimGATTBackend::SetLongAnswers(int aIndex, int aCount)
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::lock_guard<std::mutex> slotLock(FSlots.at(size_t(aIndex))->Mutex);
    FSlots.at(size_t(aIndex))->LongAnswers = aCount;
}

void TSimGATTBackend::SetReachable(int aIndex, bool aReachable)
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::lock_guard<std::mutex> slotLock(FSlots.at(size_t(aIndex))->Mutex);
    FSlots.at(size_t(aIndex))->Reachable = aReachable;
}

void TSimGATTBackend::SetAvailable(bool aAvailable, const QString& aReason)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FAvailable = aAvailable;
    // An empty reason is replaced by a default message, so Available has text to report whenever
    // Bluetooth is off.
    FUnavailableReason = aReason.isEmpty() ? QStringLiteral("Bluetooth недоступен: нет адаптера Bluetooth") : aReason;
}

int TSimGATTBackend::ConnectCount() const { return FCounters->Connects.load(); }

int TSimGATTBackend::OpenConnections() const { return FCounters->Open.load(); }

bool TSimGATTBackend::Available(QString* aReason)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // The reason is written only when Bluetooth is unavailable; otherwise *aReason is left
    // untouched.
    if (!FAvailable && aReason)
        *aReason = FUnavailableReason;
    return FAvailable;
}

std::vector<TGATTDeviceInfo> TSimGATTBackend::PairedDevices()
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<TGATTDeviceInfo> devices;
    if (!FAvailable)
        return devices;
    // Lists every added device, reachable or not, in the order of Add.
    for (const auto& s : FSlots)
        devices.push_back({s->Spec.Name, s->Spec.Address, s->Path});
    return devices;
}

std::unique_ptr<IGATTConnection> TSimGATTBackend::Connect(const QString& aPath, const QDeadlineTimer&,
                                                          TGATTStatus* aStatus)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // The status starts as Failed, so every nullptr return reports failure; only a connection that
    // is actually made sets Ok.
    if (aStatus)
        *aStatus = TGATTStatus::Failed;
    if (!FAvailable)
        return nullptr;
    for (const auto& s : FSlots) {
        if (s->Path != aPath)
            continue;
        std::lock_guard<std::mutex> slotLock(s->Mutex);
        // A spec with no simulated Device cannot be connected to, the same as an unreachable
        // device.
        if (!s->Reachable || !s->Spec.Device)
            return nullptr;
        // Connects counts successful connects only; Open is raised by the connection object
        // itself.
        ++FCounters->Connects;
        if (aStatus)
            *aStatus = TGATTStatus::Ok;
        return std::make_unique<TSimGATTConnection>(s, FRecorder, FCounters);
    }
    // An unknown path also fails, with the status already set to Failed.
    return nullptr;
}
