/*
 * Reads and writes a program's publishing settings in one section of its settings file, checks
 * broker settings for problems a client could not get past, and turns a client status into a
 * status-bar line. Loading and saving share one set of key names. The password is protected on the
 * way out and unprotected on the way in, so a loaded config holds it in the clear.
 */
#include "mqttconfig.h"

#include "inifile.h"
#include "secretstore.h"

#include <QFileInfo>

namespace {
const QString KeyPublish = QStringLiteral("Publish");
const QString KeyHost = QStringLiteral("eiMQTTHost");
const QString KeyPort = QStringLiteral("eiMQTTPort");
const QString KeySSL = QStringLiteral("eiMQTTSSL");
const QString KeyCAFile = QStringLiteral("eiMQTTCAFile");
const QString KeyUsername = QStringLiteral("eiMQTTUsername");
const QString KeyPassword = QStringLiteral("eiMQTTPassword");
} // namespace

TMqttPublishConfig LoadMqttPublishConfig(const TCustomIniFile& aIni, const QString& aSection)
{
    TMqttPublishConfig c;
    c.Publish = aIni.ReadBool(aSection, KeyPublish, false);
    c.Broker.Host = aIni.ReadString(aSection, KeyHost, QString()).trimmed();
    const int port = aIni.ReadInteger(aSection, KeyPort, 1883);
    // A stored port outside 1..65535 falls back to 1883 instead of being cut down by the uint16_t
    // cast; 70000, for example, would otherwise become 4464.
    c.Broker.Port = uint16_t(port >= 1 && port <= 65535 ? port : 1883);
    c.Broker.TLS = aIni.ReadBool(aSection, KeySSL, false);
    c.Broker.CAFile = aIni.ReadString(aSection, KeyCAFile, QString());
    c.Broker.Username = aIni.ReadString(aSection, KeyUsername, QString());
    c.Broker.Password = UnprotectSecret(aIni.ReadString(aSection, KeyPassword, QString()));
    return c;
}

void SaveMqttPublishConfig(TCustomIniFile& aIni, const QString& aSection, const TMqttPublishConfig& aConfig)
{
    // Protected first: a failure leaves the section as it was.
    const QString password = ProtectSecret(aConfig.Broker.Password);
    aIni.WriteBool(aSection, KeyPublish, aConfig.Publish);
    aIni.WriteString(aSection, KeyHost, aConfig.Broker.Host);
    aIni.WriteInteger(aSection, KeyPort, aConfig.Broker.Port);
    aIni.WriteBool(aSection, KeySSL, aConfig.Broker.TLS);
    aIni.WriteString(aSection, KeyCAFile, aConfig.Broker.CAFile);
    aIni.WriteString(aSection, KeyUsername, aConfig.Broker.Username);
    aIni.WriteString(aSection, KeyPassword, password);
}

QString MqttSettingsProblem(const TMqttSettings& aSettings)
{
    // The checks run in order and the first problem found is returned.
    if (aSettings.Host.trimmed().isEmpty())
        return QStringLiteral("Не указан адрес брокера MQTT");
    if (aSettings.Port == 0)
        return QStringLiteral("Не указан порт брокера MQTT");
    // The CA file is checked only when TLS is on and a file is named, because an empty name means
    // the system's certificates.
    if (aSettings.TLS && !aSettings.CAFile.isEmpty()) {
        const QFileInfo ca(aSettings.CAFile);
        if (!ca.isFile() || !ca.isReadable())
            return QStringLiteral("Файл сертификатов «%1» не найден или не читается").arg(aSettings.CAFile);
    }
    return QString();
}

QString MqttStatusText(const TMqttStatus& aStatus)
{
    // Only state, queued and dropped are shown; LastError, Delivered and Attempts are not.
    return QStringLiteral("MQTT: %1, в очереди %2, потеряно %3")
        .arg(MqttStateText(aStatus.State))
        .arg(aStatus.Queued)
        .arg(aStatus.Dropped);
}
