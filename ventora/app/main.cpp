// The rig control program. Switches: --demo (the emulation terminal; the rig started and a short
// sequence run from the control panel),
// --screenshot FILE (with --demo: save the main window as PNG after a moment and exit),
// --timing (print the time from start to the first painted window on stderr).

#include "dialogs.h"
#include "display.h"
#include "ventoraconfig.h"
#include "versioninfo.h"
#include "mainform.h"
#include "terminalsettings.h"
#include "emulationterminal.h"
#include "stopsignals.h"
#include "rigsignalrelay.h"
#include "qttranslations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>

namespace {

// Reports the first paint of the window once.
class TFirstPaintProbe : public QObject {
public:
    TFirstPaintProbe(const QElapsedTimer& aTimer, bool aPrint) : FTimer(aTimer), FPrint(aPrint) {}
    bool eventFilter(QObject* aObject, QEvent* aEvent) override
    {
        if (aEvent->type() == QEvent::Paint && !FDone) {
            FDone = true;
            if (FPrint)
                std::fprintf(stderr, "ventora: first paint after %lld ms\n", static_cast<long long>(FTimer.elapsed()));
        }
        return QObject::eventFilter(aObject, aEvent);
    }

private:
    const QElapsedTimer& FTimer;
    bool FPrint;
    bool FDone = false;
};

const char* const HelpText =
    "Использование: ventora [КЛЮЧИ]\n"
    "Ventora — управление аэродинамической установкой Zephyr-04: запуск и остановка, заданная скорость\n"
    "потока или частота вращения двигателя, автоматизация, мониторинг и журнал событий.\n"
    "\n"
    "Ключи:\n"
    "  --demo               работа с эмуляцией блока управления, установка запускается сразу\n"
    "  --screenshot ФАЙЛ    сохранить снимок главного окна в PNG-файл и завершить работу\n"
    "  --timing             вывести время до первой отрисовки окна\n"
    "  -h, --help           показать эту справку\n"
    "  -v, --version        показать версию программы\n"
    "\n"
    "Коды завершения: 0 успешно, 1 снимок не сохранён.\n"
    "Настройки, журнал событий и отчёты хранятся в ~/.config/ventora/, непрерывная запись графика —\n"
    "в ~/Documents/Ventora/ (папка документов пользователя). Демонстрация (--demo) хранит всё своё\n"
    "отдельно, в ~/.config/ventora-demo/.\n";

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer start;
    start.start();
    // Help and version without a display: answered before the application object.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "--help" || a == "-?") {
            std::fputs(HelpText, stdout);
            return 0;
        }
        if (a == "-v" || a == "--version") {
            LoadProgramVersion();
            std::printf("ventora %s\n", qPrintable(VersionCaption(CurrentVersion()).section(QLatin1Char(' '), 2, -1)));
            return 0;
        }
    }
    if (const QString noDisplay = NoDisplayMessage(); !noDisplay.isEmpty()) {
        bool screenshot = false;
        for (int i = 1; i < argc; ++i)
            screenshot = screenshot || QByteArray(argv[i]).startsWith("--screenshot");
        if (!screenshot) {
            // One line instead of Qt's abort.
            std::fputs(qPrintable(noDisplay + QLatin1Char('\n')), stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen"); // a screenshot needs no display
    }
    QApplication app(argc, argv);
    InstallQtTranslations(&app);
    QApplication::setApplicationName(QStringLiteral("ventora"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Управление аэродинамической установкой Zephyr-04"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                   QStringLiteral("Работа с эмуляцией блока управления, установка запускается сразу."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                         QStringLiteral("Сохранить снимок главного окна в PNG-файл и завершить работу."),
                                         QStringLiteral("file"));
    const QCommandLineOption timing(QStringLiteral("timing"),
                                     QStringLiteral("Вывести время до первой отрисовки окна."));
    parser.addOptions({demo, screenshot, timing});
    parser.process(app);

    LoadProgramVersion();
    RegisterVentoraTerminalSettingsFrames();
    // The demo's settings, journal, reports and recordings never mix with the operator's.
    SetVentoraDemo(parser.isSet(demo));

    TMainForm form;
    TFirstPaintProbe probe(start, parser.isSet(timing));
    form.installEventFilter(&probe);
    if (parser.isSet(demo)) {
        // The demo never touches the stored terminal: the emulation is used for this run only.
        form.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
        // Extended mode shows the automation; an empty flow list gets a short demo sequence (not
        // stored unless the operator edits or saves it). The rig starts from the control panel and
        // the sequence runs as soon as the link is up.
        form.OperationalModeClick(TOperationalMode::Extended);
        TControlFrame* panel = form.ControlFrame();
        if (panel->FFlowAutomationPoints.empty()) {
            panel->FFlowAutomationPoints = {{true, 5, 3}, {false, 8, 3}, {true, 10, 4}, {true, 14, 3}};
            panel->FillAutomationGrid(-1);
        }
        panel->StartZephyrClick();
        auto* waitForLink = new QTimer(&form);
        QObject::connect(waitForLink, &QTimer::timeout, &form, [panel, waitForLink] {
            if (!panel->FZephyrCommunicationThread)
                return;
            waitForLink->stop();
            waitForLink->deleteLater();
            panel->AutomationStartClick();
        });
        waitForLink->start(50);
    }
    form.show();

    // Ctrl+C, kill, a closed terminal or the end of the desktop session never leave the rig running:
    // it stops as after a confirmed close (zero writes, journal entries), then the window closes.
    TStopSignals stopSignals;
    // The rig's zero writes go out from the relay's thread, even while this thread hangs.
    const TRigSignalRelay rigStop(TStopSignals::TerminatingSignals());
    QObject::connect(&stopSignals, &TStopSignals::StopRequested, &form, [&form](int aSignal) {
        form.StopAndClose(QStringLiteral("Получен сигнал завершения программы (%1)").arg(aSignal));
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager&) {
        form.StopAndClose(QStringLiteral("Сеанс пользователя завершается"));
    });

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        int result = 0;
        QTimer::singleShot(parser.isSet(demo) ? 3000 : 500, &form, [&] {
            if (!form.grab().save(file, "PNG")) {
                std::fprintf(stderr, "ventora: cannot save %s\n", qPrintable(file));
                result = 1;
            }
            form.Rig().StopNow(); // stops the rig, zero targets written
            for (TAttachableFrame* panel : form.Panels()) // no callback follows a reset: say it here
                panel->ZephyrConnectionClosed();
            app.exit(result);
        });
        return app.exec();
    }
    return app.exec();
}
