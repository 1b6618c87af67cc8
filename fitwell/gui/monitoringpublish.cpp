// The "Мониторинг" tab's publishing: while the monitoring runs and the switch is on, every cycle's
// readings go to the MQTT broker under the instrument's tech number.

#include "monitoringpanel.h"

#include "files.h"
#include "meminifile.h"
#include "monitoringmqtt.h"
#include "mqttpublisher.h"
#include "mqttsettingsdialog.h"
#include "programinfo.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStyle>
#include <QToolBar>

namespace {
const QString MqttSection = QStringLiteral("MQTT");
} // namespace

void TMonitoringPanel::CreateMqttControls()
{
    MqttPublisher = new TMqttPublisher(this);
    MqttPublisher->OnStatus = [this](const TMqttStatus&) { ShowMqttStatus(); };
    MqttPublisher->OnEvent = [this](const QString& aText, bool) {
        FMqttEvent = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + aText;
        ShowMqttStatus();
    };
    lbMqttStatus = new QLabel(tbMonitoring);
    lbMqttStatus->setObjectName(QStringLiteral("lbMqttStatus"));
    lbMqttStatus->setContentsMargins(6, 0, 6, 0);
    lbMqttStatusAction = tbMonitoring->addWidget(lbMqttStatus);
    lbMqttStatusAction->setObjectName(QStringLiteral("lbMqttStatusAction"));
    sbMqttPublish = tbMonitoring->addAction(style()->standardIcon(QStyle::SP_DriveNetIcon),
                                            QStringLiteral("Публиковать данные в MQTT"));
    sbMqttPublish->setObjectName(QStringLiteral("sbMqttPublish"));
    sbMqttPublish->setCheckable(true);
    sbMqttSettings = tbMonitoring->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                             QStringLiteral("Брокер MQTT..."));
    sbMqttSettings->setObjectName(QStringLiteral("sbMqttSettings"));
    connect(sbMqttPublish, &QAction::triggered, this, [this] { sbMqttPublishClick(); });
    connect(sbMqttSettings, &QAction::triggered, this, [this] { sbMqttSettingsClick(); });
    MqttConfigFile = AppDataFolder() + ProgramName() + QStringLiteral("/mqtt.ini");
    LoadMqttConfig();
}

void TMonitoringPanel::LoadMqttConfig()
{
    TMemIniFile ini(MqttConfigFile);
    FMqttConfig = LoadMqttPublishConfig(ini, MqttSection);
    if (!MqttSettingsProblem(FMqttConfig.Broker).isEmpty())
        FMqttConfig.Publish = false;
    sbMqttPublish->setChecked(FMqttConfig.Publish);
    ShowMqttStatus();
}

void TMonitoringPanel::StoreMqttConfig()
{
    try {
        QDir().mkpath(QFileInfo(MqttConfigFile).path());
        TMemIniFile ini(MqttConfigFile);
        SaveMqttPublishConfig(ini, MqttSection, FMqttConfig);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        if (OnError)
            OnError(e);
    }
}

void TMonitoringPanel::StartPublishing()
{
    if (!FMqttConfig.Publish || !FMonitoring || !FPQScheme)
        return;
    const QString tech = TechNumber ? TechNumber() : QString();
    FMqttStems = MonitoringStems(*FPQScheme);
    MqttPublisher->Start(FMqttConfig.Broker, tech, MonitoringWillMessage(tech),
                         MonitoringStatusMessage(tech, TMonitoringMqttState::Running, QDateTime::currentDateTime()));
    ShowMqttStatus();
}

void TMonitoringPanel::PublishReadings(const std::vector<float>& aValues)
{
    if (!MqttPublisher->Running())
        return;
    // A tech number read from the instrument meanwhile: the topics follow it.
    if (TechNumber && TechNumber() != MqttPublisher->Tech()) {
        StopPublishing(true);
        StartPublishing();
    }
    MqttPublisher->Publish(MonitoringPollMessages(MqttPublisher->Tech(), FMqttStems, aValues,
                                                  QDateTime::fromMSecsSinceEpoch(qint64(Clock() * 1000.0))));
}

void TMonitoringPanel::StopPublishing(bool aOffline)
{
    if (!MqttPublisher || !MqttPublisher->Running())
        return;
    const QString tech = MqttPublisher->Tech();
    MqttPublisher->Stop(MonitoringStatusMessage(
        tech, aOffline ? TMonitoringMqttState::Offline : TMonitoringMqttState::Stopped, QDateTime::currentDateTime()));
    ShowMqttStatus();
}

void TMonitoringPanel::sbMqttPublishClick()
{
    const bool on = sbMqttPublish->isChecked();
    if (on && !MqttSettingsProblem(FMqttConfig.Broker).isEmpty()) {
        sbMqttSettingsClick();
        if (!MqttSettingsProblem(FMqttConfig.Broker).isEmpty()) {
            sbMqttPublish->setChecked(false);
            return;
        }
    }
    FMqttConfig.Publish = on;
    StoreMqttConfig();
    if (on)
        StartPublishing();
    else
        StopPublishing(true);
    ShowMqttStatus();
}

void TMonitoringPanel::sbMqttSettingsClick()
{
    TMqttSettings broker = FMqttConfig.Broker;
    if (!ExecuteMqttSettings(this, broker))
        return;
    FMqttConfig.Broker = broker;
    StoreMqttConfig();
    if (MqttPublisher->Running()) {
        StopPublishing(true);
        StartPublishing();
    }
    ShowMqttStatus();
}

void TMonitoringPanel::ShowMqttStatus()
{
    lbMqttStatusAction->setVisible(FMqttConfig.Publish);
    QString hint;
    if (MqttPublisher->Running()) {
        const TMqttStatus s = MqttPublisher->Status();
        lbMqttStatus->setText(MqttStatusText(s));
        hint = QStringLiteral("Брокер %1:%2; доставлено сообщений: %3")
                   .arg(FMqttConfig.Broker.Host)
                   .arg(FMqttConfig.Broker.Port)
                   .arg(s.Delivered);
        if (!s.LastError.isEmpty())
            hint += QLatin1Char('\n') + s.LastError;
    } else {
        lbMqttStatus->setText(QStringLiteral("MQTT: публикация во время мониторинга"));
        hint = QStringLiteral("Показания публикуются, пока идёт мониторинг");
    }
    if (!FMqttEvent.isEmpty())
        hint += QLatin1Char('\n') + FMqttEvent;
    lbMqttStatus->setToolTip(hint);
}
