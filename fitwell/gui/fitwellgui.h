#pragma once
// Entry of the program with a window: "/demo" (the simulated instrument on a pty) and
// "/screenshot:FILE" (save the main window as PNG and exit) on top of the start-up switches.

#include <QStringList>

// True when the parameters ask for a window-less run (terminate modes, stand-alone version).
bool FitwellRunsHeadless(const QStringList& aParameters);
// Runs the window; needs a QApplication. Returns the exit code.
int RunFitwellGui(const QStringList& aParameters);
