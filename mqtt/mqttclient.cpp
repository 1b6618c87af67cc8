#include "mqttclient.h"

#include "exchangeinterface.h"

#include <QUuid>

#include <mosquitto.h>

#include <poll.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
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

std::once_flag LibInitOnce;

QString RcText(int aRc, const QString& aHost, uint16_t aPort)
{
    const QString where = QStringLiteral("%1:%2").arg(aHost).arg(aPort);
    switch (aRc) {
    case MOSQ_ERR_EAI:
        return QStringLiteral("Имя брокера MQTT «%1» не найдено").arg(aHost);
    case MOSQ_ERR_TLS:
        return QStringLiteral("Брокер MQTT %1: защищённое соединение не установлено (сертификат не прошёл проверку)")
            .arg(where);
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("Связь с брокером MQTT %1 потеряна").arg(where);
    case MOSQ_ERR_NOMEM:
        return QStringLiteral("Не хватает памяти для связи с брокером MQTT");
    default:
        return QStringLiteral("Нет связи с брокером MQTT %1").arg(where);
    }
}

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

} // namespace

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
    TMqttMessage CurrentStatus;
    bool StatusPending = false;
    TMqttStatus Shown;
    bool Closing = false;
    TMqttMessage Last;
    Clock::time_point DrainUntil;

    int WakeRead = -1;
    int WakeWrite = -1;
    std::thread Thread;

    // Owned by the thread.
    mosquitto* Mosq = nullptr;
    bool SocketUp = false;
    bool Connected = false;
    std::atomic<int> Inflight = 0; // read by Status()
    int BackoffMs = 0;
    Clock::time_point NextAttempt;
    bool FirstConnect = true;
    bool FirstConnack = true;
    bool StatusChanged = true;

    void Wake()
    {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(WakeWrite, &b, 1);
    }

    void SetState(TMqttState aState, const QString& aError = QString(), bool aKeepError = false)
    {
        std::lock_guard lock(Mutex);
        if (Shown.State != aState || (!aKeepError && Shown.LastError != aError))
            StatusChanged = true;
        Shown.State = aState;
        if (!aKeepError)
            Shown.LastError = aError;
    }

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

    void Failed(const QString& aError)
    {
        SocketUp = false;
        Connected = false;
        BackoffMs = BackoffMs == 0 ? Settings.MinBackoffMs : std::min(BackoffMs * 2, Settings.MaxBackoffMs);
        NextAttempt = Clock::now() + std::chrono::milliseconds(BackoffMs);
        SetState(TMqttState::Waiting, aError);
    }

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
        mosquitto_publish_callback_set(Mosq, [](mosquitto*, void* aSelf, int) {
            auto* self = static_cast<TImpl*>(aSelf);
            if (self->Inflight > 0)
                --self->Inflight;
            std::lock_guard lock(self->Mutex);
            ++self->Shown.Delivered;
        });
        mosquitto_message_callback_set(Mosq, [](mosquitto*, void* aSelf, const mosquitto_message* aMessage) {
            auto* self = static_cast<TImpl*>(aSelf);
            if (self->OnMessage && aMessage && aMessage->topic)
                self->OnMessage(QByteArray(aMessage->topic),
                                QByteArray(static_cast<const char*>(aMessage->payload), aMessage->payloadlen));
        });
        if (!Settings.Username.isEmpty()) {
            const QByteArray user = Settings.Username.toUtf8();
            const QByteArray password = Settings.Password.toUtf8();
            mosquitto_username_pw_set(Mosq, user.constData(), Settings.Password.isEmpty() ? nullptr : password.constData());
        }
        if (!Settings.Will.Topic.isEmpty())
            mosquitto_will_set(Mosq, Settings.Will.Topic.constData(), int(Settings.Will.Payload.size()),
                               Settings.Will.Payload.constData(), 1, Settings.Will.Retain);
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
                Queue.push_front(std::move(next));
                return;
            }
        }
    }

    bool Drained()
    {
        std::lock_guard lock(Mutex);
        return Queue.empty() && !StatusPending && Inflight == 0;
    }

    void Run()
    {
        QString error;
        if (!Setup(error)) {
            SetState(TMqttState::Refused, error);
            Report();
        }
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
            if (closing && (!Connected || Drained() || Clock::now() >= drainUntil))
                break;
            if (!SocketUp && !refusedForGood && !closing && Clock::now() >= NextAttempt) {
                SetState(TMqttState::Connecting, QString(), true);
                {
                    std::lock_guard lock(Mutex);
                    ++Shown.Attempts;
                }
                Report();
                const QByteArray host = Settings.Host.toUtf8();
                const int rc = FirstConnect ? mosquitto_connect(Mosq, host.constData(), Settings.Port,
                                                                Settings.KeepAliveSeconds)
                                            : mosquitto_reconnect(Mosq);
                if (rc == MOSQ_ERR_SUCCESS) {
                    FirstConnect = false;
                    SocketUp = true;
                } else {
                    Failed(RcText(rc, Settings.Host, Settings.Port));
                }
            }
            SendQueued();
            Report();

            pollfd fds[2] = {{WakeRead, POLLIN, 0}, {-1, 0, 0}};
            int timeout = 1000;
            if (SocketUp) {
                fds[1].fd = mosquitto_socket(Mosq);
                fds[1].events = short(POLLIN | (mosquitto_want_write(Mosq) ? POLLOUT : 0));
            } else if (!refusedForGood && !closing) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(NextAttempt - Clock::now());
                timeout = int(std::clamp<int64_t>(wait.count(), 0, 1000));
            }
            if (closing)
                timeout = std::min(timeout, 50);
            ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
            if (fds[0].revents & POLLIN) {
                char buf[64];
                while (::read(WakeRead, buf, sizeof buf) > 0) {
                }
            }
            if (SocketUp) {
                int rc = MOSQ_ERR_SUCCESS;
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
                    rc = mosquitto_loop_read(Mosq, 100);
                if (rc == MOSQ_ERR_SUCCESS && SocketUp && mosquitto_want_write(Mosq))
                    rc = mosquitto_loop_write(Mosq, 100);
                if (rc == MOSQ_ERR_SUCCESS && SocketUp)
                    rc = mosquitto_loop_misc(Mosq);
                if (rc != MOSQ_ERR_SUCCESS && SocketUp)
                    Failed(RcText(rc == MOSQ_ERR_NO_CONN ? MOSQ_ERR_CONN_LOST : rc, Settings.Host, Settings.Port));
            }
        }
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

TMqttClient::TMqttClient(TMqttSettings aSettings, StatusHandler aOnStatus, MessageHandler aOnMessage)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Settings = std::move(aSettings);
    FImpl->Settings.QueueCapacity = std::max(1, FImpl->Settings.QueueCapacity);
    FImpl->Settings.MinBackoffMs = std::max(10, FImpl->Settings.MinBackoffMs);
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

void TMqttClient::SetStatus(TMqttMessage aStatus)
{
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->CurrentStatus = aStatus;
    }
    Publish(std::move(aStatus));
}

TMqttStatus TMqttClient::Status() const
{
    std::lock_guard lock(FImpl->Mutex);
    TMqttStatus s = FImpl->Shown;
    s.Queued = int64_t(FImpl->Queue.size()) + FImpl->Inflight + (FImpl->StatusPending ? 1 : 0);
    return s;
}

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
