// "qrmtool sim": the instrument simulator in the foreground, on ptys linked to given paths.

#include "simmodels.h"

#include "simframing.h"
#include "simhidsocket.h"
#include "simpty.h"
#include "simsocket.h"
#include "simudp.h"
#include "textcodec.h"

#include <QFileInfo>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

// The vector is a function-local static, so models added by RegisterSimDeviceModel from other
// files' static initializers always find it constructed, whatever the initialization order.
std::vector<SimDeviceModel>& Models()
{
    static std::vector<SimDeviceModel> models;
    return models;
}

// Parses the options, builds one device (a registered model or the built-in instrument) and starts
// a server for each requested transport, stopping at the first failure. It then prints "ready",
// blocks in sigwait until a stop signal, stops every server and writes the memory back when --save
// is given.
int RunSim(ToolContext& ctx)
{
    if (!ctx.Args.isEmpty())
        throw UsageError(QStringLiteral("sim принимает только параметры"));
    const QString serial = ctx.Value(QStringLiteral("serial"));
    const QString rfcomm = ctx.Value(QStringLiteral("rfcomm"));
    const bool tcp = ctx.Has(QStringLiteral("tcp"));
    const bool wifi = ctx.Has(QStringLiteral("wifi"));
    // --tcp and --wifi are both a switch and a port. Has decides whether to listen, and the number
    // is read only then; 0 lets the server pick a free port, which is printed.
    const uint16_t tcpPort = uint16_t(tcp ? ctx.Number(QStringLiteral("tcp"), 0, 0, 65535) : 0);
    const uint16_t wifiPort = uint16_t(wifi ? ctx.Number(QStringLiteral("wifi"), 0, 0, 65535) : 0);
    const int dropAt = int(ctx.Number(QStringLiteral("drop-connection"), 0, 0, 1000000));
    // The default of -1 marks UDP as off, because 0 is a valid request for a free port. The
    // "nothing to serve" check below relies on udpPort < 0.
    const int udpPort = int(ctx.Number(QStringLiteral("udp"), -1, 0, 65535));
    const QString hid = ctx.Value(QStringLiteral("hid"));
    if (serial.isEmpty() && rfcomm.isEmpty() && !tcp && !wifi && udpPort < 0 && hid.isEmpty())
        throw UsageError(QStringLiteral(
            "sim: укажите --serial ПУТЬ, --rfcomm ПУТЬ, --tcp ПОРТ, --wifi ПОРТ, --udp ПОРТ и/или --hid ПРИБОРЫ"));
    std::shared_ptr<IHIDBackend> hidDevices;
    if (!hid.isEmpty()) {
        hidDevices = SimulatedHIDBackend(hid, *ctx.Err);
        // SimulatedHIDBackend skips malformed entries with a message. A spec in which every entry
        // was skipped leaves no devices, and that is refused rather than serving an empty HID
        // socket.
        if (hidDevices->Enumerate().empty())
            throw UsageError(QStringLiteral("--hid: нужно ТЕХНОМЕР8[:PID[:ДЛИНА_ОТЧЁТА]],..."));
    }
    // Rejected before any server starts, because --save writes to the --memory file on exit.
    if (ctx.Has(QStringLiteral("save")) && !ctx.Has(QStringLiteral("memory")))
        throw UsageError(QStringLiteral("--save действует только с --memory ФАЙЛ"));

    TSimFaults faults;
    faults.Silent = ctx.Has(QStringLiteral("silent"));
    faults.Refuse = ctx.Has(QStringLiteral("refuse"));
    faults.BadChecksumFirst = int(ctx.Number(QStringLiteral("bad-checksum"), 0, 0, 1000000));
    faults.LowerCaseChecksum = ctx.Has(QStringLiteral("lower-checksum"));
    faults.DelayMs = int(ctx.Number(QStringLiteral("delay"), 0, 0, 600000));
    faults.DropFirst = int(ctx.Number(QStringLiteral("drop"), 0, 0, 1000000));
    const int boxOutputs = int(ctx.Number(QStringLiteral("box485"), 0, 0, 16));
    const uint16_t address = uint16_t(ctx.Number(QStringLiteral("address"), 1, 0, 65535));
    // Converted to CP1251 bytes. It is used for the built-in instrument, for extra RS-485 outputs
    // with " #N" appended, and for a registered model only when --id was given explicitly.
    const QByteArray id = ToCp1251(ctx.Value(QStringLiteral("id"), QStringLiteral("QRM-SIM 10000001 r1.00")));

    // The device: a registered model when its flag is given, else the instrument.
    std::shared_ptr<TSimDeviceBase> device;
    // Each registered model contributes its own flag. Giving two flags is a usage error, and
    // giving none falls back to TSimInstrument.
    for (const SimDeviceModel& m : Models())
        if (ctx.Has(m.Option)) {
            if (device)
                throw UsageError(QStringLiteral("укажите одну модель устройства"));
            device = m.Create(ctx);
        }
    // Stays null when a registered model is chosen. That is what limits --memory and --save to the
    // built-in instrument.
    std::shared_ptr<TSimInstrument> instrument;
    if (!device) {
        instrument = std::make_shared<TSimInstrument>();
        instrument->SetIdentification(id);
        device = instrument;
    } else if (ctx.Has(QStringLiteral("id"))) {
        device->SetIdentification(id);
    }
    device->SetNetAddress(address);
    device->SetFaults(faults);

    const QString memoryFile = ctx.Value(QStringLiteral("memory"));
    if (!memoryFile.isEmpty()) {
        if (!instrument)
            throw UsageError(QStringLiteral("--memory действует только для прибора"));
        QString error;
        // A missing memory file is not an error: the instrument starts with its own memory, and
        // --save can then create the file on exit.
        if (QFileInfo::exists(memoryFile) && !instrument->LoadMemory(memoryFile, &error)) {
            *ctx.Err << "qrmtool: " << error << "\n";
            return ExitFailed;
        }
    }

    // SIGINT/SIGTERM are taken by sigwait below; the server threads inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGHUP is blocked and awaited as well, so losing the controlling terminal ends the run
    // through the same shutdown path as SIGINT and SIGTERM.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Only counted: a simulator left running for days keeps no list of what it served.
    auto recorder = std::make_shared<TSimRecorder>(0);
    std::vector<std::unique_ptr<TSimPtyServer>> servers;
    // Creates a pty server that owns the framing. On failure it prints the error and returns false
    // without keeping the server. On success it prints the link and slave paths and keeps the
    // server alive in servers until shutdown.
    auto start = [&](std::shared_ptr<ISimFraming> aFraming, const QString& aPath) {
        auto server = std::make_unique<TSimPtyServer>(std::move(aFraming));
        QString error;
        if (!server->Start(aPath, &error)) {
            *ctx.Err << "qrmtool: " << error << "\n";
            return false;
        }
        *ctx.Err << "sim: " << aPath << " -> " << server->SlavePath() << "\n";
        servers.push_back(std::move(server));
        return true;
    };
    bool ok = true;
    if (!serial.isEmpty()) {
        std::shared_ptr<ISimLine> line;
        // With --box485 N, the device sits on output 1 and outputs 2..N each get a fresh
        // TSimInstrument with the same net address and faults. For N=3 the identifications are id,
        // id + " #2" and id + " #3"; N=1 gives a box holding only the device, and 0 gives a single
        // line.
        if (boxOutputs > 0) {
            auto box = std::make_shared<TSimRS485Box>();
            box->Attach(1, device);
            for (int out = 2; out <= boxOutputs; ++out) {
                auto other = std::make_shared<TSimInstrument>();
                other->SetIdentification(id + " #" + QByteArray::number(out));
                other->SetNetAddress(address);
                other->SetFaults(faults);
                box->Attach(out, other);
            }
            line = box;
        } else {
            line = std::make_shared<TSimSingleLine>(device);
        }
        // Each later transport starts only while ok is still true, so the first failure skips all
        // the rest.
        ok = start(std::make_shared<TSimTextFraming>(line, recorder), serial);
    }
    if (ok && !rfcomm.isEmpty())
        ok = start(std::make_shared<TSimBangFraming>(device, recorder), rfcomm);
    // Network adapters listen on 127.0.0.1 only.
    auto drop = std::make_shared<TSimDropPlan>();
    // One plan object is captured by both the TCP and the Wi-Fi factories below, so framings from
    // either transport refer to the same instance.
    drop->DropAt(dropAt);
    std::vector<std::unique_ptr<TSimTcpServer>> netServers;
    // The factory lambdas capture by value, so the framings they create hold their own shared
    // pointers to device, recorder and drop, independent of this stack frame.
    auto listen = [&](const char* aWhat, uint16_t aPort, TSimTcpServer::TFramingFactory aFactory) {
        auto server = std::make_unique<TSimTcpServer>(std::move(aFactory));
        QString error;
        if (!server->Start(aPort, &error)) {
            *ctx.Err << "qrmtool: " << error << "\n";
            return false;
        }
        *ctx.Err << "sim: " << aWhat << " 127.0.0.1:" << server->Port() << "\n";
        netServers.push_back(std::move(server));
        return true;
    };
    if (ok && tcp)
        ok = listen("tcp", tcpPort, [=] { return std::make_shared<TSimPacketFraming>(device, recorder, drop); });
    if (ok && wifi)
        ok = listen("wifi", wifiPort, [=] { return std::make_shared<TSimHeaderFraming>(device, recorder, drop); });
    std::unique_ptr<TSimUDPServer> udp;
    if (ok && udpPort >= 0) {
        // Loopback unless told otherwise: a simulator must not answer broadcasts from the network.
        const QString bindTo = ctx.Value(QStringLiteral("udp-bind"), QStringLiteral("127.0.0.1"));
        udp = std::make_unique<TSimUDPServer>(std::make_shared<TSimUDPFraming>(device, recorder));
        QString error;
        // --udp-from is passed through unchanged and is empty when not given.
        ok = udp->Start(bindTo, uint16_t(udpPort), &error, ctx.Value(QStringLiteral("udp-from")));
        if (ok)
            *ctx.Err << "sim: udp " << bindTo << ":" << udp->Port() << "\n";
        else
            *ctx.Err << "qrmtool: " << error << "\n";
    }
    std::unique_ptr<TSimHIDSocketServer> hidServer;
    if (ok && hidDevices) {
        // The default socket path prefers XDG_RUNTIME_DIR. Without it, the path falls back to /tmp
        // with the uid in the file name, so simulators of different users do not share one path.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString socketPath = ctx.Value(
            QStringLiteral("hid-socket"), runtime.isEmpty() ? QStringLiteral("/tmp/qrm-sim-hid-%1.sock").arg(getuid())
                                                            : runtime + QStringLiteral("/qrm-sim-hid.sock"));
        hidServer = std::make_unique<TSimHIDSocketServer>(hidDevices);
        QString error;
        ok = hidServer->Start(socketPath, &error);
        if (ok)
            *ctx.Err << "sim: hid " << socketPath << " (QRM_SIM_HID=socket:" << socketPath << ")\n";
        else
            *ctx.Err << "qrmtool: " << error << "\n";
    }
    // Servers that already started are released before returning ExitFailed; udp and hidServer go
    // with their unique_ptrs on return.
    if (!ok) {
        netServers.clear();
        servers.clear();
        return ExitFailed;
    }
    ctx.Err->flush(); // the addresses before "ready", so a script that waits for it has them
    *ctx.Out << "ready\n";
    ctx.Out->flush();

    int sig = 0;
    // Waits here until one of the three blocked signals arrives; which one arrived is not
    // examined.
    sigwait(&stopSignals, &sig);
    // Every server is stopped before the memory is saved below.
    for (auto& s : servers)
        s->Stop();
    for (auto& s : netServers)
        s->Stop();
    if (udp)
        udp->Stop();
    if (hidServer)
        hidServer->Stop();
    // Reaching the save implies a non-empty memoryFile: --save without --memory was rejected
    // earlier, and --memory without the built-in instrument was too.
    if (instrument && ctx.Has(QStringLiteral("save"))) {
        QString error;
        if (!instrument->SaveMemory(memoryFile, &error)) {
            *ctx.Err << "qrmtool: " << error << "\n";
            return ExitFailed;
        }
    }
    *ctx.Err << "sim: остановлен, обслужено запросов: " << recorder->Total() << "\n";
    return ExitOk;
}

// Registered during static initialization, before RunTool looks up commands.
const ToolCommandRegistrar regSim({"sim", "--serial ПУТЬ | --rfcomm ПУТЬ | --tcp ПОРТ | --wifi ПОРТ | --udp ПОРТ | --hid ПРИБОРЫ [ПАРАМЕТРЫ]",
                                   "запустить имитатор прибора до SIGINT/SIGTERM", false,
                                   {
                                       {"serial", true, "текстовый обмен на псевдотерминале, ссылка ПУТЬ"},
                                       {"rfcomm", true, "обмен с кадрами «!» (Bluetooth RFCOMM), ссылка ПУТЬ"},
                                       {"tcp", true, "пакеты Ethernet TCP на 127.0.0.1:ПОРТ (0: свободный порт, выводится)"},
                                       {"wifi", true, "обмен Wi-Fi на 127.0.0.1:ПОРТ"},
                                       {"drop-connection", true, "закрыть соединение на N-м сетевом запросе"},
                                       {"udp", true, "датаграммы UDP на ПОРТ (0: свободный порт, выводится)"},
                                       {"udp-bind", true, "адрес сокета UDP (по умолчанию 127.0.0.1)"},
                                       {"udp-from", true, "адрес отправителя ответов UDP"},
                                       {"hid", true, "имитируемые приборы USB HID ТЕХНОМЕР8[:PID[:ДЛИНА_ОТЧЁТА]],... для других процессов"},
                                       {"hid-socket", true, "их сокет (по умолчанию $XDG_RUNTIME_DIR/qrm-sim-hid.sock)"},
                                       {"id", true, "строка идентификации"},
                                       {"memory", true, "файл памяти для загрузки (строки: ОБЛАСТЬ АДРЕС: БАЙТЫ ...)"},
                                       {"save", false, "при выходе сохранить память в файл --memory"},
                                       {"box485", true, "N приборов (1..16) за коммутатором RS-485"},
                                       {"silent", false, "никогда не отвечать"},
                                       {"refuse", false, "отказывать в каждом запросе"},
                                       {"bad-checksum", true, "неверная контрольная сумма в первых N ответах"},
                                       {"lower-checksum", false, "контрольная сумма строчными цифрами"},
                                       {"delay", true, "ждать МС перед каждым ответом"},
                                       {"drop", true, "пропустить первые N запросов"},
                                   },
                                   RunSim});

} // namespace

// Appends the model and adds its flag as a value-less option of "sim", so the parser accepts it
// and the help lists it. It must run before RunTool parses, for example from a static initializer.
void RegisterSimDeviceModel(const SimDeviceModel& aModel)
{
    Models().push_back(aModel);
    RegisterToolOption(QStringLiteral("sim"), {aModel.Option, false, aModel.Help});
}

const std::vector<SimDeviceModel>& SimDeviceModels() { return Models(); }
