#include "zephyrmqtt.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

const std::vector<TZephyrQuantity>& ZephyrQuantities()
{
    static const std::vector<TZephyrQuantity> list = {
        {"TargetFlow", [](const TZephyrData& d) { return d.ControlStructure.TargetFlow; }},
        {"CalculatedFlow", [](const TZephyrData& d) { return d.ControlStructure.CalculatedFlow; }},
        {"MeasuredFlow", [](const TZephyrData& d) { return d.ControlStructure.MeasuredFlow; }},
        {"TargetRPS", [](const TZephyrData& d) { return d.ControlStructure.TargetRPS; }},
        {"CurrentRPS", [](const TZephyrData& d) { return d.ControlStructure.CurrentRPS; }},
        {"BlockTemperature", [](const TZephyrData& d) { return d.DriverStateStructure.BlockTemperature; }},
        {"TubeTemperature", [](const TZephyrData& d) { return d.ControlStructure.TubeTemperature; }},
        {"MeasuredTemperature", [](const TZephyrData& d) { return d.ControlStructure.MeasuredTemperature; }},
        {"Voltage", [](const TZephyrData& d) { return d.DriverStateStructure.Voltage; }},
        {"Power", [](const TZephyrData& d) { return d.DriverStateStructure.Power * 100.0f; }},
    };
    return list;
}

QByteArray ZephyrStatusTopic(const QString& aTechNumber)
{
    return MqttStatusTopic(aTechNumber);
}

QByteArray ZephyrJsonTopic(const QString& aTechNumber)
{
    return MqttJsonTopic(aTechNumber);
}

std::vector<TMqttMessage> ZephyrPollMessages(const QString& aTechNumber, PZephyrData aData, const QDateTime& aTime)
{
    std::vector<TMqttQuantity> quantities;
    quantities.reserve(ZephyrQuantities().size());
    for (const TZephyrQuantity& q : ZephyrQuantities())
        quantities.push_back({QLatin1String(q.Stem), aData ? q.Value(*aData) : ZephyrNaN});
    return MqttPollMessages(aTechNumber, quantities, aTime);
}

const char* ZephyrMqttStateName(TZephyrMqttState aState)
{
    switch (aState) {
    case TZephyrMqttState::Online:
        return "online";
    case TZephyrMqttState::Offline:
        return "offline";
    case TZephyrMqttState::Running:
        return "running";
    case TZephyrMqttState::Stopped:
        return "stopped";
    case TZephyrMqttState::LinkLost:
        return "link lost";
    }
    return "";
}

namespace {
QJsonObject StatusObject(TZephyrMqttState aState, TControlMode aMode, float aTarget)
{
    QJsonObject o;
    o.insert(QStringLiteral("state"), QLatin1String(ZephyrMqttStateName(aState)));
    o.insert(QStringLiteral("mode"), aMode == TControlMode::RPS ? QStringLiteral("rps") : QStringLiteral("flow"));
    o.insert(QStringLiteral("target"), MqttJsonNumber(aTarget));
    return o;
}
} // namespace

TMqttMessage ZephyrStatusMessage(const QString& aTechNumber, TZephyrMqttState aState, TControlMode aMode,
                                 float aTarget, const QDateTime& aTime)
{
    QJsonObject o = StatusObject(aState, aMode, aTarget);
    o.insert(QStringLiteral("time"), MqttTimeText(aTime));
    return {ZephyrStatusTopic(aTechNumber), QJsonDocument(o).toJson(QJsonDocument::Compact), true};
}

TMqttMessage ZephyrWillMessage(const QString& aTechNumber, TControlMode aMode, float aTarget)
{
    return {ZephyrStatusTopic(aTechNumber),
            QJsonDocument(StatusObject(TZephyrMqttState::Offline, aMode, aTarget)).toJson(QJsonDocument::Compact), true};
}
