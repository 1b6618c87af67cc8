/*
 * Starts the program in window mode. RunFitwellGui strips its own switches (demo, screenshot,
 * monitoring) from the parameters, optionally starts a demo instrument simulator that rewrites the
 * parameters, and then runs the main window's event loop. In screenshot mode a timer saves the
 * window to a PNG and quits, and the saved result decides the exit code. FitwellRunsHeadless asks
 * the startup logic, with a console UI, whether the parameters call for no window.
 */
#include "fitwellgui.h"

#include "commandline.h"
#include "mainform.h"
#include "stopsignals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

bool FitwellRunsHeadless(const QStringList& aParameters)
{
    // The console UI only serves this question and is discarded with startup.
    TConsoleUi ui;
    TFitwellStartup startup(aParameters, &ui);
    return startup.Headless();
}

int RunFitwellGui(const QStringList& aParameters, const TFitwellDemoFactory& aMakeDemo)
{
    QElapsedTimer clock;
    clock.start();
    const TCommandLine line(aParameters);
    const bool demo = line.FindFlag(QStringLiteral("demo"));
    const std::optional<QString> screenshot = line.FindValue(QStringLiteral("screenshot"));
    // Opens on the "Мониторинг" tab with the monitoring running.
    const bool monitoring = line.FindFlag(QStringLiteral("monitoring"));
    // Removes the switches handled here. Other switches and plain parameters stay in order. For
    // example, a screenshot switch, then "out.png", then "a.fit" leave only "a.fit", and any
    // switch starting with screenshot is dropped too.
    QStringList parameters;
    for (qsizetype i = 0; i < aParameters.size(); ++i) {
        const QString& p = aParameters[i];
        if (!TCommandLine::IsSwitch(p)) {
            parameters << p;
            continue;
        }
        const QString name = p.mid(1);
        if (name.compare(QStringLiteral("screenshot"), Qt::CaseInsensitive) == 0 && i + 1 < aParameters.size()
            && !TCommandLine::IsSwitch(aParameters[i + 1]))
            ++i; // its value, written apart, is no file to open
        else if (name.compare(QStringLiteral("demo"), Qt::CaseInsensitive) != 0
                 && name.compare(QStringLiteral("monitoring"), Qt::CaseInsensitive) != 0
                 && !name.startsWith(QStringLiteral("screenshot"), Qt::CaseInsensitive))
            parameters << p;
    }

    std::unique_ptr<IFitwellDemo> sim;
    // Either a missing demo or a failed start ends the program with code 1 before any window
    // exists. On success the simulator rewrites the parameters the window will open.
    if (demo) {
        sim = aMakeDemo ? aMakeDemo() : nullptr;
        if (!sim) {
            TConsoleUi::Print(QStringLiteral("Ошибка: демонстрация недоступна в этой сборке программы"));
            return 1;
        }
        QString error;
        if (!sim->Start(&error)) {
            TConsoleUi::Print(QStringLiteral("Ошибка: %1").arg(error));
            return 1;
        }
        parameters = sim->Parameters(parameters);
        TConsoleUi::Print(QStringLiteral("Демонстрация: симулятор прибора на %1, папка демонстрации %2")
                              .arg(sim->PortPath(), sim->Folder()));
    }

    int exitCode = 0;
    {
        TMainForm form(parameters);
        // In screenshot mode the form is quiet (FQuiet).
        form.FQuiet = screenshot.has_value();
        if (!form.Startup())
            return form.ExitCode();
        form.show();
        const TStopSignals stopSignals;
        QObject::connect(&stopSignals, &TStopSignals::StopRequested, &form, &TMainForm::StopOnSignal);
        if (monitoring)
            form.OpenMonitoring();
        if (qEnvironmentVariableIsSet("FITWELL_TIMING")) {
            // First paint: the event loop has drawn the window once.
            QTimer::singleShot(0, &form, [&] {
                form.repaint();
                TConsoleUi::Print(QStringLiteral("Запуск до первой отрисовки: %1 мс").arg(clock.elapsed()));
            });
        }
        if (screenshot) {
            // Let the window lay itself out and draw the chart once (the monitoring a few
            // cycles), then save it.
            QTimer::singleShot(monitoring ? 5000 : 400, &form, [&] {
                const bool saved = form.grab().save(*screenshot, "PNG");
                TConsoleUi::Print(saved ? QStringLiteral("Снимок окна сохранён в \"%1\"").arg(*screenshot)
                                        : QStringLiteral("Ошибка: не удалось сохранить снимок окна в \"%1\"").arg(*screenshot));
                exitCode = saved ? 0 : 1;
                // Clearing the changed flag keeps quit from stopping at a save question.
                form.Calib().FChanged = false; // nothing to ask on the way out
                qApp->quit();
            });
        }
        const int loop = qApp->exec();
        if (!screenshot)
            exitCode = loop;
    }
    // The simulator is stopped after the window has closed.
    if (sim)
        sim->Stop();
    return exitCode;
}
