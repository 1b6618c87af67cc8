#include "zephyrcommunicationthread.h"

#include "talvoterminals.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtEndian>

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
      FCurrentPressureHPa(aCurrentPressureHPa),
      FControlMode(aControlMode),
      FConnectionEstablishedProcedure(std::move(aConnectionEstablishedProcedure)),
      FDataReadProcedure(std::move(aDataReadProcedure)),
      FOnTerminate(std::move(aZephyrCommunicationThreadTerminated)),
      FPollIntervalMs(aPollIntervalMs > 0 ? aPollIntervalMs : DefaultPollIntervalMs)
{
    FTalvo = dynamic_cast<ICommunicationTerminalTalvo*>(FCommunicationTerminal.get());
    setObjectName(QStringLiteral("TZephyrCommunicationThread"));
    start();
}

TZephyrCommunicationThread::~TZephyrCommunicationThread()
{
    Terminate();
    {
        // The owner is going away: a callback the worker is waiting for will not run, so the
        // worker must not wait for it (that wait would never end while we wait for the worker).
        std::lock_guard LGuard(FSyncLock);
        FSyncCancelled = true;
    }
    FSyncCondition.notify_all();
    FAlive.reset();
    wait();
}

float TZephyrCommunicationThread::Task() const
{
    std::lock_guard LGuard(FMonitor);
    return FTask;
}

void TZephyrCommunicationThread::SetTask(float aValue)
{
    {
        std::lock_guard LGuard(FMonitor);
        FTask = aValue;
    }
    FWakeupEvent.Signal();
}

void TZephyrCommunicationThread::Terminate()
{
    FTerminated = true;
    FWakeupEvent.Signal();
}

QString TZephyrCommunicationThread::FatalException() const
{
    std::lock_guard LGuard(FSyncLock);
    return FFatalException;
}

// --- main-thread calls ---------------------------------------------------------------------------

void TZephyrCommunicationThread::Synchronize(const std::function<void()>& aProc)
{
    QCoreApplication* LApp = QCoreApplication::instance();
    if (!LApp) {
        // No event loop anywhere: there is no main thread to hand over to.
        aProc();
        return;
    }
    std::unique_lock LGuard(FSyncLock);
    if (FSyncCancelled)
        return;
    FSyncPending = aProc;
    FSyncDone = false;
    const std::weak_ptr<int> LAlive = FAliveWeak;
    QMetaObject::invokeMethod(
        LApp,
        [this, LAlive] {
            if (!LAlive.expired())
                RunPendingSynchronize();
        },
        Qt::QueuedConnection);
    FSyncCondition.wait(LGuard, [this] { return FSyncDone || FSyncCancelled; });
    FSyncPending = nullptr;
}

void TZephyrCommunicationThread::RunPendingSynchronize()
{
    std::function<void()> LProc;
    {
        std::lock_guard LGuard(FSyncLock);
        LProc = std::move(FSyncPending);
        FSyncPending = nullptr;
    }
    if (!LProc)
        return;
    const std::weak_ptr<int> LAlive = FAliveWeak;
    try {
        LProc();
    } catch (...) {
        // A receiver's failure must not leave the worker waiting.
    }
    if (LAlive.expired())
        return; // the callback destroyed this object
    {
        std::lock_guard LGuard(FSyncLock);
        FSyncDone = true;
    }
    FSyncCondition.notify_all();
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

void TZephyrCommunicationThread::WriteFloat(char aMem, uint32_t aAddr, float aValue)
{
    uint8_t LBytes[4];
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), LBytes);
    WriteBlock(aMem, aAddr, LBytes, 4); // outcome ignored: the next cycle tries again
}

void TZephyrCommunicationThread::run()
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
        std::lock_guard LGuard(FSyncLock);
        FFatalException = LError;
    }
    if (!FOnTerminate)
        return;
    if (QCoreApplication* LApp = QCoreApplication::instance()) {
        const std::weak_ptr<int> LAlive = FAliveWeak;
        QMetaObject::invokeMethod(
            LApp,
            [this, LAlive] {
                if (LAlive.expired())
                    return;
                // A copy: the handler may delete this object, and with it the member.
                const TNotifyEvent LHandler = FOnTerminate;
                LHandler(this);
            },
            Qt::QueuedConnection);
    }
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

    FCommonInformation.TechnicalNumber = QByteArray(8, '\0');
    if (!ReadBlock(AreaI, TechnicalNumber, FCommonInformation.TechnicalNumber.data(), 8))
        Fail(QString::fromUtf8(kNoLink));
    uint8_t LWord[4];
    if (!ReadBlock(AreaI, ConfigurationWord, LWord, 4))
        Fail(QString::fromUtf8(kNoLink));
    FCommonInformation.ConfigurationWord = qFromLittleEndian<uint32_t>(LWord);
    if (!ReadBlock(AreaR, BreezeCalibration, LWord, 4))
        Fail(QString::fromUtf8(kNoLink));
    FCommonInformation.ParseBreezeCalibration(LWord);
    if (!ReadBlock(AreaI, ZephyrCalibrationPressure, LWord, 4))
        Fail(QString::fromUtf8(kNoLink));
    FCommonInformation.ZephyrCalibrationPressureHPa = std::bit_cast<float>(qFromLittleEndian<uint32_t>(LWord));

    const bool LWantRPS = FControlMode == TControlMode::RPS;
    if (FCommonInformation.RPSMode() != LWantRPS) {
        FCommonInformation.ConfigurationWord =
            SetBit(FCommonInformation.ConfigurationWord, ConfigurationRPSModeBit, LWantRPS);
        qToLittleEndian<uint32_t>(FCommonInformation.ConfigurationWord, LWord);
        if (!WriteBlock(AreaI, ConfigurationWord, LWord, 4))
            Fail(QString::fromUtf8(kNoLink));
    }

    if (FConnectionEstablishedProcedure) {
        const TCommonInformation LCopy = FCommonInformation;
        Synchronize([this, &LCopy] { FConnectionEstablishedProcedure(LCopy); });
    }

    // Poll loop.
    while (!FTerminated) {
        {
            std::lock_guard LGuard(FMonitor);
            WriteFloat(AreaR, CurrentPressure, FCurrentPressureHPa);
            WriteFloat(AreaR, FCommonInformation.RPSMode() ? TargetRPS : TargetFlow, FTask);
        }
        uint8_t LControl[ControlStructureSize];
        uint8_t LDriver[DriverStateStructureSize];
        const bool LOk = ReadBlock(AreaR, ControlStructure, LControl, sizeof LControl) &&
                         ReadBlock(AreaR, DriverStateStructure, LDriver, sizeof LDriver);
        if (LOk) {
            FControlStructure.Parse(LControl);
            FDriverStateStructure.Parse(LDriver);
            ApplyInvalidationRules(FControlStructure, FCommonInformation.RPSMode());
            if (FDataReadProcedure) {
                const TZephyrData LData{FCommonInformation, FControlStructure, FDriverStateStructure};
                Synchronize([this, &LData] { FDataReadProcedure(&LData); });
            }
        } else if (FDataReadProcedure) {
            Synchronize([this] { FDataReadProcedure(nullptr); });
        }
        FWakeupEvent.WaitFor(FPollIntervalMs);
    }

    // Stop: both targets to zero, whatever the mode.
    WriteFloat(AreaR, TargetRPS, 0.0f);
    WriteFloat(AreaR, TargetFlow, 0.0f);
}
