// The rig control program. Switches: --demo (the emulation terminal, rig started at once),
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
    QElapsedTimer LStart;
    LStart.start();
    QApplication LApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ventora"));

    QCommandLineParser LParser;
    LParser.setApplicationDescription(QStringLiteral("Управление аэродинамической установкой Zephyr-04"));
    LParser.addHelpOption();
    const QCommandLineOption LDemo(QStringLiteral("demo"),
                                   QStringLiteral("Работа с эмуляцией блока управления, установка запускается сразу."));
    const QCommandLineOption LScreenshot(QStringLiteral("screenshot"),
                                         QStringLiteral("Сохранить снимок главного окна в PNG-файл и завершить работу."),
                                         QStringLiteral("file"));
    const QCommandLineOption LTiming(QStringLiteral("timing"),
                                     QStringLiteral("Вывести время до первой отрисовки окна."));
    LParser.addOptions({LDemo, LScreenshot, LTiming});
    LParser.process(LApp);

    LoadProgramVersion();
    RegisterVentoraTerminalSettingsFrames();

    TMainForm LForm;
    TFirstPaintProbe LProbe(LStart, LParser.isSet(LTiming));
    LForm.installEventFilter(&LProbe);
    if (LParser.isSet(LDemo)) {
        // The demo never touches the stored terminal: the emulation is used for this run only.
        LForm.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
        LForm.StartZephyrCommunicationThread(1013.25f, TControlMode::Flow);
        QTimer::singleShot(300, &LForm, [&LForm] {
            if (LForm.FZephyrCommunicationThread)
                SetRigLinkTask(*LForm.FZephyrCommunicationThread, 5.0f);
        });
    }
    LForm.show();

    if (LParser.isSet(LScreenshot)) {
        const QString LFile = LParser.value(LScreenshot);
        int LResult = 0;
        QTimer::singleShot(LParser.isSet(LDemo) ? 3000 : 500, &LForm, [&] {
            if (!LForm.grab().save(LFile, "PNG")) {
                std::fprintf(stderr, "ventora: cannot save %s\n", qPrintable(LFile));
                LResult = 1;
            }
            LForm.FZephyrCommunicationThread.reset(); // stops the rig, zero targets written
            LApp.exit(LResult);
        });
        return LApp.exec();
    }
    return LApp.exec();
}
