// "qrmtool list-ble": the paired Bluetooth LE instruments. With QRM_SIM_BLE set, every Bluetooth
// LE command of this run talks to simulated paired devices instead of the system's:
//   QRM_SIM_BLE="TALVO-012-12345678,TALVO-005-20000002:short"   (device name[:fault...])
// faults: noservice, nochar, short (answers cut to 3 bytes), long, silent, refuse, off (out of reach);
// QRM_SIM_BLE_MEMORY=DIR keeps each device's memory in DIR/<tech number>.mem between runs.

#include "commands.h"

#include "bletransport.h"
#include "simdevice.h"
#include "simgatt.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Pairs a simulated device with the file its memory is written back to when the application exits.
struct TSavedMemory {
    std::shared_ptr<TSimInstrument> Device;
    QString File;
};
// A function-local static, so the list is constructed on first use even though InstallSimulatedBLE
// runs during static initialisation.
std::vector<TSavedMemory>& SavedMemories()
{
    static std::vector<TSavedMemory> list;
    return list;
}

// Runs as a Qt post routine; a failed save is reported and the remaining devices are still saved.
void SaveSimulatedMemories()
{
    for (const TSavedMemory& m : SavedMemories()) {
        QString error;
        if (!m.Device->SaveMemory(m.File, &error))
            fprintf(stderr, "qrmtool: QRM_SIM_BLE_MEMORY: %s\n", qPrintable(error));
    }
}

// Installs the simulated devices the environment asks for; a malformed entry is reported and skipped.
bool InstallSimulatedBLE()
{
    // An unset or empty variable installs nothing and returns false, leaving the GATT backend
    // unreplaced.
    const QString spec = qEnvironmentVariable("QRM_SIM_BLE");
    if (spec.isEmpty())
        return false;
    const QString memoryDir = qEnvironmentVariable("QRM_SIM_BLE_MEMORY");
    auto backend = std::make_shared<TSimGATTBackend>();
    // SkipEmptyParts drops empty entries from doubled or trailing commas; each entry is a name
    // followed by ':'-separated faults.
    for (const QString& entry : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.trimmed().split(QLatin1Char(':'));
        auto device = std::make_shared<TSimInstrument>();
        TSimGATTSpec gatt;
        gatt.Name = parts.value(0);
        gatt.Device = device;
        TSimFaults faults;
        // An entry is kept only if its name is non-empty and every fault word is known. Words are
        // trimmed and lower-cased, so "Short" counts as short.
        bool shortAnswers = false, longAnswers = false, off = false, ok = !gatt.Name.isEmpty();
        for (const QString& fault : parts.mid(1)) {
            const QString f = fault.trimmed().toLower();
            if (f == QLatin1String("noservice"))
                gatt.HasService = false;
            else if (f == QLatin1String("nochar"))
                gatt.HasCharacteristics = false;
            else if (f == QLatin1String("short"))
                shortAnswers = true;
            else if (f == QLatin1String("long"))
                longAnswers = true;
            else if (f == QLatin1String("silent"))
                faults.Silent = true;
            else if (f == QLatin1String("refuse"))
                faults.Refuse = true;
            else if (f == QLatin1String("off"))
                off = true;
            else
                ok = false;
        }
        // A skipped entry never reaches the backend, so it does not become a device.
        if (!ok) {
            fprintf(stderr,
                    "qrmtool: QRM_SIM_BLE: skipped \"%s\" (NAME[:noservice|nochar|short|long|silent|refuse|off])\n",
                    qPrintable(entry));
            continue;
        }
        // A name that yields no tech number falls back to "00000000", so all such devices share
        // one memory file.
        QByteArray tech = BLETechNumberOfName(gatt.Name, TBLEForm::Rig);
        if (tech.isEmpty())
            tech = "00000000";
        device->SetIdentification("QRM-SIM " + tech + " r1.00");
        device->SetFaults(faults);
        if (!memoryDir.isEmpty()) {
            const QString file = QDir(memoryDir).filePath(QString::fromLatin1(tech) + QStringLiteral(".mem"));
            QString error;
            // A missing file is not an error: the device simply starts without loading memory.
            if (QFile::exists(file) && !device->LoadMemory(file, &error))
                fprintf(stderr, "qrmtool: QRM_SIM_BLE_MEMORY: %s\n", qPrintable(error));
            // Registered even after a failed load, so the device's memory is still written at
            // exit.
            SavedMemories().push_back({device, file});
        }
        // Faults that need the device's backend index are applied only after Add returns it.
        const int index = backend->Add(gatt);
        // "Always": far more answers than one run can ask for.
        if (shortAnswers)
            backend->SetShortAnswers(index, 1 << 30);
        if (longAnswers)
            backend->SetLongAnswers(index, 1 << 30);
        if (off)
            backend->SetReachable(index, false);
    }
    // Installed even if every entry was skipped; the backend then has no devices and the function
    // still returns true.
    SetGATTBackend(backend);
    // The post routine is registered only when at least one memory file is to be saved.
    if (!SavedMemories().empty())
        qAddPostRoutine(SaveSimulatedMemories);
    return true;
}

// A namespace-scope initialiser, so the simulation is in place before any command runs; RunListBLE
// uses the flag to mark its empty-list message.
const bool SimulatedBLE = InstallSimulatedBLE();

int RunListBLE(ToolContext& ctx)
{
    if (!ctx.Args.isEmpty())
        throw UsageError(QStringLiteral("list-ble не принимает аргументов"));
    QString why;
    // When the backend cannot work, it reports why, and the command fails before listing anything.
    if (!GATTBackend()->Available(&why)) {
        *ctx.Err << "list-ble: " << why << "\n";
        return ExitFailed;
    }
    const std::vector<TBLEInstrument> devices = BLEPairedInstruments();
    for (const TBLEInstrument& d : devices)
        *ctx.Out << QString::fromLatin1(d.TechNumber) << "\t" << d.Address << "\t" << d.Name << "\t" << d.Path << "\n";
    // An empty list is still ExitOk; only a message goes to the error stream.
    if (devices.empty())
        *ctx.Err << "list-ble: нет сопряжённых приборов" << (SimulatedBLE ? " (имитация)" : "") << "\n";
    return ExitOk;
}

const ToolCommandRegistrar regListBLE({"list-ble", "",
                                       "перечислить сопряжённые приборы Bluetooth LE: ТЕХНОМЕР<TAB>АДРЕС<TAB>ИМЯ<TAB>ПУТЬ",
                                       false, {}, RunListBLE});

} // namespace
