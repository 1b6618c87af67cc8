// The rig control program. Switches: --demo (the emulation terminal; the rig started and a short
// sequence run from the control panel),
// --screenshot FILE (with --demo: save the main window as PNG after a moment and exit),
// --timing (print the time from start to the first painted window on stderr).

#include "dialogs.h"
#include "mainform.h"
#include "terminalsettings.h"
#include "emulationterminal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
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

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer start;
    start.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ventora"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Управление аэродинамической установкой Zephyr-04"));
    parser.addHelpOption();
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
        TControlFrame* panel = form.FControlFrame;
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

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        int result = 0;
        QTimer::singleShot(parser.isSet(demo) ? 3000 : 500, &form, [&] {
            if (!form.grab().save(file, "PNG")) {
                std::fprintf(stderr, "ventora: cannot save %s\n", qPrintable(file));
                result = 1;
            }
            form.FZephyrCommunicationThread.reset(); // stops the rig, zero targets written
            for (TAttachableFrame* panel : form.Panels()) // no callback follows a reset: say it here
                panel->ZephyrConnectionClosed();
            app.exit(result);
        });
        return app.exec();
    }
    return app.exec();
}
