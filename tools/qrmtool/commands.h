#pragma once
// qrmtool's command table. A command lives in a file of its own and registers itself with a
// static ToolCommandRegistrar; extra options of an existing command (for example a device model
// of "sim") are added with RegisterToolOption.

#include "exchangeinterface.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <stdexcept>
#include <vector>

enum ToolExit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// Thrown for a malformed command line: main prints the message and the usage line, exits 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& aMessage) : std::runtime_error(aMessage.toStdString()) {}
};

struct ToolOption {
    QString Name;      // without the leading "--"
    bool TakesValue = false;
    QString Help;      // one line; shown by --help
};

struct ToolContext {
    QString Command;
    QStringList Args;              // positional arguments after the command name
    QMap<QString, QString> Options; // option name -> value ("" for flags)
    QTextStream* Out = nullptr;
    QTextStream* Err = nullptr;

    bool Has(const QString& aName) const { return Options.contains(aName); }
    QString Value(const QString& aName, const QString& aDefault = QString()) const
    {
        return Options.value(aName, aDefault);
    }
    // Numbers: decimal or 0x-hex, within [aMin, aMax]; UsageError otherwise.
    qint64 Number(const QString& aName, qint64 aDefault, qint64 aMin, qint64 aMax) const;
    // The connection given by --exchange/--section or --kind and its options.
    TExchangeInterface Connection() const;
    // --block, 1..255, default 64.
    int Block() const;
};

struct ToolCommand {
    QString Name;
    QString Usage;    // arguments after the name, e.g. "AREA ADDR COUNT"
    QString Help;     // one line
    bool UsesConnection = true;
    std::vector<ToolOption> Options; // options of this command besides the common ones
    std::function<int(ToolContext&)> Run;
};

void RegisterToolCommand(const ToolCommand& aCommand);
const std::vector<ToolCommand>& ToolCommands();
const ToolCommand* FindToolCommand(const QString& aName);
void RegisterToolOption(const QString& aCommand, const ToolOption& aOption);
// The command's own options plus the registered extras.
std::vector<ToolOption> ToolCommandOptions(const ToolCommand& aCommand);
// Options every command accepts (connection, --log, --help).
const std::vector<ToolOption>& CommonToolOptions();

struct ToolCommandRegistrar {
    explicit ToolCommandRegistrar(const ToolCommand& aCommand) { RegisterToolCommand(aCommand); }
};
struct ToolOptionRegistrar {
    ToolOptionRegistrar(const QString& aCommand, const ToolOption& aOption) { RegisterToolOption(aCommand, aOption); }
};

// Parsing helpers shared by the commands.
qint64 ParseNumber(const QString& aText, qint64 aMin, qint64 aMax, const QString& aWhat);
char ParseArea(const QString& aText);
QByteArray ParseHexBytes(const QString& aText);
QString FormatHexBytes(const QByteArray& aData);
QString UsageLine();
// Runs the tool on an argument list (without the program name); returns the exit status.
int RunTool(const QStringList& aArgs, QTextStream& aOut, QTextStream& aErr);
