#pragma once
// The broker options shared by "rig --mqtt" and "watch": --mqtt HOST[:PORT], --mqtt-user,
// --mqtt-password-file (the password never on the command line), --mqtt-tls, --mqtt-ca.

#include "commands.h"
#include "mqttclient.h"

std::vector<ToolOption> MqttToolOptions();
// UsageError on a bad value; the password file's first line is the password.
TMqttSettings MqttSettingsFromOptions(const ToolContext& aCtx);
// Prints a change of the client's state or error to aOut as a comment line; aLast holds what was shown.
void PrintMqttStatusChange(QTextStream& aOut, const TMqttStatus& aNow, TMqttStatus& aLast);
