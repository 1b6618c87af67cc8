// Device commands: id, read, write, dw, list-ports, bench.

#include "commands.h"

#include "exchange.h"
#include "exchangestatus.h"
#include "gattbackend.h"
#include "kinds.h"
#include "operation.h"
#include "serialport.h"
#include "serialtransport.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <optional>

namespace {

// Requires an exact argument count, otherwise throws UsageError naming the command, the required
// count and the given count.
void ExpectArgs(const ToolContext& aCtx, int aCount)
{
    if (aCtx.Args.size() != aCount)
        throw UsageError(QStringLiteral("%1: аргументов нужно %2, дано %3")
                             .arg(aCtx.Command)
                             .arg(aCount)
                             .arg(aCtx.Args.size()));
}

// Writes one failure line to the error stream and returns ExitFailed. aEI is optional and is used
// only to make the reason more specific.
int Failed(ToolContext& aCtx, const TExchangeResult& aResult, const QString& aWhat,
           const TExchangeInterface* aEI = nullptr)
{
    // The reason came with the result, in the users' language.
    QString reason = aResult.Text();
    // A port that is not there at all is named as missing, not merely as unopened.
    if (aEI && aResult.Failure == TExchangeFailure::CannotOpen && aResult.Denial.isEmpty()) {
        // The port check applies only to interface kinds addressed by port, with or without a tech
        // number.
        const TKindRow* row = FindKindRow(aEI->eiInterface());
        const bool byPort =
            row && (row->Address == TKindAddress::Port || row->Address == TKindAddress::PortAndTechNumber);
        const QString path = SerialDevicePath(aEI->eiRS232Port);
        // The reason is replaced only when a port name was given and its device path does not
        // exist; a port that exists but fails to open keeps the original text.
        if (byPort && !aEI->eiRS232Port.isEmpty() && !QFileInfo::exists(path))
            reason = ExchangeFailureText(aResult.Failure) +
                     QStringLiteral(": нет порта %1 (имеющиеся порты перечисляет «qrmtool list-ports»)").arg(path);
    }
    *aCtx.Err << "qrmtool: обмен не выполнен: " << aWhat;
    if (!reason.isEmpty())
        *aCtx.Err << ": " << reason;
    // A machine without Bluetooth says so rather than leave the user looking for the instrument.
    QString why;
    // Checked for BLE only; the backend's reason is appended in parentheses to the same line.
    if (aEI && aEI->eiInterface() == ikBLE && !GATTBackend()->Available(&why))
        *aCtx.Err << " (" << why << ")";
    *aCtx.Err << "\n";
    // Flushed so the message is written before the exit code is returned.
    aCtx.Err->flush();
    return ExitFailed;
}

int RunId(ToolContext& ctx)
{
    ExpectArgs(ctx, 0);
    TExchangeInterface ei = ctx.Connection();
    QString id;
    // The result converts to false on failure; the identification string is printed only on
    // success.
    if (auto result = ExchangeIDRead(ei, id); !result)
        return Failed(ctx, result, QStringLiteral("нет идентификации от %1").arg(ei.CreateDescription()), &ei);
    *ctx.Out << id << "\n";
    return ExitOk;
}

int RunRead(ToolContext& ctx)
{
    ExpectArgs(ctx, 3);
    const char area = ParseArea(ctx.Args[0]);
    const uint32_t addr = uint32_t(ParseNumber(ctx.Args[1], 0, 0xFFFFFFFF, QStringLiteral("ADDR")));
    // COUNT is limited to 1…65535 so it fits the uint16_t length passed to ExchangeRead.
    const int count = int(ParseNumber(ctx.Args[2], 1, 65535, QStringLiteral("COUNT")));
    const int block = ctx.Block();
    TExchangeInterface ei = ctx.Connection();
    // A zero-filled buffer of exactly COUNT bytes receives the data.
    QByteArray data(count, '\0');
    if (auto result = ExchangeRead(ei, area, addr, data.data(), uint16_t(count), block); !result)
        return Failed(ctx, result, QStringLiteral("чтение %1 0x%2 %3").arg(area).arg(addr, 4, 16, QLatin1Char('0')).arg(count),
                      &ei);
    *ctx.Out << FormatHexBytes(data) << "\n";
    return ExitOk;
}

int RunWrite(ToolContext& ctx)
{
    // Fewer than three arguments fail through ExpectArgs; more are allowed because the bytes may
    // be split across arguments.
    if (ctx.Args.size() < 3)
        ExpectArgs(ctx, 3);
    const char area = ParseArea(ctx.Args[0]);
    const uint32_t addr = uint32_t(ParseNumber(ctx.Args[1], 0, 0xFFFFFFFF, QStringLiteral("ADDR")));
    // The bytes may come as one argument or several ("01 02" unquoted).
    const QByteArray data = ParseHexBytes(ctx.Args.mid(2).join(QLatin1Char(' ')));
    // The length is passed as uint16_t, so larger data would be truncated; it is rejected instead.
    if (data.size() > 65535)
        throw UsageError(QStringLiteral("не более 65535 байтов за одну запись"));
    const int block = ctx.Block();
    TExchangeInterface ei = ctx.Connection();
    if (auto result = ExchangeWrite(ei, area, addr, data.constData(), uint16_t(data.size()), block); !result)
        return Failed(ctx, result, QStringLiteral("запись %1 0x%2 %3").arg(area).arg(addr, 4, 16, QLatin1Char('0')).arg(data.size()),
                      &ei);
    return ExitOk;
}

int RunDW(ToolContext& ctx)
{
    ExpectArgs(ctx, 0);
    TExchangeInterface ei = ctx.Connection();
    if (auto result = ExchangeSendDW(ei); !result)
        return Failed(ctx, result, QStringLiteral("команда DW"), &ei);
    return ExitOk;
}

int RunListPorts(ToolContext& ctx)
{
    ExpectArgs(ctx, 0);
    for (const QString& p : ListCOMPorts())
        *ctx.Out << p << "\n";
    return ExitOk;
}

int RunBench(ToolContext& ctx)
{
    // Only the "read" form exists; the area, address and count follow it as arguments 1 to 3.
    if (ctx.Args.isEmpty() || ctx.Args[0] != QLatin1String("read"))
        throw UsageError(QStringLiteral("bench умеет только: read ОБЛАСТЬ АДРЕС ЧИСЛО"));
    if (ctx.Args.size() != 4)
        throw UsageError(QStringLiteral("bench read: нужны ОБЛАСТЬ АДРЕС ЧИСЛО"));
    const char area = ParseArea(ctx.Args[1]);
    const uint32_t addr = uint32_t(ParseNumber(ctx.Args[2], 0, 0xFFFFFFFF, QStringLiteral("ADDR")));
    const int count = int(ParseNumber(ctx.Args[3], 1, 65535, QStringLiteral("COUNT")));
    // The --count option sets the number of reads, 100 by default.
    const int n = int(ctx.Number(QStringLiteral("count"), 100, 1, 100000000));
    const int block = ctx.Block();
    TExchangeInterface ei = ctx.Connection();
    // --operation: all the reads in one operation, the link opened and locked once.
    std::optional<TExchangeOperation> operation;
    // Without --operation each iteration calls ExchangeRead separately, so the link is set up for
    // every read.
    if (ctx.Has(QStringLiteral("operation")))
        operation.emplace(ei);
    QByteArray data(count, '\0');
    int ok = 0, failed = 0;
    qint64 worstNs = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        // Both branches return a result that tests as true on success; the same buffer is
        // overwritten on every read.
        if (operation ? operation->Read(area, addr, data.data(), uint16_t(count), block)
                      : ExchangeRead(ei, area, addr, data.data(), uint16_t(count), block))
            ++ok;
        else
            ++failed;
        // The worst latency includes failed reads as well as successful ones.
        worstNs = std::max(worstNs, t.nsecsElapsed());
    }
    // The seconds > 0 checks below avoid division by zero when the clock shows no elapsed time.
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    QTextStream& out = *ctx.Out;
    out << QStringLiteral("обменов/с: %1\n").arg(seconds > 0 ? n / seconds : 0.0, 0, 'f', 1);
    // Only successful reads count as bytes: 100 reads, 90 successful, 16 bytes each over 2 s gives
    // 720.
    out << QStringLiteral("байтов/с: %1\n").arg(seconds > 0 ? double(ok) * count / seconds : 0.0, 0, 'f', 0);
    // The average is total time divided by all n reads, failures included.
    out << QStringLiteral("средняя задержка: %1 мс\n").arg(seconds * 1000.0 / n, 0, 'f', 3);
    out << QStringLiteral("наибольшая задержка: %1 мс\n").arg(double(worstNs) / 1e6, 0, 'f', 3);
    out << QStringLiteral("неудач: %1\n").arg(failed);
    out << QStringLiteral("%1 успешно, %2 неудачно\n").arg(ok).arg(failed);
    // A single failed read makes the whole run ExitFailed.
    return failed ? ExitFailed : ExitOk;
}

const ToolCommandRegistrar regId({"id", "", "вывести строку идентификации прибора", true, {}, RunId});
const ToolCommandRegistrar regRead({"read", "ОБЛАСТЬ АДРЕС ЧИСЛО", "прочитать ЧИСЛО байтов области ОБЛАСТЬ с адреса АДРЕС, вывести шестнадцатеричными",
                                    true, {}, RunRead});
const ToolCommandRegistrar regWrite({"write", "ОБЛАСТЬ АДРЕС БАЙТЫ", "записать БАЙТЫ (пары шестнадцатеричных цифр) с адреса АДРЕС",
                                     true, {}, RunWrite});
const ToolCommandRegistrar regDW({"dw", "", "послать прибору команду DW", true, {}, RunDW});
const ToolCommandRegistrar regList({"list-ports", "", "перечислить последовательные порты", false, {}, RunListPorts});
// Declares the two options: --count takes a value, while --operation is a plain flag.
const ToolCommandRegistrar regBench({"bench", "read ОБЛАСТЬ АДРЕС ЧИСЛО [--count N] [--operation]",
                                     "выполнить N чтений (по умолчанию 100) и вывести время обмена", true,
                                     {{"count", true, "число чтений"},
                                      {"operation", false, "все чтения одной операцией (линия занята всё время)"}},
                                     RunBench});

} // namespace
