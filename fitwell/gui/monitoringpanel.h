#pragma once
// The "Мониторинг" tab: its tool bar, the chart, and the monitoring (monitoringworker.h) it starts
// and stops.
// The window hands in its scheme and connection record, and takes the tab light, new points and
// errors through the callbacks.

#include "takenstats.h"
#include "exchangeinterface.h"
#include "monitoringchart.h"
#include "mqttconfig.h"
#include "qscheme.h"

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QToolBar;
class TMonitoring;
class TMqttPublisher;
class TTakePointDialog;

class TMonitoringPanel : public QWidget {
    Q_OBJECT
public:
    explicit TMonitoringPanel(QWidget* aParent = nullptr);
    // Stops a running monitoring and waits for its thread (the read under way is cancelled).
    ~TMonitoringPanel() override;

    // The window's scheme and connection record; a started monitoring copies them.
    void Attach(const TQScheme* aPQScheme, const TExchangeInterface* aPExchangeInterface);
    // Series, axis title and which commands the scheme allows.
    void AdjustToScheme();

    enum class TLight { Grey, Yellow, Red, Green };
    TLight Light() const { return FLight; }
    bool Running() const { return bool(FMonitoring); }

    // The monitoring's signals, queued to this panel's thread.
    void BeforeMonitoring();
    void AfterMonitoring(const std::vector<float>& aValues);
    // Ended on its own with aError, or stopped (empty): the tab turns grey.
    void MonitoringEnded(const QString& aError);

    void StartMonitoring();
    // Stops the monitoring (the read under way cancelled), waits for its thread, frees it.
    void StopMonitoring();

    void sbClearMonitoringClick();
    void sbGetPointClick();
    void sbMonitoringClick();
    void sbRandomizeColorsClick();
    // Publishing the readings to an MQTT broker while the monitoring runs (monitoringpublish.cpp).
    void sbMqttPublishClick();
    void sbMqttSettingsClick();
    // The broker settings and the switch, from MqttConfigFile (section "MQTT").
    void LoadMqttConfig();
    const TMqttPublishConfig& MqttConfig() const { return FMqttConfig; }

    // The moment of a reading, in seconds since the epoch (tests may run their own clock).
    std::function<double()> Clock;
    // The tab light changed.
    std::function<void(TLight aLight)> OnLight;
    // "Снять точку": a new point with these values (the window's AddPoint); X is the mean the
    // dialog took of the last readings.
    std::function<void(float aX, float aY)> OnGetPoint;
    // What the point OnGetPoint is adding was taken from (valid during that call only).
    const std::optional<TTakenStats>& TakenStats() const { return FTakenStats; }
    // An error that ended the monitoring (the window's ReportException).
    std::function<void(const std::exception& aError)> OnError;
    // The instrument's tech number, the level of the published topics (the window's field).
    std::function<QString()> TechNumber;
    // Where the publishing settings are kept: "mqtt.ini" in the program's settings folder.
    QString MqttConfigFile;

    QToolBar* tbMonitoring = nullptr;
    QAction* sbClearMonitoring = nullptr;
    QAction* sbGetPoint = nullptr;
    QAction* sbMonitoring = nullptr;
    QAction* sbRandomizeColors = nullptr;
    QAction* sbMqttPublish = nullptr;
    QAction* sbMqttSettings = nullptr;
    QLabel* lbMqttStatus = nullptr;
    QAction* lbMqttStatusAction = nullptr; // the label's place on the tool bar, shown while publishing is on
    TMqttPublisher* MqttPublisher = nullptr;
    TMonitoringChart* MonitoringChart = nullptr;

private:
    void SetLight(TLight aLight);
    void ShowRunning(bool aRunning);
    void CreateMqttControls();
    void StartPublishing();
    void PublishReadings(const std::vector<float>& aValues);
    void StopPublishing(bool aOffline);
    void ShowMqttStatus();
    void StoreMqttConfig();

    const TQScheme* FPQScheme = nullptr;
    const TExchangeInterface* FPExchangeInterface = nullptr;
    std::unique_ptr<TMonitoring> FMonitoring;
    TLight FLight = TLight::Grey;
    TMqttPublishConfig FMqttConfig;
    QStringList FMqttStems;
    QString FMqttEvent; // the last thing the broker client had to say
    std::optional<TTakenStats> FTakenStats;
    QPointer<TTakePointDialog> FTakePointDialog; // open while "Снять точку" asks; fed every cycle
};
