/*
 * Ties the rig thread's lifetime to the controller. Start creates the worker with callbacks into
 * this object, HandlePoll fans each result out to the Polled signal, the status check's journal
 * entries and MQTT, and OnTerminated closes the link and releases the worker on a later event-loop
 * turn. FStopJournaled is shared by RequestStop and OnTerminated, so the stopping line is
 * journaled once per run.
 */
#include "rigcontroller.h"

#include "talvoterminals.h"
#include "ventoraconfig.h"

#include <QDateTime>
#include <QTimer>

TRigController::TRigController(QObject* aParent, TNewEventProcedure aAddEvent)
    : QObject(aParent), FAddEvent(std::move(aAddEvent)), FTerminal(std::make_shared<TCommunicationTerminal>())
{
    // The MQTT publisher is parented to this controller and shares its journal procedure.
    FMqtt = new TRigMqtt(this, FAddEvent);
}

TRigController::~TRigController() { StopNow(); }

void TRigController::Journal(const QString& aText, TEventType aType)
{
    if (FAddEvent)
        FAddEvent(QDateTime::currentDateTime(), aText, aType);
}

// --- the terminal --------------------------------------------------------------------------------

bool TRigController::TerminalUsable() const
{
    // Only a TCommunicationTerminalTalvo (or a subclass) counts as a terminal the rig can be
    // reached through.
    return dynamic_cast<TCommunicationTerminalTalvo*>(FTerminal.get()) != nullptr;
}

void TRigController::SetTerminal(PCommunicationTerminal aTerminal, bool aSave)
{
    FTerminal = std::move(aTerminal);
    if (aSave)
        SaveTerminal();
}

void TRigController::LoadTerminal(const TCustomIniFile& aIni)
{
    FTerminal = LoadCommunicationTerminal(aIni, CommunicationTerminalSection);
}

void TRigController::SaveTerminal() const { FTerminal->Save(VentoraConfigFile(), CommunicationTerminalSection); }

// --- the rig thread ------------------------------------------------------------------------------

bool TRigController::Start(float aCurrentPressureHPa, TControlMode aControlMode)
{
    // Refuses while a worker still exists, including one that has ended but not yet been released
    // by OnTerminated's deferred reset.
    if (FThread || !TerminalUsable())
        return false;
    // Resetting the status before each start keeps the first poll of a new run from being compared
    // with the last poll of the old one.
    FStatus.Reset();
    FStopJournaled = false;
    FControlMode = aControlMode;
    Journal(QStringLiteral("Устанавливается соединение с блоком управления (%1)...").arg(FTerminal->Description()),
            TEventType::Information);
    FThread = std::make_unique<TZephyrCommunicationThread>(
        FTerminal, aCurrentPressureHPa, aControlMode,
        [this](const TCommonInformation& aInfo) { OnConnected(aInfo); },
        TZephyrCommunicationThread::TPollProcedure([this](const TZephyrPollResult& aResult) { HandlePoll(aResult); }),
        [this](TZephyrCommunicationThread* aSender) { OnTerminated(aSender); }, FPollIntervalMs);
    return true;
}

void TRigController::RequestStop()
{
    // A worker already stopping on a signal (the relay's thread) still gets its journal line here.
    if (!FThread || FStopJournaled)
        return;
    FStopJournaled = true;
    FThread->Terminate();
    Journal(QStringLiteral("Завершается обмен данными с блоком управления..."), TEventType::Information);
}

// Releasing the worker is the whole stop. The journal and signals are bypassed because no
// OnTerminated deferral runs for it.
void TRigController::StopNow() { FThread.reset(); }

void TRigController::OnConnected(const TCommonInformation& aInfo)
{
    Journal(QStringLiteral("Установлена связь с блоком управления %1").arg(aInfo.TechnicalNumberText()),
            TEventType::Information);
    emit Connected(aInfo);
    // No poll has written a target yet.
    if (FThread)
        FMqtt->RigConnected(aInfo, FControlMode, ZephyrNaN);
}

void TRigController::HandlePoll(const TZephyrPollResult& aResult)
{
    emit Polled(aResult);
    const QDateTime now = QDateTime::currentDateTime();
    // The link's failure text goes with a poll only when the poll brought no data.
    for (const TJournalEntry& entry : FStatus.Check(aResult.DataPointer(), aResult.Data ? QString() : aResult.Failure))
        if (FAddEvent)
            FAddEvent(now, entry.Text, entry.EventType);
    // A poll arriving after StopNow released the worker is not published.
    if (FThread)
        FMqtt->RigPolled(aResult, FControlMode);
}

void TRigController::OnTerminated(TZephyrCommunicationThread* aSender)
{
    // A notification from a worker that is no longer current is ignored.
    if (!aSender || aSender != FThread.get())
        return;
    // Released after this handler has returned, never inside the thread's own notification.
    QTimer::singleShot(0, this, [this, aSender] {
        // StopNow may have released or replaced the worker before the queued call runs.
        if (FThread.get() == aSender)
            FThread.reset();
        emit Ended();
    });
    if (aSender->IsStopping() && !FStopJournaled) {
        // Stopped from the signal relay's thread while this one was busy.
        FStopJournaled = true;
        Journal(QStringLiteral("Завершается обмен данными с блоком управления..."), TEventType::Information);
    }
    emit LinkClosed();
    FMqtt->RigStopped();
    // The work has ended: what it ended with is final and read once, here.
    const QString failure = aSender->FatalException();
    // With no failure, a worker that never zeroed its targets had no link at the end, which is
    // worth a warning.
    if (failure.isEmpty() && !aSender->TargetsZeroed())
        Journal(QStringLiteral("Не удалось передать блоку управления нулевые целевые значения: связь отсутствовала"),
                TEventType::Warning);
    if (!failure.isEmpty()) {
        const QString text =
            QStringLiteral("Аэродинамическая установка остановлена, но во время остановки произошла ошибка: %1!").arg(failure);
        Journal(text, TEventType::Warning);
        emit StopFailed(text);
    } else {
        Journal(QStringLiteral("Аэродинамическая установка остановлена, обмен данными с блоком управления завершён"),
                TEventType::Information);
    }
}
