#include "zephyrcommunicationthread.h"

#include "talvoterminals.h"

#include <QCoreApplication>
#include <QThread>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>
#include <stdexcept>

namespace {

const char* const kNoLink = "Не удалось установить связь с блоком управления!";

[[noreturn]] void Fail(const QString& aMessage)
{
    throw std::runtime_error(aMessage.toStdString());
}

} // namespace

bool ParseZephyrFirmwareVersion(const QString& aID, int& aGeneration, int& aMajor, int& aMinor)
{
    static const QRegularExpression LPattern(
        QStringLiteral(R"([v](?<generation>\d+)\s[r](?<major>\d+)[.](?<minor>\d+))"));
    const QRegularExpressionMatch LMatch = LPattern.match(aID);
    if (!LMatch.hasMatch())
        return false;
    bool LOk1 = false, LOk2 = false, LOk3 = false;
    const int LGeneration = LMatch.captured(u"generation").toInt(&LOk1);
    const int LMajor = LMatch.captured(u"major").toInt(&LOk2);
    const int LMinor = LMatch.captured(u"minor").toInt(&LOk3);
    if (!LOk1 || !LOk2 || !LOk3)
        return false;
    aGeneration = LGeneration;
    aMajor = LMajor;
    aMinor = LMinor;
    return true;
}

bool ZephyrFirmwareSupported(int aGeneration, int aMajor, int aMinor)
{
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
        std::lock_guard LGuard(FLock);
        FSignalled = true;
    }
    FCondition.notify_all();
}

void TZephyrCommunicationThread::TWakeupEvent::WaitFor(int aMs)
{
    std::unique_lock LGuard(FLock);
    FCondition.wait_for(LGuard, std::chrono::milliseconds(aMs), [this] { return FSignalled; });
    FSignalled = false;
}

// --- life cycle ----------------------------------------------------------------------------------

TZephyrCommunicationThread::TZephyrCommunicationThread(
    PCommunicationTerminal aCommunicationTerminal, float aCurrentPressureHPa, TControlMode aControlMode,
    TConnectionEstablishedProcedure aConnectionEstablishedProcedure, TDataReadProcedure aDataReadProcedure,
    TNotifyEvent aZephyrCommunicationThreadTerminated, int aPollIntervalMs)
    : FCommunicationTerminal(std::move(aCommunicationTerminal)),
      FSentTask(ZephyrNaN),
      FCurrentPressureHPa(aCurrentPressureHPa),
      FControlMode(aControlMode),
      FConnectionEstablishedProcedure(std::move(aConnectionEstablishedProcedure)),
      FDataReadProcedure(std::move(aDataReadProcedure)),
      FOnTerminate(std::move(aZephyrCommunicationThreadTerminated)),
      FPollIntervalMs(aPollIntervalMs > 0 ? aPollIntervalMs : DefaultPollIntervalMs)
{
    FTalvo = dynamic_cast<ICommunicationTerminalTalvo*>(FCommunicationTerminal.get());
    FThread.reset(QThread::create([this] { Run(); }));
    FThread->setObjectName(QStringLiteral("TZephyrCommunicationThread"));
    FThread->start();
}

TZephyrCommunicationThread::~TZephyrCommunicationThread()
{
    Stop();
}

float TZephyrCommunicationThread::Task() const
{
    return FTask.load();
}

bool TZephyrCommunicationThread::SetTask(float aValue)
{
    if (!std::isfinite(aValue) || aValue < 0.0f)
        return false;
    FTask = aValue + 0.0f; // -0 goes out as 0
    FWakeupEvent.Signal();
    return true;
}

float TZephyrCommunicationThread::SentTask() const
{
    return FSentTask.load();
}

void TZephyrCommunicationThread::Terminate()
{
    FTerminated = true;
    FWakeupEvent.Signal();
}

bool TZephyrCommunicationThread::Stop()
{
    Terminate();
    {
        // The caller may be the very thread that would run a callback the worker waits for: the
        // worker must not wait for it, and nothing is delivered after this.
        std::lock_guard LGuard(FSync->Lock);
        FSync->Cancelled = true;
    }
    FSync->Condition.notify_all();
    if (FThread && QThread::currentThread() != FThread.get())
        FThread->wait();
    return TargetsZeroed();
}

QString TZephyrCommunicationThread::FatalException() const
{
    std::lock_guard LGuard(FSync->Lock);
    return FFatalException;
}

// --- main-thread calls ---------------------------------------------------------------------------

void TZephyrCommunicationThread::Synchronize(std::function<void()> aProc)
{
    QCoreApplication* LApp = QCoreApplication::instance();
    if (!LApp) {
        // No event loop anywhere: there is no main thread to hand over to.
        aProc();
        return;
    }
    struct TCall {
        std::function<void()> Proc;
        bool Done = false;
    };
    const auto LCall = std::make_shared<TCall>(TCall{std::move(aProc)});
    const std::shared_ptr<TSyncState> LSync = FSync;
    std::unique_lock LGuard(LSync->Lock);
    if (LSync->Cancelled)
        return;
    QMetaObject::invokeMethod(
        LApp,
        [LSync, LCall] {
            {
                std::lock_guard LGuard(LSync->Lock);
                if (LSync->Cancelled)
                    return;
            }
            try {
                LCall->Proc();
            } catch (...) {
                // A receiver's failure must not leave the worker waiting.
            }
            {
                std::lock_guard LGuard(LSync->Lock);
                LCall->Done = true;
            }
            LSync->Condition.notify_all();
        },
        Qt::QueuedConnection);
    LSync->Condition.wait(LGuard, [&] { return LCall->Done || LSync->Cancelled; });
}

// --- the work ------------------------------------------------------------------------------------

bool TZephyrCommunicationThread::ReadBlock(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    return FTalvo && FTalvo->Read(aMem, aAddr, aData, aCount);
}

bool TZephyrCommunicationThread::WriteBlock(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount)
{
    return FTalvo && FTalvo->Write(aMem, aAddr, aData, aCount);
}

bool TZephyrCommunicationThread::WriteFloat(char aMem, uint32_t aAddr, float aValue)
{
    uint8_t LBytes[4];
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), LBytes);
    return WriteBlock(aMem, aAddr, LBytes, 4);
}

void TZephyrCommunicationThread::Run()
{
    QString LError;
    try {
        Execute();
    } catch (const std::exception& E) {
        LError = QString::fromUtf8(E.what());
    } catch (...) {
        LError = QString::fromUtf8(kNoLink);
    }
    {
        std::lock_guard LGuard(FSync->Lock);
        FFatalException = LError;
    }
    FFinished = true;
    if (!FOnTerminate)
        return;
    if (QCoreApplication* LApp = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            LApp,
            [this, LSync = FSync] {
                {
                    // Stop() (also the destructor's) came first: the owner expects no call.
                    std::lock_guard LGuard(LSync->Lock);
                    if (LSync->Cancelled)
                        return;
                }
                // A copy: the handler may delete this object, and with it the member.
                const TNotifyEvent LHandler = FOnTerminate;
                LHandler(this);
            },
            Qt::QueuedConnection);
    }
}

bool TZephyrCommunicationThread::ReadConfiguration(TCommonInformation& aInfo)
{
    using namespace ZephyrMemory;
    aInfo.TechnicalNumber = QByteArray(8, '\0');
    if (!ReadBlock(AreaI, TechnicalNumber, aInfo.TechnicalNumber.data(), 8))
        return false;
    uint8_t LWord[4];
    if (!ReadBlock(AreaI, ConfigurationWord, LWord, 4))
        return false;
    aInfo.ConfigurationWord = qFromLittleEndian<uint32_t>(LWord);
    if (!ReadBlock(AreaR, BreezeCalibration, LWord, 4))
        return false;
    aInfo.ParseBreezeCalibration(LWord);
    if (!ReadBlock(AreaI, ZephyrCalibrationPressure, LWord, 4))
        return false;
    aInfo.ZephyrCalibrationPressureHPa = std::bit_cast<float>(qFromLittleEndian<uint32_t>(LWord));

    const bool LWantRPS = FControlMode == TControlMode::RPS;
    if (aInfo.RPSMode() != LWantRPS) {
        aInfo.ConfigurationWord = SetBit(aInfo.ConfigurationWord, ConfigurationRPSModeBit, LWantRPS);
        qToLittleEndian<uint32_t>(aInfo.ConfigurationWord, LWord);
        if (!WriteBlock(AreaI, ConfigurationWord, LWord, 4))
            return false;
    }
    return true;
}

void TZephyrCommunicationThread::Execute()
{
    using namespace ZephyrMemory;
    if (!FTalvo)
        Fail(QString::fromUtf8(kNoLink));

    // Connection phase.
    QString LID;
    if (!FTalvo->IDRead(LID))
        Fail(QString::fromUtf8(kNoLink));
    int LGeneration = 0, LMajor = 0, LMinor = 0;
    if (!ParseZephyrFirmwareVersion(LID, LGeneration, LMajor, LMinor))
        Fail(QStringLiteral("Несовместимая версия прошивки блока управления (%1)!").arg(LID));
    if (!ZephyrFirmwareSupported(LGeneration, LMajor, LMinor))
        Fail(QStringLiteral("Неподдерживаемая версия прошивки блока управления (v%1 r%2.%3)!")
                 .arg(LGeneration)
                 .arg(LMajor)
                 .arg(LMinor));
    if (!ReadConfiguration(FCommonInformation))
        Fail(QString::fromUtf8(kNoLink));

    if (FConnectionEstablishedProcedure)
        Synchronize([LProc = FConnectionEstablishedProcedure, LInfo = FCommonInformation] { LProc(LInfo); });

    // Poll loop. After a failed poll the rig may have restarted (another mode, another
    // configuration): the connection steps run again before anything is written to it.
    bool LLinkLost = false;
    while (!FTerminated) {
        if (LLinkLost) {
            TCommonInformation LInfo;
            if (ReadConfiguration(LInfo)) {
                FCommonInformation = LInfo;
                LLinkLost = false;
            }
        }
        bool LOk = false;
        uint8_t LControl[ControlStructureSize];
        uint8_t LDriver[DriverStateStructureSize];
        if (!LLinkLost) {
            // A copy: a new target may come in meanwhile, and goes out in the next cycle.
            const float LTask = FTask.load();
            WriteFloat(AreaR, CurrentPressure, FCurrentPressureHPa); // a failure shows in the reads
            const bool LSent = WriteFloat(AreaR, FCommonInformation.RPSMode() ? TargetRPS : TargetFlow, LTask);
            FSentTask = LSent ? LTask : ZephyrNaN;
            LOk = ReadBlock(AreaR, ControlStructure, LControl, sizeof LControl) &&
                  ReadBlock(AreaR, DriverStateStructure, LDriver, sizeof LDriver);
        }
        if (LOk) {
            FControlStructure.Parse(LControl);
            FDriverStateStructure.Parse(LDriver);
            ApplyInvalidationRules(FControlStructure, FCommonInformation.RPSMode());
            if (FDataReadProcedure)
                Synchronize([LProc = FDataReadProcedure,
                             LData = TZephyrData{FCommonInformation, FControlStructure, FDriverStateStructure}] {
                    LProc(&LData);
                });
        } else {
            LLinkLost = true;
            FSentTask = ZephyrNaN;
            if (FDataReadProcedure)
                Synchronize([LProc = FDataReadProcedure] { LProc(nullptr); });
        }
        FWakeupEvent.WaitFor(FPollIntervalMs);
    }

    // Stop: both targets to zero, whatever the mode; whether they arrived is for the owner to say.
    const bool LRPSZeroed = WriteFloat(AreaR, TargetRPS, 0.0f);
    const bool LFlowZeroed = WriteFloat(AreaR, TargetFlow, 0.0f);
    FTargetsZeroed = LRPSZeroed && LFlowZeroed;
}
