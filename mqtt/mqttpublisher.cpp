/*
 * Keeps one TMqttClient for one device and turns its polled status into status updates and journal
 * texts on the window's thread. Start replaces the client only when the broker fields or the
 * device change. While a client runs, a timer calls Poll every PollMs, and Poll compares each
 * reading with FShown so each change is reported once. FEverConnected, FLossReported and
 * FDroppedAtLoss carry state between polls, so an outage is reported once and the reconnect
 * reports how many messages were dropped in between.
 */
#include "mqttpublisher.h"

#include <QTimer>

namespace {
// Will, ClientId and the other client fields are not compared, so a Start that differs only in its
// will keeps the running client.
bool SameBroker(const TMqttSettings& a, const TMqttSettings& b)
{
    return a.Host == b.Host && a.Port == b.Port && a.TLS == b.TLS && a.CAFile == b.CAFile &&
           a.Username == b.Username && a.Password == b.Password;
}
} // namespace

TMqttPublisher::TMqttPublisher(QObject* aParent) : QObject(aParent)
{
    // The status reads Closed until Start polls a client, matching Status() with no client.
    FShown.State = TMqttState::Closed;
    FTimer = new QTimer(this);
    FTimer->setInterval(PollMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Poll(); });
}

TMqttPublisher::~TMqttPublisher()
{
    // Closes without draining, so destroying the publisher never waits on the broker.
    if (FClient)
        FClient->Close({}, 0);
}

QString TMqttPublisher::Where() const
{
    return QStringLiteral("%1:%2").arg(FSettings.Host).arg(FSettings.Port);
}

void TMqttPublisher::Event(const QString& aText, bool aWarning)
{
    if (OnEvent)
        OnEvent(aText, aWarning);
}

void TMqttPublisher::Start(const TMqttSettings& aSettings, const QString& aTech, const TMqttMessage& aWill,
                           const TMqttMessage& aStatus)
{
    // For the same broker and device, the running client keeps its queue and connection, and the
    // new aWill and aStatus are ignored.
    if (FClient && SameBroker(FSettings, aSettings) && FTech == aTech)
        return;
    if (FClient)
        FClient->Close({}, 0);
    FClient.reset();
    FSettings = aSettings;
    // The will always comes from aWill, replacing any will carried in aSettings.
    FSettings.Will = aWill;
    FTech = aTech;
    // These are reset so the new client's first connection is reported as established, not
    // restored.
    FEverConnected = false;
    FLossReported = false;
    FDroppedAtLoss = 0;
    // No handlers are passed, so all status reaches this object through Poll on its own thread.
    FClient = std::make_unique<TMqttClient>(FSettings);
    FClient->SetStatus(aStatus);
    FTimer->start();
    // Polls at once, so OnStatus sees the new client without waiting PollMs.
    Poll();
}

void TMqttPublisher::Publish(std::vector<TMqttMessage> aMessages)
{
    if (FClient)
        FClient->Publish(std::move(aMessages));
}

void TMqttPublisher::SetStatus(TMqttMessage aStatus)
{
    if (FClient)
        FClient->SetStatus(std::move(aStatus));
}

void TMqttPublisher::Stop(const TMqttMessage& aLast, int aDrainMs)
{
    FTimer->stop();
    if (FClient) {
        // Drains only while connected; a waiting or refused client would otherwise block the
        // caller for aDrainMs with no broker to take anything.
        const bool connected = FClient->Status().State == TMqttState::Connected;
        FClient->Close(aLast, connected ? aDrainMs : 0);
        FClient.reset();
    }
    TMqttStatus closed;
    closed.State = TMqttState::Closed;
    FShown = closed;
    // OnStatus gets the Closed status even when no client was running.
    if (OnStatus)
        OnStatus(FShown);
}

void TMqttPublisher::Poll()
{
    if (!FClient)
        return;
    const TMqttStatus now = FClient->Status();
    const TMqttStatus was = FShown;
    FShown = now;
    if (now.State != was.State) {
        if (now.State == TMqttState::Connected) {
            // A client's first connection is reported plainly. A later one is reported only after
            // a reported loss, with the drops counted since then: Dropped 12 at the loss and 20
            // now gives 8 lost and a warning, while 0 lost is informational.
            if (!FEverConnected)
                Event(QStringLiteral("Установлено соединение с брокером MQTT %1").arg(Where()), false);
            else if (FLossReported) {
                const int64_t lost = now.Dropped - FDroppedAtLoss;
                Event(QStringLiteral("Восстановлено соединение с брокером MQTT %1; потеряно сообщений: %2")
                          .arg(Where())
                          .arg(lost),
                      lost > 0);
            }
            FEverConnected = true;
            FLossReported = false;
        } else if (now.State == TMqttState::Refused) {
            Event(QStringLiteral("Публикация в MQTT остановлена: %1").arg(now.LastError), true);
        } else if (now.State == TMqttState::Waiting && !FLossReported) {
            FLossReported = true;
            FDroppedAtLoss = now.Dropped;
            // The reason names the broker already; the address is not said twice.
            const QString lost = QStringLiteral("Нет связи с брокером MQTT");
            // The first form uses a reason that already starts with the phrase as it is. The
            // second puts the phrase before a reason that already holds host:port. The third joins
            // the phrase, address and reason.
            Event(now.LastError.startsWith(lost)   ? QStringLiteral("%1; данные ждут в очереди").arg(now.LastError)
                  : now.LastError.contains(Where()) ? QStringLiteral("%1: %2; данные ждут в очереди").arg(lost, now.LastError)
                                                    : QStringLiteral("%1 %2 (%3); данные ждут в очереди")
                                                          .arg(lost, Where(), now.LastError),
                  true);
        }
    }
    // Changes in Attempts or Delivered alone do not call OnStatus.
    if (OnStatus && (now.State != was.State || now.Queued != was.Queued || now.Dropped != was.Dropped ||
                     now.LastError != was.LastError))
        OnStatus(now);
}
