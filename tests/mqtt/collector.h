#pragma once
// A subscriber that keeps every message it receives, for the tests to look at.

#include "broker.h"
#include "mqttclient.h"

#include <mutex>
#include <utility>
#include <vector>

class TCollector {
public:
    TCollector(const TTestBroker& aBroker, std::vector<QByteArray> aFilters, const QString& aClientId = QString())
    {
        TMqttSettings s;
        s.Host = QStringLiteral("127.0.0.1");
        s.Port = aBroker.Port();
        s.Subscriptions = std::move(aFilters);
        s.MinBackoffMs = 50;
        s.MaxBackoffMs = 200;
        if (!aClientId.isEmpty()) {
            s.ClientId = aClientId; // a session the broker keeps while we are away
            s.CleanSession = false;
        }
        FClient = std::make_unique<TMqttClient>(s, TMqttClient::StatusHandler(),
                                                [this](const QByteArray& aTopic, const QByteArray& aPayload) {
                                                    std::lock_guard lock(FMutex);
                                                    FMessages.emplace_back(aTopic, aPayload);
                                                });
    }
    std::vector<std::pair<QByteArray, QByteArray>> Messages() const
    {
        std::lock_guard lock(FMutex);
        return FMessages;
    }
    // The payloads received on aTopic, oldest first.
    std::vector<QByteArray> On(const QByteArray& aTopic) const
    {
        std::vector<QByteArray> r;
        for (const auto& [topic, payload] : Messages())
            if (topic == aTopic)
                r.push_back(payload);
        return r;
    }
    bool WaitConnected(int aMs = 10000)
    {
        // Connected, plus a moment for the subscription to be granted.
        const bool ok = WaitFor([&] { return FClient->Status().State == TMqttState::Connected; }, aMs);
        WaitFor([] { return false; }, 150);
        return ok;
    }
    TMqttClient& Client() { return *FClient; }

private:
    mutable std::mutex FMutex;
    std::vector<std::pair<QByteArray, QByteArray>> FMessages;
    std::unique_ptr<TMqttClient> FClient;
};
