/*
 * Talks to Bluetooth LE devices through Qt's controller and service objects, all kept on one
 * dedicated loop thread, while other threads make blocking calls. A calling thread posts work
 * through TGATTLoop and waits on a shared TPending result, checking both its deadline and its
 * cancel. On the loop thread, TGATTLink holds the controller, the service and queues of waiting
 * writes and reads, and finishes each queue in the order the platform answers. Adapter state and
 * paired devices come from BlueZ over the D-Bus system bus, and a connection needs a BlueZ device
 * object path. The backend is one process-wide shared object, and it can be replaced.
 */
#include "gattbackend.h"

#include "exchangestatus.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QRegularExpression>
#include <QThread>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace {

// ---- waiting for the loop thread ---------------------------------------------------------------

// A result the loop thread hands to a waiting caller. A caller that gave up (deadline, cancel)
// no longer looks; the result is then dropped with the last reference.
struct TPending {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    TGATTStatus Status = TGATTStatus::Failed;
    QByteArray Value;

    // Only the first call sets the result; later ones, such as FailAll after a success, are
    // ignored. The waiters are notified after the lock is released.
    void Finish(TGATTStatus aStatus, const QByteArray& aValue = QByteArray())
    {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            if (Finished)
                return;
            Finished = true;
            Status = aStatus;
            Value = aValue;
        }
        Done.notify_all();
    }
};
using PPending = std::shared_ptr<TPending>;

// Waits for aPending, looking at the calling thread's cancel at least every 25 ms.
TGATTStatus WaitFor(TPending& aPending, const QDeadlineTimer& aDeadline, QByteArray* aValue = nullptr)
{
    // Finished is checked before cancel and deadline, so a result that has already arrived wins. A
    // deadline that never expires reports -1 and is waited on in 25 ms slices. With 60 ms left,
    // the waits are 25, 25 and 10 ms, and then a remaining time of 0 gives TimedOut.
    std::unique_lock<std::mutex> lock(aPending.Mutex);
    for (;;) {
        if (aPending.Finished) {
            if (aValue)
                *aValue = aPending.Value;
            return aPending.Status;
        }
        if (ExchangeCancelled())
            return TGATTStatus::Cancelled;
        const qint64 left = aDeadline.remainingTime();
        if (left == 0)
            return TGATTStatus::TimedOut;
        aPending.Done.wait_for(lock, std::chrono::milliseconds(left < 0 ? 25 : std::min<qint64>(left, 25)));
    }
}

// ---- the loop thread ---------------------------------------------------------------------------

void StopLoopAtExit();

// The one thread that owns every controller and runs their event loop. Started on first use,
// stopped before the application object goes away.
class TGATTLoop {
public:
    static TGATTLoop& Instance()
    {
        static TGATTLoop loop;
        return loop;
    }

    // Creates an object living on the loop thread (a child of its context); nullptr when no loop
    // can run (no application object, or the program is ending).
    template <typename T>
    T* Create()
    {
        // BlockingQueuedConnection returns only after the loop thread has built the object, which
        // keeps the captured reference to object valid. Calling this from the loop thread itself
        // would deadlock.
        std::lock_guard<std::mutex> lock(FMutex);
        if (!StartLocked())
            return nullptr;
        T* object = nullptr;
        QMetaObject::invokeMethod(
            FContext, [&] { object = new T(FContext); }, Qt::BlockingQueuedConnection);
        return object;
    }

    // Runs aWork on the loop thread in aTarget's context; false when the loop is gone.
    bool Post(QObject* aTarget, std::function<void()> aWork)
    {
        // Holding FMutex keeps Stop from clearing FThread between the check and the post. After
        // Stop, every post returns false.
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FThread || FStopped)
            return false;
        return QMetaObject::invokeMethod(aTarget, std::move(aWork), Qt::QueuedConnection);
    }

    void Stop()
    {
        // FStopped is set first and never cleared, so after this no Create or Post can start a new
        // thread. A thread that does not end within 3 s is forgotten without deleting its QThread
        // object.
        std::lock_guard<std::mutex> lock(FMutex);
        FStopped = true;
        if (!FThread)
            return;
        FThread->quit();
        // Controllers disconnect as their objects go; a hung platform call is not waited for long.
        if (FThread->wait(3000)) {
            delete FThread;
        }
        FThread = nullptr;
        FContext = nullptr;
    }

private:
    bool StartLocked()
    {
        // No thread is started without an application object or after a stop.
        if (FStopped || !QCoreApplication::instance())
            return false;
        if (FThread)
            return true;
        FThread = new QThread;
        FThread->setObjectName(QStringLiteral("qrm-ble"));
        FContext = new QObject;
        FContext->moveToThread(FThread);
        // The context, and every link created as its child, is deleted on the loop thread when
        // that thread finishes.
        QObject::connect(FThread, &QThread::finished, FContext, &QObject::deleteLater);
        FThread->start();
        // Qt runs post routines while the application object is destroyed, so the loop stops
        // before the application is gone.
        qAddPostRoutine(StopLoopAtExit);
        return true;
    }

    std::mutex FMutex;
    QThread* FThread = nullptr;
    QObject* FContext = nullptr;
    bool FStopped = false;
};

void StopLoopAtExit() { TGATTLoop::Instance().Stop(); }

// ---- one device on the loop thread -------------------------------------------------------------

// Everything here runs on the loop thread. Answers of the platform come in the order the
// requests went out (one request at a time on a link), so each kind is a queue: an answer
// to a request its caller gave up on goes to that caller's dropped result, never to the next.
class TGATTLink : public QObject {
public:
    explicit TGATTLink(QObject* aParent) : QObject(aParent) {}

    // Pending results are failed first so that their waiters wake. The controller's signals are
    // cut before the disconnect so that its disconnected signal cannot call FailAll during
    // destruction.
    ~TGATTLink() override
    {
        FailAll();
        // The service goes before its controller; nothing the controller says now reaches us.
        delete FService;
        FService = nullptr;
        if (FController) {
            FController->disconnect(this);
            FController->disconnectFromDevice();
        }
    }

    // Connecting finishes in two steps: connected starts service discovery, and only
    // discoveryFinished reports Ok. An error or a disconnect at any point fails every waiting
    // result, and results already finished ignore it.
    void Connect(const QBluetoothAddress& aAddress, bool aRandom, PPending aPending)
    {
        FConnecting = std::move(aPending);
        // The device info carries only the address, marked as LE-only, with an empty name and
        // class 0.
        QBluetoothDeviceInfo info(aAddress, QString(), 0);
        info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
        FController = QLowEnergyController::createCentral(info, this);
        if (!FController) {
            FConnecting->Finish(TGATTStatus::Failed);
            return;
        }
        if (aRandom)
            FController->setRemoteAddressType(QLowEnergyController::RandomAddress);
        connect(FController, &QLowEnergyController::connected, this, [this] { FController->discoverServices(); });
        connect(FController, &QLowEnergyController::discoveryFinished, this, [this] {
            if (FConnecting)
                FConnecting->Finish(TGATTStatus::Ok);
        });
        connect(FController, &QLowEnergyController::errorOccurred, this, [this] { FailAll(); });
        connect(FController, &QLowEnergyController::disconnected, this, [this] { FailAll(); });
        FController->connectToDevice();
    }

    // Requires the DiscoveredState that Connect reaches. The UUIDs are stored before the checks,
    // and any earlier service object is replaced. Opening ends when detail discovery reaches
    // RemoteServiceDiscovered, and it is Ok only if both characteristics exist.
    void OpenService(const QString& aService, const QString& aRequest, const QString& aAnswer, PPending aPending)
    {
        const QBluetoothUuid service(aService);
        FRequest = QBluetoothUuid(aRequest);
        FAnswer = QBluetoothUuid(aAnswer);
        if (!FController || FController->state() != QLowEnergyController::DiscoveredState ||
            !FController->services().contains(service)) {
            aPending->Finish(TGATTStatus::Failed);
            return;
        }
        delete FService;
        FService = FController->createServiceObject(service, this);
        if (!FService) {
            aPending->Finish(TGATTStatus::Failed);
            return;
        }
        FOpening = std::move(aPending);
        connect(FService, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState s) {
            if (s != QLowEnergyService::RemoteServiceDiscovered || !FOpening)
                return;
            const bool both = FService->characteristic(FRequest).isValid() && FService->characteristic(FAnswer).isValid();
            FOpening->Finish(both ? TGATTStatus::Ok : TGATTStatus::Failed);
        });
        connect(FService, &QLowEnergyService::errorOccurred, this, [this] { FailService(); });
        // Completions are matched by characteristic UUID, and each one finishes the oldest queued
        // request of its kind.
        connect(FService, &QLowEnergyService::characteristicWritten, this,
                [this](const QLowEnergyCharacteristic& c, const QByteArray&) {
                    if (c.uuid() == FRequest)
                        Pop(FWrites, TGATTStatus::Ok);
                });
        connect(FService, &QLowEnergyService::characteristicRead, this,
                [this](const QLowEnergyCharacteristic& c, const QByteArray& aValue) {
                    if (c.uuid() == FAnswer)
                        Pop(FReads, TGATTStatus::Ok, aValue);
                });
        // Values are not read during discovery; the answer characteristic is read only on request.
        FService->discoverDetails(QLowEnergyService::SkipValueDiscovery);
    }

    void Write(const QByteArray& aValue, PPending aPending)
    {
        const QLowEnergyCharacteristic c = FService ? FService->characteristic(FRequest) : QLowEnergyCharacteristic();
        if (!c.isValid()) {
            aPending->Finish(TGATTStatus::Failed);
            return;
        }
        // Write without response is used only when the characteristic lacks plain Write. Nothing
        // will come back, so nothing is queued and the result is Ok at once.
        if (!(c.properties() & QLowEnergyCharacteristic::Write) &&
            (c.properties() & QLowEnergyCharacteristic::WriteNoResponse)) {
            FService->writeCharacteristic(c, aValue, QLowEnergyService::WriteWithoutResponse);
            aPending->Finish(TGATTStatus::Ok); // nothing will acknowledge it
            return;
        }
        FWrites.push_back(std::move(aPending));
        FService->writeCharacteristic(c, aValue, QLowEnergyService::WriteWithResponse);
    }

    void Read(PPending aPending)
    {
        const QLowEnergyCharacteristic c = FService ? FService->characteristic(FAnswer) : QLowEnergyCharacteristic();
        if (!c.isValid()) {
            aPending->Finish(TGATTStatus::Failed);
            return;
        }
        FReads.push_back(std::move(aPending));
        FService->readCharacteristic(c);
    }

private:
    // A completion with no queued request is ignored.
    static void Pop(std::deque<PPending>& aQueue, TGATTStatus aStatus, const QByteArray& aValue = QByteArray())
    {
        if (aQueue.empty())
            return;
        PPending p = std::move(aQueue.front());
        aQueue.pop_front();
        p->Finish(aStatus, aValue);
    }

    // Fails the opening and every queued write and read. It is used for service errors, and
    // FailAll also uses it for connection errors.
    void FailService()
    {
        if (FOpening)
            FOpening->Finish(TGATTStatus::Failed);
        while (!FWrites.empty())
            Pop(FWrites, TGATTStatus::Failed);
        while (!FReads.empty())
            Pop(FReads, TGATTStatus::Failed);
    }

    void FailAll()
    {
        if (FConnecting)
            FConnecting->Finish(TGATTStatus::Failed);
        FailService();
    }

    QLowEnergyController* FController = nullptr;
    QLowEnergyService* FService = nullptr;
    QBluetoothUuid FRequest, FAnswer;
    PPending FConnecting, FOpening;
    std::deque<PPending> FWrites, FReads;
};

// ---- the calling side --------------------------------------------------------------------------

class TSystemGATTConnection : public IGATTConnection {
public:
    // The link lives on the loop thread. This object only posts work to it and, when destroyed,
    // posts the link's deletion there.
    explicit TSystemGATTConnection(TGATTLink* aLink) : FLink(aLink) {}

    ~TSystemGATTConnection() override
    {
        TGATTLink* link = FLink;
        TGATTLoop::Instance().Post(link, [link] { delete link; });
    }

    TGATTStatus OpenService(const QString& aService, const QString& aRequest, const QString& aAnswer,
                            const QDeadlineTimer& aDeadline) override
    {
        // The lambdas copy their arguments because they run later on the loop thread, possibly
        // after this call has timed out and returned.
        return Run(aDeadline, nullptr, [=](TGATTLink* l, PPending p) { l->OpenService(aService, aRequest, aAnswer, p); });
    }

    TGATTStatus WriteRequest(const QByteArray& aValue, const QDeadlineTimer& aDeadline) override
    {
        return Run(aDeadline, nullptr, [=](TGATTLink* l, PPending p) { l->Write(aValue, p); });
    }

    TGATTStatus ReadAnswer(QByteArray& aValue, const QDeadlineTimer& aDeadline) override
    {
        // The value is cleared so that a failed, cancelled or timed-out read leaves it empty.
        aValue.clear();
        return Run(aDeadline, &aValue, [](TGATTLink* l, PPending p) { l->Read(p); });
    }

private:
    // The posted work holds its own reference to pending. A caller that gives up leaves the result
    // alive, so a late answer finishes that dropped result and not the next request's.
    TGATTStatus Run(const QDeadlineTimer& aDeadline, QByteArray* aValue,
                    const std::function<void(TGATTLink*, PPending)>& aWork)
    {
        auto pending = std::make_shared<TPending>();
        TGATTLink* link = FLink;
        if (!TGATTLoop::Instance().Post(link, [link, pending, aWork] { aWork(link, pending); }))
            return TGATTStatus::Failed;
        return WaitFor(*pending, aDeadline, aValue);
    }

    TGATTLink* FLink;
};

// ---- BlueZ over D-Bus: adapters and paired devices ----------------------------------------------

const QString BlueZ = QStringLiteral("org.bluez");

struct TBlueZObject {
    QString Path;
    QMap<QString, QVariantMap> Interfaces;
};

// Every object BlueZ manages, in the order it lists them; false with a reason when it cannot tell.
bool BlueZObjects(std::vector<TBlueZObject>& aObjects, QString* aReason)
{
    auto fail = [&](const QString& aText) {
        if (aReason)
            *aReason = aText;
        return false;
    };
    aObjects.clear();
    if (!QCoreApplication::instance())
        return fail(QStringLiteral("Bluetooth недоступен: программа запущена без цикла событий"));
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return fail(QStringLiteral("Bluetooth недоступен: нет системной шины D-Bus, служба Bluetooth не запущена"));
    QDBusMessage call = QDBusMessage::createMethodCall(BlueZ, QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fail(QStringLiteral("Bluetooth недоступен: служба Bluetooth (bluetoothd) не отвечает"));
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::MapType)
        return fail(QStringLiteral("Bluetooth недоступен: служба Bluetooth дала непонятный ответ"));
    arg.beginMap();
    while (!arg.atEnd()) {
        TBlueZObject object;
        QDBusObjectPath path;
        arg.beginMapEntry();
        arg >> path;
        arg.beginMap();
        while (!arg.atEnd()) {
            QString name;
            QVariantMap properties;
            arg.beginMapEntry();
            arg >> name >> properties;
            arg.endMapEntry();
            object.Interfaces.insert(name, properties);
        }
        arg.endMap();
        arg.endMapEntry();
        object.Path = path.path();
        aObjects.push_back(std::move(object));
    }
    arg.endMap();
    return true;
}

const QString AdapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString DeviceInterface = QStringLiteral("org.bluez.Device1");

// Only BlueZ device objects: a path from a cache or an ini file never names anything else.
const QRegularExpression& DevicePathPattern()
{
    // A path matches when hci and one to three digits are followed by dev_ and six hex pairs
    // joined by underscores. Capture 1 is the address with underscores.
    static const QRegularExpression p(QStringLiteral("^/org/bluez/hci\\d{1,3}/dev_((?:[0-9A-Fa-f]{2}_){5}[0-9A-Fa-f]{2})$"));
    return p;
}

class TSystemGATTBackend : public IGATTBackend {
public:
    // True as soon as one adapter is powered. Otherwise the reason tells apart no adapter at all
    // from adapters that are all switched off.
    bool Available(QString* aReason) override
    {
        std::vector<TBlueZObject> objects;
        if (!BlueZObjects(objects, aReason))
            return false;
        bool adapter = false;
        for (const TBlueZObject& o : objects) {
            const auto it = o.Interfaces.constFind(AdapterInterface);
            if (it == o.Interfaces.constEnd())
                continue;
            adapter = true;
            if (it->value(QStringLiteral("Powered")).toBool())
                return true;
        }
        if (aReason)
            *aReason = adapter ? QStringLiteral("Bluetooth недоступен: адаптер Bluetooth выключен")
                               : QStringLiteral("Bluetooth недоступен: нет адаптера Bluetooth");
        return false;
    }

    // Lists paired device objects whose path matches the pattern, in the order BlueZ lists them.
    // The name falls back to Alias when Name is empty. A D-Bus failure gives an empty list.
    std::vector<TGATTDeviceInfo> PairedDevices() override
    {
        std::vector<TGATTDeviceInfo> devices;
        std::vector<TBlueZObject> objects;
        if (!BlueZObjects(objects, nullptr))
            return devices;
        for (const TBlueZObject& o : objects) {
            const auto it = o.Interfaces.constFind(DeviceInterface);
            if (it == o.Interfaces.constEnd() || !it->value(QStringLiteral("Paired")).toBool())
                continue;
            if (!DevicePathPattern().match(o.Path).hasMatch())
                continue;
            QString name = it->value(QStringLiteral("Name")).toString();
            if (name.isEmpty())
                name = it->value(QStringLiteral("Alias")).toString();
            devices.push_back({name, it->value(QStringLiteral("Address")).toString(), o.Path});
        }
        return devices;
    }

    std::unique_ptr<IGATTConnection> Connect(const QString& aPath, const QDeadlineTimer& aDeadline,
                                             TGATTStatus* aStatus) override
    {
        auto fail = [&](TGATTStatus s) -> std::unique_ptr<IGATTConnection> {
            if (aStatus)
                *aStatus = s;
            return nullptr;
        };
        const auto match = DevicePathPattern().match(aPath);
        if (!match.hasMatch())
            return fail(TGATTStatus::Failed);
        // Without a running Bluetooth service the controller is never started: it could only wait.
        if (!Available(nullptr))
            return fail(TGATTStatus::Failed);
        // The captured address uses underscores, and QBluetoothAddress is given it with colons
        // instead.
        const QBluetoothAddress address(match.captured(1).replace(QLatin1Char('_'), QLatin1Char(':')));
        const bool random = AddressTypeIsRandom(aPath);
        TGATTLink* link = TGATTLoop::Instance().Create<TGATTLink>();
        if (!link)
            return fail(TGATTStatus::Failed);
        // The connection is made before Connect is posted, so each failure below destroys it, and
        // its destructor posts the link's deletion to the loop thread.
        auto connection = std::make_unique<TSystemGATTConnection>(link);
        auto pending = std::make_shared<TPending>();
        if (!TGATTLoop::Instance().Post(link, [=] { link->Connect(address, random, pending); }))
            return fail(TGATTStatus::Failed);
        const TGATTStatus s = WaitFor(*pending, aDeadline);
        if (s != TGATTStatus::Ok)
            return fail(s);
        if (aStatus)
            *aStatus = TGATTStatus::Ok;
        return connection;
    }

private:
    // Reads the device's AddressType property with a 2 s call. Any failure or any value other than
    // "random" counts as a public address.
    static bool AddressTypeIsRandom(const QString& aPath)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(BlueZ, aPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << DeviceInterface << QStringLiteral("AddressType");
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        return reply.arguments().at(0).value<QDBusVariant>().variant().toString() == QLatin1String("random");
    }
};

std::mutex BackendMutex;
std::shared_ptr<IGATTBackend> Backend;

} // namespace

// The system backend is created on first use. Callers get a shared reference, so replacing the
// backend does not destroy one still in use.
std::shared_ptr<IGATTBackend> GATTBackend()
{
    std::lock_guard<std::mutex> lock(BackendMutex);
    if (!Backend)
        Backend = std::make_shared<TSystemGATTBackend>();
    return Backend;
}

// Passing null makes the next GATTBackend call create the system backend again.
void SetGATTBackend(std::shared_ptr<IGATTBackend> aBackend)
{
    std::lock_guard<std::mutex> lock(BackendMutex);
    Backend = std::move(aBackend);
}

// Drops ':', '-' and '_' separators and lower-cases the digits. Any non-hex or non-ASCII character
// gives an empty string, and so does any count other than 12 digits. For example "A1-b2" becomes
// "a1b2" and then fails the length check.
QString GATTAddressDigits(const QString& aAddress)
{
    QString digits;
    for (const QChar c : aAddress) {
        if (c == QLatin1Char(':') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            continue;
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F)
            return QString();
        digits.append(c.toLower());
    }
    return digits.size() == 12 ? digits : QString();
}
