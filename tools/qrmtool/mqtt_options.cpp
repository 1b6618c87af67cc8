#include "mqtt_options.h"

#include <QFile>

std::vector<ToolOption> MqttToolOptions()
{
    return {
    {"mqtt", true, "MQTT broker HOST[:PORT] (port 1883, 8883 with --mqtt-tls)"},
    {"mqtt-user", true, "MQTT user name"},
    {"mqtt-password-file", true, "file whose first line is the MQTT password"},
    {"mqtt-tls", false, "MQTT over TLS; the broker's certificate and name are verified"},
    {"mqtt-ca", true, "MQTT: PEM file of the trusted certificate authorities (default: the system's)"},
    };
}

TMqttSettings MqttSettingsFromOptions(const ToolContext& aCtx)
{
    TMqttSettings s;
    QString host = aCtx.Value(QStringLiteral("mqtt")).trimmed();
    s.TLS = aCtx.Has(QStringLiteral("mqtt-tls"));
    s.Port = s.TLS ? 8883 : 1883;
    // "[::1]:1883", "host:1883", "host"
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw UsageError(QStringLiteral("--mqtt: no closing ] in %1").arg(host));
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(QLatin1Char(':')))
            throw UsageError(QStringLiteral("--mqtt wants HOST[:PORT]"));
        port = port.mid(1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    if (host.isEmpty())
        throw UsageError(QStringLiteral("--mqtt wants HOST[:PORT]"));
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            throw UsageError(QStringLiteral("--mqtt: bad port %1").arg(port));
        s.Port = uint16_t(value);
    }
    s.Host = host;
    s.Username = aCtx.Value(QStringLiteral("mqtt-user"));
    if (aCtx.Has(QStringLiteral("mqtt-password-file"))) {
        QFile f(aCtx.Value(QStringLiteral("mqtt-password-file")));
        if (!f.open(QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
        const QByteArray line = f.readLine(4096);
        s.Password = QString::fromUtf8(line).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    }
    s.CAFile = aCtx.Value(QStringLiteral("mqtt-ca"));
    if (!s.CAFile.isEmpty() && !s.TLS)
        throw UsageError(QStringLiteral("--mqtt-ca needs --mqtt-tls"));
    return s;
}

void PrintMqttStatusChange(QTextStream& aOut, const TMqttStatus& aNow, TMqttStatus& aLast)
{
    if (aNow.State == aLast.State && aNow.LastError == aLast.LastError)
        return;
    // The attempts in between say nothing new while the same error repeats.
    if (aNow.State == TMqttState::Connecting && !aLast.LastError.isEmpty())
        return;
    aOut << "# mqtt: " << MqttStateText(aNow.State);
    if (!aNow.LastError.isEmpty())
        aOut << ": " << aNow.LastError;
    aOut << "\n";
    aOut.flush();
    aLast = aNow;
}
