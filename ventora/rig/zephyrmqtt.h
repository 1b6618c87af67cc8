#pragma once
// What one rig publishes to an MQTT broker, without widgets, for Ventora's window and qrmtool:
// under "TALVO/<tech number>/data/" one retained message per chart quantity (the number in the
// C locale, empty when the rig gave none) and "json" with every quantity and the local time;
// "TALVO/<tech number>/status" retained, a JSON object with "state", "mode", "target", "time".

#include "mqttclient.h"
#include "zephyrdata.h"

#include <QDateTime>

#include <vector>

// The chart's quantities in its order, named by the chart's key stems.
struct TZephyrQuantity {
    const char* Stem;
    float (*Value)(const TZephyrData&);
};
const std::vector<TZephyrQuantity>& ZephyrQuantities();

// The tech number as one topic level: wildcards, separators and control characters removed;
// "unknown" when nothing is left.
QString MqttTechLevel(const QString& aTechNumber);
QByteArray ZephyrStatusTopic(const QString& aTechNumber);
QByteArray ZephyrJsonTopic(const QString& aTechNumber);

// One poll; aData nil (the link is lost) gives empty values, so every line shows the gap.
std::vector<TMqttMessage> ZephyrPollMessages(const QString& aTechNumber, PZephyrData aData, const QDateTime& aTime);

enum class TZephyrMqttState : uint8_t { Online, Offline, Running, Stopped, LinkLost };
const char* ZephyrMqttStateName(TZephyrMqttState aState); // "online", "offline", "running", "stopped", "link lost"
TMqttMessage ZephyrStatusMessage(const QString& aTechNumber, TZephyrMqttState aState, TControlMode aMode,
                                 float aTarget, const QDateTime& aTime);
// The last will: "offline" with the mode and target the program had when it started.
TMqttMessage ZephyrWillMessage(const QString& aTechNumber, TControlMode aMode, float aTarget);
