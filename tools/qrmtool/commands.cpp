/*
 * Keeps the tool's command registry and the extra per-command options in function-local statics,
 * which registrar objects fill during static initialization. RunTool parses the command line in
 * one pass: options go into ToolContext::Options, the first other word picks the command and the
 * remaining words become Args. --help and --version then return early, options that belong only to
 * other commands are rejected, logging is switched on and the command's Run is called. The parsing
 * helpers and ToolContext::Connection report bad input by throwing UsageError, which RunTool turns
 * into ExitUsage with a usage line.
 */
#include "commands.h"

#include "exchangelog.h"
#include "kinds.h"
#include "qrmversion.h"

#include <QFileInfo>

namespace {

std::vector<ToolCommand>& Commands()
{
    static std::vector<ToolCommand> commands;
    return commands;
}

QMap<QString, std::vector<ToolOption>>& ExtraOptions()
{
    static QMap<QString, std::vector<ToolOption>> extras;
    return extras;
}

// Words of --kind: the kind table's tool words and scheme keywords, for the kinds it drives.
QString KindWords()
{
    // Only rows with a ToolWord are listed, matching Connection, which rejects any kind whose row
    // has none.
    QStringList words;
    for (const TKindRow& row : KindRows())
        if (row.ToolWord)
            words << QString::fromLatin1(row.ToolWord);
    return words.join(QStringLiteral(", "));
}

} // namespace

// Registration order is the order of commands in the help text and in UsageLine.
void RegisterToolCommand(const ToolCommand& aCommand) { Commands().push_back(aCommand); }

const std::vector<ToolCommand>& ToolCommands() { return Commands(); }

// Linear search; with duplicate names, the first registered command wins.
const ToolCommand* FindToolCommand(const QString& aName)
{
    for (const ToolCommand& c : Commands())
        if (c.Name == aName)
            return &c;
    return nullptr;
}

void RegisterToolOption(const QString& aCommand, const ToolOption& aOption) { ExtraOptions()[aCommand].push_back(aOption); }

// Returns a copy: the command's own options first, then any added through RegisterToolOption under
// its name.
std::vector<ToolOption> ToolCommandOptions(const ToolCommand& aCommand)
{
    std::vector<ToolOption> all = aCommand.Options;
    for (const ToolOption& o : ExtraOptions().value(aCommand.Name))
        all.push_back(o);
    return all;
}

const std::vector<ToolOption>& CommonToolOptions()
{
    // Built once on first call, so KindWords is read from the kind table at that moment only.
    static const std::vector<ToolOption> options = {
        {"exchange", true, "файл настроек связи (ini)"},
        {"section", true, "раздел файла настроек связи (по умолчанию ExchangeInterface)"},
        {"kind", true, QStringLiteral("вид связи: ") + KindWords() + QStringLiteral(" (или слово схемы, например broker485)")},
        {"port", true, "последовательный порт (COM3, ttyUSB0 или путь)"},
        {"speed", true, "скорость, бод: 1200 .. 115200 (по умолчанию 9600)"},
        {"address", true, "сетевой адрес прибора или выход коммутатора (по умолчанию 1)"},
        {"block", true, "байтов в кадре последовательной линии, 1 .. 255 (по умолчанию 64)"},
        {"tech", true, "технологический номер из 8 цифр (по умолчанию 99999999: любой прибор)"},
        {"host", true, "адрес или имя прибора в сети"},
        {"ip-port", true, "порт TCP/UDP прибора (по умолчанию 1337)"},
        {"log", true, "писать журналы обмена в эту папку"},
        {"help", false, "показать команды и параметры (также -h)"},
        {"version", false, "показать версию (также -v)"},
    };
    return options;
}

// ---- parsing helpers ---------------------------------------------------------------------------

qint64 ParseNumber(const QString& aText, qint64 aMin, qint64 aMax, const QString& aWhat)
{
    // Accepts "0x"/"0X" followed by hex digits, or decimal with an optional leading minus;
    // anything else leaves ok false. For example "0x1F" gives 31, while "0x", "+5" and "-0x1" are
    // all rejected as not a number. The range check that follows is inclusive.
    const QString t = aText.trimmed();
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else if (!t.isEmpty() && (t[0].isDigit() || t[0] == QLatin1Char('-')))
        v = t.toLongLong(&ok, 10);
    if (!ok)
        throw UsageError(QStringLiteral("%1: не число: %2").arg(aWhat, aText));
    if (v < aMin || v > aMax)
        throw UsageError(QStringLiteral("%1: %2 вне пределов %3 .. %4").arg(aWhat, aText).arg(aMin).arg(aMax));
    return v;
}

char ParseArea(const QString& aText)
{
    // Only a single ASCII letter is accepted, and it is returned in upper case, so "b" gives 'B'.
    if (aText.size() != 1 || !aText[0].isLetter() || aText[0].unicode() > 0x7F)
        throw UsageError(QStringLiteral("ОБЛАСТЬ должна быть одной буквой: %1").arg(aText));
    return aText[0].toUpper().toLatin1();
}

QByteArray ParseHexBytes(const QString& aText)
{
    QString t = aText;
    // Spaces and tabs are removed first, so "01 aB" becomes "01aB" and yields the two bytes 0x01
    // and 0xAB. An odd digit count is rejected, so nothing is silently dropped by fromHex.
    t.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    if (t.isEmpty() || t.size() % 2)
        throw UsageError(QStringLiteral("БАЙТЫ должны быть парами шестнадцатеричных цифр: %1").arg(aText));
    for (QChar c : t)
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F)
            throw UsageError(QStringLiteral("БАЙТЫ должны быть парами шестнадцатеричных цифр: %1").arg(aText));
    return QByteArray::fromHex(t.toLatin1());
}

QString FormatHexBytes(const QByteArray& aData)
{
    QString out;
    // Prints uppercase two-digit hex with 16 bytes per line. For 17 bytes, 16 go on the first
    // line, then a newline and the last byte; empty data gives an empty string.
    for (qsizetype i = 0; i < aData.size(); ++i) {
        if (i)
            out += (i % 16) ? QLatin1Char(' ') : QLatin1Char('\n');
        out += QStringLiteral("%1").arg(uint8_t(aData[i]), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString UsageLine()
{
    QStringList names;
    for (const ToolCommand& c : ToolCommands())
        names << c.Name;
    return QStringLiteral("использование: qrmtool [--exchange ФАЙЛ [--section РАЗДЕЛ] | --kind ВИД --port ПОРТ ...] "
                          "{%1} [АРГУМЕНТЫ] [--log ПАПКА]")
        .arg(names.join(QLatin1Char('|')));
}

qint64 ToolContext::Number(const QString& aName, qint64 aDefault, qint64 aMin, qint64 aMax) const
{
    // When the option is absent, the default is returned without any range check. Bounds apply
    // only to values the user gave, and messages name the option with "--".
    if (!Has(aName))
        return aDefault;
    return ParseNumber(Value(aName), aMin, aMax, QStringLiteral("--") + aName);
}

int ToolContext::Block() const { return int(Number(QStringLiteral("block"), 64, 1, 255)); }

// Needs either --exchange or --kind. It starts from the ini section when a file is given, then
// lets each explicit option override the matching field.
TExchangeInterface ToolContext::Connection() const
{
    TExchangeInterface ei;
    // Initialize runs first so that every field has a value even when no file is loaded.
    ei.Initialize();
    if (Has(QStringLiteral("exchange"))) {
        const QString file = Value(QStringLiteral("exchange"));
        const QString section = Value(QStringLiteral("section"), QStringLiteral("ExchangeInterface"));
        if (!QFileInfo(file).isFile())
            throw UsageError(QStringLiteral("нет файла настроек связи: %1").arg(file));
        if (!ei.LoadExchangeInterface(file, section))
            throw UsageError(QStringLiteral("не удалось прочитать файл настроек связи: %1").arg(file));
    } else if (!Has(QStringLiteral("kind"))) {
        throw UsageError(QStringLiteral("укажите связь: --exchange ФАЙЛ или --kind ВИД"));
    }
    // --kind overrides the kind read from a file and is resolved through the kind table. The row's
    // address type decides whether --port and/or --host are required.
    if (Has(QStringLiteral("kind"))) {
        const QString word = Value(QStringLiteral("kind")).toLower();
        const TKindRow* row = FindKindRow(KindFromWord(word));
        // Both unknown words and table rows without a ToolWord are rejected.
        if (!row || !row->ToolWord)
            throw UsageError(QStringLiteral("неизвестный вид связи --kind: %1").arg(Value(QStringLiteral("kind"))));
        const int kind = row->Code;
        ei.seteiInterface(kind);
        const bool port = row->Address == TKindAddress::Port || row->Address == TKindAddress::PortAndTechNumber;
        const bool tech =
            row->Address == TKindAddress::TechNumber || row->Address == TKindAddress::PortAndTechNumber;
        if (port && !Has(QStringLiteral("port")))
            throw UsageError(QStringLiteral("--kind %1: укажите порт (--port)").arg(word));
        if (row->Address == TKindAddress::Host && !Has(QStringLiteral("host")))
            throw UsageError(QStringLiteral("--kind %1: укажите адрес прибора (--host)").arg(word));
        // These defaults apply only without a file, so a loaded section keeps its own net address,
        // speed, tech number and IP port.
        if (!Has(QStringLiteral("exchange"))) {
            ei.seteiNetAddress(1);
            ei.seteiRS232Speed(3);
            if (tech)
                ei.seteiTechNumber(QByteArray("99999999"));
            ei.seteiIPPort(1337);
        }
    }
    if (Has(QStringLiteral("port")))
        ei.eiRS232Port = Value(QStringLiteral("port"));
    if (Has(QStringLiteral("speed"))) {
        // Any number from 1 to 10000000 passes the parse. IndexFromSpeed then maps it to a table
        // index, and a negative result means the rate is not one of the listed ones.
        const int index = IndexFromSpeed(int(Number(QStringLiteral("speed"), 9600, 1, 10000000)));
        if (index < 0)
            throw UsageError(QStringLiteral("--speed: одна из скоростей 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200"));
        ei.seteiRS232Speed(index);
    }
    if (Has(QStringLiteral("address")))
        ei.seteiNetAddress(int(Number(QStringLiteral("address"), 1, 0, 65535)));
    if (Has(QStringLiteral("tech"))) {
        const QString tech = Value(QStringLiteral("tech"));
        if (tech.size() != 8 || !std::all_of(tech.begin(), tech.end(), [](QChar c) { return c.isDigit(); }))
            throw UsageError(QStringLiteral("--tech: нужны 8 цифр: %1").arg(tech));
        ei.seteiTechNumber(tech.toLatin1());
    }
    if (Has(QStringLiteral("host")))
        ei.seteiIPAddress(Value(QStringLiteral("host")));
    if (Has(QStringLiteral("ip-port")))
        ei.seteiIPPort(uint16_t(Number(QStringLiteral("ip-port"), 1337, 1, 65535)));
    return ei;
}

// ---- the tool ----------------------------------------------------------------------------------

static void PrintHelp(QTextStream& aOut)
{
    aOut << UsageLine() << "\n\nкоманды:\n";
    for (const ToolCommand& c : ToolCommands()) {
        aOut << "  " << c.Name << (c.Usage.isEmpty() ? QString() : QStringLiteral(" ") + c.Usage) << "\n      "
             << c.Help << "\n";
        for (const ToolOption& o : ToolCommandOptions(c))
            aOut << "      --" << o.Name << (o.TakesValue ? " ЗНАЧЕНИЕ" : "") << "  " << o.Help << "\n";
    }
    aOut << "\nобщие параметры:\n";
    for (const ToolOption& o : CommonToolOptions())
        aOut << "  --" << o.Name << (o.TakesValue ? " ЗНАЧЕНИЕ" : "") << "  " << o.Help << "\n";
    aOut << "\nЧисла десятичные или шестнадцатеричные с 0x. Код завершения: 0 успех, 1 обмен не выполнен, "
            "2 ошибка в командной строке.\n";
}

// Returns the command's status, ExitOk for --help and --version, and ExitUsage for any UsageError
// thrown while parsing or by the command. Output is flushed before the error text, so normal
// output precedes it.
int RunTool(const QStringList& aArgs, QTextStream& aOut, QTextStream& aErr)
{
    ToolContext ctx;
    ctx.Out = &aOut;
    ctx.Err = &aErr;
    const ToolCommand* command = nullptr;
    try {
        // The command is the first word that is not an option or an option's value.
        QStringList rest;
        QList<QPair<QString, QString>> pending; // options in order, checked once the command is known
        for (qsizetype i = 0; i < aArgs.size(); ++i) {
            // -h and -v are the short forms every program of the package accepts.
            const QString& a = aArgs[i] == QLatin1String("-h")   ? QStringLiteral("--help")
                               : aArgs[i] == QLatin1String("-v") ? QStringLiteral("--version")
                                                                 : aArgs[i];
            // A bare "--" (length 2) is not treated as an option; it falls through to command or
            // argument handling.
            if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
                QString name = a.mid(2), value;
                bool inlineValue = false;
                // The --name=value form; a flag given this way is rejected below.
                if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
                    value = name.mid(eq + 1);
                    name.truncate(eq);
                    inlineValue = true;
                }
                // Whether it takes a value: look in the common options and every command's.
                bool known = false, takes = false;
                for (const ToolOption& o : CommonToolOptions())
                    if (o.Name == name)
                        known = true, takes = o.TakesValue;
                // Until the command is known, every command's options are searched, so an option
                // may precede the command word. Afterwards only the chosen command's options
                // count. A common option is found first and its TakesValue decides.
                const ToolCommand* c = command ? command : nullptr;
                std::vector<const ToolCommand*> scope;
                if (c)
                    scope.push_back(c);
                else
                    for (const ToolCommand& cc : ToolCommands())
                        scope.push_back(&cc);
                for (const ToolCommand* sc : scope)
                    for (const ToolOption& o : ToolCommandOptions(*sc))
                        if (!known && o.Name == name)
                            known = true, takes = o.TakesValue;
                if (!known)
                    throw UsageError(QStringLiteral("неизвестный параметр: --%1").arg(name));
                // A value-taking option consumes the next word even if that word starts with "--".
                if (takes && !inlineValue) {
                    if (i + 1 >= aArgs.size())
                        throw UsageError(QStringLiteral("--%1: нужно значение").arg(name));
                    value = aArgs[++i];
                } else if (!takes && inlineValue) {
                    throw UsageError(QStringLiteral("--%1 не принимает значения").arg(name));
                }
                // Each option may appear at most once, flags included.
                if (ctx.Options.contains(name))
                    throw UsageError(QStringLiteral("--%1 указан дважды").arg(name));
                ctx.Options.insert(name, value);
                pending.append({name, value});
                continue;
            }
            // Only the first plain word is looked up as a command; every later plain word becomes
            // an argument.
            if (!command) {
                command = FindToolCommand(a);
                if (!command)
                    throw UsageError(QStringLiteral("неизвестная команда: %1").arg(a));
                ctx.Command = a;
                continue;
            }
            rest << a;
        }
        // Checked before a command is required, so "qrmtool --help" works alone; --help wins when
        // both it and --version are given.
        if (ctx.Has(QStringLiteral("help"))) {
            PrintHelp(aOut);
            return ExitOk;
        }
        if (ctx.Has(QStringLiteral("version"))) {
            aOut << "qrmtool " << QrmVersionText() << "\n";
            return ExitOk;
        }
        if (!command)
            throw UsageError(QStringLiteral("не указана команда"));
        // Options of other commands are not accepted here.
        for (const auto& [name, value] : pending) {
            bool ok = false;
            for (const ToolOption& o : CommonToolOptions())
                ok = ok || o.Name == name;
            for (const ToolOption& o : ToolCommandOptions(*command))
                ok = ok || o.Name == name;
            if (!ok)
                throw UsageError(QStringLiteral("команда %1 не принимает --%2").arg(command->Name, name));
        }
        ctx.Args = rest;
        // --log switches on all four exchange log kinds at once.
        if (ctx.Has(QStringLiteral("log"))) {
            SetExchangeLogFolder(ctx.Value(QStringLiteral("log")));
            for (ExchangeLogKind k : {ExchangeLogKind::Serial, ExchangeLogKind::TCP, ExchangeLogKind::UDP,
                                      ExchangeLogKind::WiFi})
                SetExchangeLogEnabled(k, true);
        }
        const int status = command->Run(ctx);
        aOut.flush();
        return status;
    } catch (const UsageError& e) {
        aOut.flush();
        aErr << "qrmtool: " << QString::fromStdString(e.what()) << "\n";
        if (command)
            aErr << "использование: qrmtool [СВЯЗЬ] " << command->Name << " " << command->Usage << "\n";
        else
            aErr << UsageLine() << "\n";
        aErr.flush();
        return ExitUsage;
    }
}
