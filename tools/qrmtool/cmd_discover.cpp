// "qrmtool discover": asks every instrument on the local networks for its identification.

#include "commands.h"

#include "udptransport.h"

namespace {

// Fails on any positional argument, then sends one discovery round through UDPDiscover with the
// parsed options and prints each reply as the peer address, a tab and the identification text.
// When nothing answers, it writes a note to the error stream but still returns ExitOk.
int RunDiscover(ToolContext& ctx)
{
    if (!ctx.Args.isEmpty())
        throw UsageError(QStringLiteral("discover принимает только параметры"));
    TDiscoveryOptions options;
    // A local port of 0 is the default, and the help text describes it as letting the sockets take
    // any port.
    options.LocalPort = uint16_t(ctx.Number(QStringLiteral("local-port"), 0, 0, 65535));
    options.InstrumentPort = uint16_t(ctx.Number(QStringLiteral("ip-port"), UDPInstrumentPort, 1, 65535));
    options.ListenMs = int(ctx.Number(QStringLiteral("listen"), UDPDiscoveryMs, 100, 60000));
    options.AnyAddress = ctx.Has(QStringLiteral("any"));
    options.Target = ctx.Value(QStringLiteral("to"));
    // --to is optional. Only an address that was given must pass IsValidIPAddress, so a bad one
    // ends with a usage error before anything is sent.
    if (!options.Target.isEmpty() && !IsValidIPAddress(options.Target))
        throw UsageError(QStringLiteral("--to: нужен адрес IPv4, например 192.168.1.255"));
    TUDPDiscoveryReports reports;
    UDPDiscover(options, reports);
    for (const TUDPDiscoveryReport& r : reports)
        *ctx.Out << r.PeerIP << "\t" << r.IDText << "\n";
    if (reports.isEmpty())
        *ctx.Err << "discover: ни один прибор не ответил\n";
    return ExitOk;
}

const ToolCommandRegistrar regDiscover(
    {"discover", "[--to АДРЕС] [--ip-port ПОРТ] [--listen МС] [--any] [--local-port ПОРТ]",
     "разослать запрос идентификации и вывести АДРЕС<TAB>ИДЕНТИФИКАЦИЯ каждого ответившего прибора",
     false,
     {
         {"to", true, "спросить только этот адрес (широковещательный адрес сети или один узел, например 127.0.0.1)"},
         {"listen", true, "сколько собирать ответы, мс (по умолчанию 3000)"},
         {"any", false, "один сокет на любом адресе и одна рассылка на 255.255.255.255"},
         {"local-port", true, "собственный порт сокетов (по умолчанию любой)"},
     },
     RunDiscover});

} // namespace
