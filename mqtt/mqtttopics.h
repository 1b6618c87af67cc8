#pragma once
// What a program publishes about one device, without widgets: under "TALVO/<tech number>/data/"
// one retained message per quantity (the number in the C locale, empty when there is none) and
// "json" with every quantity and the local time; "TALVO/<tech number>/status" retained.

#include "mqttclient.h"

#include <QDateTime>
#include <QJsonValue>

#include <vector>

// The tech number (or any name) as one topic level: wildcards, separators and control
// characters removed; "unknown" when nothing is left.
QString MqttTechLevel(const QString& aTechNumber);
QByteArray MqttDataTopic(const QString& aTechNumber, const QString& aStem);
QByteArray MqttJsonTopic(const QString& aTechNumber);
QByteArray MqttStatusTopic(const QString& aTechNumber);

// Seven significant digits, C locale; empty for NaN or infinity.
QByteArray MqttNumberPayload(float aValue);
// The same number in JSON (null for NaN), not the float's binary tail (5.1 -> 5.0999999).
QJsonValue MqttJsonNumber(float aValue);
// Local time with its offset, milliseconds.
QString MqttTimeText(const QDateTime& aTime);

struct TMqttQuantity {
    QString Stem; // one topic level, as MqttTechLevel leaves it
    float Value;
};
// One reading: a retained message per quantity, then the JSON message with "time" and "tech".
std::vector<TMqttMessage> MqttPollMessages(const QString& aTechNumber, const std::vector<TMqttQuantity>& aQuantities,
                                           const QDateTime& aTime);
