/*
 * Builds the MQTT messages for one rig. Each poll yields one retained message per chart quantity
 * plus a compact JSON summary, and the status and last-will messages are retained JSON objects.
 * Every topic is derived from the tech number through MqttTechLevel, so separators and wildcards
 * in it cannot add levels. Numbers are written with seven significant digits, and a non-finite
 * value becomes an empty payload or JSON null. ZephyrQuantities drives both the per-quantity
 * topics and the JSON keys, in the same order.
 */
#include "zephyrmqtt.h"

#include "exchangeinterface.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QByteArray NumberPayload(float aValue)
{
    // QByteArray::number does not use the locale, so the decimal point is always '.'. NaN or
    // infinity gives an empty payload, which marks the gap.
    return std::isfinite(aValue) ? QByteArray::number(double(aValue), 'g', 7) : QByteArray();
}

QJsonValue JsonNumber(float aValue)
{
    // Seven digits as in the per-quantity topics, not the float's binary tail (5.1 -> 5.0999999).
    return std::isfinite(aValue) ? QJsonValue(QByteArray::number(double(aValue), 'g', 7).toDouble())
                                 : QJsonValue(QJsonValue::Null);
}

QString TimeText(const QDateTime& aTime)
{
    // Re-expresses the same instant as a fixed offset from UTC equal to its current one, so the
    // ISO text carries that offset explicitly.
    return aTime.toOffsetFromUtc(aTime.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray DataTopic(const QString& aTechNumber, const char* aName)
{
    // The base comes from TExchangeInterface for the cleaned tech level. The stem, such as "json"
    // or a quantity name, is appended directly.
    return (TExchangeInterface::BuildMQTTDeviceDataTopicName(MqttTechLevel(aTechNumber)) + QLatin1String(aName))
        .toUtf8();
}

} // namespace

const std::vector<TZephyrQuantity>& ZephyrQuantities()
{
    // A function-local static built once, and its initialisation is thread-safe. Power is
    // published multiplied by 100; a NaN stays NaN.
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

QString MqttTechLevel(const QString& aTechNumber)
{
    QString level = aTechNumber.trimmed();
    // Example: " AB/12#\t " is trimmed to "AB/12#" and then becomes "AB12". '/', '+', '#', control
    // characters and DEL are removed.
    level.removeIf([](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c < QLatin1Char(' ') ||
               c == QChar(0x7F);
    });
    // An empty level would give a topic with an empty segment, so "unknown" stands in.
    return level.isEmpty() ? QStringLiteral("unknown") : level;
}

QByteArray ZephyrStatusTopic(const QString& aTechNumber)
{
    return QStringLiteral("TALVO/%1/status").arg(MqttTechLevel(aTechNumber)).toUtf8();
}

QByteArray ZephyrJsonTopic(const QString& aTechNumber)
{
    return DataTopic(aTechNumber, "json");
}

std::vector<TMqttMessage> ZephyrPollMessages(const QString& aTechNumber, PZephyrData aData, const QDateTime& aTime)
{
    std::vector<TMqttMessage> messages;
    // One slot for each quantity plus one for the JSON message, which is always pushed last.
    messages.reserve(ZephyrQuantities().size() + 1);
    QJsonObject json;
    json.insert(QStringLiteral("time"), TimeText(aTime));
    json.insert(QStringLiteral("tech"), MqttTechLevel(aTechNumber));
    for (const TZephyrQuantity& q : ZephyrQuantities()) {
        // With no data (link lost), every quantity is NaN. The result is empty payloads and JSON
        // nulls, while "time" and "tech" are still filled in.
        const float value = aData ? q.Value(*aData) : ZephyrNaN;
        messages.push_back({DataTopic(aTechNumber, q.Stem), NumberPayload(value), true});
        json.insert(QLatin1String(q.Stem), JsonNumber(value));
    }
    messages.push_back({ZephyrJsonTopic(aTechNumber), QJsonDocument(json).toJson(QJsonDocument::Compact), true});
    return messages;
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
    // Reached only for a value outside the enumerators, and gives an empty name.
    return "";
}

namespace {
// Shared by the status and will messages so both carry the same three keys.
QJsonObject StatusObject(TZephyrMqttState aState, TControlMode aMode, float aTarget)
{
    QJsonObject o;
    o.insert(QStringLiteral("state"), QLatin1String(ZephyrMqttStateName(aState)));
    o.insert(QStringLiteral("mode"), aMode == TControlMode::RPS ? QStringLiteral("rps") : QStringLiteral("flow"));
    o.insert(QStringLiteral("target"), JsonNumber(aTarget));
    return o;
}
} // namespace

TMqttMessage ZephyrStatusMessage(const QString& aTechNumber, TZephyrMqttState aState, TControlMode aMode,
                                 float aTarget, const QDateTime& aTime)
{
    QJsonObject o = StatusObject(aState, aMode, aTarget);
    o.insert(QStringLiteral("time"), TimeText(aTime));
    return {ZephyrStatusTopic(aTechNumber), QJsonDocument(o).toJson(QJsonDocument::Compact), true};
}

// Always "offline" and carries no "time", unlike ZephyrStatusMessage.
TMqttMessage ZephyrWillMessage(const QString& aTechNumber, TControlMode aMode, float aTarget)
{
    return {ZephyrStatusTopic(aTechNumber),
            QJsonDocument(StatusObject(TZephyrMqttState::Offline, aMode, aTarget)).toJson(QJsonDocument::Compact), true};
}
