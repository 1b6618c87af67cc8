/*
 * Builds the MQTT messages for monitoring. MonitoringStems names one topic level per value, and
 * MonitoringPollMessages pairs those names with a cycle's readings for MqttPollMessages. The
 * status and last-will messages are compact JSON on the status topic.
 */
#include "monitoringmqtt.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QStringList MonitoringStems(const TQScheme& aScheme)
{
    QStringList names{aScheme.FXName.trimmed().isEmpty() ? QStringLiteral("X") : MqttTechLevel(aScheme.FXName)};
    for (size_t i = 0; i < aScheme.FMonitoringParameters.size(); ++i) {
        const QString name = aScheme.FMonitoringParameters[i].FName;
        names << (name.trimmed().isEmpty() ? QStringLiteral("M%1").arg(i + 1) : MqttTechLevel(name));
    }
    // "json" is the message with all of them; a repeated name would overwrite another's value.
    QStringList stems;
    for (const QString& name : names) {
        // Names are made unique in order. For example, X, "json", X gives X, "json 1", "X 2":
        // "json" is always suffixed, and the second X finds X taken and gets n = 2.
        QString stem = name == QLatin1String("json") ? name + QStringLiteral(" 1") : name;
        for (int n = 2; stems.contains(stem); ++n)
            stem = name + QStringLiteral(" %1").arg(n);
        stems << stem;
    }
    return stems;
}

std::vector<TMqttMessage> MonitoringPollMessages(const QString& aTechNumber, const QStringList& aStems,
                                                 const std::vector<float>& aValues, const QDateTime& aTime)
{
    std::vector<TMqttQuantity> quantities;
    for (qsizetype i = 0; i < aStems.size(); ++i)
        quantities.push_back({aStems[i], size_t(i) < aValues.size() ? aValues[size_t(i)] : NAN});
    return MqttPollMessages(aTechNumber, quantities, aTime);
}

namespace {
const char* StateName(TMonitoringMqttState aState)
{
    switch (aState) {
    case TMonitoringMqttState::Running:
        return "running";
    case TMonitoringMqttState::Stopped:
        return "stopped";
    case TMonitoringMqttState::Offline:
        return "offline";
    }
    // A value outside the enumerators gives an empty state.
    return "";
}
} // namespace

TMqttMessage MonitoringStatusMessage(const QString& aTechNumber, TMonitoringMqttState aState, const QDateTime& aTime)
{
    QJsonObject o;
    o.insert(QStringLiteral("state"), QLatin1String(StateName(aState)));
    o.insert(QStringLiteral("time"), MqttTimeText(aTime));
    // The third field is true because the header describes the status as retained.
    return {MqttStatusTopic(aTechNumber), QJsonDocument(o).toJson(QJsonDocument::Compact), true};
}

TMqttMessage MonitoringWillMessage(const QString& aTechNumber)
{
    QJsonObject o;
    // Unlike the status message, the will has no time field.
    o.insert(QStringLiteral("state"), QLatin1String(StateName(TMonitoringMqttState::Offline)));
    return {MqttStatusTopic(aTechNumber), QJsonDocument(o).toJson(QJsonDocument::Compact), true};
}
