/*
 * The panel runs the monitoring. Its toolbar starts and stops a TMonitoring built from the scheme
 * and exchange interface given to Attach, and each cycle's readings go to the chart, to the light
 * callback and to PublishReadings. Attach must come before AdjustToScheme, which dereferences the
 * scheme pointer without a check. The take-point button opens a modal dialog over the chart's last
 * X readings and passes its mean and statistics to OnGetPoint.
 */
#include "monitoringpanel.h"

#include "monitoringworker.h"
#include "takepointdialog.h"

#include <QAction>
#include <QDateTime>
#include <QMessageBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

TMonitoringPanel::TMonitoringPanel(QWidget* aParent) : QWidget(aParent)
{
    setObjectName(QStringLiteral("MonitoringPanel"));
    // Seconds since the epoch, with the milliseconds as a fraction, which is the key unit
    // AddReadings and KeepSeconds use: 1234567 ms gives 1234.567.
    Clock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    tbMonitoring = new QToolBar(this);
    tbMonitoring->setObjectName(QStringLiteral("tbMonitoring"));
    tbMonitoring->setIconSize(QSize(20, 20));
    // Each button calls its slot through a member pointer, so this one helper gives all of them
    // their name, icon, tooltip and connection.
    auto add = [this](const QString& aName, const QString& aText, QStyle::StandardPixmap aIcon,
                      void (TMonitoringPanel::*aSlot)()) {
        auto* a = tbMonitoring->addAction(style()->standardIcon(aIcon), aText);
        a->setObjectName(aName);
        a->setToolTip(aText);
        connect(a, &QAction::triggered, this, [this, aSlot] { (this->*aSlot)(); });
        return a;
    };
    sbClearMonitoring = add(QStringLiteral("sbClearMonitoring"), QStringLiteral("Очистить график"),
                            QStyle::SP_DialogResetButton, &TMonitoringPanel::sbClearMonitoringClick);
    sbGetPoint = add(QStringLiteral("sbGetPoint"), QStringLiteral("Снять точку"), QStyle::SP_DialogApplyButton,
                     &TMonitoringPanel::sbGetPointClick);
    sbMonitoring = add(QStringLiteral("sbMonitoring"), QStringLiteral("Запустить/остановить мониторинг"),
                       QStyle::SP_MediaPlay, &TMonitoringPanel::sbMonitoringClick);
    // The expanding spacer pushes the buttons added after it to the far end of the toolbar.
    auto* spacer = new QWidget(tbMonitoring);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tbMonitoring->addWidget(spacer);
    sbRandomizeColors = add(QStringLiteral("sbRandomizeColors"), QStringLiteral("Установить другие цвета линий"),
                            QStyle::SP_BrowserReload, &TMonitoringPanel::sbRandomizeColorsClick);
    CreateMqttControls();
    // Enabled by the scheme.
    sbGetPoint->setEnabled(false);
    sbMonitoring->setEnabled(false);
    layout->addWidget(tbMonitoring);
    MonitoringChart = new TMonitoringChart(this);
    MonitoringChart->setToolTip(QStringLiteral("Флажки в легенде скрывают и показывают линии; колесо: масштаб; "
                                               "двойной щелчок: сбросить масштаб"));
    layout->addWidget(MonitoringChart);
}

TMonitoringPanel::~TMonitoringPanel()
{
    // Its queued signals die with it; nothing of this panel is touched afterwards.
    FMonitoring.reset();
    StopPublishing(true);
}

void TMonitoringPanel::Attach(const TQScheme* aPQScheme, const TExchangeInterface* aPExchangeInterface)
{
    FPQScheme = aPQScheme;
    FPExchangeInterface = aPExchangeInterface;
}

void TMonitoringPanel::AdjustToScheme()
{
    MonitoringChart->AdjustToScheme(*FPQScheme);
    // An address of -1 means the value is not read. Taking a point needs X. Monitoring needs at
    // least one readable value, either X or a parameter.
    const bool x = FPQScheme->FXAddr != -1;
    bool any = x;
    for (const TMonitoringParameter& p : FPQScheme->FMonitoringParameters)
        any = any || p.FAddr != -1;
    sbGetPoint->setEnabled(x);
    sbMonitoring->setEnabled(any);
}

void TMonitoringPanel::SetLight(TLight aLight)
{
    // The state is kept even when no OnLight handler is set.
    FLight = aLight;
    if (OnLight)
        OnLight(aLight);
}

void TMonitoringPanel::ShowRunning(bool aRunning)
{
    sbMonitoring->setIcon(style()->standardIcon(aRunning ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void TMonitoringPanel::BeforeMonitoring()
{
    SetLight(TLight::Yellow);
}

void TMonitoringPanel::AfterMonitoring(const std::vector<float>& aValues)
{
    // The readings are stamped with the time they reach the panel, not the time of the read. A
    // single NaN entry turns the light red for the whole cycle.
    const bool anyNaN = MonitoringChart->AddReadings(Clock(), aValues);
    SetLight(anyNaN ? TLight::Red : TLight::Green);
    if (FTakePointDialog)
        FTakePointDialog->Refresh();
    PublishReadings(aValues);
}

void TMonitoringPanel::MonitoringEnded(const QString& aError)
{
    // Ended on its own (an error): report it and forget the monitoring. A stop lands here after
    // the monitoring is gone, without an error.
    if (FMonitoring && !FMonitoring->Running()) {
        FMonitoring.reset();
        if (!aError.isEmpty() && OnError)
            OnError(std::runtime_error(aError.toStdString()));
    }
    // The light, icon and publishing are reset after every end, whether it is an error or a stop.
    SetLight(TLight::Grey);
    ShowRunning(false);
    StopPublishing(false);
    if (FTakePointDialog)
        FTakePointDialog->SetMonitoringRunning(false);
}

void TMonitoringPanel::StartMonitoring()
{
    // A start while one is running, or before Attach, does nothing.
    if (FMonitoring || !FPQScheme || !FPExchangeInterface)
        return;
    FMonitoring = std::make_unique<TMonitoring>(*FPQScheme, *FPExchangeInterface);
    connect(FMonitoring.get(), &TMonitoring::CycleBegun, this, &TMonitoringPanel::BeforeMonitoring);
    connect(FMonitoring.get(), &TMonitoring::CycleRead, this, &TMonitoringPanel::AfterMonitoring);
    // Queued: the monitoring is freed here, never during its own signal.
    connect(FMonitoring.get(), &TMonitoring::Ended, this, &TMonitoringPanel::MonitoringEnded, Qt::QueuedConnection);
    FMonitoring->Start();
    ShowRunning(true);
    StartPublishing();
}

void TMonitoringPanel::StopMonitoring()
{
    if (!FMonitoring)
        return;
    FMonitoring.reset(); // cancels the read under way and waits for the thread's end
    // FMonitoring is already empty here, so MonitoringEnded skips its error branch and only resets
    // the view.
    MonitoringEnded(QString());
}

void TMonitoringPanel::sbMonitoringClick()
{
    if (FMonitoring)
        StopMonitoring();
    else
        StartMonitoring();
}

void TMonitoringPanel::sbClearMonitoringClick()
{
    MonitoringChart->Clear();
}

void TMonitoringPanel::sbGetPointClick()
{
    if (!FPQScheme || FTakePointDialog)
        return;
    // With monitoring off and no reading yet there is nothing to average. While the monitoring
    // runs, the dialog opens even before its first reading.
    if (!FMonitoring && MonitoringChart->LastXValues(1).empty()) {
        QMessageBox::information(this, QStringLiteral("Снять точку"),
                                 QStringLiteral("Нет показаний мониторинга: запустите мониторинг (кнопка "
                                                "«Запустить/остановить мониторинг») и дождитесь первых показаний."));
        return;
    }
    // Modal, but the monitoring goes on: its queued readings run in the dialog's event loop.
    auto* dialog = new TTakePointDialog(*FPQScheme, [this](int aCount) { return MonitoringChart->LastXValues(aCount); },
                                        this);
    FTakePointDialog = dialog;
    const QPointer<TTakePointDialog> alive = dialog;
    dialog->SetMonitoringRunning(Running());
    const bool taken = dialog->exec() == QDialog::Accepted;
    if (!alive)
        return; // the panel went, and the dialog with it
    const double mean = dialog->Taken();
    // The readings it was taken from go with the point into the calibration file.
    TTakenStats stats;
    stats.N = dialog->Stats().Valid;
    stats.Mean = dialog->Stats().Mean;
    // A non-finite standard deviation or spread is stored as 0, so the calibration file always
    // gets a number.
    stats.StdDev = std::isfinite(dialog->Stats().StdDev) ? dialog->Stats().StdDev : 0.0;
    stats.Spread = std::isfinite(dialog->Stats().Spread) ? dialog->Stats().Spread : 0.0;
    stats.Light = TakenLightOf(dialog->Stability());
    try {
        // The dialog's settings are saved even when it was cancelled. A failure is reported but
        // does not stop the point from being taken.
        dialog->SaveSettings();
    } catch (const std::exception& e) {
        if (OnError)
            OnError(e);
    }
    delete dialog;
    // A cancelled dialog, or a mean that is not finite, gives no point.
    if (taken && std::isfinite(mean) && OnGetPoint) {
        // FTakenStats holds the statistics only for the duration of OnGetPoint. It is cleared
        // afterwards, so a point entered any other way carries no statistics.
        FTakenStats = stats;
        OnGetPoint(float(mean), 0.0f);
        FTakenStats.reset();
    }
}

void TMonitoringPanel::sbRandomizeColorsClick()
{
    MonitoringChart->RandomizeColors();
}
