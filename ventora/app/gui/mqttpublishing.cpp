/*
 * Connects the main window to a TRigMqtt publisher. The constructor adds two actions to the given
 * menu, adds a hidden label to the status layout, and routes the publisher's status callback to
 * ShowStatus. Load applies the stored configuration to the checkable action. SettingsClick edits
 * the broker, stores it and reconnects. PublishClick switches publishing, first asking for
 * settings whenever MqttSettingsProblem reports one. Each change is journaled through the optional
 * event callback and ends by refreshing the status label.
 */
#include "mqttpublishing.h"

#include "dialogs.h"
#include "mqttsettingsdialog.h"

#include <QAction>
#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPointer>

TVentoraMqtt::TVentoraMqtt(QWidget* aWindow, TRigMqtt& aMqtt, QMenu* aMenu, QBoxLayout* aStatusLayout,
                           int aStatusIndex, TNewEventProcedure aAddEvent)
    : QObject(aWindow), FWindow(aWindow), FMqtt(aMqtt), FAddEvent(std::move(aAddEvent))
{
    // Either side may go first when the window is destroyed.
    FMqtt.OnStatus = [self = QPointer<TVentoraMqtt>(this)] {
        if (self)
            self->ShowStatus();
    };

    aMenu->addSeparator();
    MqttSettingsAction = aMenu->addAction(QStringLiteral("Брокер MQTT..."));
    MqttSettingsAction->setObjectName(QStringLiteral("MqttSettingsAction"));
    PublishMqttAction = aMenu->addAction(QStringLiteral("Публиковать данные в MQTT"));
    PublishMqttAction->setObjectName(QStringLiteral("PublishMqttAction"));
    PublishMqttAction->setCheckable(true);
    // Catches exceptions derived from std::exception thrown by a menu handler and shows them in an
    // error dialog, so they do not leave the signal call. Each connection captures its own copy of
    // this wrapper.
    auto guarded = [](const std::function<void()>& aHandler) {
        try {
            aHandler();
        } catch (const std::exception& e) {
            ShowError(QString::fromUtf8(e.what()));
        }
    };
    connect(MqttSettingsAction, &QAction::triggered, this, [this, guarded] { guarded([this] { SettingsClick(); }); });
    connect(PublishMqttAction, &QAction::triggered, this, [this, guarded] { guarded([this] { PublishClick(); }); });

    // Parented to the status layout's widget and hidden until ShowStatus finds publishing turned
    // on.
    MqttStatusLabel = new QLabel(aStatusLayout->parentWidget());
    MqttStatusLabel->setObjectName(QStringLiteral("MqttStatusLabel"));
    MqttStatusLabel->setContentsMargins(8, 0, 8, 0);
    MqttStatusLabel->hide();
    aStatusLayout->insertWidget(aStatusIndex, MqttStatusLabel);
}

void TVentoraMqtt::Load(const TCustomIniFile& aIni)
{
    FMqtt.Load(aIni);
    // The checkable action mirrors the stored Publish flag.
    PublishMqttAction->setChecked(FMqtt.Config().Publish);
    ShowStatus();
}

void TVentoraMqtt::SettingsClick()
{
    TMqttSettings broker = FMqtt.Config().Broker;
    // A cancelled dialog stores nothing, writes no journal entry and does not reconnect.
    if (!ExecuteMqttSettings(FWindow, broker))
        return;
    FMqtt.SetBroker(broker);
    FMqtt.Store();
    if (FAddEvent)
        FAddEvent(QDateTime::currentDateTime(),
                  QStringLiteral("Изменены настройки брокера MQTT (%1:%2)").arg(broker.Host).arg(broker.Port),
                  TEventType::Information);
    FMqtt.Reconnect();
    ShowStatus();
}

void TVentoraMqtt::PublishClick()
{
    const bool on = PublishMqttAction->isChecked();
    // Any non-empty text from MqttSettingsProblem means the broker settings are unusable.
    // Switching on opens the settings dialog, and if a problem remains afterwards (including after
    // Cancel), the action is unchecked and nothing is stored.
    if (on && !MqttSettingsProblem(FMqtt.Config().Broker).isEmpty()) {
        SettingsClick();
        if (!MqttSettingsProblem(FMqtt.Config().Broker).isEmpty()) {
            PublishMqttAction->setChecked(false);
            return;
        }
    }
    // The flag is stored before ApplyPublish acts on it.
    FMqtt.SetPublish(on);
    FMqtt.Store();
    if (FAddEvent)
        FAddEvent(QDateTime::currentDateTime(),
                  on ? QStringLiteral("Публикация данных в MQTT включена (%1:%2)")
                           .arg(FMqtt.Config().Broker.Host)
                           .arg(FMqtt.Config().Broker.Port)
                     : QStringLiteral("Публикация данных в MQTT выключена"),
                  TEventType::Information);
    FMqtt.ApplyPublish();
    ShowStatus();
}

void TVentoraMqtt::ShowStatus()
{
    // The label follows the Publish flag, but its text is still refreshed while hidden.
    MqttStatusLabel->setVisible(FMqtt.Config().Publish);
    // While the publisher is not running, a fixed waiting text replaces the figures.
    if (!FMqtt.Running()) {
        MqttStatusLabel->setText(QStringLiteral("MQTT: ожидание связи с установкой"));
        MqttStatusLabel->setToolTip(QStringLiteral("Данные публикуются, когда установлена связь с блоком управления"));
        return;
    }
    const TMqttStatus s = FMqtt.Status();
    // The state alone in the bar (and losses, should there be any); the figures and the reason as the hint.
    MqttStatusLabel->setText(s.Dropped > 0 ? QStringLiteral("MQTT: %1, потеряно %2").arg(MqttStateText(s.State)).arg(s.Dropped)
                                           : QStringLiteral("MQTT: %1").arg(MqttStateText(s.State)));
    // The tooltip holds the status text, the broker and the delivered count. The last error is
    // added on its own line only when it is non-empty.
    MqttStatusLabel->setToolTip(
        QStringLiteral("%1\nБрокер %2:%3; доставлено сообщений: %4%5")
            .arg(MqttStatusText(s), FMqtt.Config().Broker.Host)
            .arg(FMqtt.Config().Broker.Port)
            .arg(s.Delivered)
            .arg(s.LastError.isEmpty() ? QString() : QStringLiteral("\n") + s.LastError));
}
