#pragma once
// What Fitwell's monitoring publishes to an MQTT broker, under the instrument's tech number:
// one retained message per reading ("TALVO/<tech number>/data/<name>", the X value and each
// monitoring parameter named as in the scheme), the "json" message with all of them and the
// time, and the retained status "TALVO/<tech number>/status" {"state": "running" | "stopped" |
// "offline"} ("offline" also as the last will).

#include "mqtttopics.h"
#include "qscheme.h"

#include <QStringList>

// One topic level per value of a monitoring cycle (X first, then the parameters): the scheme's
// names, made safe for a topic ("X", "M1", ... for an empty name), repeats numbered.
QStringList MonitoringStems(const TQScheme& aScheme);
// aValues as the monitoring thread gives them (X, then each parameter; NaN = not read).
std::vector<TMqttMessage> MonitoringPollMessages(const QString& aTechNumber, const QStringList& aStems,
                                                 const std::vector<float>& aValues, const QDateTime& aTime);

enum class TMonitoringMqttState : uint8_t { Running, Stopped, Offline };
TMqttMessage MonitoringStatusMessage(const QString& aTechNumber, TMonitoringMqttState aState, const QDateTime& aTime);
TMqttMessage MonitoringWillMessage(const QString& aTechNumber);
