// "qrmtool rig": runs the rig link without the GUI and logs every poll as a CSV line, so a test
// stand can record a rig. Stops with the zero writes after --seconds, on any signal that would
// end the program (SIGINT, SIGTERM, SIGHUP of a dropped session, SIGPIPE of "| head", ...) and
// when its output cannot be written any more. Exit 1 when the zero writes did not reach the rig.

#include "commands.h"

#include "communicationterminal.h"
#include "emulationterminal.h"
#include "exchange.h"
#include "identification.h"
#include "rigsimulator.h"
#include "stopsignals.h"
#include "mqtt_options.h"
#include "recordterminals.h"
#include "talvoterminals.h"
#include "zephyrcommunicationthread.h"
#include "zephyrmqtt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <csignal>
#include <memory>

namespace {

// Every catchable signal whose default would end the program, so that none ends it before the
// zero writes.
const std::vector<int> StopSignals = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,
                                      SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM};

// Control panel limits of the target.
constexpr double MaxTargetFlow = 30.0; // m/s
// Upper bound of --target in rps mode; MaxTargetFlow is the bound in flow mode. RunRig passes the
// one that matches the mode to ParseReal, so --mode rps --target 60 is a UsageError.
constexpr double MaxTargetRPS = 52.0;  // rev/s

// Any connection the exchange library drives (switching boxes, TCP, ...), as a rig terminal.
class ExchangeTerminal : public TCommunicationTerminalTalvo {
public:
    // aBlock comes from ctx.Block(), so it is already within 1..255.
    explicit ExchangeTerminal(const TExchangeInterface& aEI, int aBlock) : FEI(aEI), FBlock(aBlock) {}
    QString Description() const override { return FEI.CreateDescription(); }

protected:
    // Hands out the stored interface on every call and never fails, so the terminal always
    // connects through the options given on the command line.
    bool MakeExchangeInterface(TExchangeInterface& aEI) const override
    {
        aEI = FEI;
        return true;
    }
    // The --block value becomes the chunk size for the Talvo exchange.
    int COMChunk() const override { return FBlock; }

private:
    TExchangeInterface FEI;
    int FBlock;
};

// Chooses the terminal in a fixed order. A --terminal file wins over everything else, then --kind
// emulation. Otherwise the connection options are used, with a dedicated Talvo terminal when
// TalvoTerminalOf returns one and the generic ExchangeTerminal wrapper when it returns null.
PCommunicationTerminal TerminalFromOptions(const ToolContext& ctx)
{
    if (ctx.Has(QStringLiteral("terminal"))) {
        const QString file = ctx.Value(QStringLiteral("terminal"));
        if (!QFile::exists(file))
            throw UsageError(QStringLiteral("нет файла настроек терминала: %1").arg(file));
        // Without --section the file's CommunicationTerminal section is read.
        return LoadCommunicationTerminal(file, ctx.Value(QStringLiteral("section"), QStringLiteral("CommunicationTerminal")));
    }
    if (ctx.Value(QStringLiteral("kind")).toLower() == QLatin1String("emulation")) {
        auto emulation = std::make_shared<TCommunicationTerminalEmulation>();
        emulation->EmulateZephyrOutOfConnect = ctx.Has(QStringLiteral("emulate-no-rig"));
        emulation->EmulateBreezeOutOfConnect = ctx.Has(QStringLiteral("emulate-no-breeze"));
        // ctx.Number accepts decimal or 0x hex, so --emulate-config 0x8000 and --emulate-config
        // 32768 give the same word; values above 32 bits are a UsageError.
        emulation->ConfigurationWord = uint32_t(ctx.Number(QStringLiteral("emulate-config"), 0, 0, 0xFFFFFFFFll));
        emulation->ErrorWord = uint32_t(ctx.Number(QStringLiteral("emulate-errors"), 0, 0, 0xFFFFFFFFll));
        if (ctx.Has(QStringLiteral("emulate-tech"))) {
            const QString tech = ctx.Value(QStringLiteral("emulate-tech"));
            // Accepts 1 to 8 digits and nothing else: 123456789 and 12a are both rejected.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,8}$"));
            if (!digits.match(tech).hasMatch())
                throw UsageError(QStringLiteral("--emulate-tech: нужно от 1 до 8 цифр"));
            emulation->Simulator()->SetTechnicalNumber(tech.toLatin1());
        }
        return emulation;
    }
    // Emulation options given without --kind emulation are rejected here rather than ignored.
    for (const char* o : {"emulate-no-rig", "emulate-no-breeze", "emulate-config", "emulate-errors", "emulate-tech"})
        if (ctx.Has(QLatin1String(o)))
            throw UsageError(QStringLiteral("--%1 действует только с --kind emulation").arg(QLatin1String(o)));
    const TExchangeInterface ei = ctx.Connection();
    if (PCommunicationTerminalTalvo terminal = TalvoTerminalOf(ei, uint16_t(ctx.Block())))
        return terminal;
    return std::make_shared<ExchangeTerminal>(ei, ctx.Block());
}

// An absent option returns aDefault unchecked. A given one must parse, be finite and lie in [aMin,
// aMax], so --pressure 1400, --pressure nan and --pressure inf are all UsageErrors.
double ParseReal(const ToolContext& ctx, const QString& aName, double aDefault, double aMin, double aMax)
{
    if (!ctx.Has(aName))
        return aDefault;
    bool ok = false;
    const double value = ctx.Value(aName).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < aMin || value > aMax)
        throw UsageError(QStringLiteral("--%1: нужно число от %2 до %3").arg(aName).arg(aMin).arg(aMax));
    return value;
}

// Formats with at most 7 significant digits, for example 12.3456789 becomes 12.34568. NaN and
// infinities are spelled out, so a missing reading has the same text in every cell.
QString Num(double aValue)
{
    if (std::isnan(aValue))
        return QStringLiteral("nan");
    if (std::isinf(aValue))
        return aValue > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(aValue, 'g', 7);
}

// An invalid date prints as nan, like a missing number.
QString DateText(double aDateTime)
{
    const QDate date = DateTimeToQDate(aDateTime);
    return date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("nan");
}

// 20 columns: the time and seconds that onData writes, then the 18 values of CsvValues in the same
// order.
const QString CsvHeader = QStringLiteral(
    "time,seconds,TechnicalNumber,ConfigurationWord,BreezeCalibrationPressureHPa,BreezeCalibrationDate,"
    "ZephyrCalibrationPressureHPa,TargetRPS,CurrentRPS,TubeTemperature,MeasuredFlow,MeasuredTemperature,"
    "ErrorWord,TargetFlow,CalculatedFlow,RPS,Power,Voltage,ManualFrequency,BlockTemperature");
// The number of fields after time and seconds. A failed poll writes this many commas, so an empty
// row still has 20 columns.
constexpr int CsvValueCount = 18;

// Builds the 18 values of one CSV row; their order must match CsvHeader.
QString CsvValues(const TZephyrData& d)
{
    const TCommonInformation& i = d.CommonInformation;
    const TControlStructure& c = d.ControlStructure;
    const TDriverStateStructure& s = d.DriverStateStructure;
    // The tech number is digits on a real block; anything else is dropped rather than break the CSV.
    QString tech = i.TechnicalNumberText();
    // Commas, quotes and control characters would split or break a CSV field.
    tech.removeIf([](QChar ch) { return ch == QLatin1Char(',') || ch == QLatin1Char('"') || ch < QLatin1Char(' '); });
    // The two 32-bit words are zero-padded to 8 hex digits, so a configuration word of 0x8000 is
    // written as 0x00008000.
    return QStringList{tech,
                       QStringLiteral("0x%1").arg(i.ConfigurationWord, 8, 16, QLatin1Char('0')),
                       Num(i.BreezeCalibrationPressureHPa),
                       DateText(i.BreezeCalibrationDate),
                       Num(i.ZephyrCalibrationPressureHPa),
                       Num(c.TargetRPS),
                       Num(c.CurrentRPS),
                       Num(c.TubeTemperature),
                       Num(c.MeasuredFlow),
                       Num(c.MeasuredTemperature),
                       QStringLiteral("0x%1").arg(c.ErrorWord, 8, 16, QLatin1Char('0')),
                       Num(c.TargetFlow),
                       Num(c.CalculatedFlow),
                       Num(s.RPS),
                       Num(s.Power),
                       Num(s.Voltage),
                       Num(s.ManualFrequency),
                       Num(s.BlockTemperature)}
        .join(QLatin1Char(','));
}

// All option errors are raised before any I/O, then the terminal is built and the CSV opened, and
// the header comments printed. The polling thread runs under the event loop until onTerminated
// calls exit. After that come the MQTT summary and the CSV rename, and each of them can still turn
// the exit code into 1.
int RunRig(ToolContext& ctx)
{
    if (!ctx.Args.isEmpty())
        throw UsageError(QStringLiteral("rig принимает только параметры"));
    const QString modeText = ctx.Value(QStringLiteral("mode"), QStringLiteral("flow")).toLower();
    if (modeText != QLatin1String("flow") && modeText != QLatin1String("rps"))
        throw UsageError(QStringLiteral("--mode: flow или rps"));
    const TControlMode mode = modeText == QLatin1String("rps") ? TControlMode::RPS : TControlMode::Flow;
    // The range of the target depends on the mode: 0..30 m/s for flow, 0..52 rev/s for rps.
    const float target = float(ParseReal(ctx, QStringLiteral("target"), 0.0, 0.0,
                                         mode == TControlMode::RPS ? MaxTargetRPS : MaxTargetFlow));
    // Without --pressure, ZephyrNaN goes to the thread as the pressure.
    const float pressure = ctx.Has(QStringLiteral("pressure"))
                               ? float(ParseReal(ctx, QStringLiteral("pressure"), 0.0, 300.0, 1300.0))
                               : ZephyrNaN;
    // 0 means no time limit, because the watch timer only checks the clock when seconds > 0.
    const qint64 seconds = ctx.Number(QStringLiteral("seconds"), 0, 0, 100LL * 365 * 24 * 3600);
    const int interval = int(ctx.Number(QStringLiteral("interval"), TZephyrCommunicationThread::DefaultPollIntervalMs,
                                        20, 60000));
    const bool mqtt = ctx.Has(QStringLiteral("mqtt"));
    // The broker options are parsed before the terminal is built, so a bad --mqtt fails before any
    // link is opened.
    const TMqttSettings mqttSettings = mqtt ? MqttSettingsFromOptions(ctx) : TMqttSettings();
    const PCommunicationTerminal terminal = TerminalFromOptions(ctx);
    auto* talvo = dynamic_cast<ICommunicationTerminalTalvo*>(terminal.get());
    QTextStream& out = *ctx.Out;
    QTextStream& err = *ctx.Err;
    // A terminal loaded from a file may lack the rig interface; the run then ends with exit 1
    // before anything is sent.
    if (!talvo) {
        err << "qrmtool: " << terminal->Description() << " не может вести связь с установкой\n";
        return ExitFailed;
    }

    // The CSV file grows under a temporary name and is renamed into place when the run ends.
    const QString csvPath = ctx.Value(QStringLiteral("csv"));
    std::unique_ptr<QFile> csv;
    if (!csvPath.isEmpty()) {
        // --csv run.csv writes run.csv.part during the run; run.csv itself appears only at the
        // end.
        csv = std::make_unique<QFile>(csvPath + QStringLiteral(".part"));
        if (!csv->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            err << "qrmtool: не удалось записать " << csv->fileName() << ": " << csv->errorString() << "\n";
            return ExitFailed;
        }
    }
    // A reader that went away (a closed pipe, a dropped terminal) ends the run like a signal.
    bool outputLost = false;
    // Every line goes to stdout, but only lines with aToFile go to the CSV, so the header and data
    // rows reach the file and the # comments stay out of it. A failed stdout sets outputLost, and
    // the watch timer then stops the run.
    auto put = [&](const QString& aLine, bool aToFile) {
        out << aLine << "\n";
        out.flush();
        if (out.status() != QTextStream::Ok)
            outputLost = true;
        if (csv && aToFile) {
            csv->write(aLine.toUtf8() + '\n');
            csv->flush();
        }
    };

    out << "# терминал: " << terminal->Description() << "\n";
    QString id;
    if (talvo->IDRead(id))
        out << "# идентификация: " << id << "\n# устройство: " << IDDescription(id, TechNumberRemoval::Rig) << "\n";
    out << "# режим: " << ControlModeName(mode) << ", цель " << Num(target)
        << (mode == TControlMode::RPS ? " об/с" : " м/с") << ", давление "
        << (std::isnan(pressure) ? QStringLiteral("не задано") : Num(pressure) + QStringLiteral(" гПа")) << "\n";
    out.flush();
    // If stdout is already unwritable, the run ends here, before the thread starts and before any
    // task is sent.
    if (out.status() != QTextStream::Ok) {
        err << "qrmtool: не удалось записать вывод, установка не запущена\n";
        return ExitFailed;
    }

    QElapsedTimer clock;
    clock.start();
    // reached and linkLost let each transition print its comment only once.
    bool reached = false;
    bool linkLost = false;
    int exitCode = ExitOk;

    // The broker learns the rig's tech number from its first answer; until then nothing is published.
    std::unique_ptr<TMqttClient> publisher;
    QString tech;
    // Starts as Online to match the status that onConnected publishes, so publishState sends only
    // real changes.
    TZephyrMqttState published = TZephyrMqttState::Online;
    TMqttStatus mqttShown;
    // Starting from Closed means a client still closed with no error prints nothing.
    mqttShown.State = TMqttState::Closed;
    // Sticky: one refusal seen by the watch timer fails the run, even if the status changes later.
    bool mqttRefused = false;
    auto publishState = [&](TZephyrMqttState aState) {
        if (publisher && aState != published) {
            publisher->SetStatus(ZephyrStatusMessage(tech, aState, mode, target, QDateTime::currentDateTime()));
            published = aState;
        }
    };

    std::unique_ptr<TZephyrCommunicationThread> thread;
    // The publisher is created on the first connection only, with a last will built from the tech
    // number it has just learned. Each call prints the block's data and writes the CSV header
    // again.
    auto onConnected = [&](const TCommonInformation& i) {
        if (mqtt && !publisher) {
            tech = i.TechnicalNumberText();
            TMqttSettings s = mqttSettings;
            s.Will = ZephyrWillMessage(tech, mode, target);
            publisher = std::make_unique<TMqttClient>(s);
            publisher->SetStatus(
                ZephyrStatusMessage(tech, TZephyrMqttState::Online, mode, target, QDateTime::currentDateTime()));
            out << "# mqtt: " << QString::fromUtf8(ZephyrStatusTopic(tech)) << " на " << s.Host << ":" << s.Port
                << "\n";
        }
        out << "# технологический номер: " << i.TechnicalNumberText() << "\n"
            << "# слово конфигурации: 0x" << QString::number(i.ConfigurationWord, 16) << " ("
            << ControlModeName(i.RPSMode() ? TControlMode::RPS : TControlMode::Flow) << ")\n"
            << "# калибровка Breeze: " << Num(i.BreezeCalibrationPressureHPa) << " гПа, "
            << DateText(i.BreezeCalibrationDate) << "\n"
            << "# давление калибровки установки: " << Num(i.ZephyrCalibrationPressureHPa) << " гПа\n";
        put(CsvHeader, true);
    };
    // A null d means the poll failed. It still gets a time-stamped row, and the broker and
    // publishState see it as LinkLost.
    auto onData = [&](PZephyrData d) {
        const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
        const QString head = time + QLatin1Char(',') + QString::number(clock.elapsed() / 1000.0, 'f', 3);
        if (publisher)
            publisher->Publish(ZephyrPollMessages(tech, d, QDateTime::currentDateTime()));
        publishState(d ? TZephyrMqttState::Running : TZephyrMqttState::LinkLost);
        if (!d) {
            // head plus 18 commas gives 20 columns with every value empty.
            put(head + QString(CsvValueCount, QLatin1Char(',')), true);
            if (!linkLost)
                put(QStringLiteral("# связь потеряна"), false);
            linkLost = true;
            // Losing the link resets reached, so the goal is announced again after the link comes
            // back.
            reached = false;
            return;
        }
        put(head + QLatin1Char(',') + CsvValues(*d), true);
        if (linkLost)
            put(QStringLiteral("# связь восстановлена"), false);
        linkLost = false;
        // Judged against the target that went out in this cycle, in the mode the rig is in: the
        // rig's own target fields may show anything (0 after a restart, say).
        const float sent = thread->SentTask();
        const TControlStructure& c = d->ControlStructure;
        const bool rps = mode == TControlMode::RPS;
        // A target of 0 is never counted as reached. For example, in flow mode with a sent task of
        // 10 and CalculatedFlow 9.9, the goal is reached if the rig reports flow mode and 0.1 is
        // within FlowTolerance(10).
        const bool now = std::isfinite(sent) && sent > 0 && d->CommonInformation.RPSMode() == rps &&
                         (rps ? std::fabs(sent - c.CurrentRPS) <= RPSTolerance(sent)
                              : std::fabs(sent - c.CalculatedFlow) <= FlowTolerance(sent));
        // Printed only on the change from not reached to reached.
        if (now && !reached)
            put(QStringLiteral("# цель достигнута через %1 с").arg(clock.elapsed() / 1000.0, 0, 'f', 1), false);
        reached = now;
    };
    // There are three outcomes: a fatal error, zero tasks that did not reach the rig (both exit
    // 1), or a confirmed stop that also publishes Stopped. exit ends the exec call in RunRig.
    auto onTerminated = [&](TZephyrCommunicationThread* aSender) {
        const QString error = aSender->FatalException();
        if (!error.isEmpty()) {
            err << "qrmtool: " << error << "\n";
            exitCode = ExitFailed;
        } else if (!aSender->TargetsZeroed()) {
            err << "qrmtool: остановка не удалась: нулевые задания не дошли до установки, она может ещё работать\n";
            exitCode = ExitFailed;
        } else {
            out << "# остановлено, задания обнулены\n";
            out.flush();
            publishState(TZephyrMqttState::Stopped);
        }
        err.flush();
        QCoreApplication::exit(exitCode);
    };
    // From here on no signal ends the program before the zero writes.
    const TStopSignals stopSignals(StopSignals);
    thread = std::make_unique<TZephyrCommunicationThread>(terminal, pressure, mode, onConnected, onData,
                                                          onTerminated, interval);
    thread->SetTask(target);

    bool outputFailed = false; // lost without a signal: a full disk, an I/O error
    QTimer watch;
    // Runs every 50 ms. IsStopping makes Terminate happen only once. The stop causes are a caught
    // signal, lost stdout, or the --seconds limit, for example 60 s once clock.elapsed() reaches
    // 60000 ms.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (publisher) {
            const TMqttStatus now = publisher->Status();
            PrintMqttStatusChange(out, now, mqttShown);
            mqttRefused = mqttRefused || now.State == TMqttState::Refused;
        }
        if (thread->IsStopping())
            return;
        if (TStopSignals::Requested() || outputLost || (seconds > 0 && clock.elapsed() >= seconds * 1000)) {
            // Lost output counts as a failure only when no signal came with it; a SIGPIPE from |
            // head is an ordinary stop.
            outputFailed = outputLost && !TStopSignals::Requested();
            thread->Terminate();
        }
    });
    watch.start(50);
    QCoreApplication::exec();
    watch.stop();
    // The thread is destroyed before the publisher is closed, so no poll can publish after the
    // offline message.
    thread.reset();
    if (publisher) {
        // A clean end says "offline" itself: the broker sends the last will only for a vanished client.
        publisher->Close(ZephyrStatusMessage(tech, TZephyrMqttState::Offline, mode, target, QDateTime::currentDateTime()));
        const TMqttStatus s = publisher->Status();
        out << "# mqtt: доставлено " << s.Delivered << ", отброшено " << s.Dropped << ", не доставлено " << s.Queued;
        if (!s.LastError.isEmpty())
            out << ", последняя ошибка: " << s.LastError;
        out << "\n";
        out.flush();
        // Publishing was asked for: a broker that refused, or nothing delivered, fails the run as
        // it fails "watch".
        if (mqttRefused || s.State == TMqttState::Refused) {
            err << "qrmtool: брокер MQTT отказал в подключении"
                << (s.LastError.isEmpty() ? QString() : QStringLiteral(": ") + s.LastError) << "\n";
            exitCode = ExitFailed;
        } else if (s.Delivered == 0) {
            err << "qrmtool: брокеру MQTT ничего не доставлено"
                << (s.LastError.isEmpty() ? QString() : QStringLiteral(": ") + s.LastError) << "\n";
            exitCode = ExitFailed;
        }
    } else if (mqtt) {
        err << "qrmtool: брокеру MQTT ничего не опубликовано: установка ни разу не ответила\n";
        exitCode = ExitFailed;
    }
    if (outputFailed) {
        err << "qrmtool: не удалось записать вывод, работа остановлена\n";
        exitCode = ExitFailed;
    }

    if (csv) {
        csv->close();
        // The old file is removed first because QFile::rename does not overwrite an existing
        // target; a failed rename gives exit 1 whatever exitCode was.
        QFile::remove(csvPath);
        if (!QFile::rename(csv->fileName(), csvPath)) {
            err << "qrmtool: не удалось переименовать " << csv->fileName() << " в " << csvPath << "\n";
            return ExitFailed;
        }
    }
    return exitCode;
}

// A static object that registers every MQTT option for rig during static initialisation, each help
// line prefixed with rig.
const struct RigMqttOptions {
    RigMqttOptions()
    {
        for (const ToolOption& o : MqttToolOptions())
            RegisterToolOption(QStringLiteral("rig"), {o.Name, o.TakesValue, QStringLiteral("rig: публиковать каждый опрос; ") + o.Help});
    }
} rigMqttOptions;

// Registers rig as a command that uses the connection options, with its own options listed below.
const ToolCommandRegistrar regRig(
    {"rig", "[--mode flow|rps] [--target ЗНАЧЕНИЕ] [--pressure ГПА] [--seconds N] [--csv ФАЙЛ] [--mqtt УЗЕЛ[:ПОРТ]]",
     "вести связь с установкой без окна и выводить каждый опрос в CSV (--kind emulation: встроенная эмуляция установки)", true,
     {
         {"mode", true, "rig: режим управления, flow (по скорости потока, м/с, по умолчанию) или rps (по оборотам, об/с)"},
         {"target", true, "rig: заданная скорость потока 0..30 м/с или обороты 0..52 об/с (по умолчанию 0)"},
         {"pressure", true, "rig: атмосферное давление, гПа (по умолчанию без поправки)"},
         {"seconds", true, "rig: остановиться через N секунд (по умолчанию по Ctrl+C, SIGTERM, SIGHUP, закрытому выводу)"},
         {"csv", true, "rig: писать строки CSV ещё и в ФАЙЛ"},
         {"interval", true, "rig: период опроса, мс (по умолчанию 1000)"},
         {"terminal", true, "rig: файл настроек Ventora; терминал его раздела CommunicationTerminal (или --section)"},
         {"emulate-no-rig", false, "rig, эмуляция: блок управления не отвечает"},
         {"emulate-no-breeze", false, "rig, эмуляция: нет связи с Breeze (бит ошибки 5)"},
         {"emulate-config", true, "rig, эмуляция: начальное слово конфигурации"},
         {"emulate-errors", true, "rig, эмуляция: биты ошибок, поднятые всегда"},
         {"emulate-tech", true, "rig, эмуляция: технологический номер до 8 цифр (по умолчанию 12345678)"},
     },
     RunRig});

} // namespace
