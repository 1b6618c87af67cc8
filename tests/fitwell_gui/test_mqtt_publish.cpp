// The "Мониторинг" tab publishing to a real mosquitto on 127.0.0.1: the broker dialog and the
// switch clicked on the tab's tool bar, every reading under the instrument's tech number while the
// monitoring runs, the status field, "stopped" and "offline", the password kept protected.
#include "broker.h"
#include "collector.h"
#include "guifixture.h"
#include "monitoringpanel.h"
#include "mqttsettingsdialog.h"
#include "singles.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

namespace {

QString StateOf(const QByteArray& aStatusPayload)
{
    // An unparsable payload gives an empty object and so an empty state, which matches none of the
    // states the tests wait for.
    return QJsonDocument::fromJson(aStatusPayload).object().value(QStringLiteral("state")).toString();
}

class MqttMonitoringTest : public FitwellMonitoringTest {
protected:
    static void Type(QLineEdit* aEdit, const QString& aText)
    {
        // Clears the edit, then types aText one character at a time.
        aEdit->selectAll();
        QTest::keyClick(aEdit, Qt::Key_Delete);
        // Key events carrying the text: QTest's key names know only ASCII.
        for (const QChar c : aText) {
            // Qt::Key_unknown with the character as the event's text lets Cyrillic, such as the
            // password, reach the edit.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(aEdit, &press);
            QApplication::sendEvent(aEdit, &release);
        }
    }
};

} // namespace

TEST_F(MqttMonitoringTest, ReadingsArePublishedWhileTheMonitoringRuns)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    // Subscribes to everything under TALVO/ and keeps the messages by topic; On() returns one
    // topic's messages, with back() the latest.
    TCollector dashboard(broker, {"TALVO/#"});
    ASSERT_TRUE(dashboard.WaitConnected());
    TMonitoringPanel* panel = OpenOnMonitoring();
    ASSERT_TRUE(FStarted);
    // The status field on the tool bar stays hidden while publishing is off.
    EXPECT_FALSE(panel->lbMqttStatusAction->isVisible());

    // The switch without a broker asks for one.
    const QString password = QStringLiteral("пароль-42");
    // Answers the broker dialog that the click below opens, since no broker is set yet.
    FModal.Then([&](QWidget* aDialog) {
        auto* dialog = qobject_cast<TMqttSettingsDialog*>(aDialog);
        ASSERT_NE(dialog, nullptr);
        Type(dialog->HostEdit, QStringLiteral("127.0.0.1"));
        dialog->PortSpin->selectAll();
        // selectAll first, so the typed port replaces the box's old value.
        QTest::keyClicks(dialog->PortSpin, QString::number(broker.Port()));
        Type(dialog->UserEdit, QStringLiteral("bench"));
        Type(dialog->PasswordEdit, password);
        QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Click(panel->sbMqttPublish, panel->tbMonitoring);
    // Publish becomes true once the dialog is accepted; then the switch shows checked and the
    // status field appears.
    ASSERT_TRUE(WaitFor([&] { return panel->MqttConfig().Publish; }));
    EXPECT_TRUE(panel->sbMqttPublish->isChecked());
    EXPECT_TRUE(panel->lbMqttStatusAction->isVisible());
    QFile stored(panel->MqttConfigFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    // The stored file must not hold the password's UTF-8 bytes, only a qrmenc1: value under
    // eiMQTTPassword.
    EXPECT_FALSE(text.contains(password.toUtf8())) << text.toStdString();
    EXPECT_TRUE(text.contains("eiMQTTPassword=qrmenc1:"));

    // Nothing goes out until the monitoring runs.
    QTest::qWait(300);
    EXPECT_TRUE(dashboard.Messages().empty());
    Click(panel->sbMonitoring, panel->tbMonitoring);
    const QByteArray tech = panel->TechNumber().toUtf8();
    // Readings go to TALVO/<tech>/data/<series name> and, as one object, to …/data/json; the state
    // goes to TALVO/<tech>/status.
    const QByteArray data = "TALVO/" + tech + "/data/";
    const QByteArray status = "TALVO/" + tech + "/status";
    ASSERT_TRUE(WaitFor([&] { return !dashboard.On(data + "json").empty(); }, 15000));
    // Values go out in short form, 101.5, 3.25 and 28, not with the chart titles' fixed decimals.
    EXPECT_EQ(dashboard.On(data + QStringLiteral("Сопротивление").toUtf8()).back(), QByteArray("101.5"));
    EXPECT_EQ(dashboard.On(data + QStringLiteral("Температура").toUtf8()).back(), QByteArray("3.25"));
    EXPECT_EQ(dashboard.On(data + QStringLiteral("Температура корпуса").toUtf8()).back(), QByteArray("28"));
    const QJsonObject json = QJsonDocument::fromJson(dashboard.On(data + "json").back()).object();
    EXPECT_EQ(json.value(QStringLiteral("Температура корпуса")).toDouble(), 28.0);
    EXPECT_EQ(json.value(QStringLiteral("tech")).toString(), QString::fromUtf8(tech));
    ASSERT_TRUE(WaitFor([&] { return !dashboard.On(status).empty(); }));
    // The first status message after the start says running.
    EXPECT_EQ(StateOf(dashboard.On(status).front()), QStringLiteral("running"));
    ASSERT_TRUE(WaitFor([&] { return panel->lbMqttStatus->text() == QStringLiteral("MQTT: подключено, в очереди 0, потеряно 0"); }))
        << panel->lbMqttStatus->text().toStdString();
    SaveShot(FForm.get(), QStringLiteral("monitoring_mqtt"));

    // An unread value is an empty retained message (a gap), not a stale number.
    FSim.FDevice->Poke('R', 0x0008, SingleBytes(std::numeric_limits<float>::quiet_NaN()));
    // NaN poked at 0x0008 must turn the case temperature's latest message empty.
    ASSERT_TRUE(WaitFor([&] { return dashboard.On(data + QStringLiteral("Температура корпуса").toUtf8()).back().isEmpty(); }));

    Click(panel->sbMonitoring, panel->tbMonitoring); // stop
    // Stopping publishes stopped, and the field goes back to its idle text.
    ASSERT_TRUE(WaitFor([&] { return StateOf(dashboard.On(status).back()) == QLatin1String("stopped"); }));
    EXPECT_EQ(panel->lbMqttStatus->text(), QStringLiteral("MQTT: публикация во время мониторинга"));
    const size_t jsonCount = dashboard.On(data + "json").size();
    // 1.5 s pass with no new json message, since nothing is published while stopped.
    QTest::qWait(1500);
    EXPECT_EQ(dashboard.On(data + "json").size(), jsonCount);

    // Switched off while running: "offline" at once.
    Click(panel->sbMonitoring, panel->tbMonitoring);
    ASSERT_TRUE(WaitFor([&] { return StateOf(dashboard.On(status).back()) == QLatin1String("running"); }));
    // Turning the switch off during a run publishes offline and hides the status field.
    Click(panel->sbMqttPublish, panel->tbMonitoring);
    EXPECT_FALSE(panel->MqttConfig().Publish);
    ASSERT_TRUE(WaitFor([&] { return StateOf(dashboard.On(status).back()) == QLatin1String("offline"); }));
    EXPECT_FALSE(panel->lbMqttStatusAction->isVisible());
    // The monitoring is stopped before the test ends.
    Click(panel->sbMonitoring, panel->tbMonitoring);
}

TEST_F(MqttMonitoringTest, ClosingWithABrokerThatNeverAnswersIsImmediate)
{
    // TSilentPort in DropsConnects mode serves as a broker that never answers.
    TSilentPort silent(TSilentPort::DropsConnects);
    ASSERT_TRUE(silent.Ok());
    TMonitoringPanel* panel = OpenOnMonitoring();
    QDir().mkpath(QFileInfo(panel->MqttConfigFile).path());
    QFile config(panel->MqttConfigFile);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // Publishing on, with host and this port only and no user or password.
    config.write("[MQTT]\nPublish=1\neiMQTTHost=127.0.0.1\neiMQTTPort=" + QByteArray::number(silent.Port()) + "\n");
    config.close();
    // The panel rereads the file, so the switch comes up checked.
    panel->LoadMqttConfig();
    ASSERT_TRUE(panel->sbMqttPublish->isChecked());
    Click(panel->sbMonitoring, panel->tbMonitoring);
    // Waits until the client is trying to connect to that port.
    ASSERT_TRUE(WaitFor([&] { return panel->lbMqttStatus->text().startsWith(QStringLiteral("MQTT: подключение")); }))
        << panel->lbMqttStatus->text().toStdString();
    QElapsedTimer clock;
    clock.start();
    // Closing while that connect hangs must return and free the form within 5 s.
    EXPECT_TRUE(FForm->close());
    FForm.reset();
    // Generous: the connect time-out alone is 10 s, a blocked connect over two minutes.
    EXPECT_LT(clock.elapsed(), 5000);
}
