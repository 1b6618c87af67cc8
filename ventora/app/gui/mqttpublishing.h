#pragma once
// Publishing the rig's data to an MQTT broker from the main window: the "Брокер MQTT..." dialog
// and the "Публиковать данные в MQTT" switch in the settings menu, the status bar's MQTT field,
// the "MQTT" section of configuration.ini, and the journal entries about the broker. The broker
// learns the rig's tech number from its first answer; until then nothing is published.

#include "eventjournal.h"
#include "mqttconfig.h"
#include "mqttpublisher.h"
#include "riglink.h"
#include "zephyrmqtt.h"

#include <QObject>

class QAction;
class QBoxLayout;
class QLabel;
class QMenu;
class QWidget;
class TCustomIniFile;

class TVentoraMqtt : public QObject {
    Q_OBJECT
public:
    // Adds its actions to aMenu and its field to aStatusLayout at aStatusIndex.
    TVentoraMqtt(QWidget* aWindow, QMenu* aMenu, QBoxLayout* aStatusLayout, int aStatusIndex,
                 TNewEventProcedure aAddEvent);
    ~TVentoraMqtt() override;

    static QString Section() { return QStringLiteral("MQTT"); }
    void Load(const TCustomIniFile& aIni);
    void Save(TCustomIniFile& aIni) const;
    const TMqttPublishConfig& Config() const { return FConfig; }

    // The rig link, from the main window's callbacks.
    void RigConnected(const TCommonInformation& aInfo, const TZephyrCommunicationThread& aThread);
    void RigData(PZephyrData aData, const TZephyrCommunicationThread& aThread);
    void RigStopped();
    // The program ends: "offline" goes out while the broker is there; never waits for one that is not.
    void Close();

    // The menu items' handlers.
    void SettingsClick();
    void PublishClick();

    QAction* MqttSettingsAction = nullptr;
    QAction* PublishMqttAction = nullptr;
    QLabel* MqttStatusLabel = nullptr;
    TMqttPublisher* Publisher = nullptr;

private:
    void StartClient();
    void PublishState(TZephyrMqttState aState, bool aForce = false);
    TMqttMessage StatusMessage(TZephyrMqttState aState) const;
    void ShowStatus();
    void Store();

    QWidget* FWindow;
    TNewEventProcedure FAddEvent;
    TMqttPublishConfig FConfig;
    QString FTech; // the connected rig's; empty before its first answer
    TControlMode FMode = TControlMode::Flow;
    float FTarget = 0;
    TZephyrMqttState FState = TZephyrMqttState::Online;
    bool FStateSent = false;
};
