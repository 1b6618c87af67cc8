// "qrmtool sim --rig": the wind-tunnel rig instead of the instrument.

#include "rigdevice.h"
#include "simmodels.h"

#include <QRegularExpression>

namespace {

// Builds a TSimRig from the sim options and wraps it in TSimRigDevice. Any bad value is a
// UsageError before the device exists.
std::shared_ptr<TSimDeviceBase> CreateRig(const ToolContext& ctx)
{
    auto rig = std::make_shared<TSimRig>();
    if (ctx.Has(QStringLiteral("rig-firmware"))) {
        // Three dot-separated groups of 1 to 4 digits: 4.2.0 gives 4, 2, 0, while 4.2 and
        // 12345.0.0 are rejected.
        static const QRegularExpression pattern(QStringLiteral(R"(^(\d{1,4})\.(\d{1,4})\.(\d{1,4})$)"));
        const QRegularExpressionMatch m = pattern.match(ctx.Value(QStringLiteral("rig-firmware")));
        if (!m.hasMatch())
            throw UsageError(QStringLiteral("--rig-firmware: нужно ПОКОЛЕНИЕ.СТАРШИЙ.МЛАДШИЙ, например 4.2.0"));
        rig->SetFirmware(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    }
    // Both words accept decimal or 0x hex up to 32 bits, and default to 0.
    rig->SetConfigurationWord(uint32_t(ctx.Number(QStringLiteral("rig-config"), 0, 0, 0xFFFFFFFFll)));
    rig->SetForcedErrorBits(uint32_t(ctx.Number(QStringLiteral("rig-errors"), 0, 0, 0xFFFFFFFFll)));
    rig->SetBreezeOutOfConnection(ctx.Has(QStringLiteral("rig-no-breeze")));
    return std::make_shared<TSimRigDevice>(rig);
}

// Makes rig one of the device models of sim.
const SimDeviceModelRegistrar regRig({"rig", "имитировать аэродинамическую установку (блок управления и Breeze)", CreateRig});
// These options are registered on sim so that they appear in its help and are accepted; only
// CreateRig reads them.
const ToolOptionRegistrar regFirmware("sim", {"rig-firmware", true, "прошивка установки П.С.М (по умолчанию 4.2.0)"});
const ToolOptionRegistrar regConfig("sim", {"rig-config", true, "слово конфигурации установки (бит 15: режим оборотов)"});
const ToolOptionRegistrar regErrors("sim", {"rig-errors", true, "биты ошибок установки, поднятые всегда"});
const ToolOptionRegistrar regNoBreeze("sim", {"rig-no-breeze", false, "установка без связи с Breeze (бит ошибки 5)"});

} // namespace
