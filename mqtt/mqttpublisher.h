#pragma once
// A program's publishing as its window sees it, on the window's thread: one client for one device
// at a time, its status read on a timer (the counts change without telling anyone), and what the
// journal should say when the broker goes away, comes back or refuses.

#include "mqttclient.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

class TMqttPublisher : public QObject {
    Q_OBJECT
public:
    explicit TMqttPublisher(QObject* aParent = nullptr);
    ~TMqttPublisher() override; // closes at once: no last message, no waiting

    // A client for device aTech with aWill as its last will and aStatus as its first status; an
    // existing client for other settings or another device is closed first (without a message).
    void Start(const TMqttSettings& aSettings, const QString& aTech, const TMqttMessage& aWill,
               const TMqttMessage& aStatus);
    bool Running() const { return bool(FClient); }
    QString Tech() const { return FTech; }
    const TMqttSettings& Settings() const { return FSettings; }
    void Publish(std::vector<TMqttMessage> aMessages);
    void SetStatus(TMqttMessage aStatus);
    // Sends aLast (when it has a topic) and closes. Waits for the broker to take what is queued
    // (at most aDrainMs) only while it is connected; never for a broker that does not answer.
    void Stop(const TMqttMessage& aLast = {}, int aDrainMs = 1000);
    // The last status read; state Closed without a client.
    TMqttStatus Status() const { return FShown; }

    // The status shown changed (state, queued, dropped).
    std::function<void(const TMqttStatus&)> OnStatus;
    // A text for the journal (Russian); aWarning: the broker was lost or refused, or data was lost.
    std::function<void(const QString& aText, bool aWarning)> OnEvent;

    static constexpr int PollMs = 250;

private:
    void Poll();
    void Event(const QString& aText, bool aWarning);
    QString Where() const;

    std::unique_ptr<TMqttClient> FClient;
    TMqttSettings FSettings;
    QString FTech;
    TMqttStatus FShown;
    QTimer* FTimer = nullptr;
    bool FEverConnected = false;
    bool FLossReported = false;
    int64_t FDroppedAtLoss = 0;
};
