/*
 * Keeps one rig's MQTT publishing in step with the rig link and the MQTT settings. Load and the
 * setters fill FConfig. RigConnected records the tech number, mode and target and starts the
 * client; RigPolled forwards each poll's messages and a status; RigStopped and Close send status
 * changes. FTech, FMode, FTarget and FState are shared: each status message built by StatusMessage
 * reads them, and the client starts only once FTech is known. The publisher's status and event
 * callbacks are passed on to OnStatus and the journal until the destructor cuts them.
 */
#include "rigmqtt.h"

#include "meminifile.h"
#include "ventoraconfig.h"

#include <QDateTime>

#include <cmath>

TRigMqtt::TRigMqtt(QObject* aParent, TNewEventProcedure aAddEvent) : QObject(aParent), FAddEvent(std::move(aAddEvent))
{
    FPublisher = new TMqttPublisher(this);
    FPublisher->OnStatus = [this](const TMqttStatus&) {
        if (OnStatus)
            OnStatus();
    };
    FPublisher->OnEvent = [this](const QString& aText, bool aWarning) {
        if (FAddEvent)
            FAddEvent(QDateTime::currentDateTime(), aText, aWarning ? TEventType::Warning : TEventType::Information);
    };
}

TRigMqtt::~TRigMqtt()
{
    // The window's status bar and journal may be gone already (a window destroyed unclosed): the
    // last status and event of the stop go nowhere.
    FPublisher->OnStatus = nullptr;
    FPublisher->OnEvent = nullptr;
    Close();
}

void TRigMqtt::Load(const TCustomIniFile& aIni)
{
    FConfig = LoadMqttPublishConfig(aIni, Section());
    // Switched on only with settings a client can use.
    if (!MqttSettingsProblem(FConfig.Broker).isEmpty())
        FConfig.Publish = false;
}

void TRigMqtt::Save(TCustomIniFile& aIni) const { SaveMqttPublishConfig(aIni, Section(), FConfig); }

void TRigMqtt::Store() const
{
    TMemIniFile ini(VentoraConfigFile());
    Save(ini);
    ini.UpdateFile();
}

void TRigMqtt::Reconnect()
{
    if (FPublisher->Running()) {
        // Offline goes out on the old connection before StartClient starts again with the current
        // FConfig; a client that is not running stays stopped.
        FPublisher->Stop(StatusMessage(TZephyrMqttState::Offline));
        StartClient();
    }
}

void TRigMqtt::ApplyPublish()
{
    if (FConfig.Publish)
        StartClient();
    else
        Close();
}

TMqttMessage TRigMqtt::StatusMessage(TZephyrMqttState aState) const
{
    return ZephyrStatusMessage(FTech, aState, FMode, FTarget, QDateTime::currentDateTime());
}

void TRigMqtt::StartClient()
{
    if (!FConfig.Publish || FTech.isEmpty())
        return;
    FStateSent = false;
    // Start already carries the current FState as its first status, so afterwards that state
    // counts as sent and PublishState skips a repeat of it.
    FPublisher->Start(FConfig.Broker, FTech, ZephyrWillMessage(FTech, FMode, FTarget), StatusMessage(FState));
    FStateSent = true;
    if (OnStatus)
        OnStatus();
}

void TRigMqtt::PublishState(TZephyrMqttState aState, bool aForce)
{
    if (aState == FState && FStateSent && !aForce)
        return;
    FState = aState;
    if (FPublisher->Running()) {
        FPublisher->SetStatus(StatusMessage(aState));
        FStateSent = true;
    }
}

void TRigMqtt::RigConnected(const TCommonInformation& aInfo, TControlMode aMode, float aSentTask)
{
    const QString tech = aInfo.TechnicalNumberText();
    FMode = aMode;
    FTarget = aSentTask;
    FState = TZephyrMqttState::Online;
    // FTech still holds the previous rig here, so its offline status is sent under the previous
    // tech number.
    if (tech != FTech && FPublisher->Running())
        FPublisher->Stop(StatusMessage(TZephyrMqttState::Offline)); // another rig: the last one goes offline
    FTech = tech;
    StartClient();
}

void TRigMqtt::RigPolled(const TZephyrPollResult& aResult, TControlMode aMode)
{
    if (FTech.isEmpty())
        return;
    const float target = aResult.SentTask;
    // NaN never equals NaN, so two NaN targets count as unchanged. A new mode or target forces the
    // status to go out again even when the state stays the same, because the status message
    // carries both.
    const bool changed = aMode != FMode || !(target == FTarget || (std::isnan(target) && std::isnan(FTarget)));
    FMode = aMode;
    FTarget = target;
    if (!FPublisher->Running())
        return;
    FPublisher->Publish(ZephyrPollMessages(FTech, aResult.DataPointer(), QDateTime::currentDateTime()));
    PublishState(aResult.Data ? TZephyrMqttState::Running : TZephyrMqttState::LinkLost, changed);
}

void TRigMqtt::RigStopped() { PublishState(TZephyrMqttState::Stopped); }

void TRigMqtt::Close()
{
    if (FPublisher->Running())
        FPublisher->Stop(StatusMessage(TZephyrMqttState::Offline));
}
