#include "mqttpublishing.h"

#include "attachableframe.h"
#include "dialogs.h"
#include "meminifile.h"
#include "mqttsettingsdialog.h"
#include "zephyrmqtt.h"

#include <QAction>
#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QMenu>

#include <cmath>

TVentoraMqtt::TVentoraMqtt(QWidget* aWindow, QMenu* aMenu, QBoxLayout* aStatusLayout, int aStatusIndex,
                           TNewEventProcedure aAddEvent)
    : QObject(aWindow), FWindow(aWindow), FAddEvent(std::move(aAddEvent))
{
    Publisher = new TMqttPublisher(this);
    Publisher->OnStatus = [this](const TMqttStatus&) { ShowStatus(); };
    Publisher->OnEvent = [this](const QString& aText, bool aWarning) {
        if (FAddEvent)
            FAddEvent(QDateTime::currentDateTime(), aText, aWarning ? TEventType::Warning : TEventType::Information);
    };

    aMenu->addSeparator();
    MqttSettingsAction = aMenu->addAction(QStringLiteral("Брокер MQTT..."));
    MqttSettingsAction->setObjectName(QStringLiteral("MqttSettingsAction"));
    PublishMqttAction = aMenu->addAction(QStringLiteral("Публиковать данные в MQTT"));
    PublishMqttAction->setObjectName(QStringLiteral("PublishMqttAction"));
    PublishMqttAction->setCheckable(true);
    auto guarded = [](const std::function<void()>& aHandler) {
        try {
            aHandler();
        } catch (const std::exception& e) {
            ShowError(QString::fromUtf8(e.what()));
        }
    };
    connect(MqttSettingsAction, &QAction::triggered, this, [this, guarded] { guarded([this] { SettingsClick(); }); });
    connect(PublishMqttAction, &QAction::triggered, this, [this, guarded] { guarded([this] { PublishClick(); }); });

    MqttStatusLabel = new QLabel(aStatusLayout->parentWidget());
    MqttStatusLabel->setObjectName(QStringLiteral("MqttStatusLabel"));
    MqttStatusLabel->setContentsMargins(8, 0, 8, 0);
    MqttStatusLabel->hide();
    aStatusLayout->insertWidget(aStatusIndex, MqttStatusLabel);
}

TVentoraMqtt::~TVentoraMqtt()
{
    // The window's status bar and journal may be gone already (a window destroyed unclosed): the
    // last status and event of the stop go nowhere.
    Publisher->OnStatus = nullptr;
    Publisher->OnEvent = nullptr;
    Close();
}

void TVentoraMqtt::Load(const TCustomIniFile& aIni)
{
    FConfig = LoadMqttPublishConfig(aIni, Section());
    // Switched on only with settings a client can use.
    if (!MqttSettingsProblem(FConfig.Broker).isEmpty())
        FConfig.Publish = false;
    PublishMqttAction->setChecked(FConfig.Publish);
    ShowStatus();
}

void TVentoraMqtt::Save(TCustomIniFile& aIni) const
{
    SaveMqttPublishConfig(aIni, Section(), FConfig);
}

void TVentoraMqtt::Store()
{
    TMemIniFile ini(TAttachableFrame::ConfigFile());
    Save(ini);
    ini.UpdateFile();
}

TMqttMessage TVentoraMqtt::StatusMessage(TZephyrMqttState aState) const
{
    return ZephyrStatusMessage(FTech, aState, FMode, FTarget, QDateTime::currentDateTime());
}

void TVentoraMqtt::StartClient()
{
    if (!FConfig.Publish || FTech.isEmpty())
        return;
    FStateSent = false;
    Publisher->Start(FConfig.Broker, FTech, ZephyrWillMessage(FTech, FMode, FTarget), StatusMessage(FState));
    FStateSent = true;
    ShowStatus();
}

void TVentoraMqtt::PublishState(TZephyrMqttState aState, bool aForce)
{
    if (aState == FState && FStateSent && !aForce)
        return;
    FState = aState;
    if (Publisher->Running()) {
        Publisher->SetStatus(StatusMessage(aState));
        FStateSent = true;
    }
}

void TVentoraMqtt::RigConnected(const TCommonInformation& aInfo, const TZephyrCommunicationThread& aThread)
{
    const QString tech = aInfo.TechnicalNumberText();
    FMode = aThread.ControlMode();
    FTarget = aThread.SentTask();
    FState = TZephyrMqttState::Online;
    if (tech != FTech && Publisher->Running())
        Publisher->Stop(StatusMessage(TZephyrMqttState::Offline)); // another rig: the last one goes offline
    FTech = tech;
    StartClient();
}

void TVentoraMqtt::RigData(PZephyrData aData, const TZephyrCommunicationThread& aThread)
{
    if (FTech.isEmpty())
        return;
    const TControlMode mode = aThread.ControlMode();
    const float target = aThread.SentTask();
    const bool changed = mode != FMode || !(target == FTarget || (std::isnan(target) && std::isnan(FTarget)));
    FMode = mode;
    FTarget = target;
    if (!Publisher->Running())
        return;
    Publisher->Publish(ZephyrPollMessages(FTech, aData, QDateTime::currentDateTime()));
    PublishState(aData ? TZephyrMqttState::Running : TZephyrMqttState::LinkLost, changed);
}

void TVentoraMqtt::RigStopped()
{
    PublishState(TZephyrMqttState::Stopped);
}

void TVentoraMqtt::Close()
{
    if (Publisher->Running())
        Publisher->Stop(StatusMessage(TZephyrMqttState::Offline));
}

void TVentoraMqtt::SettingsClick()
{
    TMqttSettings broker = FConfig.Broker;
    if (!ExecuteMqttSettings(FWindow, broker))
        return;
    FConfig.Broker = broker;
    Store();
    if (FAddEvent)
        FAddEvent(QDateTime::currentDateTime(),
                  QStringLiteral("Изменены настройки брокера MQTT (%1:%2)").arg(broker.Host).arg(broker.Port),
                  TEventType::Information);
    if (Publisher->Running()) {
        Publisher->Stop(StatusMessage(TZephyrMqttState::Offline));
        StartClient();
    }
    ShowStatus();
}

void TVentoraMqtt::PublishClick()
{
    const bool on = PublishMqttAction->isChecked();
    if (on && !MqttSettingsProblem(FConfig.Broker).isEmpty()) {
        SettingsClick();
        if (!MqttSettingsProblem(FConfig.Broker).isEmpty()) {
            PublishMqttAction->setChecked(false);
            return;
        }
    }
    FConfig.Publish = on;
    Store();
    if (FAddEvent)
        FAddEvent(QDateTime::currentDateTime(),
                  on ? QStringLiteral("Публикация данных в MQTT включена (%1:%2)")
                           .arg(FConfig.Broker.Host)
                           .arg(FConfig.Broker.Port)
                     : QStringLiteral("Публикация данных в MQTT выключена"),
                  TEventType::Information);
    if (on)
        StartClient();
    else
        Close();
    ShowStatus();
}

void TVentoraMqtt::ShowStatus()
{
    MqttStatusLabel->setVisible(FConfig.Publish);
    if (!Publisher->Running()) {
        MqttStatusLabel->setText(QStringLiteral("MQTT: ожидание связи с установкой"));
        MqttStatusLabel->setToolTip(QStringLiteral("Данные публикуются, когда установлена связь с блоком управления"));
        return;
    }
    const TMqttStatus s = Publisher->Status();
    // The state alone in the bar (and losses, should there be any); the figures and the reason as the hint.
    MqttStatusLabel->setText(s.Dropped > 0 ? QStringLiteral("MQTT: %1, потеряно %2").arg(MqttStateText(s.State)).arg(s.Dropped)
                                           : QStringLiteral("MQTT: %1").arg(MqttStateText(s.State)));
    MqttStatusLabel->setToolTip(
        QStringLiteral("%1\nБрокер %2:%3; доставлено сообщений: %4%5")
            .arg(MqttStatusText(s), FConfig.Broker.Host)
            .arg(FConfig.Broker.Port)
            .arg(s.Delivered)
            .arg(s.LastError.isEmpty() ? QString() : QStringLiteral("\n") + s.LastError));
}
