// Publishing from the main window against a real mosquitto on 127.0.0.1: the broker dialog and
// the switch clicked, the messages a dashboard receives, the status bar's counts while the broker
// goes away and comes back, the password kept only in the protected form, and a close that never
// waits for a broker that does not answer.

#include "apptestutil.h"
#include "broker.h"
#include "collector.h"
#include "emulationterminal.h"
#include "mainform.h"
#include "meminifile.h"
#include "mqttpublishing.h"
#include "mqttsettingsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>

using namespace apptest;

namespace {

class MqttWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<TMainForm> Open()
    {
        auto L = std::make_unique<TMainForm>();
        L->Rig().SetPollIntervalMs(50);
        L->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(L.get()));
        Pump(50);
        return L;
    }
    static int CountEvents(const TMainForm& aForm, const QString& aText)
    {
        int n = 0;
        for (const QString& L : aForm.Events())
            n += L.contains(aText);
        return n;
    }
    static QByteArray ConfigText(const TConfigFolder& aFolder)
    {
        QFile file(aFolder.ConfigFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void Type(QLineEdit* aEdit, const QString& aText)
    {
        aEdit->selectAll();
        QTest::keyClick(aEdit, Qt::Key_Delete);
        // Key events carrying the text: QTest's key names know only ASCII.
        for (const QChar c : aText) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(aEdit, &press);
            QApplication::sendEvent(aEdit, &release);
        }
    }
    static void TypePort(QSpinBox* aSpin, int aPort)
    {
        aSpin->selectAll();
        QTest::keyClicks(aSpin, QString::number(aPort));
        QTest::keyClick(aSpin, Qt::Key_Tab);
    }
    TConfigFolder FConfig;
};

// The tech-number level of the first rig topic received.
QString TechOf(const TCollector& aSub)
{
    for (const auto& [topic, payload] : aSub.Messages()) {
        const QList<QByteArray> parts = topic.split('/');
        if (parts.size() >= 3 && parts[0] == "TALVO")
            return QString::fromUtf8(parts[1]);
    }
    return QString();
}

QString StateOf(const QByteArray& aStatusPayload)
{
    return QJsonDocument::fromJson(aStatusPayload).object().value(QStringLiteral("state")).toString();
}

} // namespace

TEST_F(MqttWindowTest, DialogSwitchAndStatusBarFollowTheBrokerGoingAwayAndBack)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    // A dashboard whose session the broker keeps across its restart.
    TCollector dashboard(broker, {"TALVO/#"}, QStringLiteral("dashboard"));
    ASSERT_TRUE(dashboard.WaitConnected());

    auto form = Open();
    TVentoraMqtt* mqtt = form->Mqtt();
    ClickMenu(form->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Эмуляция блока управления")});
    EXPECT_FALSE(mqtt->MqttStatusLabel->isVisible());

    // Switching on without a broker opens the dialog first; the typed password is never shown.
    const QString password = QStringLiteral("s3cret-пароль");
    bool dialogShown = false;
    OnNextModal([&](QWidget* aDialog) {
        dialogShown = true;
        auto* dialog = qobject_cast<TMqttSettingsDialog*>(aDialog);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Брокер MQTT"));
        EXPECT_FALSE(dialog->Buttons->button(QDialogButtonBox::Ok)->isEnabled()); // no host yet
        EXPECT_EQ(dialog->ProblemLabel->text(), QStringLiteral("Не указан адрес брокера MQTT"));
        Type(dialog->HostEdit, QStringLiteral("127.0.0.1"));
        TypePort(dialog->PortSpin, broker.Port());
        Type(dialog->UserEdit, QStringLiteral("lab"));
        Type(dialog->PasswordEdit, password);
        EXPECT_EQ(dialog->PasswordEdit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(dialog->Buttons->button(QDialogButtonBox::Ok)->isEnabled());
        Shot(dialog, QStringLiteral("mqtt_settings"));
        QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    ClickMenu(form->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Публиковать данные в MQTT")});
    ASSERT_TRUE(WaitUntil([&] { return dialogShown && mqtt->PublishMqttAction->isChecked(); }, 10000));
    EXPECT_TRUE(mqtt->MqttStatusLabel->isVisible());
    EXPECT_EQ(mqtt->MqttStatusLabel->text(), QStringLiteral("MQTT: ожидание связи с установкой"));
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Публикация данных в MQTT включена (127.0.0.1:%1)").arg(broker.Port())), 1);

    // Kept at once, the password only in its protected form.
    const QByteArray stored = ConfigText(FConfig);
    EXPECT_FALSE(stored.contains(password.toUtf8())) << stored.toStdString();
    EXPECT_TRUE(stored.contains("eiMQTTPassword=qrmenc1:")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("eiMQTTHost=127.0.0.1"));

    ASSERT_TRUE(form->ControlFrame()->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow));
    ASSERT_TRUE(WaitUntil([&] { return !TechOf(dashboard).isEmpty(); }, 15000));
    const QString tech = TechOf(dashboard);
    const QByteArray data = "TALVO/" + tech.toUtf8() + "/data/";
    const QByteArray status = "TALVO/" + tech.toUtf8() + "/status";
    ASSERT_TRUE(WaitUntil([&] { return !dashboard.On(status).empty() && StateOf(dashboard.On(status).back()) == QLatin1String("running"); }));
    ASSERT_TRUE(WaitUntil([&] { return !dashboard.On(data + "CalculatedFlow").empty() && !dashboard.On(data + "json").empty(); }));
    const QJsonObject json = QJsonDocument::fromJson(dashboard.On(data + "json").back()).object();
    EXPECT_TRUE(json.contains(QStringLiteral("TubeTemperature")));
    EXPECT_EQ(json.value(QStringLiteral("tech")).toString(), tech);
    // The bar says the state; the counts and the broker are in the hint.
    ASSERT_TRUE(WaitUntil([&] {
        return mqtt->MqttStatusLabel->toolTip().startsWith(QStringLiteral("MQTT: подключено, в очереди 0, потеряно 0"));
    })) << mqtt->MqttStatusLabel->toolTip().toStdString();
    EXPECT_EQ(mqtt->MqttStatusLabel->text(), QStringLiteral("MQTT: подключено"));
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Установлено соединение с брокером MQTT")), 1);

    // The broker goes away: the polls wait in the queue, the status bar counts them.
    broker.Stop();
    const QRegularExpression waiting(QStringLiteral("^MQTT: нет связи, повтор, в очереди [1-9][0-9]*, потеряно 0$"));
    ASSERT_TRUE(WaitUntil([&] { return waiting.match(mqtt->MqttStatusLabel->toolTip().section(QLatin1Char('\n'), 0, 0)).hasMatch(); }, 10000))
        << mqtt->MqttStatusLabel->toolTip().toStdString();
    EXPECT_EQ(mqtt->MqttStatusLabel->text(), QStringLiteral("MQTT: нет связи, повтор"));
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Нет связи с брокером MQTT")), 1);
    EXPECT_TRUE(form->Events().first().startsWith(QLatin1Char('*'))); // a warning
    Shot(form.get(), QStringLiteral("mqtt_broker_away"));
    const size_t jsonBefore = dashboard.On(data + "json").size();
    Pump(300);

    // ... and comes back: the queue drains to the dashboard, nothing lost.
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        return mqtt->MqttStatusLabel->toolTip().startsWith(QStringLiteral("MQTT: подключено, в очереди 0, потеряно 0"));
    }, 20000)) << mqtt->MqttStatusLabel->toolTip().toStdString();
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Восстановлено соединение с брокером MQTT 127.0.0.1:%1; потеряно сообщений: 0")
                                     .arg(broker.Port())), 1);
    ASSERT_TRUE(WaitUntil([&] { return dashboard.On(data + "json").size() > jsonBefore + 5; }, 15000));
    Shot(form.get(), QStringLiteral("mqtt_connected"));

    // Stopping the rig says "stopped"; the switch off says "offline" and hides the field.
    form->ControlFrame()->StopZephyrCommunicationThread();
    ASSERT_TRUE(WaitUntil([&] { return !form->Rig().Thread(); }));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(dashboard.On(status).back()) == QLatin1String("stopped"); }));
    ClickMenu(form->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Публиковать данные в MQTT")});
    EXPECT_FALSE(mqtt->PublishMqttAction->isChecked());
    EXPECT_FALSE(mqtt->MqttStatusLabel->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return StateOf(dashboard.On(status).back()) == QLatin1String("offline"); }));
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Публикация данных в MQTT выключена")), 1);

    // The next start reads the settings back, the password decrypted.
    form.reset();
    auto again = Open();
    EXPECT_FALSE(again->Mqtt()->PublishMqttAction->isChecked());
    EXPECT_EQ(again->Mqtt()->Config().Broker.Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(again->Mqtt()->Config().Broker.Port, broker.Port());
    EXPECT_EQ(again->Mqtt()->Config().Broker.Username, QStringLiteral("lab"));
    EXPECT_EQ(again->Mqtt()->Config().Broker.Password, password);
}

TEST_F(MqttWindowTest, ClosingWithABrokerThatNeverAnswersIsImmediate)
{
    TSilentPort silent(TSilentPort::DropsConnects);
    ASSERT_TRUE(silent.Ok());
    FConfig.WriteConfig("[MQTT]\nPublish=1\neiMQTTHost=127.0.0.1\neiMQTTPort=" + QByteArray::number(silent.Port()) + "\n");
    auto form = Open();
    ASSERT_TRUE(form->Mqtt()->PublishMqttAction->isChecked());
    ClickMenu(form->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Эмуляция блока управления")});
    ASSERT_TRUE(form->ControlFrame()->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow));
    ASSERT_TRUE(WaitUntil([&] { return form->Mqtt()->MqttStatusLabel->text().startsWith(QStringLiteral("MQTT: подключение")); }))
        << form->Mqtt()->MqttStatusLabel->text().toStdString();
    Pump(300); // the window stays responsive meanwhile (this loop runs)

    // Closing while the rig runs: the rig stops, then the window closes without waiting for the broker.
    OnNextModal([](QWidget* aBox) { ClickButton(aBox, QStringLiteral("Yes")); });
    form->close();
    ASSERT_TRUE(WaitUntil([&] { return !form->Rig().Thread(); }));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 20000));
    form.reset();
    // Generous: the connect time-out alone is 10 s, a blocked connect over two minutes.
    EXPECT_LT(t.elapsed(), 5000);
}

TEST_F(MqttWindowTest, SettingsDialogRefusesUnusableSettingsAndCancelKeepsTheOldOnes)
{
    TMqttSettings given;
    given.Host = QStringLiteral("broker.lab");
    TMqttSettingsDialog dialog(given);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QPushButton* ok = dialog.Buttons->button(QDialogButtonBox::Ok);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(dialog.CAFileEdit->isEnabled());
    EXPECT_FALSE(dialog.PasswordEdit->isEnabled()); // no user, no password

    // TLS moves the usual port and asks for a readable CA file when one is named.
    QTest::mouseClick(dialog.TLSCheck, Qt::LeftButton);
    EXPECT_EQ(dialog.PortSpin->value(), 8883);
    EXPECT_TRUE(dialog.CAFileEdit->isEnabled());
    Type(dialog.CAFileEdit, FConfig.Path() + QStringLiteral("/missing.pem"));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(dialog.ProblemLabel->text().contains(QStringLiteral("missing.pem")));
    Shot(&dialog, QStringLiteral("mqtt_settings_problem"));
    Type(dialog.CAFileEdit, QString());
    EXPECT_TRUE(ok->isEnabled()); // the system's certificates
    Type(dialog.HostEdit, QStringLiteral("   "));
    EXPECT_FALSE(ok->isEnabled());
    QTest::mouseClick(dialog.TLSCheck, Qt::LeftButton);
    EXPECT_EQ(dialog.PortSpin->value(), 1883);

    // Cancel in the window leaves the stored settings alone.
    FConfig.WriteConfig("[MQTT]\neiMQTTHost=10.1.2.3\neiMQTTPort=1884\n");
    auto form = Open();
    OnNextModal([&](QWidget* aDialog) {
        auto* d = qobject_cast<TMqttSettingsDialog*>(aDialog);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->HostEdit->text(), QStringLiteral("10.1.2.3"));
        EXPECT_EQ(d->PortSpin->value(), 1884);
        Type(d->HostEdit, QStringLiteral("elsewhere"));
        QTest::mouseClick(d->Buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    ClickMenu(form->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Брокер MQTT...")});
    Pump(100);
    EXPECT_EQ(form->Mqtt()->Config().Broker.Host, QStringLiteral("10.1.2.3"));
    EXPECT_FALSE(ConfigText(FConfig).contains("elsewhere"));
}
