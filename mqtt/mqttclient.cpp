/*
 * Runs an MQTT publisher and subscriber over the mosquitto library on a thread of its own, so
 * callers never wait on the network. Callers only fill a queue under TImpl's mutex (Publish,
 * SetStatus) and poke a non-blocking pipe; the thread resolves the broker's name, connects without
 * blocking, sends at QoS 1 and reports state changes through the status handler. Failed attempts
 * are retried after a doubling pause, and after each reconnect the last status message is sent
 * again. Close asks the thread to stop, lets it drain the queue until a deadline and joins it; the
 * destructor calls it.
 */
#include "mqttclient.h"

#include "exchangeinterface.h"
#include "syserror.h"

#include <QLocale>
#include <QUuid>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Messages handed to the library but not yet acknowledged: more wait in our queue, where the
// oldest can still be dropped.
constexpr int MaxInflight = 200;

// mosquitto_lib_init runs once per process, on whichever client's thread reaches Setup first.
std::once_flag LibInitOnce;

// The operator's text for a library result; aErrno is the system's error of MOSQ_ERR_ERRNO.
QString RcText(int aRc, const QString& aHost, uint16_t aPort, int aErrno = 0)
{
    const QString where = QStringLiteral("%1:%2").arg(aHost).arg(aPort);
    switch (aRc) {
    case MOSQ_ERR_ERRNO:
        switch (aErrno) {
        case ECONNREFUSED:
            return QStringLiteral("Нет связи с брокером MQTT %1: соединение отвергнуто (на этом порту брокер не "
                                  "принимает подключений)")
                .arg(where);
        case ETIMEDOUT:
            return QStringLiteral("Нет связи с брокером MQTT %1: брокер не ответил").arg(where);
        // A zero errno breaks out of both switches to the generic text that shows the library's
        // code.
        case 0:
            break;
        default:
            return QStringLiteral("Нет связи с брокером MQTT %1: %2").arg(where, SystemErrorReason(aErrno));
        }
        break;
    case MOSQ_ERR_EAI:
        return QStringLiteral("Имя брокера MQTT «%1» не найдено").arg(aHost);
    case MOSQ_ERR_TLS:
        return QStringLiteral("Брокер MQTT %1: защищённое соединение не установлено (сертификат не прошёл проверку)")
            .arg(where);
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("Нет связи с брокером MQTT %1: связь потеряна").arg(where);
    case MOSQ_ERR_NOMEM:
        return QStringLiteral("Не хватает памяти для связи с брокером MQTT");
    case MOSQ_ERR_PROTOCOL:
        return QStringLiteral("Нет связи с брокером MQTT %1: ответ не по протоколу MQTT (это не брокер MQTT?)").arg(where);
    default:
        break;
    }
    return QStringLiteral("Нет связи с брокером MQTT %1 (код ошибки библиотеки %2)").arg(where).arg(aRc);
}

// The CONNACK return codes of MQTT 3.1.1 (1 to 5); any other code is shown as a number.
QString ConnackText(int aRc)
{
    switch (aRc) {
    case 1:
        return QStringLiteral("Брокер MQTT не поддерживает версию протокола 3.1.1");
    case 2:
        return QStringLiteral("Брокер MQTT отклонил идентификатор клиента");
    case 3:
        return QStringLiteral("Брокер MQTT временно недоступен");
    case 4:
        return QStringLiteral("Брокер MQTT отклонил имя пользователя или пароль");
    case 5:
        return QStringLiteral("Брокер MQTT не разрешил подключение (нет прав)");
    default:
        return QStringLiteral("Брокер MQTT отказал в подключении (код %1)").arg(aRc);
    }
}

// An in6_addr is large enough for either family's result. True for a literal IPv4 or IPv6 address,
// which Run connects to without a lookup.
bool IsNumericHost(const QByteArray& aHost)
{
    in6_addr address;
    return ::inet_pton(AF_INET, aHost.constData(), &address) == 1 ||
           ::inet_pton(AF_INET6, aHost.constData(), &address) == 1;
}

// A host name looked up on a thread of its own: a resolver that never answers must not hold up
// the client's thread, which Close waits for. The state outlives the client when it must.
struct TLookup {
    // The write end is written once by the lookup thread, and the read end is polled by the
    // client's thread to wake when the answer is in.
    int Pipe[2] = {-1, -1}; // a byte when done
    // Set before the byte is written, so the client's thread may see Done on its own next round
    // even before poll reports the pipe.
    std::atomic<bool> Done = false;
    // Written by the lookup thread before Done is stored and read only after Done is seen true, so
    // the atomic makes the value visible.
    int Rc = 0; // getaddrinfo's
    ~TLookup()
    {
        for (int fd : Pipe)
            if (fd >= 0)
                ::close(fd);
    }
};

// Returns null when the pipe cannot be made; Run then connects at once and leaves the lookup to
// the library. The detached thread holds its own shared_ptr, so the state lives on if the client
// drops Lookup on a timeout or is destroyed.
std::shared_ptr<TLookup> StartLookup(const QByteArray& aHost)
{
    auto lookup = std::make_shared<TLookup>();
    if (::pipe2(lookup->Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    std::thread([lookup, host = aHost] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        lookup->Rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
        // Only whether the name resolved is kept; the addresses themselves are not used.
        if (found)
            ::freeaddrinfo(found);
        lookup->Done = true;
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(lookup->Pipe[1], &b, 1);
    }).detach();
    return lookup;
}

} // namespace

// Only the broker's address, TLS flag and credentials come from the interface; every other setting
// keeps its default.
TMqttSettings MqttSettingsOf(const TExchangeInterface& aEI)
{
    TMqttSettings s;
    s.Host = aEI.eiMQTTHost;
    s.Port = aEI.eiMQTTPort;
    s.TLS = aEI.eiMQTTSSL;
    s.Username = aEI.eiMQTTUsername;
    s.Password = aEI.eiMQTTPassword;
    return s;
}

QString MqttStateText(TMqttState aState)
{
    switch (aState) {
    case TMqttState::Connecting:
        return QStringLiteral("подключение");
    case TMqttState::Connected:
        return QStringLiteral("подключено");
    case TMqttState::Waiting:
        return QStringLiteral("нет связи, повтор");
    case TMqttState::Refused:
        return QStringLiteral("отказ");
    case TMqttState::Closed:
        return QStringLiteral("отключено");
    }
    return {};
}

struct TMqttClient::TImpl {
    TMqttSettings Settings;
    StatusHandler OnStatus;
    MessageHandler OnMessage;

    mutable std::mutex Mutex; // guards everything below up to the thread
    std::deque<TMqttMessage> Queue;
    // The last message given to SetStatus, queued again after every reconnect but the first.
    TMqttMessage CurrentStatus;
    // A pending status counts as one queued message and is sent before anything in Queue.
    bool StatusPending = false;
    TMqttStatus Shown;
    bool Closing = false;
    TMqttMessage Last;
    // The time after Close past which the thread stops even with messages unsent.
    Clock::time_point DrainUntil;

    int WakeRead = -1;
    int WakeWrite = -1;
    std::thread Thread;

    // Owned by the thread.
    mosquitto* Mosq = nullptr;
    bool SocketUp = false;
    bool Connected = false;
    // Changed only on the client's thread (Send and the publish callback) but read from callers'
    // threads by Status, hence atomic.
    std::atomic<int> Inflight = 0; // read by Status()
    // Zero means no failure since the last accepted connection. With MinBackoffMs 500 and
    // MaxBackoffMs 4000, successive failures wait 500, 1000, 2000, 4000, 4000 ms.
    int BackoffMs = 0;
    Clock::time_point NextAttempt;
    // One deadline bounds the whole attempt: the name lookup first, then the TCP and TLS handshake
    // until CONNACK.
    Clock::time_point ConnectDeadline;
    std::shared_ptr<TLookup> Lookup; // the broker's name being looked up before an attempt
    // The first attempt passes host and port to mosquitto_connect_async; later attempts reuse them
    // through mosquitto_reconnect_async.
    bool FirstConnect = true;
    // At the first CONNACK the status is already in the queue from SetStatus, so it is not marked
    // pending again.
    bool FirstConnack = true;
    // Starts true so the first Report always reaches the handler.
    bool StatusChanged = true;

    // The byte only makes poll return; if the pipe is full, the bytes already in it do the same.
    void Wake()
    {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(WakeWrite, &b, 1);
    }

    // With aKeepError the previous error stays shown, so while connecting or closing the operator
    // still sees why the last attempt failed. Any change is flagged for the next Report.
    void SetState(TMqttState aState, const QString& aError = QString(), bool aKeepError = false)
    {
        std::lock_guard lock(Mutex);
        if (Shown.State != aState || (!aKeepError && Shown.LastError != aError))
            StatusChanged = true;
        Shown.State = aState;
        if (!aKeepError)
            Shown.LastError = aError;
    }

    // Queued is refreshed on every call, but the handler is called only when something was
    // flagged, and outside the lock, so a handler may call Status or Publish.
    void Report()
    {
        TMqttStatus copy;
        {
            std::lock_guard lock(Mutex);
            Shown.Queued = int64_t(Queue.size()) + Inflight + (StatusPending ? 1 : 0);
            if (!StatusChanged)
                return;
            StatusChanged = false;
            copy = Shown;
        }
        if (OnStatus)
            OnStatus(copy);
    }

    // Called on the client's thread only. It marks the socket down and sets the time of the next
    // attempt, which Run waits for.
    void Failed(const QString& aError)
    {
        SocketUp = false;
        Connected = false;
        BackoffMs = BackoffMs == 0 ? Settings.MinBackoffMs : std::min(BackoffMs * 2, Settings.MaxBackoffMs);
        NextAttempt = Clock::now() + std::chrono::milliseconds(BackoffMs);
        SetState(TMqttState::Waiting, aError);
    }

    // An empty ClientId gets a random "qrm-" id and always a clean session. The callbacks receive
    // this TImpl as user data and run on this thread inside the mosquitto_loop_* calls. False
    // makes Run treat the client as refused for good.
    bool Setup(QString& aError)
    {
        std::call_once(LibInitOnce, [] { mosquitto_lib_init(); });
        const QByteArray id = Settings.ClientId.isEmpty()
                                  ? ("qrm-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(16))
                                  : Settings.ClientId.toUtf8();
        Mosq = mosquitto_new(id.constData(), Settings.CleanSession || Settings.ClientId.isEmpty(), this);
        if (!Mosq) {
            aError = RcText(MOSQ_ERR_NOMEM, Settings.Host, Settings.Port);
            return false;
        }
        mosquitto_int_option(Mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_max_inflight_messages_set(Mosq, MaxInflight);
        mosquitto_connect_callback_set(Mosq, [](mosquitto*, void* aSelf, int aRc) {
            static_cast<TImpl*>(aSelf)->OnConnack(aRc);
        });
        // Called when the broker acknowledges a QoS 1 publish; the check keeps Inflight from going
        // below zero.
        mosquitto_publish_callback_set(Mosq, [](mosquitto*, void* aSelf, int) {
            auto* self = static_cast<TImpl*>(aSelf);
            if (self->Inflight > 0)
                --self->Inflight;
            std::lock_guard lock(self->Mutex);
            ++self->Shown.Delivered;
        });
        // Runs synchronously inside mosquitto_loop_read, so nothing is sent or read while
        // OnMessage runs.
        mosquitto_message_callback_set(Mosq, [](mosquitto*, void* aSelf, const mosquitto_message* aMessage) {
            auto* self = static_cast<TImpl*>(aSelf);
            if (self->OnMessage && aMessage && aMessage->topic)
                self->OnMessage(QByteArray(aMessage->topic),
                                QByteArray(static_cast<const char*>(aMessage->payload), aMessage->payloadlen));
        });
        // No user name means no credentials; a user name with an empty password is sent without a
        // password.
        if (!Settings.Username.isEmpty()) {
            const QByteArray user = Settings.Username.toUtf8();
            const QByteArray password = Settings.Password.toUtf8();
            mosquitto_username_pw_set(Mosq, user.constData(), Settings.Password.isEmpty() ? nullptr : password.constData());
        }
        if (!Settings.Will.Topic.isEmpty())
            mosquitto_will_set(Mosq, Settings.Will.Topic.constData(), int(Settings.Will.Payload.size()),
                               Settings.Will.Payload.constData(), 1, Settings.Will.Retain);
        // Without a CA file the system's certificate store is used; a failure here stops the
        // client like a refusal.
        if (Settings.TLS) {
            const QByteArray caFile = Settings.CAFile.toLocal8Bit();
            const int rc = Settings.CAFile.isEmpty()
                               ? mosquitto_int_option(Mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                               : mosquitto_tls_set(Mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                aError = QStringLiteral("Файл сертификатов «%1» не читается").arg(Settings.CAFile);
                return false;
            }
            // Verify the certificate chain and that it names the host we asked for.
            mosquitto_tls_opts_set(Mosq, 1, nullptr, nullptr);
            mosquitto_tls_insecure_set(Mosq, false);
        }
        return true;
    }

    // Code 3 (server unavailable) is retried with the backoff; any other refusal sets Refused,
    // after which Run makes no further attempts. Subscriptions are made again, at QoS 1, on every
    // accepted connection.
    void OnConnack(int aRc)
    {
        if (aRc != 0) {
            const QString error = ConnackText(aRc);
            mosquitto_disconnect(Mosq);
            SocketUp = false;
            Connected = false;
            if (aRc == 3)
                Failed(error);
            else
                SetState(TMqttState::Refused, error);
            return;
        }
        Connected = true;
        BackoffMs = 0;
        const bool firstConnack = FirstConnack;
        FirstConnack = false;
        for (const QByteArray& filter : Settings.Subscriptions)
            mosquitto_subscribe(Mosq, nullptr, filter.constData(), 1);
        {
            std::lock_guard lock(Mutex);
            // After a lost connection the broker has sent our will: the status must be said again.
            StatusPending = !firstConnack && !CurrentStatus.Topic.isEmpty();
        }
        SetState(TMqttState::Connected);
    }

    // True means the message is used up, sent or dropped for good; false leaves it to the caller
    // to put back.
    bool Send(const TMqttMessage& aMessage)
    {
        const int rc = mosquitto_publish(Mosq, nullptr, aMessage.Topic.constData(), int(aMessage.Payload.size()),
                                         aMessage.Payload.constData(), 1, aMessage.Retain);
        if (rc == MOSQ_ERR_SUCCESS) {
            ++Inflight;
            return true;
        }
        // A topic or payload the broker can never take: dropped, not retried forever.
        if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8) {
            std::lock_guard lock(Mutex);
            ++Shown.Dropped;
            StatusChanged = true;
            return true;
        }
        return false;
    }

    // Stops once MaxInflight messages wait for acknowledgement: at 200 nothing is taken, and
    // further messages stay in Queue, where Publish can still drop the oldest.
    void SendQueued()
    {
        while (Connected && Inflight < MaxInflight) {
            TMqttMessage next;
            {
                std::lock_guard lock(Mutex);
                if (StatusPending) {
                    next = CurrentStatus;
                    StatusPending = false;
                } else if (!Queue.empty()) {
                    next = std::move(Queue.front());
                    Queue.pop_front();
                } else {
                    return;
                }
            }
            if (!Send(next)) {
                std::lock_guard lock(Mutex);
                // Put back at the front so the order of messages is kept for the next round.
                Queue.push_front(std::move(next));
                return;
            }
        }
    }

    // The connection is made without blocking: a host that never answers must not hold up Close,
    // which waits for this thread.
    void Connect(const QByteArray& aHost)
    {
        // Cleared so that errno, read just after, belongs to this call; RcText uses it for
        // MOSQ_ERR_ERRNO.
        errno = 0;
        const int rc = FirstConnect
                           ? mosquitto_connect_async(Mosq, aHost.constData(), Settings.Port, Settings.KeepAliveSeconds)
                           : mosquitto_reconnect_async(Mosq);
        const int error = errno;
        // CONN_PENDING means the TCP connect is still under way; the poll loop completes it. The
        // deadline restarts here, so a slow lookup does not shorten the handshake's time.
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_CONN_PENDING) {
            FirstConnect = false;
            SocketUp = true;
            ConnectDeadline = Clock::now() + std::chrono::milliseconds(Settings.ConnectTimeoutMs);
        } else {
            Failed(RcText(rc, Settings.Host, Settings.Port, error));
        }
    }

    bool Drained()
    {
        std::lock_guard lock(Mutex);
        return Queue.empty() && !StatusPending && Inflight == 0;
    }

    // Each round reads the closing state, starts or advances a connection attempt, sends what it
    // can, reports, then polls for up to a second (less when a deadline is nearer, at most 50 ms
    // while closing) and drives the library's reads, writes and timers.
    void Run()
    {
        QString error;
        if (!Setup(error)) {
            SetState(TMqttState::Refused, error);
            Report();
        }
        // Once true it stays true: the thread then only waits for Close.
        bool refusedForGood = !Mosq || Shown.State == TMqttState::Refused;
        while (true) {
            bool closing;
            Clock::time_point drainUntil;
            {
                std::lock_guard lock(Mutex);
                closing = Closing;
                drainUntil = DrainUntil;
                refusedForGood = refusedForGood || Shown.State == TMqttState::Refused;
            }
            // While closing, the loop ends when nothing can be sent (not connected), when all is
            // sent and acknowledged, or at the drain deadline; a drain of 0 ms ends it on the
            // first round.
            if (closing && (!Connected || Drained() || Clock::now() >= drainUntil))
                break;
            const QByteArray host = Settings.Host.toUtf8();
            if (!SocketUp && !Lookup && !refusedForGood && !closing && Clock::now() >= NextAttempt) {
                SetState(TMqttState::Connecting, QString(), true);
                {
                    std::lock_guard lock(Mutex);
                    ++Shown.Attempts;
                }
                Report();
                // Set here too so that a name lookup is bounded by the same timeout.
                ConnectDeadline = Clock::now() + std::chrono::milliseconds(Settings.ConnectTimeoutMs);
                // The library looks the name up again, quickly once the resolver has answered.
                if (!IsNumericHost(host))
                    Lookup = StartLookup(host);
                if (!Lookup)
                    Connect(host);
            } else if (Lookup && Lookup->Done) {
                const int rc = Lookup->Rc;
                Lookup.reset();
                if (rc != 0)
                    Failed(RcText(MOSQ_ERR_EAI, Settings.Host, Settings.Port));
                else
                    Connect(host);
            } else if (Lookup && Clock::now() >= ConnectDeadline) {
                // Only this client's reference is dropped; the lookup thread keeps the state alive
                // until getaddrinfo returns.
                Lookup.reset(); // its thread ends on its own
                Failed(QStringLiteral("Имя брокера MQTT «%1» не удалось найти за %2 с")
                           .arg(Settings.Host)
                           .arg(QLocale().toString(Settings.ConnectTimeoutMs / 1000.0, 'g', 3)));
            }
            SendQueued();
            Report();

            // Slots: the wake pipe, the broker's socket, the lookup's pipe; an unused slot keeps
            // -1.
            pollfd fds[3] = {{WakeRead, POLLIN, 0}, {-1, 0, 0}, {Lookup ? Lookup->Pipe[0] : -1, POLLIN, 0}};
            int timeout = 1000;
            if (Lookup) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ConnectDeadline - Clock::now());
                // A deadline already past gives 0, so the next round handles the timeout at once.
                timeout = int(std::clamp<int64_t>(wait.count(), 0, 1000));
            } else if (SocketUp) {
                fds[1].fd = mosquitto_socket(Mosq);
                fds[1].events = short(POLLIN | (mosquitto_want_write(Mosq) ? POLLOUT : 0));
                // Once connected there is no deadline: a full second passes between rounds, and
                // mosquitto_loop_misc keeps the connection alive.
                if (!Connected) {
                    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ConnectDeadline - Clock::now());
                    timeout = int(std::clamp<int64_t>(wait.count(), 0, 1000));
                }
            } else if (!refusedForGood && !closing) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(NextAttempt - Clock::now());
                timeout = int(std::clamp<int64_t>(wait.count(), 0, 1000));
            }
            if (closing)
                timeout = std::min(timeout, 50);
            ::poll(fds, 3, timeout); // negative descriptors are skipped
            // The bytes carry nothing; all are read so the pipe does not stay readable.
            if (fds[0].revents & POLLIN) {
                char buf[64];
                while (::read(WakeRead, buf, sizeof buf) > 0) {
                }
            }
            // The shutdown ends the socket so the following read lets the library close it, and
            // Failed schedules the next attempt.
            if (SocketUp && !Connected && Clock::now() >= ConnectDeadline) {
                // Nothing came back in time (a host that drops packets, a port that never answers).
                ::shutdown(mosquitto_socket(Mosq), SHUT_RDWR);
                mosquitto_loop_read(Mosq, 1); // lets the library close its socket
                Failed(QStringLiteral("Брокер MQTT %1:%2 не ответил за %3 с")
                           .arg(Settings.Host)
                           .arg(Settings.Port)
                           .arg(QLocale().toString(Settings.ConnectTimeoutMs / 1000.0, 'g', 3)));
            }
            if (SocketUp) {
                int rc = MOSQ_ERR_SUCCESS;
                errno = 0;
                // While connecting, the read also drives the TLS handshake, which may be waiting
                // for the socket to become writable.
                const short ready = short(Connected ? (POLLIN | POLLHUP | POLLERR) : (POLLIN | POLLOUT | POLLHUP | POLLERR));
                // Before CONNACK a writable socket also counts, since the read drives the
                // handshake.
                if (fds[1].revents & ready)
                    rc = mosquitto_loop_read(Mosq, 100);
                // SocketUp is checked again because a callback run by the read (a refused CONNACK)
                // may have cleared it.
                if (rc == MOSQ_ERR_SUCCESS && SocketUp && mosquitto_want_write(Mosq))
                    rc = mosquitto_loop_write(Mosq, 100);
                if (rc == MOSQ_ERR_SUCCESS && SocketUp)
                    rc = mosquitto_loop_misc(Mosq);
                const int error = errno;
                // MOSQ_ERR_NO_CONN is shown as a lost connection.
                if (rc != MOSQ_ERR_SUCCESS && SocketUp)
                    Failed(RcText(rc == MOSQ_ERR_NO_CONN ? MOSQ_ERR_CONN_LOST : rc, Settings.Host, Settings.Port, error));
            }
        }
        // The DISCONNECT is written out before the library is destroyed; with a clean disconnect
        // the broker does not publish the will.
        if (Connected) {
            mosquitto_disconnect(Mosq);
            mosquitto_loop_write(Mosq, 1);
        }
        SetState(TMqttState::Closed, QString(), true);
        Report();
        if (Mosq)
            mosquitto_destroy(Mosq);
        Mosq = nullptr;
    }
};

// Settings are clamped: QueueCapacity at least 1, MinBackoffMs at least 10, ConnectTimeoutMs at
// least 100, MaxBackoffMs no less than MinBackoffMs (a MinBackoffMs of 0 becomes 10). The thread
// gets a raw TImpl pointer, which stays valid because the destructor joins it first.
TMqttClient::TMqttClient(TMqttSettings aSettings, StatusHandler aOnStatus, MessageHandler aOnMessage)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Settings = std::move(aSettings);
    FImpl->Settings.QueueCapacity = std::max(1, FImpl->Settings.QueueCapacity);
    FImpl->Settings.MinBackoffMs = std::max(10, FImpl->Settings.MinBackoffMs);
    FImpl->Settings.ConnectTimeoutMs = std::max(100, FImpl->Settings.ConnectTimeoutMs);
    FImpl->Settings.MaxBackoffMs = std::max(FImpl->Settings.MinBackoffMs, FImpl->Settings.MaxBackoffMs);
    FImpl->OnStatus = std::move(aOnStatus);
    FImpl->OnMessage = std::move(aOnMessage);
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    FImpl->WakeRead = fds[0];
    FImpl->WakeWrite = fds[1];
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Run(); });
}

// Close with no last message and no drain time stops the thread on its next check; the pipes are
// closed only after the join, so the thread never writes to a closed descriptor.
TMqttClient::~TMqttClient()
{
    Close({}, 0);
    ::close(FImpl->WakeRead);
    ::close(FImpl->WakeWrite);
}

void TMqttClient::Publish(TMqttMessage aMessage)
{
    std::vector<TMqttMessage> one;
    one.push_back(std::move(aMessage));
    Publish(std::move(one));
}

// Ignored after Close. Past QueueCapacity the oldest message goes: with capacity 3 and a, b, c
// queued, publishing d leaves b, c, d and adds 1 to Dropped.
void TMqttClient::Publish(std::vector<TMqttMessage> aMessages)
{
    {
        std::lock_guard lock(FImpl->Mutex);
        if (FImpl->Closing)
            return;
        for (TMqttMessage& m : aMessages) {
            FImpl->Queue.push_back(std::move(m));
            if (int(FImpl->Queue.size()) > FImpl->Settings.QueueCapacity) {
                FImpl->Queue.pop_front();
                ++FImpl->Shown.Dropped;
                FImpl->StatusChanged = true;
            }
        }
    }
    FImpl->Wake();
}

// Remembered for resending after reconnects, then queued like any other message.
void TMqttClient::SetStatus(TMqttMessage aStatus)
{
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->CurrentStatus = aStatus;
    }
    Publish(std::move(aStatus));
}

// Queued is counted afresh here, while the stored Shown.Queued is only updated when Report runs.
TMqttStatus TMqttClient::Status() const
{
    std::lock_guard lock(FImpl->Mutex);
    TMqttStatus s = FImpl->Shown;
    s.Queued = int64_t(FImpl->Queue.size()) + FImpl->Inflight + (FImpl->StatusPending ? 1 : 0);
    return s;
}

// A second call returns at once, since the thread is already joined. The last message goes through
// SetStatus, so it is sent before the DISCONNECT if the drain time allows; a negative drain counts
// as zero.
void TMqttClient::Close(const TMqttMessage& aLast, int aDrainMs)
{
    if (!FImpl->Thread.joinable())
        return;
    if (!aLast.Topic.isEmpty()) {
        SetStatus(aLast);
    }
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Closing = true;
        FImpl->DrainUntil = Clock::now() + std::chrono::milliseconds(std::max(0, aDrainMs));
    }
    FImpl->Wake();
    FImpl->Thread.join();
}
