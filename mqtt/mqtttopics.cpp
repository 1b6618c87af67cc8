/*
 * Builds topic names and payloads for one device's readings. Every topic level is built through
 * MqttTechLevel, so a tech number cannot add levels or wildcards. MqttPollMessages turns one
 * reading into one retained message per quantity, followed by a compact JSON message with the same
 * numbers, the time and the tech level.
 */
#include "mqtttopics.h"

#include "exchangeinterface.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QString MqttTechLevel(const QString& aTechNumber)
{
    QString level = aTechNumber.trimmed();
    // After trimming, '/', '+', '#', characters below space and DEL are removed, and inner spaces
    // stay; " 12/A#3 " becomes "12A3".
    level.removeIf([](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c < QLatin1Char(' ') ||
               c == QChar(0x7F);
    });
    return level.isEmpty() ? QStringLiteral("unknown") : level;
}

QByteArray MqttDataTopic(const QString& aTechNumber, const QString& aStem)
{
    return (TExchangeInterface::BuildMQTTDeviceDataTopicName(MqttTechLevel(aTechNumber)) + aStem).toUtf8();
}

QByteArray MqttJsonTopic(const QString& aTechNumber)
{
    return MqttDataTopic(aTechNumber, QStringLiteral("json"));
}

QByteArray MqttStatusTopic(const QString& aTechNumber)
{
    return QStringLiteral("TALVO/%1/status").arg(MqttTechLevel(aTechNumber)).toUtf8();
}

QByteArray MqttNumberPayload(float aValue)
{
    // Seven significant digits in the C locale: 5.1f gives "5.1" and 1234567.8f gives "1234568".
    return std::isfinite(aValue) ? QByteArray::number(double(aValue), 'g', 7) : QByteArray();
}

QJsonValue MqttJsonNumber(float aValue)
{
    // The number is printed at seven digits and parsed back, so the JSON value is the double
    // nearest the printed text rather than the float's exact value.
    return std::isfinite(aValue) ? QJsonValue(QByteArray::number(double(aValue), 'g', 7).toDouble())
                                 : QJsonValue(QJsonValue::Null);
}

QString MqttTimeText(const QDateTime& aTime)
{
    // The time is converted to an explicit offset equal to its own, so the ISO text carries that
    // offset with the milliseconds.
    return aTime.toOffsetFromUtc(aTime.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::vector<TMqttMessage> MqttPollMessages(const QString& aTechNumber, const std::vector<TMqttQuantity>& aQuantities,
                                           const QDateTime& aTime)
{
    std::vector<TMqttMessage> messages;
    // One slot per quantity plus the JSON message.
    messages.reserve(aQuantities.size() + 1);
    QJsonObject json;
    json.insert(QStringLiteral("time"), MqttTimeText(aTime));
    json.insert(QStringLiteral("tech"), MqttTechLevel(aTechNumber));
    for (const TMqttQuantity& q : aQuantities) {
        // Messages follow the input order, with JSON last. A repeated stem gives two messages but
        // one JSON key, and the later value wins.
        messages.push_back({MqttDataTopic(aTechNumber, q.Stem), MqttNumberPayload(q.Value), true});
        json.insert(q.Stem, MqttJsonNumber(q.Value));
    }
    messages.push_back({MqttJsonTopic(aTechNumber), QJsonDocument(json).toJson(QJsonDocument::Compact), true});
    return messages;
}
