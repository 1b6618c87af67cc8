// "qrmtool watch": subscribes to the rigs' data on an MQTT broker and prints one CSV line per poll
// (the "json" message of each rig) and a comment line per status change. A message that is not
// what a rig sends, or larger than any rig sends, is skipped and counted; the counts are printed
// at the end. Runs until SIGINT/SIGTERM, --seconds or --count.

#include "commands.h"
#include "mqtt_options.h"
#include "zephyrmqtt.h"

#include "exchangeinterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <deque>
#include <mutex>

namespace {

constexpr qsizetype MaxMessageBytes = 16 * 1024;
constexpr size_t MaxPending = 10000;

volatile std::sig_atomic_t WatchStop = 0;
extern "C" void OnWatchSignal(int)
{
    WatchStop = 1;
}

// What a terminal would act on rather than show: C0 controls (ESC, BEL, ...), DEL and the C1
// controls, and the bidirectional overrides and isolates that reorder the rest of the line.
bool TerminalControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString CleanField(QString aText)
{
    aText.removeIf([](QChar c) { return c == QLatin1Char(',') || c == QLatin1Char('"') || TerminalControl(c); });
    return aText;
}

QString JsonField(const QJsonValue& aValue, bool& aOk)
{
    if (aValue.isNull() || aValue.isUndefined())
        return QString();
    if (!aValue.isDouble()) {
        aOk = false;
        return QString();
    }
    return QString::number(aValue.toDouble(), 'g', 7);
}

struct TWatchCounts {
    qint64 Lines = 0;
    qint64 Malformed = 0;
    qint64 Huge = 0;
    qint64 Lost = 0;
};

// One message -> the line to print (empty: nothing to print); counts what it skips.
QString WatchLine(const QByteArray& aTopic, const QByteArray& aPayload, TWatchCounts& aCounts)
{
    const QList<QByteArray> levels = aTopic.split('/');
    if (levels.size() < 3 || levels[0] != "TALVO")
        return QString();
    const QString tech = CleanField(QString::fromUtf8(levels[1]));
    const bool json = levels.size() == 4 && levels[2] == "data" && levels[3] == "json";
    const bool status = levels.size() == 3 && levels[2] == "status";
    if (!json && !status)
        return QString(); // the per-quantity topics repeat what the json message holds
    if (aPayload.size() > MaxMessageBytes) {
        ++aCounts.Huge;
        return QString();
    }
    if (status && aPayload.isEmpty())
        return QString(); // a retained status cleared
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(aPayload, &error);
    const QJsonObject o = doc.object();
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        ++aCounts.Malformed;
        return QString();
    }
    bool ok = true;
    if (status) {
        const QString state = o.value(QStringLiteral("state")).toString();
        if (state.isEmpty()) {
            ++aCounts.Malformed;
            return QString();
        }
        return QStringLiteral("# %1 состояние: %2, режим %3, цель %4")
            .arg(tech, CleanField(state), CleanField(o.value(QStringLiteral("mode")).toString()),
                 JsonField(o.value(QStringLiteral("target")), ok));
    }
    const QString time = CleanField(o.value(QStringLiteral("time")).toString());
    if (time.isEmpty()) {
        ++aCounts.Malformed;
        return QString();
    }
    QStringList fields{time, tech};
    for (const TZephyrQuantity& q : ZephyrQuantities())
        fields << JsonField(o.value(QLatin1String(q.Stem)), ok);
    if (!ok) {
        ++aCounts.Malformed;
        return QString();
    }
    ++aCounts.Lines;
    return fields.join(QLatin1Char(','));
}

int RunWatch(ToolContext& ctx)
{
    if (!ctx.Has(QStringLiteral("mqtt")))
        throw UsageError(QStringLiteral("watch: укажите --mqtt УЗЕЛ[:ПОРТ]"));
    if (ctx.Args.size() > 1)
        throw UsageError(QStringLiteral("watch принимает не более одного технологического номера"));
    TMqttSettings settings = MqttSettingsFromOptions(ctx);
    const qint64 seconds = ctx.Number(QStringLiteral("seconds"), 0, 0, 100LL * 365 * 24 * 3600);
    const qint64 count = ctx.Number(QStringLiteral("count"), 0, 0, 1LL << 40);
    if (ctx.Args.isEmpty()) {
        // The all-rigs filter names no quantity level; "+" adds it.
        settings.Subscriptions = {(TExchangeInterface::BuildMQTTDevicesDataTopicFilter() + QLatin1Char('+')).toUtf8(),
                                  QByteArrayLiteral("TALVO/+/status")};
    } else {
        const QString tech = MqttTechLevel(ctx.Args.first());
        settings.Subscriptions = {TExchangeInterface::BuildMQTTDeviceDataTopicFilter(tech).toUtf8(),
                                  ZephyrStatusTopic(tech)};
    }

    std::mutex mutex;
    std::deque<std::pair<QByteArray, QByteArray>> pending;
    qint64 lost = 0;
    TMqttClient client(settings, {}, [&](const QByteArray& aTopic, const QByteArray& aPayload) {
        std::lock_guard lock(mutex);
        if (pending.size() >= MaxPending) {
            ++lost;
            return;
        }
        // Only the head of a huge message is kept: enough to count it.
        pending.emplace_back(aTopic, aPayload.size() > MaxMessageBytes ? aPayload.left(MaxMessageBytes + 1) : aPayload);
    });

    QTextStream& out = *ctx.Out;
    QTextStream& err = *ctx.Err;
    out << "time,tech";
    for (const TZephyrQuantity& q : ZephyrQuantities())
        out << ',' << q.Stem;
    out << "\n";
    out.flush();

    WatchStop = 0;
    std::signal(SIGINT, OnWatchSignal);
    std::signal(SIGTERM, OnWatchSignal);
    std::signal(SIGPIPE, OnWatchSignal);
    TWatchCounts counts;
    TMqttStatus shown;
    shown.State = TMqttState::Closed;
    int exitCode = ExitOk;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        std::deque<std::pair<QByteArray, QByteArray>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(pending);
            counts.Lost = lost;
        }
        for (const auto& [topic, payload] : batch) {
            const QString line = WatchLine(topic, payload, counts);
            if (!line.isEmpty())
                out << line << "\n";
            if (count > 0 && counts.Lines >= count)
                break;
        }
        out.flush();
        const TMqttStatus now = client.Status();
        PrintMqttStatusChange(err, now, shown);
        if (now.State == TMqttState::Refused)
            exitCode = ExitFailed;
        if (WatchStop || exitCode != ExitOk || out.status() != QTextStream::Ok || (count > 0 && counts.Lines >= count) ||
            (seconds > 0 && clock.elapsed() >= seconds * 1000))
            QCoreApplication::exit(0);
    });
    timer.start(20);
    QCoreApplication::exec();
    client.Close({}, 0);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
    if (counts.Malformed || counts.Huge || counts.Lost)
        err << "# пропущено: неверных " << counts.Malformed << ", слишком больших " << counts.Huge
            << ", не выведенных вовремя " << counts.Lost << "\n";
    err.flush();
    return exitCode;
}

std::vector<ToolOption> WatchOptions()
{
    std::vector<ToolOption> options = MqttToolOptions();
    options.push_back({"count", true, "watch: остановиться после N строк данных"});
    options.push_back({"seconds", true, "watch: остановиться через N секунд (по умолчанию по Ctrl+C, SIGTERM)"});
    return options;
}

const ToolCommandRegistrar regWatch({"watch", "--mqtt УЗЕЛ[:ПОРТ] [ТЕХНОМЕР]",
                                     "выводить данные установок с брокера MQTT в CSV (всех установок или одного технологического номера)",
                                     false, WatchOptions(), RunWatch});

} // namespace
