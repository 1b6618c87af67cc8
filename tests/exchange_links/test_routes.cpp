// The route table: every connection kind from every caller that offers it reaches its own link.
// One simulated device per kind, on that kind's link (a pty, a socket on 127.0.0.1, the HID and
// GATT backends, the stand-in bulk library), each holding data of its own: a row is right when its
// kind's data (or identification) came back and that kind's simulator saw the frames.

#include "bulktransport.h"
#include "devicesearch.h"
#include "exchange.h"
#include "exchangeinterface.h"
#include "fitwellerrors.h"
#include "fitwellsession.h"
#include "hidbackend.h"
#include "kinds.h"
#include "linklock.h"
#include "monitoringworker.h"
#include "operation.h"
#include "pathcache.h"
#include "simdevice.h"
#include "simframing.h"
#include "simgatt.h"
#include "simhid.h"
#include "simpty.h"
#include "simsocket.h"
#include "simudp.h"
#include "recordterminals.h"
#include "serialchannel.h"
#include "serialtransport.h"
#include "exchange_links/opencounter.h"
#include "tcptransport.h"
#include "udptransport.h"
#include "textcodec.h"
#include "tools/toolrun.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

// The address in memory area 'I' where every simulated device keeps its kind's 8 data bytes; every
// caller reads from here, and SessionRead also points the session's tech-number address at it.
constexpr uint32_t DataAddr = 0x60;

// One kind's device and link.
struct TKindSim {
    // The kind's number; it keys FKinds, so the route test visits kinds in ascending order.
    int Kind = 0;
    // For a kind numbered 3, Add stores the little-endian bytes of 3.25f and then the text "0003",
    // so no two kinds hold the same bytes.
    QByteArray Data; // 8 bytes at I:0x60: a float, then the kind's code as text
    // Built by Add from 10000000 plus the kind, so it is unique per kind; the ID caller compares
    // the whole string against it.
    QString ID;
    // Add sets the interface kind; each link builder then fills in the port, net address, IP
    // address and port, or tech number that routes to this kind's simulator.
    TExchangeInterface EI;
    QStringList Tool; // qrmtool's connection options; empty: not reachable from another process
    // The route test reads this before and after each call and requires it to grow.
    std::function<int()> Seen; // frames the kind's simulator has seen so far
    // Kept so that a test can change the instrument's behaviour mid-operation, as the TCP
    // reconnect test does with SetFaults.
    std::shared_ptr<TSimInstrument> Device;
    // How often the link was opened so far: port and hidraw opens, sockets, connects.
    std::function<int()> Opens;
    // For the broker kinds, Pty puts the broker lock ahead of the port lock; VCP then appends the
    // USB lock.
    QStringList Locks; // the names of the locks an operation takes
    // The frames the device saw so far (a switching box's selection apart), and the selections.
    std::function<std::vector<QByteArray>()> Frames = [] { return std::vector<QByteArray>(); };
    std::function<int()> Selections = [] { return 0; };
    // The builders clear this for RFCOMM, TCP and the bulk kind, and the once-per-operation test
    // then leaves out the identification call for them.
    bool HasID = true;
};

// Loads the simulated bulk library from the build folder and resolves its four test hooks; the
// same file is then handed to LoadUSBBulkLibrary, so exchange calls and hooks share one library.
struct SimBulk {
    QLibrary Library{QStringLiteral(QRM_BINARY_DIR "/sim/libusbbulk.so")};
    int (*AddDevice)(const char*, const char*) = nullptr;
    int (*Requests)() = nullptr;
    int (*Opens)() = nullptr;
    void (*Reset)() = nullptr;
    // Returns true only when all four symbols resolved and the exchange layer accepted the
    // library. Because && short-circuits, LoadUSBBulkLibrary is not called when a symbol is
    // missing.
    bool Load()
    {
        AddDevice = reinterpret_cast<decltype(AddDevice)>(Library.resolve("SimBulk_AddDevice"));
        Requests = reinterpret_cast<decltype(Requests)>(Library.resolve("SimBulk_Requests"));
        Opens = reinterpret_cast<decltype(Opens)>(Library.resolve("SimBulk_Opens"));
        Reset = reinterpret_cast<decltype(Reset)>(Library.resolve("SimBulk_Reset"));
        return AddDevice && Requests && Opens && Reset && LoadUSBBulkLibrary(Library.fileName());
    }
};

// Every driven kind on a simulated link of its own, for the life of the test.
class TSimulatedKinds {
public:
    // Brings up each link in a fixed order and stops at the first one that fails, with aError set
    // by that step. BLE takes no error and always succeeds.
    bool Start(QString& aError)
    {
        if (!FDir.isValid() || !FBulk.Load()) {
            aError = QStringLiteral("no folder or no bulk library");
            return false;
        }
        // The backends go in before any kind is added, because HID, BLE and VCP register their
        // devices on them.
        SetHIDBackend(FHID);
        SetGATTBackend(FGATT);
        // Each set of simulators lives in a new temporary folder with new ports, so any paths or
        // tech lookups cached by an earlier test in this process are dropped first.
        ClearPathCaches();
        ClearUSBTechCache();
        // The bulk library's state is reset before Bulk adds its device.
        FBulk.Reset();
        return Pty(ikCOM, "ttyCOM", aError) && HID(aError) && Bulk(aError) && Tcp(aError) && Udp(aError) &&
               WiFi(aError) && Pty(ikRFCOMM, "ttyRF", aError) && Pty(ikBroker485, "tty485", aError) && BLE() &&
               Pty(ikBroker232, "tty232", aError) && VCP(aError);
    }
    // Detaches both backends from the exchange layer when the simulators go, so a later test does
    // not run against them.
    ~TSimulatedKinds()
    {
        SetHIDBackend(nullptr);
        SetGATTBackend(nullptr);
    }

    // A std::map iterates in key order, so the route test's comparison with DrivenKinds() expects
    // that list to be ascending as well.
    const std::map<int, TKindSim>& Kinds() const { return FKinds; }

private:
    // Creates or reuses the kind's entry and gives it a fresh instrument holding the kind's data
    // at I:0x60 and its identification. The instrument is also handed back through aDevice so the
    // builder can wire it to a link.
    TKindSim& Add(int aKind, std::shared_ptr<TSimInstrument>& aDevice)
    {
        TKindSim& k = FKinds[aKind];
        k.Kind = aKind;
        uint8_t value[4];
        // Adding 0.25 keeps the float exact and different from a plain integer, e.g. kind 7 gives
        // 7.25f.
        qToLittleEndian<float>(float(aKind) + 0.25f, value);
        // rightJustified pads but does not truncate, so Data stays 8 bytes only while kind numbers
        // have at most four digits.
        k.Data = QByteArray(reinterpret_cast<const char*>(value), 4) + QByteArray::number(aKind).rightJustified(4, '0');
        // The same 10000000 + kind number serves as the tech number of the USB, bulk and BLE
        // kinds.
        k.ID = QStringLiteral("QRM-7 %1 r1.00").arg(10000000 + aKind);
        aDevice = std::make_shared<TSimInstrument>();
        k.Device = aDevice;
        aDevice->Poke('I', DataAddr, k.Data);
        aDevice->SetIdentification(k.ID.toLatin1());
        k.EI.Initialize();
        k.EI.seteiInterface(aKind);
        return k;
    }

    // The lambda holds the recorder by shared pointer, so it stays valid after the builder
    // returns.
    static std::function<int()> Counted(std::shared_ptr<TSimRecorder> aRecorder)
    {
        return [aRecorder] { return int(aRecorder->Requests().size()); };
    }

    // The frames of a recorder; a switching box's selections (to its own address) are counted apart.
    static void Recorded(TKindSim& k, std::shared_ptr<TSimRecorder> aRecorder)
    {
        // Selection frames sent to the switching box are left out, so the frames of a held
        // operation and of call-by-call use can be compared even though the box is selected a
        // different number of times.
        k.Frames = [aRecorder] {
            std::vector<QByteArray> frames;
            for (const TSimRequest& r : aRecorder->Requests())
                if (r.Net != NetRS485Box)
                    frames.push_back(r.Raw);
            return frames;
        };
        k.Selections = [aRecorder] {
            const auto requests = aRecorder->Requests();
            return int(std::count_if(requests.begin(), requests.end(),
                                     [](const TSimRequest& r) { return r.Net == NetRS485Box; }));
        };
    }

    // Opens of a file so far, as inotify saw them.
    static std::function<int()> FileOpens(const QString& aPath)
    {
        // TOpenCounter::Take returns the opens since its last Take; adding these into total turns
        // them into a running count, like the other kinds' Opens.
        auto counter = std::make_shared<TOpenCounter>(aPath);
        auto total = std::make_shared<int>(0);
        return [counter, total] { return *total += counter->Take(); };
    }

    // Builds every serial-line kind on its own pty in the temporary folder; only the framing and
    // the net address differ between kinds.
    bool Pty(int aKind, const char* aName, QString& aError)
    {
        std::shared_ptr<TSimInstrument> device;
        TKindSim& k = Add(aKind, device);
        auto recorder = std::make_shared<TSimRecorder>();
        std::shared_ptr<ISimFraming> framing;
        const QString port = FDir.filePath(QLatin1String(aName));
        k.EI.eiRS232Port = port;
        k.EI.seteiRS232Speed(7);
        k.Tool = {"--port", port, "--speed", "115200"};
        if (aKind == ikRFCOMM) {
            // RFCOMM talks to the instrument directly with its own framing, without a box or
            // single-line wrapper.
            framing = std::make_shared<TSimBangFraming>(device, recorder);
        } else if (aKind == ikBroker485) {
            // The instrument sits on output 3 of a simulated RS-485 box, and net address 3 makes
            // the client select that output.
            auto box = std::make_shared<TSimRS485Box>();
            box->Attach(3, device);
            framing = std::make_shared<TSimTextFraming>(box, recorder);
            k.EI.seteiNetAddress(3);
            k.Tool << "--address" << "3";
        } else {
            // COM, Broker232 and the VCP kind get the plain text framing on a single line.
            framing = std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(device), recorder);
            if (aKind == ikBroker232) {
                k.EI.seteiNetAddress(2);
                k.Tool << "--address" << "2";
            }
        }
        // Seen, Frames and Selections all read the same per-kind recorder.
        k.Seen = Counted(recorder);
        Recorded(k, recorder);
        k.HasID = aKind != ikRFCOMM;
        // Kept in FPtys so the pty lives as long as this object.
        FPtys.push_back(std::make_unique<TSimPtyServer>(framing));
        if (!FPtys.back()->Start(port, &aError))
            return false;
        k.Locks = {PortLockName(port)}; // the device the link resolves to
        if (aKind == ikBroker485 || aKind == ikBroker232 || aKind == ikBrokerVCP)
            k.Locks.prepend(BrokerLockName(port));
        // Resolved only after Start, because canonicalFilePath returns an empty string for a file
        // that does not exist yet.
        k.Opens = FileOpens(QFileInfo(port).canonicalFilePath());
        return true;
    }

    // Registers the instrument on the shared HID backend and addresses it by tech number.
    bool HID(QString&)
    {
        std::shared_ptr<TSimInstrument> device;
        TKindSim& k = Add(ikUSB, device);
        FHID->Add({.Device = device, .ProductID = 0x1005, .ReportLength = 65});
        k.EI.seteiTechNumber(QByteArray::number(10000000 + ikUSB));
        // The HID recorder and open count are also shared with the VCP box that VCP adds to the
        // same backend.
        k.Seen = Counted(FHID->Recorder());
        Recorded(k, FHID->Recorder());
        k.Opens = [hid = FHID] { return hid->OpenCount(); };
        k.Locks = {QStringLiteral("USB")};
        return true;
    }

    bool Bulk(QString& aError)
    {
        std::shared_ptr<TSimInstrument> unused;
        TKindSim& k = Add(ikUSBBulk, unused);
        const QByteArray tech = QByteArray::number(10000000 + ikUSBBulk);
        // Registers the device with the simulated library under the tech number, which is also the
        // kind's lock name.
        FBulk.AddDevice(tech.constData(), ("\\\\?\\usb#vid_3412&pid_1005#" + tech).constData());
        k.EI.seteiTechNumber(tech);
        // Copies the raw function pointers into the lambdas, so they do not depend on FBulk's
        // members.
        auto* requests = FBulk.Requests;
        k.Seen = [requests] { return requests(); };
        k.Opens = [opens = FBulk.Opens] { return opens(); };
        k.Locks = {QString::fromLatin1(tech)};
        k.HasID = false;
        // The stand-in library keeps its own memory: the kind's data goes there first.
        if (const TExchangeResult r = USBBulkWrite(tech, 'I', DataAddr, k.Data.constData(), 8); !r) {
            aError = r.Text();
            return false;
        }
        return true;
    }

    // Builds TCP and Wi-Fi on a local socket server. The server builds a new framing object for
    // each accepted connection, and all of them share one device and recorder.
    template <typename TFraming>
    bool Socket(int aKind, QString& aError)
    {
        std::shared_ptr<TSimInstrument> device;
        TKindSim& k = Add(aKind, device);
        auto recorder = std::make_shared<TSimRecorder>();
        auto server = std::make_unique<TSimTcpServer>([device, recorder] {
            return std::make_shared<TFraming>(device, recorder);
        });
        // Port 0 lets the system pick a free port; the chosen one is read back through Port() for
        // the interface, the tool options and the lock name.
        if (!server->Start(0, &aError))
            return false;
        k.EI.seteiIPAddress(QStringLiteral("127.0.0.1"));
        k.EI.seteiIPPort(server->Port());
        k.Tool = {"--host", "127.0.0.1", "--ip-port", QString::number(server->Port())};
        k.Seen = Counted(recorder);
        Recorded(k, recorder);
        // The raw pointer stays valid after the move into FServers, because moving a unique_ptr
        // does not move the server object itself.
        k.Opens = [s = server.get()] { return s->Accepted(); };
        k.Locks = {NetLockName(aKind == ikTCP ? "TCP_" : "WiFi_", QStringLiteral("127.0.0.1"), server->Port())};
        k.HasID = aKind != ikTCP;
        FServers.push_back(std::move(server));
        return true;
    }
    bool Tcp(QString& aError) { return Socket<TSimPacketFraming>(ikTCP, aError); }
    bool WiFi(QString& aError) { return Socket<TSimHeaderFraming>(ikWiFi, aError); }

    // A single UDP server with one framing object. Opens counts what the server reports as
    // senders.
    bool Udp(QString& aError)
    {
        std::shared_ptr<TSimInstrument> device;
        TKindSim& k = Add(ikUDP, device);
        auto recorder = std::make_shared<TSimRecorder>();
        FUdp = std::make_unique<TSimUDPServer>(std::make_shared<TSimUDPFraming>(device, recorder));
        if (!FUdp->Start(QStringLiteral("127.0.0.1"), 0, &aError))
            return false;
        k.EI.seteiIPAddress(QStringLiteral("127.0.0.1"));
        k.EI.seteiIPPort(FUdp->Port());
        k.Tool = {"--host", "127.0.0.1", "--ip-port", QString::number(FUdp->Port())};
        k.Seen = Counted(recorder);
        Recorded(k, recorder);
        k.Opens = [udp = FUdp.get()] { return udp->Senders(); };
        k.Locks = {UDPLockName(QStringLiteral("127.0.0.1"), FUdp->Port())};
        return true;
    }

    // The GATT device is advertised under a name that ends with the tech number. No Tool or Locks
    // are set, so only opens are checked for this kind in the lock test.
    bool BLE()
    {
        std::shared_ptr<TSimInstrument> device;
        TKindSim& k = Add(ikBLE, device);
        const QByteArray tech = QByteArray::number(10000000 + ikBLE);
        FGATT->Add({.Name = QStringLiteral("TALVO-012-") + QLatin1String(tech), .Device = device});
        k.EI.seteiTechNumber(tech);
        k.Seen = Counted(FGATT->Recorder());
        Recorded(k, FGATT->Recorder());
        k.Opens = [gatt = FGATT] { return gatt->ConnectCount(); };
        return true;
    }

    // The USB VCP box: selected over HID, the instrument behind it on the box's serial tunnel.
    bool VCP(QString& aError)
    {
        // Starting as a Pty kind gives the VCP kind its pty, recorder, broker and port locks; the
        // HID-side box is then added on top.
        if (!Pty(ikBrokerVCP, "ttyVCP", aError))
            return false;
        TKindSim& k = FKinds[ikBrokerVCP];
        k.Tool.clear(); // the box is on this process's HID backend
        auto box = std::make_shared<TSimInstrument>();
        box->SetIdentification("VCP-BOX 55555555");
        // The box is registered on the same HID backend as the USB kind, with its own product id
        // and report length.
        FHID->Add({.Device = box, .ProductID = 0x0020, .ReportLength = 33});
        // The interface addresses the box by its tech number; net address 3 is set here because
        // Pty sets none for this kind.
        k.EI.seteiTechNumber(QByteArray("55555555"));
        k.EI.seteiNetAddress(3);
        k.Locks << QStringLiteral("USB");
        return true;
    }

    // Members are destroyed in reverse order, so the ptys and servers go before this folder is
    // removed.
    QTemporaryDir FDir;
    SimBulk FBulk;
    std::shared_ptr<TSimHIDBackend> FHID = std::make_shared<TSimHIDBackend>(std::make_shared<TSimRecorder>());
    std::shared_ptr<TSimGATTBackend> FGATT = std::make_shared<TSimGATTBackend>(std::make_shared<TSimRecorder>());
    std::vector<std::unique_ptr<TSimPtyServer>> FPtys;
    std::vector<std::unique_ptr<TSimTcpServer>> FServers;
    std::unique_ptr<TSimUDPServer> FUdp;
    std::map<int, TKindSim> FKinds;
};

// Takes the tool's hex text, which may be spread over lines and spaces, and decodes it: "25 00\n
// 40" becomes the bytes 25 00 40.
QByteArray FromHexText(const QString& aText)
{
    return QByteArray::fromHex(aText.simplified().remove(QLatin1Char(' ')).toLatin1());
}

// What a caller gets back: the 8 data bytes, the float's 4 bytes or the identification.
enum class TGot { Data, Float, ID };

struct TCaller {
    const char* Name;
    std::vector<int> Kinds; // empty: every kind
    TGot Got;
    // Returns the bytes the caller got and sets aWhy on failure; an empty aWhy means success.
    std::function<QByteArray(const TKindSim& aSim, QString& aWhy)> Run;
};

// Aims the session's tech-number address at the data, so reading the tech number returns the
// kind's 8 bytes. EAbort is caught so that a failed exchange shows up as aWhy and does not end the
// test.
QByteArray SessionRead(const TKindSim& aSim, QString& aWhy)
{
    TFitwellSession session;
    session.Link() = aSim.EI;
    session.Scheme().FAnsiTechNumberAddr = DataAddr;
    try {
        if (!session.ReadTechNumber())
            aWhy = QStringLiteral("no tech number");
    } catch (const EAbort& e) {
        aWhy = e.Exchange().Text();
    }
    return ToCp1251(session.TechNumber());
}

// Runs the event loop in 20 ms slices for up to 30 s until the first cycle arrives, then returns
// the first value as 4 little-endian bytes. When no cycle arrives it returns zeros and sets aWhy.
QByteArray MonitoringCycle(const TKindSim& aSim, QString& aWhy)
{
    TQScheme scheme;
    scheme.FXMemory = "I";
    scheme.FXAddr = DataAddr;
    std::optional<float> value;
    TMonitoring monitoring(scheme, aSim.EI);
    QObject::connect(&monitoring, &TMonitoring::CycleRead, &monitoring,
                     [&](const std::vector<float>& aValues) { value = aValues.at(0); });
    monitoring.Start();
    const QDeadlineTimer deadline(30000);
    while (!value && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!value)
        aWhy = QStringLiteral("no cycle");
    uint8_t bytes[4] = {};
    qToLittleEndian<float>(value.value_or(0.0f), bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes), 4);
}

// A single device-level read; the 64-byte block size means the 8 bytes travel in one frame.
QByteArray Dispatch(const TKindSim& aSim, QString& aWhy)
{
    QByteArray data(8, '\0');
    if (const TExchangeResult r = ExchangeRead(aSim.EI, 'I', DataAddr, data.data(), 8, 64); !r)
        aWhy = r.Text();
    return data;
}

// The terminal the rig program would make of the record.
QByteArray VentoraTerminal(const TKindSim& aSim, QString& aWhy)
{
    // A null terminal means the interface kind has no terminal of this type.
    const PCommunicationTerminalTalvo terminal = TalvoTerminalOf(aSim.EI, 64);
    if (!terminal) {
        aWhy = QStringLiteral("no terminal of this kind");
        return QByteArray();
    }
    QByteArray data(8, '\0');
    // The operation returned by BeginOperation lives only for this statement.
    if (const TExchangeResult r = terminal->BeginOperation()->Read('I', DataAddr, data.data(), 8); !r)
        aWhy = r.Text();
    return data;
}

// Runs the tool as a separate process with the kind's word and link options. QString::number(0x60)
// passes the address in decimal as "96".
QByteArray QrmTool(const TKindSim& aSim, QString& aWhy)
{
    const QString word = QString::fromLatin1(FindKindRow(aSim.Kind)->ToolWord);
    const TToolRun r =
        RunQrmTool(QStringList{"--kind", word} + aSim.Tool + QStringList{"read", "I", QString::number(DataAddr), "8"});
    if (r.Status != 0)
        aWhy = QStringLiteral("exit %1: %2").arg(r.Status).arg(r.Err);
    return FromHexText(r.Out);
}

QByteArray Search(const TKindSim& aSim, QString& aWhy)
{
    QString id;
    if (aSim.Kind == ikCOM) {
        const auto found = RunSerialSearch({.Port = aSim.EI.eiRS232Port, .Speeds = {115200}, .Addresses = {1}},
                                           nullptr, nullptr);
        if (!found.empty())
            id = found.front().ID;
    } else if (aSim.Kind == ikUSB) {
        for (const TFoundUSBDevice& d : RunUSBSearch(TUSBForm::Calibration, nullptr))
            if (d.TechNumber == aSim.EI.eiTechNumberText())
                id = d.ID;
    } else {
        TDiscoveryOptions options;
        options.InstrumentPort = aSim.EI.eiIPPort();
        options.ListenMs = 500;
        options.Target = QStringLiteral("127.0.0.1");
        const TUDPDiscoveryReports reports = RunUDPSearch(options, nullptr);
        if (!reports.empty())
            id = reports.front().IDText;
    }
    if (id.isEmpty())
        aWhy = QStringLiteral("nothing found");
    // Trimmed because the ID is compared with sim.ID as a whole.
    return id.trimmed().toLatin1();
}

} // namespace

TEST(Routes, EveryKindFromEveryCallerReachesItsLink)
{
    TSimulatedKinds sims;
    QString error;
    // Without simulators no row can run, so this check stops the test.
    ASSERT_TRUE(sims.Start(error)) << error.toStdString();
    std::vector<int> simulated;
    for (const auto& [kind, sim] : sims.Kinds())
        simulated.push_back(kind);
    // Catches a kind added to the driven list without a simulator row here.
    ASSERT_EQ(simulated, DrivenKinds()) << "a driven kind without its row here";

    // An empty kind list runs the caller against every kind, in FKinds order.
    const TCaller callers[] = {
        {"Fitwell session (one operation)", {}, TGot::Data, SessionRead},
        {"monitoring cycle", {}, TGot::Float, MonitoringCycle},
        {"device-level call (edit point dialog, qrmtool's device commands)", {}, TGot::Data, Dispatch},
        {"Ventora terminal", {ikCOM, ikUSB, ikBLE, ikUDP, ikWiFi}, TGot::Data, VentoraTerminal},
        {"qrmtool process", {ikCOM, ikTCP, ikUDP, ikWiFi, ikRFCOMM, ikBroker485, ikBroker232}, TGot::Data, QrmTool},
        {"device search", {ikCOM, ikUSB, ikUDP}, TGot::ID, Search},
    };
    for (const TCaller& caller : callers) {
        for (const auto& [kind, sim] : sims.Kinds()) {
            if (!caller.Kinds.empty() && std::find(caller.Kinds.begin(), caller.Kinds.end(), kind) == caller.Kinds.end())
                continue;
            SCOPED_TRACE(std::string(caller.Name) + ", kind " + std::to_string(kind));
            // Taken before the call so that only frames caused by this call count.
            const int seen = sim.Seen();
            QString why;
            const QByteArray got = caller.Run(sim, why);
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
            switch (caller.Got) {
            case TGot::Data:
                // Compared as hex so that a failure message shows readable bytes.
                EXPECT_EQ(got.toHex(' '), sim.Data.toHex(' '));
                break;
            case TGot::Float:
                // The monitoring cycle returns only the float, the first 4 of the 8 data bytes.
                EXPECT_EQ(got.toHex(' '), sim.Data.left(4).toHex(' '));
                break;
            case TGot::ID:
                EXPECT_EQ(QString::fromLatin1(got), sim.ID);
                break;
            }
            EXPECT_GT(sim.Seen(), seen) << "the kind's own simulator saw the frames";
        }
    }
}

// Every kind holds its link for a whole operation: the calls of one operation open the link once
// (the port, the hidraw device, the socket, the connection) and take each of its locks once,
// where the same calls on their own open and lock it for every call; the frames on the wire are
// the same either way. A switching box selects its output once per operation.
TEST(Routes, EveryKindOpensAndLocksItsLinkOncePerOperation)
{
    // For each kind, the same calls are made once call by call and once inside one held operation.
    // Opens, lock-file opens and box selections must come to one per call or one in total, and the
    // frames on the wire must match.
    TSimulatedKinds sims;
    QString error;
    ASSERT_TRUE(sims.Start(error)) << error.toStdString();
    for (const auto& [kind, sim] : sims.Kinds()) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // The first call creates the lock files and fills the path caches.
        {
            // It also creates the lock files, which must exist before TOpenCounter can watch them.
            QByteArray warm(8, '\0');
            const TExchangeResult r = ExchangeRead(sim.EI, 'I', DataAddr, warm.data(), 8, 64);
            ASSERT_TRUE(r) << r.Text().toStdString();
        }
        // One inotify counter per lock file, in the same order as sim.Locks, so the index links
        // each count to its lock name.
        std::vector<std::unique_ptr<TOpenCounter>> locks;
        for (const QString& name : sim.Locks) {
            locks.push_back(std::make_unique<TOpenCounter>(LinkLock::LockFilePath(name)));
            ASSERT_TRUE(locks.back()->Watching()) << name.toStdString();
        }
        // Indexed by held: frames[0] is call by call and frames[1] is one operation.
        std::vector<QByteArray> frames[2];
        for (const bool held : {false, true}) {
            SCOPED_TRACE(held ? "one operation" : "call by call");
            // Drops opens left over from the warm-up or the previous pass.
            for (auto& l : locks)
                l->Take();
            const int opens = sim.Opens(), selections = sim.Selections();
            const size_t before = sim.Frames().size();
            std::optional<TExchangeOperation> operation;
            if (held)
                operation.emplace(sim.EI);
            int calls = 0;
            // Without a held operation, each call builds its own operation, which is destroyed
            // when the lambda returns and so opens and locks the link again.
            const auto call = [&](const std::function<TExchangeResult(TExchangeOperation&)>& aCall) {
                ++calls;
                std::optional<TExchangeOperation> own;
                if (!held)
                    own.emplace(sim.EI);
                const TExchangeResult r = aCall(held ? *operation : *own);
                EXPECT_TRUE(r) << r.Text().toStdString();
            };
            QByteArray back(8, '\0');
            // Reads at 0x60 and 0x62 with 2 bytes each, 4 bytes at 0x64, then one write. Five
            // calls when HasID is set, e.g. five opens and five takes per lock file call by call,
            // and one of each held.
            for (int part = 0; part < 4; part += 2)
                call([&](TExchangeOperation& o) { return o.Read('I', DataAddr + part, back.data() + part, 2, 64); });
            call([&](TExchangeOperation& o) { return o.Read('I', DataAddr + 4, back.data() + 4, 4, 64); });
            // Writes the same data back, so device memory does not change between the two passes.
            call([&](TExchangeOperation& o) { return o.Write('I', DataAddr, sim.Data.constData(), 8, 64); });
            QString id;
            if (sim.HasID)
                call([&](TExchangeOperation& o) { return o.IDRead(id); });
            // Ends the held operation before counting, so its release is included in the counts.
            operation.reset();
            EXPECT_EQ(back.toHex(' '), sim.Data.toHex(' '));
            const int expected = held ? 1 : calls;
            // A Wi-Fi connection stays open between operations: neither form connects again.
            EXPECT_EQ(sim.Opens() - opens, kind == ikWiFi ? 0 : expected) << "opens";
            for (size_t i = 0; i < locks.size(); ++i)
                EXPECT_EQ(locks[i]->Take(), expected) << sim.Locks[int(i)].toStdString();
            // Only the RS-485 box records its selections through the recorder.
            if (kind == ikBroker485) {
                EXPECT_EQ(sim.Selections() - selections, expected) << "selections";
            }
            const std::vector<QByteArray> all = sim.Frames();
            // Keeps only the frames of this pass, skipping everything recorded earlier.
            frames[held].assign(all.begin() + qsizetype(before), all.end());
        }
        EXPECT_EQ(frames[0], frames[1]) << "the same frames go out either way";
    }
}

// A failed frame still ends the call as it did: the connection of Ethernet TCP is dropped, and the
// next call of the operation connects anew.
TEST(Routes, AFailedCallOfAnOperationConnectsAnew)
{
    TSimulatedKinds sims;
    QString error;
    ASSERT_TRUE(sims.Start(error)) << error.toStdString();
    const TKindSim& tcp = sims.Kinds().at(ikTCP);
    // A single operation is used for all four reads, so any new connection shows up in Opens.
    TExchangeOperation operation(tcp.EI);
    QByteArray back(8, '\0');
    const int opens = tcp.Opens();
    ASSERT_TRUE(operation.Read('I', DataAddr, back.data(), 8, 64));
    ASSERT_TRUE(operation.Read('I', DataAddr, back.data(), 8, 64));
    // Two reads in one operation share a single connection.
    EXPECT_EQ(tcp.Opens() - opens, 1);
    // A silent device ends the third read with NoAnswer.
    tcp.Device->SetFaults({.Silent = true});
    EXPECT_EQ(operation.Read('I', DataAddr, back.data(), 8, 64).Failure, TExchangeFailure::NoAnswer);
    tcp.Device->SetFaults({});
    ASSERT_TRUE(operation.Read('I', DataAddr, back.data(), 8, 64));
    // The read after the failure reconnects, which makes two connections in total.
    EXPECT_EQ(tcp.Opens() - opens, 2);
}
