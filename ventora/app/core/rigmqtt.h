#pragma once
// Publishing one rig to an MQTT broker, without widgets: the section "MQTT" of configuration.ini,
// the client, and what goes out when the rig connects, is polled, stops and when the program
// ends. The broker learns the rig's tech number from its first answer; until then nothing is
// published. The window's menu, dialog and status field sit on top (gui/mqttpublishing.h).

#include "eventjournal.h"
#include "mqttconfig.h"
#include "mqttpublisher.h"
#include "zephyrcommunicationthread.h"
#include "zephyrmqtt.h"

#include <QObject>

#include <functional>

class TCustomIniFile;

class TRigMqtt : public QObject {
    Q_OBJECT
public:
    // aAddEvent receives the broker's journal entries.
    TRigMqtt(QObject* aParent, TNewEventProcedure aAddEvent);
    ~TRigMqtt() override;

    static QString Section() { return QStringLiteral("MQTT"); }
    void Load(const TCustomIniFile& aIni);
    void Save(TCustomIniFile& aIni) const;
    // Writes the section into configuration.ini at once.
    void Store() const;
    const TMqttPublishConfig& Config() const { return FConfig; }
    // New settings; Reconnect() and ApplyPublish() act on them (the caller journals in between).
    void SetBroker(const TMqttSettings& aBroker) { FConfig.Broker = aBroker; }
    void SetPublish(bool aOn) { FConfig.Publish = aOn; }
    // A running client starts again on the current broker settings.
    void Reconnect();
    // Publishing on: the client starts once the rig has answered; off: "offline" goes out.
    void ApplyPublish();

    // The rig link.
    void RigConnected(const TCommonInformation& aInfo, TControlMode aMode, float aSentTask);
    void RigPolled(const TZephyrPollResult& aResult, TControlMode aMode);
    void RigStopped();
    // The program ends: "offline" goes out while the broker is there; never waits for one that is not.
    void Close();

    bool Running() const { return FPublisher->Running(); }
    TMqttStatus Status() const { return FPublisher->Status(); }
    TMqttPublisher* Publisher() const { return FPublisher; }
    // The client's state changed (for the status field).
    std::function<void()> OnStatus;

private:
    void StartClient();
    void PublishState(TZephyrMqttState aState, bool aForce = false);
    TMqttMessage StatusMessage(TZephyrMqttState aState) const;

    TMqttPublisher* FPublisher = nullptr;
    TNewEventProcedure FAddEvent;
    TMqttPublishConfig FConfig;
    QString FTech; // the connected rig's; empty before its first answer
    TControlMode FMode = TControlMode::Flow;
    float FTarget = 0;
    TZephyrMqttState FState = TZephyrMqttState::Online;
    bool FStateSent = false;
};
