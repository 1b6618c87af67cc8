#pragma once
// The window's side of publishing to an MQTT broker: the "Брокер MQTT..." dialog and the
// "Публиковать данные в MQTT" switch in the settings menu, and the status bar's MQTT field, over
// the rig controller's publisher (rigmqtt.h), which keeps the section "MQTT" and the client.

#include "eventjournal.h"
#include "rigmqtt.h"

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
    TVentoraMqtt(QWidget* aWindow, TRigMqtt& aMqtt, QMenu* aMenu, QBoxLayout* aStatusLayout, int aStatusIndex,
                 TNewEventProcedure aAddEvent);

    void Load(const TCustomIniFile& aIni);
    const TMqttPublishConfig& Config() const { return FMqtt.Config(); }

    // The menu items' handlers.
    void SettingsClick();
    void PublishClick();

    QAction* MqttSettingsAction = nullptr;
    QAction* PublishMqttAction = nullptr;
    QLabel* MqttStatusLabel = nullptr;

private:
    void ShowStatus();

    QWidget* FWindow;
    TRigMqtt& FMqtt;
    TNewEventProcedure FAddEvent;
};
