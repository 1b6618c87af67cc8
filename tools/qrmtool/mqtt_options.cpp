/*
 * Turns the shared broker options into TMqttSettings and reports the client's state changes.
 * MqttToolOptions supplies the option table that commands register. MqttSettingsFromOptions reads
 * those same names back from a ToolContext and throws UsageError on any bad value.
 * PrintMqttStatusChange is polled with a TMqttStatus that the caller keeps between calls.
 */
#include "mqtt_options.h"

#include <QFile>

std::vector<ToolOption> MqttToolOptions()
{
    return {
    {"mqtt", true, "брокер MQTT УЗЕЛ[:ПОРТ] (порт 1883, с --mqtt-tls 8883)"},
    {"mqtt-user", true, "имя пользователя MQTT"},
    {"mqtt-password-file", true, "файл, первая строка которого пароль MQTT"},
    {"mqtt-tls", false, "MQTT через TLS; сертификат и имя брокера проверяются"},
    {"mqtt-ca", true, "MQTT: файл PEM доверенных центров сертификации (по умолчанию системные)"},
    };
}

TMqttSettings MqttSettingsFromOptions(const ToolContext& aCtx)
{
    TMqttSettings s;
    QString host = aCtx.Value(QStringLiteral("mqtt")).trimmed();
    s.TLS = aCtx.Has(QStringLiteral("mqtt-tls"));
    // The port follows TLS by default and changes only when the text names a port.
    s.Port = s.TLS ? 8883 : 1883;
    // "[::1]:1883", "host:1883", "host"
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw UsageError(QStringLiteral("--mqtt: нет закрывающей ] в %1").arg(host));
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(QLatin1Char(':')))
            throw UsageError(QStringLiteral("--mqtt: нужно УЗЕЛ[:ПОРТ]"));
        port = port.mid(1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    if (host.isEmpty())
        throw UsageError(QStringLiteral("--mqtt: нужно УЗЕЛ[:ПОРТ]"));
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // Rejects text that is not a number, 0, and anything over 65535, for example host:70000.
        if (!ok || value == 0 || value > 65535)
            throw UsageError(QStringLiteral("--mqtt: неверный порт %1").arg(port));
        s.Port = uint16_t(value);
    }
    s.Host = host;
    s.Username = aCtx.Value(QStringLiteral("mqtt-user"));
    if (aCtx.Has(QStringLiteral("mqtt-password-file"))) {
        QFile f(aCtx.Value(QStringLiteral("mqtt-password-file")));
        if (!f.open(QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("не удалось прочитать %1: %2").arg(f.fileName(), f.errorString()));
        // Only the first line is read, at most 4095 bytes, and its line ending is stripped.
        const QByteArray line = f.readLine(4096);
        s.Password = QString::fromUtf8(line).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    }
    s.CAFile = aCtx.Value(QStringLiteral("mqtt-ca"));
    if (!s.CAFile.isEmpty() && !s.TLS)
        throw UsageError(QStringLiteral("--mqtt-ca действует только с --mqtt-tls"));
    return s;
}

void PrintMqttStatusChange(QTextStream& aOut, const TMqttStatus& aNow, TMqttStatus& aLast)
{
    // Returns without updating aLast when nothing changed. After an error, the Connecting states
    // that follow are skipped as well, so aLast keeps that error and the next line printed is for
    // a different state or error.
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
