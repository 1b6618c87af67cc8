// What the monitoring publishes: topic levels from the scheme's names, the readings as numbers or
// gaps, the status.
#include "monitoringmqtt.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

// Stems are the X name followed by each monitoring parameter's name. A blank name becomes M plus
// its position, counting X as 0. A repeated name gets a number. The /, + and # of MQTT topics are
// removed. json is renamed because it is the topic of the combined message.
TEST(MonitoringMqtt, NamesBecomeSafeDistinctTopicLevels)
{
    TQScheme scheme;
    scheme.FXName = QStringLiteral("Сопротивление");
    for (const char* name : {"Температура", "", "Температура", "a/b+#c", "json"}) {
        TMonitoringParameter p;
        p.FName = QString::fromUtf8(name);
        scheme.FMonitoringParameters.push_back(p);
    }
    EXPECT_EQ(MonitoringStems(scheme),
              (QStringList{QStringLiteral("Сопротивление"), QStringLiteral("Температура"), QStringLiteral("M2"),
                           QStringLiteral("Температура 2"), QStringLiteral("abc"), QStringLiteral("json 1")}));
    scheme.FXName.clear();
    // An empty X name falls back to X.
    EXPECT_EQ(MonitoringStems(scheme).first(), QStringLiteral("X"));
}

TEST(MonitoringMqtt, OneCycleIsARetainedMessagePerValueAndOneJson)
{
    const QStringList stems{QStringLiteral("X"), QStringLiteral("T")};
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000000);
    // NaN marks a value that was not read.
    const auto messages = MonitoringPollMessages(QStringLiteral("12345678"), stems, {101.5f, NAN}, time);
    ASSERT_EQ(messages.size(), 3u);
    // Each value is retained under TALVO/<tech number>/data/<stem> in stem order, and the combined
    // json message comes last.
    EXPECT_EQ(messages[0].Topic, QByteArray("TALVO/12345678/data/X"));
    EXPECT_EQ(messages[0].Payload, QByteArray("101.5"));
    EXPECT_TRUE(messages[0].Retain);
    EXPECT_EQ(messages[1].Topic, QByteArray("TALVO/12345678/data/T"));
    EXPECT_TRUE(messages[1].Payload.isEmpty()); // not read: a gap
    EXPECT_EQ(messages[2].Topic, QByteArray("TALVO/12345678/data/json"));
    // The JSON holds each stem's number, null for a gap, and the tech number under tech.
    const QJsonObject json = QJsonDocument::fromJson(messages[2].Payload).object();
    EXPECT_EQ(json.value(QStringLiteral("X")).toDouble(), 101.5);
    EXPECT_TRUE(json.value(QStringLiteral("T")).isNull());
    EXPECT_EQ(json.value(QStringLiteral("tech")).toString(), QStringLiteral("12345678"));
    // Fewer values than names (a scheme changed under a running cycle): the rest are gaps.
    EXPECT_TRUE(MonitoringPollMessages(QStringLiteral("1"), stems, {1.0f}, time)[1].Payload.isEmpty());

    // The status goes to TALVO/<tech number>/status as JSON, with the state in lower case.
    const TMqttMessage status = MonitoringStatusMessage(QStringLiteral("12345678"), TMonitoringMqttState::Stopped, time);
    EXPECT_EQ(status.Topic, QByteArray("TALVO/12345678/status"));
    EXPECT_EQ(QJsonDocument::fromJson(status.Payload).object().value(QStringLiteral("state")).toString(),
              QStringLiteral("stopped"));
    // The will message carries the state offline.
    EXPECT_EQ(QJsonDocument::fromJson(MonitoringWillMessage(QStringLiteral("1")).Payload).object().value(QStringLiteral("state")).toString(),
              QStringLiteral("offline"));
}
