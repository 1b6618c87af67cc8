#pragma once
// Device models that "qrmtool sim" can serve besides the plain instrument. A model registers a
// flag option of "sim" (for example --rig) and a factory; with that flag given, the factory's
// device is served on the adapters instead of the instrument.

#include "commands.h"
#include "hidbackend.h"
#include "simdevice.h"

#include <functional>
#include <memory>

struct SimDeviceModel {
    QString Option; // flag of the sim command, without "--"
    QString Help;
    std::function<std::shared_ptr<TSimDeviceBase>(const ToolContext&)> Create;
};

void RegisterSimDeviceModel(const SimDeviceModel& aModel);
const std::vector<SimDeviceModel>& SimDeviceModels();

struct SimDeviceModelRegistrar {
    explicit SimDeviceModelRegistrar(const SimDeviceModel& aModel) { RegisterSimDeviceModel(aModel); }
};

// Simulated HID devices from "TECH8[:PID[:REPORTLENGTH]],..." (each its own instrument named
// "QRM-SIM TECH r1.00"); malformed entries are reported on aErr and skipped.
std::shared_ptr<IHIDBackend> SimulatedHIDBackend(const QString& aSpec, QTextStream& aErr);
