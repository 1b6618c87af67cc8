// "qrmtool sim --rig": the wind-tunnel rig instead of the instrument.

#include "rigdevice.h"
#include "simmodels.h"

#include <QRegularExpression>

namespace {

std::shared_ptr<TSimDeviceBase> CreateRig(const ToolContext& ctx)
{
    auto rig = std::make_shared<TSimRig>();
    if (ctx.Has(QStringLiteral("rig-firmware"))) {
        static const QRegularExpression pattern(QStringLiteral(R"(^(\d{1,4})\.(\d{1,4})\.(\d{1,4})$)"));
        const QRegularExpressionMatch m = pattern.match(ctx.Value(QStringLiteral("rig-firmware")));
        if (!m.hasMatch())
            throw UsageError(QStringLiteral("--rig-firmware wants GENERATION.MAJOR.MINOR, e.g. 4.2.0"));
        rig->SetFirmware(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    }
    rig->SetConfigurationWord(uint32_t(ctx.Number(QStringLiteral("rig-config"), 0, 0, 0xFFFFFFFFll)));
    rig->SetForcedErrorBits(uint32_t(ctx.Number(QStringLiteral("rig-errors"), 0, 0, 0xFFFFFFFFll)));
    rig->SetBreezeOutOfConnection(ctx.Has(QStringLiteral("rig-no-breeze")));
    return std::make_shared<TSimRigDevice>(rig);
}

const SimDeviceModelRegistrar regRig({"rig", "serve the wind-tunnel rig (control block and Breeze)", CreateRig});
const ToolOptionRegistrar regFirmware("sim", {"rig-firmware", true, "rig firmware G.M.m (default 4.2.0)"});
const ToolOptionRegistrar regConfig("sim", {"rig-config", true, "rig configuration word (bit 15: RPS mode)"});
const ToolOptionRegistrar regErrors("sim", {"rig-errors", true, "rig error bits that are always set"});
const ToolOptionRegistrar regNoBreeze("sim", {"rig-no-breeze", false, "rig without the Breeze link (error bit 5)"});

} // namespace
