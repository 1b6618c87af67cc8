#pragma once
// The publishing settings of a program, in a section of its settings file: whether it publishes
// and the broker (the connection record's MQTT keys, the password in the protected form of
// secretstore.h, never in the clear), plus the CA file for TLS. Russian texts for the status bar.

#include "mqttclient.h"

class TCustomIniFile;

struct TMqttPublishConfig {
    bool Publish = false;
    TMqttSettings Broker; // Host, Port, TLS, CAFile, Username, Password
};

// Missing or broken keys give the defaults: no publishing, no host, port 1883.
TMqttPublishConfig LoadMqttPublishConfig(const TCustomIniFile& aIni, const QString& aSection);
// Throws std::runtime_error (Russian) when the password cannot be protected.
void SaveMqttPublishConfig(TCustomIniFile& aIni, const QString& aSection, const TMqttPublishConfig& aConfig);

// Why a client could not use these settings (no host, a CA file that cannot be read), in
// Russian; empty when they are usable.
QString MqttSettingsProblem(const TMqttSettings& aSettings);

// "MQTT: подключено, в очереди 0, потеряно 0".
QString MqttStatusText(const TMqttStatus& aStatus);
