// "qrmtool list-usb": the maker's HID devices present. With QRM_SIM_HID set, every USB HID command
// of this run talks to simulated devices instead of the system's:
//   QRM_SIM_HID="10000001:0x1005:65,10000002:0x0005:33"   (tech number : product id : report length)
//   QRM_SIM_HID="socket:PATH"                              (those of a running "qrmtool sim --hid")

#include "commands.h"

#include "hidtransport.h"
#include "simdevice.h"
#include "simhid.h"
#include "simhidsocket.h"
#include "simmodels.h"

#include <QTextStream>

namespace {

// QRM_SIM_HID: "socket:PATH" talks to the devices of a running "qrmtool sim --hid"; anything else
// lists devices simulated in this process for this run only.
bool InstallSimulatedHID()
{
    const QString spec = qEnvironmentVariable("QRM_SIM_HID");
    if (spec.isEmpty())
        return false;
    if (spec.startsWith(QLatin1String("socket:"))) {
        SetHIDBackend(std::make_shared<TSocketHIDBackend>(spec.mid(7)));
        return true;
    }
    QTextStream err(stderr);
    SetHIDBackend(SimulatedHIDBackend(spec, err));
    return true;
}

const bool SimulatedHID = InstallSimulatedHID();

int RunListUSB(ToolContext& ctx)
{
    if (!ctx.Args.isEmpty())
        throw UsageError(QStringLiteral("list-usb принимает только параметры"));
    const uint16_t pid = uint16_t(ctx.Number(QStringLiteral("pid"), PIDAny, 0, 0xFFFF));
    std::vector<USB_CONN_INFO> devices;
    USBEnumerate(pid, devices);
    for (const USB_CONN_INFO& d : devices)
        *ctx.Out << (d.ciTechNumber.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(d.ciTechNumber)) << "\t"
                 << QStringLiteral("0x%1").arg(d.ciPID, 4, 16, QLatin1Char('0')) << "\t" << d.ciBlockLength << "\t"
                 << d.ciPath << "\n";
    if (devices.empty())
        *ctx.Err << "list-usb: нет приборов" << (SimulatedHID ? " (имитация)" : "") << "\n";
    return ExitOk;
}

const ToolCommandRegistrar regListUSB({"list-usb", "[--pid PID]",
                                       "перечислить приборы USB HID: ТЕХНОМЕР<TAB>PID<TAB>БЛОК<TAB>ПУТЬ", false,
                                       {{"pid", true, "код изделия PID (по умолчанию 0xFFFF: все)"}}, RunListUSB});

} // namespace

std::shared_ptr<IHIDBackend> SimulatedHIDBackend(const QString& aSpec, QTextStream& aErr)
{
    auto backend = std::make_shared<TSimHIDBackend>();
    for (const QString& entry : aSpec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.trimmed().split(QLatin1Char(':'));
        bool pidOk = true, lengthOk = true;
        const QString tech = parts.value(0);
        const uint pid = parts.size() > 1 ? parts[1].toUInt(&pidOk, 0) : 0x1005;
        const int length = parts.size() > 2 ? parts[2].toInt(&lengthOk) : 65;
        if (tech.size() != 8 || !pidOk || pid > 0xFFFF || !lengthOk || length < 10 || length > 1024) {
            aErr << "qrmtool: имитация HID: пропущено «" << entry << "» (нужно ТЕХНОМЕР8[:PID[:ДЛИНА_ОТЧЁТА]])\n";
            aErr.flush();
            continue;
        }
        auto device = std::make_shared<TSimInstrument>();
        device->SetIdentification("QRM-SIM " + tech.toLatin1() + " r1.00");
        backend->Add({.Device = device, .ProductID = uint16_t(pid), .ReportLength = length});
    }
    return backend;
}
