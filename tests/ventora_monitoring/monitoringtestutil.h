#pragma once
// Polls as the rig thread delivers them, a Russian locale, waiting with the event loop running.

#include "zephyrdata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>

// A flow-mode poll at target 10 m/s with every value present and no error bit.
inline TZephyrData FlowPoll()
{
    TZephyrData d;
    d.CommonInformation.ConfigurationWord = 0;
    d.CommonInformation.BreezeCalibrationPressureHPa = 1001.5f;
    d.CommonInformation.ZephyrCalibrationPressureHPa = 1000.0f;
    d.CommonInformation.BreezeCalibrationDate = QDateToDateTime(QDate(2024, 3, 15));
    TControlStructure& c = d.ControlStructure;
    c.TargetFlow = 10.0f;
    c.CalculatedFlow = 10.1f;
    c.MeasuredFlow = 10.05f;
    c.TargetRPS = 20.0f;
    c.CurrentRPS = 20.5f;
    c.TubeTemperature = 21.0f;
    c.MeasuredTemperature = 22.0f;
    c.ErrorWord = 0;
    TDriverStateStructure& s = d.DriverStateStructure;
    s.Voltage = 12.0f;
    s.Power = 0.4f;
    s.BlockTemperature = 30.0f;
    return d;
}

// The same rig in revolutions mode: the thread voids the flow regulation values.
inline TZephyrData RPSPoll()
{
    TZephyrData d = FlowPoll();
    d.CommonInformation.ConfigurationWord = SetBit(0, ConfigurationRPSModeBit);
    ApplyInvalidationRules(d.ControlStructure, true);
    return d;
}

class TRussianLocale {
public:
    TRussianLocale() : FSaved(QLocale()) { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    ~TRussianLocale() { QLocale::setDefault(FSaved); }

private:
    QLocale FSaved;
};

inline void PumpEvents(int aMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < aMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Screenshots go under the build folder for a person to look at.
inline QString ScreenshotPath(const QString& aName)
{
    return QStringLiteral(QRM_BINARY_DIR "/screenshots/ventora_monitoring_") + aName + QStringLiteral(".png");
}
