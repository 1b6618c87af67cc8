/*
 * Runs one rig worker on its own QThread. It identifies the control block through a Talvo
 * terminal, checks its firmware and reads and corrects its configuration. It then loops: write the
 * pressure and target, read the control and driver structures, hand the result to the main thread,
 * and wait for the poll interval. On Terminate it writes zero to both targets. The main thread and
 * the worker share a TSyncState (lock, condition, Cancelled, Terminating), held by shared pointer
 * so that queued calls can outlive the object. A global registry lets TerminateAll reach every
 * worker from any thread.
 */
#include "zephyrcommunicationthread.h"

#include "talvoterminals.h"

#include <QCoreApplication>
#include <QThread>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>
#include <set>
#include <stdexcept>

namespace {

// Shared message for a link that cannot be made, also used when an exception of unknown type ends
// the worker.
const char* const kNoLink = "Не удалось установить связь с блоком управления!";

// Every worker alive, for a stop that must not go through the main thread.
std::mutex GWorkersLock;
// A function-local static, so it exists before the first worker registers. Every access is under
// GWorkersLock.
std::set<TZephyrCommunicationThread*>& Workers()
{
    static std::set<TZephyrCommunicationThread*> workers;
    return workers;
}

// Every failure of the worker takes this form; Run catches it and stores the text as
// FatalException.
[[noreturn]] void Fail(const QString& aMessage)
{
    throw std::runtime_error(aMessage.toStdString());
}

} // namespace

bool ParseZephyrFirmwareVersion(const QString& aID, int& aGeneration, int& aMajor, int& aMinor)
{
    // Matches "v", digits, one whitespace character, "r", digits, ".", digits anywhere in the ID:
    // "Zephyr v4 r1.7" gives 4, 1 and 7.
    static const QRegularExpression pattern(
        QStringLiteral(R"([v](?<generation>\d+)\s[r](?<major>\d+)[.](?<minor>\d+))"));
    const QRegularExpressionMatch match = pattern.match(aID);
    if (!match.hasMatch())
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int generation = match.captured(u"generation").toInt(&ok1);
    const int major = match.captured(u"major").toInt(&ok2);
    const int minor = match.captured(u"minor").toInt(&ok3);
    // toInt fails, for example, on a digit run too long for int. On any failure the outputs are
    // left untouched.
    if (!ok1 || !ok2 || !ok3)
        return false;
    aGeneration = generation;
    aMajor = major;
    aMinor = minor;
    return true;
}

bool ZephyrFirmwareSupported(int aGeneration, int aMajor, int aMinor)
{
    // Compares generation, then major, then minor against 4.1.5: v5 r0.0 and v4 r2.0 pass, v4 r1.4
    // and any v3 fail.
    if (aGeneration != 4)
        return aGeneration > 4;
    if (aMajor != 1)
        return aMajor > 1;
    return aMinor >= 5;
}

// --- wake-up event -------------------------------------------------------------------------------

void TZephyrCommunicationThread::TWakeupEvent::Signal()
{
    {
        std::lock_guard guard(FLock);
        // The flag is kept, not only notified, so a Signal that comes before WaitFor still cuts
        // that wait short.
        FSignalled = true;
    }
    FCondition.notify_all();
}

void TZephyrCommunicationThread::TWakeupEvent::WaitFor(int aMs)
{
    std::unique_lock guard(FLock);
    FCondition.wait_for(guard, std::chrono::milliseconds(aMs), [this] { return FSignalled; });
    // Clearing after the wait folds any number of Signal calls into one early wake.
    FSignalled = false;
}

// --- life cycle ----------------------------------------------------------------------------------

TZephyrCommunicationThread::TZephyrCommunicationThread(
    PCommunicationTerminal aCommunicationTerminal, float aCurrentPressureHPa, TControlMode aControlMode,
    TConnectionEstablishedProcedure aConnectionEstablishedProcedure, TDataReadProcedure aDataReadProcedure,
    TNotifyEvent aZephyrCommunicationThreadTerminated, int aPollIntervalMs)
    : TZephyrCommunicationThread(
          std::move(aCommunicationTerminal), aCurrentPressureHPa, aControlMode,
          std::move(aConnectionEstablishedProcedure),
          aDataReadProcedure ? TPollProcedure([proc = std::move(aDataReadProcedure)](const TZephyrPollResult& aResult) {
              // Adapts the older data-read callback to the poll callback by passing only the data
              // pointer; an empty callback stays empty.
              proc(aResult.DataPointer());
          })
                             : TPollProcedure(),
          std::move(aZephyrCommunicationThreadTerminated), aPollIntervalMs)
{
}

TZephyrCommunicationThread::TZephyrCommunicationThread(
    PCommunicationTerminal aCommunicationTerminal, float aCurrentPressureHPa, TControlMode aControlMode,
    TConnectionEstablishedProcedure aConnectionEstablishedProcedure, TPollProcedure aPollProcedure,
    TNotifyEvent aZephyrCommunicationThreadTerminated, int aPollIntervalMs)
    : FCommunicationTerminal(std::move(aCommunicationTerminal)),
      FSentTask(ZephyrNaN),
      FCurrentPressureHPa(aCurrentPressureHPa),
      FControlMode(aControlMode),
      FConnectionEstablishedProcedure(std::move(aConnectionEstablishedProcedure)),
      FPollProcedure(std::move(aPollProcedure)),
      FOnTerminate(std::move(aZephyrCommunicationThreadTerminated)),
      FPollIntervalMs(aPollIntervalMs > 0 ? aPollIntervalMs : DefaultPollIntervalMs)
{
    // Null when the terminal is not a Talvo one, and then Execute fails at once. The pointer is
    // borrowed from FCommunicationTerminal.
    FTalvo = dynamic_cast<ICommunicationTerminalTalvo*>(FCommunicationTerminal.get());
    FThread.reset(QThread::create([this] { Run(); }));
    FThread->setObjectName(QStringLiteral("TZephyrCommunicationThread"));
    {
        std::lock_guard guard(GWorkersLock);
        // Registered before the thread starts, so TerminateAll reaches the worker from its first
        // exchange.
        Workers().insert(this);
    }
    FThread->start();
}

TZephyrCommunicationThread::~TZephyrCommunicationThread()
{
    {
        std::lock_guard guard(GWorkersLock);
        // Unregistered before Stop, so TerminateAll cannot reach an object that is being
        // destroyed.
        Workers().erase(this);
    }
    Stop();
}

void TZephyrCommunicationThread::TerminateAll()
{
    std::lock_guard guard(GWorkersLock);
    // Terminate only sets flags and notifies, so holding the registry lock across it is brief.
    for (TZephyrCommunicationThread* worker : Workers())
        worker->Terminate();
}

float TZephyrCommunicationThread::Task() const
{
    return FTask.load();
}

bool TZephyrCommunicationThread::SetTask(float aValue)
{
    // NaN, infinities and negative values are refused; -0 passes this test.
    if (!std::isfinite(aValue) || aValue < 0.0f)
        return false;
    FTask = aValue + 0.0f; // -0 goes out as 0
    // The wake-up sends the new target in the next cycle without waiting out the poll interval.
    FWakeupEvent.Signal();
    return true;
}

float TZephyrCommunicationThread::SentTask() const
{
    return FSentTask.load();
}

void TZephyrCommunicationThread::Terminate()
{
    // FTerminated ends the poll loop, Terminating releases a pending Synchronize wait, and the
    // event cuts the interval wait short. Delivered callbacks are not cancelled here.
    FTerminated = true;
    {
        std::lock_guard guard(FSync->Lock);
        FSync->Terminating = true;
    }
    FSync->Condition.notify_all();
    FWakeupEvent.Signal();
}

bool TZephyrCommunicationThread::Stop()
{
    Terminate();
    {
        // The caller may be the very thread that would run a callback the worker waits for: the
        // worker must not wait for it, and nothing is delivered after this.
        std::lock_guard guard(FSync->Lock);
        FSync->Cancelled = true;
    }
    FSync->Condition.notify_all();
    // Waiting on itself would never end, so a Stop from the worker thread, for example from a
    // synchronous callback, returns without joining.
    if (FThread && QThread::currentThread() != FThread.get())
        FThread->wait();
    // Reports whether both zero writes at the end of Execute succeeded.
    return TargetsZeroed();
}

QString TZephyrCommunicationThread::FatalException() const
{
    std::lock_guard guard(FSync->Lock);
    return FFatalException;
}

QString TZephyrCommunicationThread::LinkFailure() const
{
    std::lock_guard guard(FSync->Lock);
    return FLinkFailure;
}

void TZephyrCommunicationThread::SetLinkFailure(const TExchangeResult& aResult)
{
    std::lock_guard guard(FSync->Lock);
    // After a good poll Execute passes a default result here.
    FLinkFailure = aResult.Text();
}

// --- main-thread calls ---------------------------------------------------------------------------

void TZephyrCommunicationThread::Synchronize(std::function<void()> aProc)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object the call runs on the worker's own thread.
    if (!app) {
        // No event loop anywhere: there is no main thread to hand over to.
        aProc();
        return;
    }
    struct TCall {
        std::function<void()> Proc;
        bool Done = false;
    };
    // The call record and the sync state are shared pointers, so the queued lambda stays valid
    // even after this frame or the worker is gone.
    const auto call = std::make_shared<TCall>(TCall{std::move(aProc)});
    const std::shared_ptr<TSyncState> sync = FSync;
    // Cancelled is tested and the call posted under the lock, so Stop cannot cancel between the
    // two unseen.
    std::unique_lock guard(sync->Lock);
    if (sync->Cancelled)
        return;
    QMetaObject::invokeMethod(
        app,
        [sync, call] {
            {
                std::lock_guard guard(sync->Lock);
                if (sync->Cancelled)
                    return;
            }
            try {
                call->Proc();
            } catch (...) {
                // A receiver's failure must not leave the worker waiting.
            }
            {
                std::lock_guard guard(sync->Lock);
                call->Done = true;
            }
            sync->Condition.notify_all();
        },
        Qt::QueuedConnection);
    // The wait ends when the call has run, or on Stop or Terminate. After a bare Terminate the
    // queued call can still run later, because only Cancelled stops it.
    sync->Condition.wait(guard, [&] { return call->Done || sync->Cancelled || sync->Terminating; });
}

// --- the work ------------------------------------------------------------------------------------

namespace {

TExchangeResult WriteFloat(ITalvoOperation& aLink, char aMem, uint32_t aAddr, float aValue)
{
    uint8_t bytes[4];
    // The float's bits go out little-endian: 1.0f is 0x3F800000 and is sent as 00 00 80 3F.
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), bytes);
    return aLink.Write(aMem, aAddr, bytes, 4);
}

} // namespace

void TZephyrCommunicationThread::Run()
{
    QString error;
    try {
        Execute();
    } catch (const std::exception& E) {
        // A normal return leaves the error empty. Fail's text arrives here, and any other
        // exception type becomes the no-link message.
        error = QString::fromUtf8(E.what());
    } catch (...) {
        error = QString::fromUtf8(kNoLink);
    }
    {
        std::lock_guard guard(FSync->Lock);
        // The message is stored under the lock before FFinished is set.
        FFatalException = error;
    }
    FFinished = true;
    if (!FOnTerminate)
        return;
    // Without an application object no termination callback is made.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [this, sync = FSync] {
                {
                    // Stop() (also the destructor's) came first: the owner expects no call.
                    std::lock_guard guard(sync->Lock);
                    // The destructor also runs Stop, so a worker deleted before this runs is never
                    // touched. This is why sync is captured by shared pointer and not read through
                    // this.
                    if (sync->Cancelled)
                        return;
                }
                // A copy: the handler may delete this object, and with it the member.
                const TNotifyEvent handler = FOnTerminate;
                handler(this);
            },
            Qt::QueuedConnection);
    }
}

TExchangeResult TZephyrCommunicationThread::ReadConfiguration(ITalvoOperation& aLink, TCommonInformation& aInfo)
{
    using namespace ZephyrMemory;
    // The buffer is sized before reading into it; the reads run in a fixed order and the first
    // failure is returned as is.
    aInfo.TechnicalNumber = QByteArray(8, '\0');
    if (auto r = aLink.Read(AreaI, TechnicalNumber, aInfo.TechnicalNumber.data(), 8); !r)
        return r;
    uint8_t word[4];
    if (auto r = aLink.Read(AreaI, ConfigurationWord, word, 4); !r)
        return r;
    aInfo.ConfigurationWord = qFromLittleEndian<uint32_t>(word);
    if (auto r = aLink.Read(AreaR, BreezeCalibration, word, 4); !r)
        return r;
    aInfo.ParseBreezeCalibration(word);
    if (auto r = aLink.Read(AreaI, ZephyrCalibrationPressure, word, 4); !r)
        return r;
    aInfo.ZephyrCalibrationPressureHPa = std::bit_cast<float>(qFromLittleEndian<uint32_t>(word));

    // The RPS bit is rewritten only when it differs from the mode the owner asked for, so a
    // matching block gets no write.
    const bool wantRPS = FControlMode == TControlMode::RPS;
    if (aInfo.RPSMode() != wantRPS) {
        aInfo.ConfigurationWord = SetBit(aInfo.ConfigurationWord, ConfigurationRPSModeBit, wantRPS);
        qToLittleEndian<uint32_t>(aInfo.ConfigurationWord, word);
        if (auto r = aLink.Write(AreaI, ConfigurationWord, word, 4); !r)
            return r;
    }
    // A default result means success; aInfo may be partly filled when an earlier step failed.
    return {};
}

TExchangeResult TZephyrCommunicationThread::Poll(ITalvoOperation& aLink, uint8_t* aControl, uint8_t* aDriver)
{
    using namespace ZephyrMemory;
    // A copy: a new target may come in meanwhile, and goes out in the next cycle.
    const float task = FTask.load();
    // The pressure write's result is ignored because a broken link also fails the reads that
    // follow.
    WriteFloat(aLink, AreaR, CurrentPressure, FCurrentPressureHPa); // a failure shows in the reads
    // The target goes to the RPS or the flow address by the block's configured mode, as last read.
    const bool sent = bool(WriteFloat(aLink, AreaR, FCommonInformation.RPSMode() ? TargetRPS : TargetFlow, task));
    // SentTask is the target only after a successful write, otherwise NaN.
    FSentTask = sent ? task : ZephyrNaN;
    // Control is read before driver state; a failed control read skips the driver read.
    if (auto read = aLink.Read(AreaR, ControlStructure, aControl, ControlStructureSize); !read)
        return read;
    return aLink.Read(AreaR, DriverStateStructure, aDriver, DriverStateStructureSize);
}

void TZephyrCommunicationThread::Execute()
{
    if (!FTalvo)
        Fail(QString::fromUtf8(kNoLink));

    // Connection phase.
    {
        // The operation is scoped so the link is released before the connection callback runs on
        // the main thread.
        const PTalvoOperation link = FTalvo->BeginOperation();
        QString id;
        if (auto identified = link->IDRead(id); !identified) {
            SetLinkFailure(identified);
            // A port or device this user may not open: say which and what to do.
            Fail(identified.Denial.isEmpty() ? QString::fromUtf8(kNoLink)
                                             : QString::fromUtf8(kNoLink) + QStringLiteral("\n") + identified.Denial);
        }
        int generation = 0, major = 0, minor = 0;
        if (!ParseZephyrFirmwareVersion(id, generation, major, minor))
            Fail(QStringLiteral("Несовместимая версия прошивки блока управления (%1)!").arg(id));
        if (!ZephyrFirmwareSupported(generation, major, minor))
            Fail(QStringLiteral("Неподдерживаемая версия прошивки блока управления (v%1 r%2.%3)!")
                     .arg(generation)
                     .arg(major)
                     .arg(minor));
        // An exception here, as from any connection step, skips the zeroing of the targets at the
        // end.
        if (auto configured = ReadConfiguration(*link, FCommonInformation); !configured) {
            SetLinkFailure(configured);
            Fail(QString::fromUtf8(kNoLink));
        }
    }

    if (FConnectionEstablishedProcedure)
        Synchronize([proc = FConnectionEstablishedProcedure, info = FCommonInformation] { proc(info); });

    // Poll loop. After a failed poll the rig may have restarted (another mode, another
    // configuration): the connection steps run again before anything is written to it. The
    // link is let go before the main thread is called and before the wait.
    bool linkLost = false;
    while (!FTerminated) {
        TExchangeResult read;
        uint8_t control[ZephyrMemory::ControlStructureSize];
        uint8_t driver[ZephyrMemory::DriverStateStructureSize];
        {
            const PTalvoOperation link = FTalvo->BeginOperation();
            // After a failure the configuration is reread into a temporary and committed only if
            // the whole read succeeds, so FCommonInformation keeps its last good state.
            if (linkLost) {
                TCommonInformation info;
                read = ReadConfiguration(*link, info);
                if (read) {
                    FCommonInformation = info;
                    linkLost = false;
                }
            }
            if (!linkLost)
                read = Poll(*link, control, driver);
        }
        // A failed reread counts as a failed poll even though no poll was attempted.
        const bool ok = !linkLost && read;
        SetLinkFailure(ok ? TExchangeResult() : read);
        TZephyrPollResult result;
        if (ok) {
            FControlStructure.Parse(control);
            FDriverStateStructure.Parse(driver);
            ApplyInvalidationRules(FControlStructure, FCommonInformation.RPSMode());
            result.Data = TZephyrData{FCommonInformation, FControlStructure, FDriverStateStructure};
        } else {
            linkLost = true;
            // After a failure nothing counts as sent until a later poll writes the target again.
            FSentTask = ZephyrNaN;
            result.Failure = read.Text();
        }
        result.SentTask = FSentTask.load();
        if (FPollProcedure)
            Synchronize([proc = FPollProcedure, result = std::move(result)] { proc(result); });
        // SetTask or Terminate ends this wait early.
        FWakeupEvent.WaitFor(FPollIntervalMs);
    }

    // Stop: both targets to zero, whatever the mode; whether they arrived is for the owner to say.
    const PTalvoOperation link = FTalvo->BeginOperation();
    // Both targets are zeroed whatever the mode, and FTargetsZeroed is true only if both writes
    // succeed.
    const bool rpsZeroed = bool(WriteFloat(*link, ZephyrMemory::AreaR, ZephyrMemory::TargetRPS, 0.0f));
    const bool flowZeroed = bool(WriteFloat(*link, ZephyrMemory::AreaR, ZephyrMemory::TargetFlow, 0.0f));
    FTargetsZeroed = rpsZeroed && flowZeroed;
}
