#pragma once
// Entry of the program with a window: "/demo" (the simulated instrument on a pty) and
// "/screenshot:FILE" (save the main window as PNG and exit) on top of the start-up switches.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The simulated instrument behind "/demo". The program makes it (fitwell/demo, library
// qrm_fitwell_demo); this library links no simulator.
class IFitwellDemo {
public:
    virtual ~IFitwellDemo() = default;
    // Starts the instrument and prepares the demo's files; false with aError on failure.
    virtual bool Start(QString* aError) = 0;
    // The switches that open the demo, unless the user's own parameters name them.
    virtual QStringList Parameters(const QStringList& aUserParameters) const = 0;
    virtual void Stop() = 0;
    virtual QString Folder() const = 0;
    virtual QString PortPath() const = 0;
};
using TFitwellDemoFactory = std::function<std::unique_ptr<IFitwellDemo>()>;

// True when the parameters ask for a window-less run (terminate modes, stand-alone version).
bool FitwellRunsHeadless(const QStringList& aParameters);
// Runs the window; needs a QApplication. Returns the exit code. aMakeDemo makes the instrument
// of "/demo" (without one, "/demo" fails with a message).
int RunFitwellGui(const QStringList& aParameters, const TFitwellDemoFactory& aMakeDemo = {});
