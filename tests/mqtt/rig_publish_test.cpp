// What a rig poll becomes on the broker, and qrmtool's two ends: "rig --mqtt" publishing (and
// vanishing under kill -9) and "watch" printing, with malformed and huge messages skipped.

#include "broker.h"
#include "collector.h"
#include "tools/toolrun.h"
#include "zephyrmqtt.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <csignal>

namespace {

TEST(ZephyrMqtt, OnePollBecomesOneRetainedMessagePerQuantityAndOneJson)
{
    // In the German locale 5.5 would be written "5,5"; making it the default while the messages
    // are built shows payloads use a dot regardless, and the C locale is restored right after.
    QLocale::setDefault(QLocale(QLocale::German)); // a decimal comma must not leak in
    TZephyrData d;
    d.ControlStructure.TargetFlow = 5.5f;
    d.ControlStructure.CalculatedFlow = 5.25f;
    // A quantity with no measurement: its topic gets an empty payload and the JSON a null.
    d.ControlStructure.MeasuredFlow = ZephyrNaN;
    d.ControlStructure.TargetRPS = 12.0f;
    d.ControlStructure.CurrentRPS = 11.9f;
    d.ControlStructure.TubeTemperature = 21.5f;
    d.ControlStructure.MeasuredTemperature = -3.25f;
    d.DriverStateStructure.BlockTemperature = 40.0f;
    d.DriverStateStructure.Voltage = 24.1f;
    // Published as 37.5, so power is scaled by 100 on the way out.
    d.DriverStateStructure.Power = 0.375f;
    const QDateTime t(QDate(2026, 5, 1), QTime(12, 30, 15, 250));
    // The characters '/', '+' and '#' do not reach the topic: "12/3+4#" gives TALVO/1234.
    const auto messages = ZephyrPollMessages(QStringLiteral("12/3+4#"), &d, t);
    QLocale::setDefault(QLocale::c());

    struct Want {
        const char* Topic;
        const char* Payload;
    };
    // One retained message per quantity in this order, followed by the JSON message, hence size
    // want plus 1.
    const Want want[] = {
        {"TALVO/1234/data/TargetFlow", "5.5"},       {"TALVO/1234/data/CalculatedFlow", "5.25"},
        {"TALVO/1234/data/MeasuredFlow", ""},        {"TALVO/1234/data/TargetRPS", "12"},
        {"TALVO/1234/data/CurrentRPS", "11.9"},      {"TALVO/1234/data/BlockTemperature", "40"},
        {"TALVO/1234/data/TubeTemperature", "21.5"}, {"TALVO/1234/data/MeasuredTemperature", "-3.25"},
        {"TALVO/1234/data/Voltage", "24.1"},         {"TALVO/1234/data/Power", "37.5"},
    };
    ASSERT_EQ(messages.size(), std::size(want) + 1);
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(messages[i].Topic, QByteArray(want[i].Topic));
        EXPECT_EQ(messages[i].Payload, QByteArray(want[i].Payload)) << want[i].Topic;
        EXPECT_TRUE(messages[i].Retain);
    }
    EXPECT_EQ(messages.back().Topic, QByteArrayLiteral("TALVO/1234/data/json"));
    const QJsonObject o = QJsonDocument::fromJson(messages.back().Payload).object();
    // Only the prefix up to the milliseconds is compared, so whatever follows it does not matter.
    EXPECT_TRUE(o.value(QStringLiteral("time")).toString().startsWith(QStringLiteral("2026-05-01T12:30:15.250")));
    EXPECT_EQ(o.value(QStringLiteral("CurrentRPS")).toDouble(), 11.9);
    EXPECT_EQ(o.value(QStringLiteral("Power")).toDouble(), 37.5);
    EXPECT_TRUE(o.value(QStringLiteral("MeasuredFlow")).isNull());

    // The link lost: every quantity empty, so a chart shows the gap.
    for (const TMqttMessage& m : ZephyrPollMessages(QString(), nullptr, t)) {
        // With no tech string the topics use "unknown" in its place.
        EXPECT_TRUE(m.Topic.startsWith("TALVO/unknown/data/"));
        if (!m.Topic.endsWith("/json")) {
            EXPECT_TRUE(m.Payload.isEmpty()) << m.Topic.constData();
        }
    }
}

// The "host:port" form qrmtool takes after --mqtt.
QString BrokerArg(const TTestBroker& aBroker)
{
    return QStringLiteral("127.0.0.1:%1").arg(aBroker.Port());
}

// An emulated rig with the given tech number, target 5, polling every 100 ms and publishing to the
// test broker.
QStringList RigArgs(const TTestBroker& aBroker, const QString& aTech)
{
    return {QStringLiteral("rig"), QStringLiteral("--kind"), QStringLiteral("emulation"), QStringLiteral("--emulate-tech"),
            aTech, QStringLiteral("--target"), QStringLiteral("5"), QStringLiteral("--interval"), QStringLiteral("100"),
            QStringLiteral("--mqtt"), BrokerArg(aBroker)};
}

// A payload that is not a JSON object, or has no "state", gives an empty string.
QString StateOf(const QByteArray& aStatus)
{
    return QJsonDocument::fromJson(aStatus).object().value(QStringLiteral("state")).toString();
}

TEST(QrmToolMqtt, RigPublishesEveryTopicAndItsLastWillTellsOfAKill)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    // Subscribed before the rig starts, so it receives the live messages as well as the retained
    // ones.
    TCollector sub(broker, {"TALVO/#"});
    ASSERT_TRUE(sub.WaitConnected());

    QProcess rig;
    rig.start(QrmToolPath(), RigArgs(broker, QStringLiteral("4711")));
    ASSERT_TRUE(rig.waitForStarted(30000));
    std::vector<QByteArray> topics;
    for (const TZephyrQuantity& q : ZephyrQuantities())
        topics.push_back(QByteArray("TALVO/4711/data/") + q.Stem);
    topics.push_back("TALVO/4711/data/json");
    const bool all = WaitFor(
        [&] {
            // Every quantity topic and the JSON topic need at least two messages before the wait
            // ends.
            for (const QByteArray& t : topics)
                if (sub.On(t).size() < 2) // two polls, so not only the retained first
                    return false;
            return true;
        },
        30000);
    ASSERT_TRUE(all) << QString::fromUtf8(rig.readAll()).toStdString();
    // The target given as "5" on the command line is published as "5".
    EXPECT_EQ(sub.On("TALVO/4711/data/TargetFlow").back(), QByteArrayLiteral("5"));
    // Waits until the latest status says running; earlier ones may say something else.
    ASSERT_TRUE(WaitFor([&] { return !sub.On("TALVO/4711/status").empty() &&
                                     StateOf(sub.On("TALVO/4711/status").back()) == QLatin1String("running"); },
                        10000));
    const QJsonObject running = QJsonDocument::fromJson(sub.On("TALVO/4711/status").back()).object();
    EXPECT_EQ(running.value(QStringLiteral("mode")).toString(), QStringLiteral("flow"));
    EXPECT_EQ(running.value(QStringLiteral("target")).toDouble(), 5.0);

    // SIGKILL leaves the rig no chance to say offline itself, so an offline status after it can
    // only be the will the broker publishes.
    ASSERT_GT(rig.processId(), 0) << "the rig ended before it was killed";
    ::kill(pid_t(rig.processId()), SIGKILL);
    rig.waitForFinished(10000);
    ASSERT_TRUE(WaitFor([&] { return StateOf(sub.On("TALVO/4711/status").back()) == QLatin1String("offline"); }, 10000));
    // A dashboard that comes later sees the will and the last values, retained.
    TCollector late(broker, {"TALVO/4711/status", "TALVO/4711/data/+"});
    ASSERT_TRUE(WaitFor([&] { return !late.On("TALVO/4711/status").empty() && !late.On("TALVO/4711/data/json").empty(); },
                        10000));
    // The late subscriber's latest status is the retained will.
    EXPECT_EQ(StateOf(late.On("TALVO/4711/status").back()), QStringLiteral("offline"));
}

TEST(QrmToolMqtt, WatchPrintsBothRigsAndSkipsWhatNoRigSends)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    // Retained junk a watcher gets on subscribing.
    {
        TMqttSettings s;
        s.Host = QStringLiteral("127.0.0.1");
        s.Port = broker.Port();
        TMqttClient junk(s);
        // Five retained payloads: four the watcher cannot use (bad JSON, an array, a flow that is
        // not a number, a status that is not JSON) and one of 100000 bytes, matching the counts of
        // 4 and 1 checked below.
        junk.Publish({{"TALVO/66/data/json", "{not json", true},
                      {"TALVO/67/data/json", "[1,2]", true},
                      {"TALVO/68/data/json", "{\"time\":\"x\",\"TargetFlow\":\"fast\"}", true},
                      {"TALVO/69/data/json", QByteArray(100000, '{'), true},
                      {"TALVO/70/status", "\x01\x02", true}});
        ASSERT_TRUE(WaitFor([&] { return junk.Status().Delivered == 5; }, 10000));
        // Closed before the rigs start, so besides them only the retained junk is on the broker.
        junk.Close();
    }
    QProcess rig1, rig2;
    rig1.start(QrmToolPath(), RigArgs(broker, QStringLiteral("101")));
    rig2.start(QrmToolPath(), RigArgs(broker, QStringLiteral("202")));
    ASSERT_TRUE(rig1.waitForStarted(30000) && rig2.waitForStarted(30000));

    // The two watches run one after another while both rigs publish: eight seconds of everything,
    // then only rig 202 until two lines have come.
    const TToolRun watch = RunQrmTool({QStringLiteral("watch"), QStringLiteral("--mqtt"), BrokerArg(broker),
                                       QStringLiteral("--seconds"), QStringLiteral("8")});
    const TToolRun one = RunQrmTool({QStringLiteral("watch"), QStringLiteral("--mqtt"), BrokerArg(broker),
                                     QStringLiteral("202"), QStringLiteral("--count"), QStringLiteral("2")});
    rig1.terminate();
    rig2.terminate();
    rig1.waitForFinished(10000);
    rig2.waitForFinished(10000);

    ASSERT_EQ(watch.Status, 0) << watch.Err.toStdString();
    // CSV output with its header line first.
    EXPECT_TRUE(watch.Out.startsWith(QStringLiteral("time,tech,TargetFlow,CalculatedFlow,"))) << watch.Out.toStdString();
    EXPECT_TRUE(watch.Out.contains(QStringLiteral(",101,5,"))) << watch.Out.toStdString();
    EXPECT_TRUE(watch.Out.contains(QStringLiteral(",202,5,"))) << watch.Out.toStdString();
    // The status of rig 101 is printed as a comment line.
    EXPECT_TRUE(watch.Out.contains(QStringLiteral("# 101 состояние: running, режим flow, цель 5")));
    // The skipped messages are counted on the error stream, not printed.
    EXPECT_TRUE(watch.Err.contains(QStringLiteral("пропущено: неверных 4, слишком больших 1"))) << watch.Err.toStdString();

    ASSERT_EQ(one.Status, 0) << one.Err.toStdString();
    EXPECT_FALSE(one.Out.contains(QStringLiteral(",101,")));
    // With the 202 filter and --count 2, exactly two data lines, none from rig 101.
    EXPECT_EQ(one.Out.count(QStringLiteral(",202,")), 2) << one.Out.toStdString();
    // Both ended cleanly: "offline" said by the programs themselves.
    EXPECT_EQ(rig1.exitCode(), 0) << QString::fromUtf8(rig1.readAllStandardError()).toStdString();
    // terminate sends SIGTERM, which lets the rig end normally, so it exits with 0 and prints its
    // delivery summary.
    EXPECT_TRUE(QString::fromUtf8(rig1.readAllStandardOutput()).contains(QStringLiteral("# mqtt: доставлено ")));
}

TEST(QrmToolMqtt, WatchSaysWhyItCannotConnect)
{
    // This broker requires credentials; the watch below gives the user name without a password.
    TTestBroker broker({QStringLiteral("lab"), QStringLiteral("pw"), false});
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    const TToolRun refused = RunQrmTool({QStringLiteral("watch"), QStringLiteral("--mqtt"), BrokerArg(broker),
                                         QStringLiteral("--mqtt-user"), QStringLiteral("lab"), QStringLiteral("--seconds"),
                                         QStringLiteral("10")});
    // A refused connection ends the watch with status 1.
    EXPECT_EQ(refused.Status, 1);
    EXPECT_TRUE(refused.Err.contains(QStringLiteral("отклонил имя пользователя или пароль")) ||
                refused.Err.contains(QStringLiteral("нет прав")))
        << refused.Err.toStdString();
    const TToolRun badPort = RunQrmTool({QStringLiteral("watch"), QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:0")});
    // Port 0 is not a usable address and gives status 2, a different code from the refusal.
    EXPECT_EQ(badPort.Status, 2);
}

// A broker's payload never reaches the terminal with controls it would act on: C1 controls and
// the bidirectional overrides and isolates are stripped like ESC and BEL.
TEST(QrmToolMqtt, WatchStripsTerminalControlsFromThePayload)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    {
        TMqttSettings s;
        s.Host = QStringLiteral("127.0.0.1");
        s.Port = broker.Port();
        // Retained messages whose parsed text carries C1 controls, ESC, BEL and bidirectional
        // marks.
        TMqttClient hostile(s);
        // JSON escapes: the parsed text carries the very code points a raw payload would.
        hostile.Publish({{"TALVO/71/status", "{\"state\":\"run\\u0085ning\\u202e\",\"mode\":\"fl\\u2066ow\\u2069\",\"target\":5}", true},
                         {"TALVO/71/data/json", "{\"time\":\"12:00\\u009b2J\\u001b\\u0007\\u202a\\u202d\\u2067\\u0080\\u009f\",\"TargetFlow\":1}", true}});
        ASSERT_TRUE(WaitFor([&] { return hostile.Status().Delivered == 2; }, 10000));
        hostile.Close();
    }
    const TToolRun watch = RunQrmTool({QStringLiteral("watch"), QStringLiteral("--mqtt"), BrokerArg(broker),
                                       QStringLiteral("71"), QStringLiteral("--seconds"), QStringLiteral("3")});
    ASSERT_EQ(watch.Status, 0) << watch.Err.toStdString();
    // "12:00" and "2J" survive while every control between and after them is removed, so the line
    // reads "12:002J".
    EXPECT_TRUE(watch.Out.contains(QStringLiteral("\n12:002J,71,1,"))) << watch.Out.toStdString();
    // The C1 control inside "running" and the isolates around "ow" are removed, joining the words
    // back.
    EXPECT_TRUE(watch.Out.contains(QStringLiteral("# 71 состояние: running, режим flow, цель 5"))) << watch.Out.toStdString();
    for (QChar c : watch.Out) {
        const char16_t u = c.unicode();
        // No output character may be a C0 control other than the newline, DEL or a C1 control, an
        // override from U+202A to U+202E or an isolate from U+2066 to U+2069.
        EXPECT_FALSE((u < 0x20 && u != '\n') || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E) ||
                     (u >= 0x2066 && u <= 0x2069))
            << "U+" << QString::number(u, 16).toStdString();
    }
}

// Publishing that was asked for and did not happen fails the run, as it fails "watch": a broker
// that refused the credentials, and one that never answered.
TEST(QrmToolMqtt, RigFailsWhenTheBrokerRefusedOrNothingWasDelivered)
{
    // A broker that requires credentials, and a port that accepts nothing, for the two ways
    // publishing can fail.
    TTestBroker locked({QStringLiteral("lab"), QStringLiteral("pw"), false});
    ASSERT_TRUE(locked.Start()) << locked.Error().toStdString();
    TSilentPort silent(TSilentPort::AcceptsNothing);
    ASSERT_TRUE(silent.Ok());
    const struct {
        const char* What;
        QStringList Broker;
        const char* Said;
    } cases[] = {
        {"refused", {BrokerArg(locked), QStringLiteral("--mqtt-user"), QStringLiteral("lab")}, "отказал в подключении"},
        {"silent", {QStringLiteral("127.0.0.1:%1").arg(silent.Port())}, "ничего не доставлено"},
    };
    // Each run is limited to 2 s; it must still exit with status 1, name its reason and print its
    // stop line.
    for (const auto& c : cases) {
        QStringList args = {QStringLiteral("rig"), QStringLiteral("--kind"), QStringLiteral("emulation"),
                            QStringLiteral("--target"), QStringLiteral("5"), QStringLiteral("--interval"),
                            QStringLiteral("100"), QStringLiteral("--seconds"), QStringLiteral("2"),
                            QStringLiteral("--mqtt")};
        const TToolRun rig = RunQrmTool(args + c.Broker);
        EXPECT_EQ(rig.Status, 1) << c.What << ": " << rig.Out.toStdString() << rig.Err.toStdString();
        EXPECT_TRUE(rig.Err.contains(QString::fromUtf8(c.Said))) << c.What << ": " << rig.Err.toStdString();
        EXPECT_TRUE(rig.Out.contains(QStringLiteral("# остановлено, задания обнулены"))) << c.What;
    }
}

} // namespace
