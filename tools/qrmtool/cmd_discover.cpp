// "qrmtool discover": asks every instrument on the local networks for its identification.

#include "commands.h"

#include "udptransport.h"

namespace {

int RunDiscover(ToolContext& ctx)
{
    if (!ctx.Args.isEmpty())
        throw UsageError(QStringLiteral("discover takes options only"));
    TDiscoveryOptions options;
    options.LocalPort = uint16_t(ctx.Number(QStringLiteral("local-port"), 0, 0, 65535));
    options.InstrumentPort = uint16_t(ctx.Number(QStringLiteral("ip-port"), UDPInstrumentPort, 1, 65535));
    options.ListenMs = int(ctx.Number(QStringLiteral("listen"), UDPDiscoveryMs, 100, 60000));
    options.AnyAddress = ctx.Has(QStringLiteral("any"));
    options.Target = ctx.Value(QStringLiteral("to"));
    if (!options.Target.isEmpty() && !IsValidIPAddress(options.Target))
        throw UsageError(QStringLiteral("--to needs an IPv4 address such as 192.168.1.255"));
    TUDPDiscoveryReports reports;
    UDPDiscover(options, reports);
    for (const TUDPDiscoveryReport& r : reports)
        *ctx.Out << r.PeerIP << "\t" << r.IDText << "\n";
    if (reports.isEmpty())
        *ctx.Err << "discover: no instrument answered\n";
    return ExitOk;
}

const ToolCommandRegistrar regDiscover(
    {"discover", "[--to ADDR] [--ip-port P] [--listen MS] [--any] [--local-port P]",
     "broadcast the identification query and print ADDRESS<TAB>IDENTIFICATION of each instrument that answered",
     false,
     {
         {"to", true, "ask this address only (a subnet broadcast, or one host such as 127.0.0.1)"},
         {"listen", true, "how long to collect answers, ms (default 3000)"},
         {"any", false, "one socket on any address and one broadcast to 255.255.255.255"},
         {"local-port", true, "the sockets' own port (default: any)"},
     },
     RunDiscover});

} // namespace
