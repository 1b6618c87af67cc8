#pragma once
// The rig as the main window sees it: the current terminal, the rig thread, the journal's status
// check and MQTT publishing. Every poll comes out as one result (data, the link's failure, the
// target sent), so nothing reads the worker's state afterwards. The window shows; this decides.
//
// Journal entries go to the procedure given at construction, in the order they happen; the
// signals follow the rig thread's callbacks and run in the main thread.

#include "communicationterminal.h"
#include "eventjournal.h"
#include "rigmqtt.h"
#include "zephyrcommunicationthread.h"

#include <QObject>

#include <memory>
#include <optional>

class TCustomIniFile;

class TRigController : public QObject {
    Q_OBJECT
public:
    TRigController(QObject* aParent, TNewEventProcedure aAddEvent);
    // Stops the rig (zero writes) and waits for the worker; nothing is journaled or signalled.
    ~TRigController() override;

    // --- the terminal ---
    const PCommunicationTerminal& Terminal() const { return FTerminal; }
    // False when the terminal is none the rig can be reached through (emulation or a device terminal).
    bool TerminalUsable() const;
    // aSave also stores it in configuration.ini.
    void SetTerminal(PCommunicationTerminal aTerminal, bool aSave);
    void LoadTerminal(const TCustomIniFile& aIni);
    void SaveTerminal() const;

    // --- the rig thread ---
    // Starts the worker with the current terminal; false when one runs already.
    bool Start(float aCurrentPressureHPa, TControlMode aControlMode);
    // Asks the worker to stop (the zero writes go out on it) and journals it once; returns at once.
    void RequestStop();
    // Stops and waits for the zero writes; no signal or journal entry follows (a screenshot's exit).
    void StopNow();
    bool Running() const { return bool(FThread); }
    // The running worker, for the panels that set its target; nullptr when stopped.
    TZephyrCommunicationThread* Thread() const { return FThread.get(); }
    void SetPollIntervalMs(int aMs) { FPollIntervalMs = aMs; }

    // One poll result as the worker delivers it (in the main thread): panels, status check, MQTT.
    void HandlePoll(const TZephyrPollResult& aResult);

    TRigMqtt& Mqtt() { return *FMqtt; }
    const TRigMqtt& Mqtt() const { return *FMqtt; }

signals:
    void Connected(const TCommonInformation& aCommonInformation);
    // Every poll, in order; no data when the link failed in it.
    void Polled(const TZephyrPollResult& aResult);
    // The worker has ended (panels drop the link).
    void LinkClosed();
    // The stop went wrong: the text is journaled already; the window may show it.
    void StopFailed(const QString& aText);
    // The worker has been let go: a new start may follow, a pending close may go on.
    void Ended();

private:
    void OnConnected(const TCommonInformation& aInfo);
    void OnTerminated(TZephyrCommunicationThread* aSender);
    void Journal(const QString& aText, TEventType aType);

    TNewEventProcedure FAddEvent;
    PCommunicationTerminal FTerminal;
    std::unique_ptr<TZephyrCommunicationThread> FThread;
    TControlMode FControlMode = TControlMode::Flow;
    int FPollIntervalMs = TZephyrCommunicationThread::DefaultPollIntervalMs;
    TZephyrStatusCheck FStatus;
    bool FStopJournaled = false;
    TRigMqtt* FMqtt = nullptr;
};
