#pragma once
// A broker client over libmosquitto, run on its own thread: callers hand it messages and never
// wait on the network. While the broker is away the messages wait in a bounded queue (the
// oldest go first, counted); the client reconnects with a growing pause, except after the broker
// refused the name or password, where retrying cannot help. The retained status set by
// SetStatus is sent again after every reconnect, so a dashboard always sees the current one.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TExchangeInterface;

struct TMqttMessage {
    QByteArray Topic;
    QByteArray Payload;
    bool Retain = true;
};

struct TMqttSettings {
    QString Host;
    uint16_t Port = 1883;
    bool TLS = false;        // the broker's certificate and name are always verified when on
    QString CAFile;          // PEM; empty: the system's certificates
    QString Username;
    QString Password;
    QString ClientId;        // empty: made unique per client
    bool CleanSession = true; // false (with a ClientId): the broker keeps the subscriptions and queues for us
    TMqttMessage Will;       // sent by the broker when this client vanishes; empty topic: none
    std::vector<QByteArray> Subscriptions; // topic filters, subscribed again on every connect
    int QueueCapacity = 1000;
    int KeepAliveSeconds = 30;
    int ConnectTimeoutMs = 10000; // from the attempt to the broker's answer (TCP, TLS, CONNACK)
    int MinBackoffMs = 500;
    int MaxBackoffMs = 30000;
};

// The MQTT fields of a connection record; the record holds the password already decrypted.
TMqttSettings MqttSettingsOf(const TExchangeInterface& aEI);

enum class TMqttState : uint8_t {
    Connecting, // a connection attempt is under way
    Connected,
    Waiting,    // the last attempt or the connection failed; the next attempt comes after a pause
    Refused,    // the broker refused the credentials or the settings are unusable: no more attempts
    Closed,
};
QString MqttStateText(TMqttState aState); // Russian, for a status bar

struct TMqttStatus {
    TMqttState State = TMqttState::Connecting;
    int64_t Queued = 0;    // waiting for the broker (queue and unacknowledged)
    int64_t Dropped = 0;   // thrown away when the queue was full
    int64_t Delivered = 0; // acknowledged by the broker
    int64_t Attempts = 0;  // connection attempts made
    QString LastError;     // Russian: why the last attempt or connection failed; empty once connected
};

class TMqttClient {
public:
    using StatusHandler = std::function<void(const TMqttStatus&)>;
    using MessageHandler = std::function<void(const QByteArray& aTopic, const QByteArray& aPayload)>;

    // Handlers run on the client's thread.
    explicit TMqttClient(TMqttSettings aSettings, StatusHandler aOnStatus = {}, MessageHandler aOnMessage = {});
    ~TMqttClient(); // Close({}, 0)
    TMqttClient(const TMqttClient&) = delete;
    TMqttClient& operator=(const TMqttClient&) = delete;

    void Publish(TMqttMessage aMessage);
    void Publish(std::vector<TMqttMessage> aMessages);
    // The retained status: sent now (queued like any message) and first after every reconnect.
    void SetStatus(TMqttMessage aStatus);
    TMqttStatus Status() const;
    // Sends aLast (when it has a topic) after the queue, waits up to aDrainMs for the broker to
    // take everything, disconnects cleanly (no last will) and stops the thread.
    void Close(const TMqttMessage& aLast = {}, int aDrainMs = 2000);

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};
