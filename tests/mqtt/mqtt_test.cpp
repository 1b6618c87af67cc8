// The publisher against a real mosquitto on 127.0.0.1: queueing while the broker is away, a
// broker restart, credentials and TLS.

#include "broker.h"
#include "collector.h"
#include "mqttclient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

namespace {

// Short back-off, 100 to 400 ms, so reconnects happen well within the tests' waits.
TMqttSettings LocalSettings(const TTestBroker& aBroker)
{
    TMqttSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = aBroker.Port();
    s.MinBackoffMs = 100;
    s.MaxBackoffMs = 400;
    return s;
}

// Messages on test/seq, not retained, whose payloads are the numbers aFrom to aTo inclusive:
// Numbered(1, 3) gives "1", "2", "3".
std::vector<TMqttMessage> Numbered(int aFrom, int aTo)
{
    std::vector<TMqttMessage> r;
    for (int i = aFrom; i <= aTo; ++i)
        r.push_back({QByteArrayLiteral("test/seq"), QByteArray::number(i), false});
    return r;
}

// The numbers received, repeats of a resent message folded (at-least-once delivery may repeat).
std::vector<int> Sequence(const std::vector<QByteArray>& aPayloads)
{
    std::vector<int> r;
    for (const QByteArray& p : aPayloads) {
        const int n = p.toInt();
        // Only a repeat right after the same number is folded: payloads 1, 2, 2, 3 give 1, 2, 3,
        // while 1, 2, 1 stays as it is, so a reorder still shows.
        if (r.empty() || r.back() != n)
            r.push_back(n);
    }
    return r;
}

std::vector<int> Range(int aFrom, int aTo)
{
    std::vector<int> r;
    for (int i = aFrom; i <= aTo; ++i)
        r.push_back(i);
    return r;
}

// A subscriber whose session the broker keeps across its own restarts: it sees what was
// published while it was away too.
struct TKeptSubscriber {
    // Held by reference, so the broker object has to outlive the subscriber.
    TTestBroker& Broker;
    std::unique_ptr<TCollector> Sub;
    explicit TKeptSubscriber(TTestBroker& aBroker) : Broker(aBroker)
    {
        // A client id makes TCollector ask for a session that is not clean, so the broker keeps
        // the subscription and queues for it while it is away.
        Sub = std::make_unique<TCollector>(aBroker, std::vector<QByteArray>{"test/#"}, QStringLiteral("kept-sub"));
    }
};

TEST(MqttClient, BrokerDownAtStartKeepsTheNewestAndDeliversThemInOrder)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    TKeptSubscriber kept(broker);
    ASSERT_TRUE(kept.Sub->WaitConnected());
    // Stopped only after the subscriber connected, so the restarted broker already knows its
    // session.
    broker.Stop();

    TMqttSettings s = LocalSettings(broker);
    // Ten messages into a five-place queue: the oldest five, 1 to 5, are dropped and 6 to 10 are
    // kept, hence Dropped 5 and Queued 5.
    s.QueueCapacity = 5;
    TMqttClient publisher(s);
    publisher.Publish(Numbered(1, 10));
    ASSERT_TRUE(WaitFor([&] { return publisher.Status().State == TMqttState::Waiting; }, 5000));
    TMqttStatus st = publisher.Status();
    EXPECT_EQ(st.Dropped, 5);
    EXPECT_EQ(st.Queued, 5);
    EXPECT_TRUE(st.LastError.contains(QStringLiteral("Нет связи с брокером MQTT"))) << st.LastError.toStdString();

    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    ASSERT_TRUE(WaitFor([&] { return Sequence(kept.Sub->On("test/seq")).size() >= 5; }, 10000));
    // After the restart the kept subscriber sees exactly 6 to 10, in order, none of the dropped
    // ones.
    EXPECT_EQ(Sequence(kept.Sub->On("test/seq")), Range(6, 10));
    ASSERT_TRUE(WaitFor([&] { return publisher.Status().Queued == 0; }, 5000));
    st = publisher.Status();
    EXPECT_EQ(st.State, TMqttState::Connected);
    EXPECT_EQ(st.Queued, 0);
    // Delivered counts only the five that went out, not the dropped ones.
    EXPECT_EQ(st.Delivered, 5);
    EXPECT_TRUE(st.LastError.isEmpty());
}

// A port nobody listens on: the message says why, and names the broker once.
TEST(MqttClient, RefusedConnectionSaysTheReasonOnce)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    const TMqttSettings s = LocalSettings(broker);
    // The port came from a broker that ran and was then stopped, so nothing listens on it when the
    // client connects.
    broker.Stop();
    TMqttClient client(s);
    ASSERT_TRUE(WaitFor([&] { return client.Status().State == TMqttState::Waiting; }, 5000));
    const QString error = client.Status().LastError;
    EXPECT_TRUE(error.contains(QStringLiteral("соединение отвергнуто"))) << error.toStdString();
    // The host and port appear exactly once in the error text.
    EXPECT_EQ(error.count(QStringLiteral("127.0.0.1:%1").arg(s.Port)), 1) << error.toStdString();
}

TEST(MqttClient, BrokerRestartDrainsTheQueueInOrderAndResendsTheStatus)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    TKeptSubscriber kept(broker);
    ASSERT_TRUE(kept.Sub->WaitConnected());

    TMqttSettings s = LocalSettings(broker);
    // The will, offline and retained, uses the same topic as the running status, so after the
    // restart the retained value shows whether the client sent its status again.
    s.Will = {QByteArrayLiteral("test/status"), QByteArrayLiteral("offline"), true};
    TMqttClient publisher(s);
    publisher.SetStatus({QByteArrayLiteral("test/status"), QByteArrayLiteral("running"), true});
    publisher.Publish(Numbered(1, 5));
    ASSERT_TRUE(WaitFor([&] { return Sequence(kept.Sub->On("test/seq")).size() == 5; }, 10000));

    broker.Stop();
    // Waits until the client has noticed the loss, so messages 6 to 30 are all published while it
    // is disconnected.
    ASSERT_TRUE(WaitFor([&] { return publisher.Status().State != TMqttState::Connected; }, 5000));
    EXPECT_TRUE(publisher.Status().LastError.contains(QStringLiteral("MQTT")));
    for (int i = 6; i <= 30; ++i) { // polls go on while the broker is away
        publisher.Publish(Numbered(i, i));
        QThread::msleep(5);
    }
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    ASSERT_TRUE(WaitFor([&] { return Sequence(kept.Sub->On("test/seq")).size() >= 30; }, 15000))
        << Sequence(kept.Sub->On("test/seq")).size();
    // All 30 numbers arrive in order, and Dropped stays zero: the queue held all 25 published
    // while the broker was away.
    EXPECT_EQ(Sequence(kept.Sub->On("test/seq")), Range(1, 30));
    EXPECT_EQ(publisher.Status().Dropped, 0);
    // The retained status is "running" again, not the last will a fresh dashboard would see.
    TCollector fresh(broker, {"test/status"});
    ASSERT_TRUE(WaitFor([&] { return !fresh.On("test/status").empty(); }, 10000));
    // The fresh subscriber gets the retained value; the last one it received must be running.
    EXPECT_EQ(fresh.On("test/status").back(), QByteArrayLiteral("running"));
}

TEST(MqttClient, CredentialsAreCheckedAndARefusalIsNotRetried)
{
    TTestBroker broker({QStringLiteral("rig"), QStringLiteral("s3cret"), false});
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    struct Case {
        const char* Password;
        TMqttState State;
    };
    // The right password connects; a wrong one and an empty one are both refused.
    for (const Case& c : {Case{"s3cret", TMqttState::Connected}, Case{"wrong", TMqttState::Refused},
                          Case{"", TMqttState::Refused}}) {
        SCOPED_TRACE(c.Password);
        TMqttSettings s = LocalSettings(broker);
        s.Username = QStringLiteral("rig");
        s.Password = QString::fromLatin1(c.Password);
        TMqttClient client(s);
        ASSERT_TRUE(WaitFor([&] { return client.Status().State == c.State; }, 10000))
            << int(client.Status().State) << client.Status().LastError.toStdString();
        if (c.State == TMqttState::Refused) {
            QThread::msleep(1500); // several back-off periods
            const TMqttStatus st = client.Status();
            EXPECT_EQ(st.State, TMqttState::Refused);
            // Attempts still 1 after 1.5 s, while the back-off here is at most 400 ms, shows the
            // refusal was not retried.
            EXPECT_EQ(st.Attempts, 1);
            // Either of the two refusal texts is accepted.
            EXPECT_TRUE(st.LastError.contains(QStringLiteral("имя пользователя или пароль")) ||
                        st.LastError.contains(QStringLiteral("нет прав")))
                << st.LastError.toStdString();
        }
    }
}

TEST(MqttClient, TlsTrustsOnlyTheGivenAuthority)
{
    TTestBroker broker({QString(), QString(), true});
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    {
        TMqttSettings s = LocalSettings(broker);
        s.TLS = true;
        // The authority that signed the broker's certificate: the publish is delivered.
        s.CAFile = broker.CAFile();
        TMqttClient client(s);
        client.Publish({QByteArrayLiteral("test/tls"), QByteArrayLiteral("1"), false});
        ASSERT_TRUE(WaitFor([&] { return client.Status().Delivered == 1; }, 10000))
            << client.Status().LastError.toStdString();
    }
    {
        TMqttSettings s = LocalSettings(broker);
        s.TLS = true;
        // An authority that did not sign the broker's certificate: the client goes on waiting to
        // retry, delivers nothing and its error mentions the certificate.
        s.CAFile = broker.OtherCAFile();
        TMqttClient client(s);
        client.Publish({QByteArrayLiteral("test/tls"), QByteArrayLiteral("1"), false});
        ASSERT_TRUE(WaitFor([&] { return client.Status().State == TMqttState::Waiting; }, 10000));
        const TMqttStatus st = client.Status();
        EXPECT_TRUE(st.LastError.contains(QStringLiteral("сертификат"))) << st.LastError.toStdString();
        EXPECT_EQ(st.Delivered, 0);
    }
    {
        TMqttSettings s = LocalSettings(broker);
        s.TLS = true;
        // A CA file that does not exist ends in Refused rather than Waiting, with the file named
        // in the error.
        s.CAFile = broker.Dir() + QStringLiteral("/missing.pem");
        TMqttClient client(s);
        ASSERT_TRUE(WaitFor([&] { return client.Status().State == TMqttState::Refused; }, 5000));
        EXPECT_TRUE(client.Status().LastError.contains(QStringLiteral("missing.pem")));
    }
}

TEST(MqttClient, ASilentBrokerNeverHoldsUpCloseAndTimesOutTheAttempt)
{
    // Runs both kinds of silent port through the same two checks.
    for (const TSilentPort::TKind kind : {TSilentPort::DropsConnects, TSilentPort::AcceptsNothing}) {
        SCOPED_TRACE(int(kind));
        TSilentPort silent(kind);
        ASSERT_TRUE(silent.Ok());
        {
            // A long connect time-out: Close must not wait for it (nor for the kernel's SYN retries).
            TMqttSettings s;
            s.Host = QStringLiteral("127.0.0.1");
            s.Port = silent.Port();
            s.ConnectTimeoutMs = 120000;
            auto client = std::make_unique<TMqttClient>(s);
            client->Publish({QByteArrayLiteral("test/x"), QByteArrayLiteral("1"), true});
            // Attempts reaching 1 shows the connect has begun; the sleep below keeps the test
            // inside that attempt.
            ASSERT_TRUE(WaitFor([&] { return client->Status().Attempts == 1; }, 5000));
            QThread::msleep(300); // well inside the attempt
            EXPECT_EQ(client->Status().State, TMqttState::Connecting);
            QElapsedTimer t;
            t.start();
            // Close with a final retained message, then destroying the client; both together must
            // end well before the 120 s connect time-out.
            client->Close({QByteArrayLiteral("test/x"), QByteArrayLiteral("offline"), true});
            client.reset();
            EXPECT_LT(t.elapsed(), 20000); // generous: a blocked connect takes minutes here
        }
        {
            // A short time-out ends the attempt with a reason and the next one follows.
            TMqttSettings s;
            s.Host = QStringLiteral("127.0.0.1");
            s.Port = silent.Port();
            // A 300 ms time-out with 100 ms back-off brings a second attempt quickly; Attempts
            // reaching 2 shows the time-out ended the first one.
            s.ConnectTimeoutMs = 300;
            s.MinBackoffMs = 100;
            TMqttClient client(s);
            ASSERT_TRUE(WaitFor([&] { return client.Status().Attempts >= 2; }, 10000));
            EXPECT_TRUE(client.Status().LastError.contains(QStringLiteral("не ответил")))
                << client.Status().LastError.toStdString();
        }
    }
}

TEST(MqttClient, ABrokerNamedByAHostNameIsReached)
{
    // The name is looked up on a thread of its own before the attempt ("localhost": /etc/hosts).
    TBrokerOptions options;
    // The broker listens on the name, so the client has to resolve localhost to reach it.
    options.Bind = "localhost";
    TTestBroker broker(options);
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    TMqttSettings s = LocalSettings(broker);
    s.Host = QStringLiteral("localhost");
    TMqttClient client(s);
    client.Publish({QByteArrayLiteral("test/name"), QByteArrayLiteral("1"), false});
    ASSERT_TRUE(WaitFor([&] { return client.Status().Delivered == 1; }, 10000)) << client.Status().LastError.toStdString();
    // One attempt only: resolving the name did not cost a failed attempt.
    EXPECT_EQ(client.Status().Attempts, 1);
}

} // namespace
