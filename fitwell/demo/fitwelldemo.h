#pragma once
// Demo mode: the demo scheme and calibration against the simulated instrument on a pty (and the
// same instrument as a simulated USB HID device), started by the program and stopped on exit. Settings, calibrations and write logs of the demo live in
// their own per-user folder ("fitwell-demo"), so the real settings are never touched; the
// instrument's memory is kept there too, so a calibration written in one run is read in the next.

#include "fitwellgui.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QTimer;
class TSimInstrument;
class TSimPtyServer;

class TFitwellDemo : public IFitwellDemo {
public:
    TFitwellDemo();
    ~TFitwellDemo() override;

    // Starts the simulator and prepares the files; false with aError on failure. Sets the per-user
    // folder (AppData) of this process to the demo folder.
    bool Start(QString* aError) override;
    // The switches that open the demo: scheme, connection, technological number, calibration
    // (unless the user's own parameters name them).
    QStringList Parameters(const QStringList& aUserParameters) const override;
    void Stop() override;

    QString Folder() const override { return FFolder; }
    QString PortPath() const override;
    std::shared_ptr<TSimInstrument> Instrument() const { return FInstrument; }

    static constexpr const char* TechNumber = "24681357";
    static constexpr int DemoBaud = 115200; // the only speed the demo instrument hears

private:
    QString FFolder;
    QTemporaryDir FRunDir;
    std::shared_ptr<TSimInstrument> FInstrument;
    std::unique_ptr<TSimPtyServer> FServer;
    QTimer* FLiveTimer = nullptr;
    int FTick = 0;
    bool FHIDPlugged = false;
};
