/*
 * Turns polls into chart points, menu clicks into settings changes, and the chart into pictures,
 * CSV files and an ongoing day file. Menu and toolbar handlers run through Guarded, so a thrown
 * std::runtime_error becomes a journal entry and an error dialog instead of escaping the event
 * loop. Each settings change is written into FSettings and then reported through Changed;
 * Settings() adds the label positions and colours read back from the chart. Picture export runs on
 * one std::thread at a time and reports back through a queued call. Recording posts each row to a
 * TAppendQueue whose results come back to RecordResult, tagged with a generation number.
 */
#include "chartpanel.h"

#include "files.h"
#include "inifile.h"

#include <QBuffer>
#include <QCursor>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

// Selects which of the code-drawn pictures ToolIcon paints, one per toolbar button.
enum class TToolIcon { Clear, Colors, Visibility, Settings, Save };

// Toolbar pictures drawn in code, 16 x 16.
QIcon ToolIcon(TToolIcon aKind)
{
    // The transparent fill keeps the corners outside the drawing see-through on any toolbar
    // background.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(60, 60, 60);
    switch (aKind) {
    case TToolIcon::Clear:
        p.setPen(QPen(ink, 1));
        p.setBrush(Qt::white);
        p.drawRect(2, 2, 12, 12);
        p.setPen(QPen(QColor(200, 30, 30), 2));
        p.drawLine(5, 5, 11, 11);
        p.drawLine(11, 5, 5, 11);
        break;
    case TToolIcon::Colors:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 40, 40));
        p.drawEllipse(QPointF(5, 5), 3.5, 3.5);
        p.setBrush(QColor(40, 160, 40));
        p.drawEllipse(QPointF(11, 5), 3.5, 3.5);
        p.setBrush(QColor(40, 70, 210));
        p.drawEllipse(QPointF(8, 11), 3.5, 3.5);
        break;
    case TToolIcon::Visibility: {
        p.setPen(QPen(ink, 1.3));
        QPainterPath eye;
        eye.moveTo(1, 8);
        eye.quadTo(8, 1, 15, 8);
        eye.quadTo(8, 15, 1, 8);
        p.drawPath(eye);
        p.setBrush(ink);
        p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
        break;
    }
    case TToolIcon::Settings:
        p.setPen(QPen(ink, 2));
        // Eight spokes 45 degrees apart, each from radius 4 to radius 7 around (8, 8); for i = 2,
        // a = pi/2 and the spoke runs from (8, 12) to (8, 15). The white circle drawn next covers
        // the hub where the spokes start.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(8 + 4 * std::cos(a), 8 + 4 * std::sin(a)), QPointF(8 + 7 * std::cos(a), 8 + 7 * std::sin(a)));
        }
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 8), 3.5, 3.5);
        break;
    case TToolIcon::Save:
        p.setPen(QPen(ink, 1));
        p.setBrush(QColor(70, 110, 190));
        p.drawRect(2, 2, 12, 12);
        p.setBrush(Qt::white);
        p.drawRect(4, 2, 8, 5);
        p.drawRect(5, 10, 6, 4);
        break;
    }
    return QIcon(pixmap);
}

// A small colour square with a dark grey border, used as the icon of the colour and visibility
// menu items so each item shows its line's current colour.
QIcon Swatch(const QColor& aColor)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(aColor);
    p.drawRect(2, 2, 11, 11);
    return QIcon(pixmap);
}

// Builds a flat 22 x 22 button for the 22-pixel toolbar; the hint serves both as tooltip and
// accessible name.
QToolButton* ToolButton(QWidget* aParent, const QString& aName, const QString& aHint, TToolIcon aIcon)
{
    auto* button = new QToolButton(aParent);
    button->setObjectName(aName);
    button->setToolTip(aHint);
    button->setAccessibleName(aHint);
    button->setIcon(ToolIcon(aIcon));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(22, 22);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The order matters: CreateToolbarAndMenus must run before ApplySettings, because ApplySettings
// sets the check states of the actions it creates. Those actions' handlers call into Chart.
TChartPanel::TChartPanel(QWidget* aParent) : QWidget(aParent)
{
    setObjectName(QStringLiteral("ChartPanel"));
    // The starting folder for the save dialogs; SaveClick replaces it with the folder of each
    // chosen file.
    FChartFilesFolder = QDir::homePath();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("ChartToolBar"));
    toolbar->setFixedHeight(22);
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(2);
    ClearChartButton = ToolButton(toolbar, QStringLiteral("ClearChartButton"), QStringLiteral("Очистить график"), TToolIcon::Clear);
    ColorsButton = ToolButton(toolbar, QStringLiteral("ColorsButton"), QStringLiteral("Цвета линий"), TToolIcon::Colors);
    VisibilityButton = ToolButton(toolbar, QStringLiteral("VisibilityButton"), QStringLiteral("Видимость линий"), TToolIcon::Visibility);
    SettingsButton = ToolButton(toolbar, QStringLiteral("SettingsButton"), QStringLiteral("Настройки"), TToolIcon::Settings);
    SaveChartButton = ToolButton(toolbar, QStringLiteral("SaveChartButton"), QStringLiteral("Сохранить график"), TToolIcon::Save);
    for (QToolButton* b : {ClearChartButton, ColorsButton, VisibilityButton, SettingsButton, SaveChartButton})
        tools->addWidget(b);
    tools->addStretch(1);
    layout->addWidget(toolbar);
    Chart = new TChartPlot(this);
    layout->addWidget(Chart, 1);
    CreateToolbarAndMenus();

    // A series switched from the chart itself is stored in the settings and reported, so the
    // visibility menu (refreshed from FSettings when it opens) and the stored section both follow
    // it.
    Chart->OnSeriesToggled = [this](int aSeries, bool aActive) {
        FSettings.Series[size_t(aSeries)].Active = aActive;
        Changed();
    };
    // Pushes the default settings into the chart and the menus. This includes SetRecording with
    // the default recording flag.
    ApplySettings(FSettings);
}

// The export thread is joined before the writer queue is released.
TChartPanel::~TChartPanel()
{
    if (FExportThread.joinable())
        FExportThread.join(); // the picture being written is finished, never torn
    FRecordingWriter.reset(); // the queued polls reach the file before the panel goes
}

// Builds one colour action and one visibility action per series, each lambda capturing its series
// index. Every handler is wrapped in Guarded, so a failing handler is reported rather than thrown
// out of the signal.
void TChartPanel::CreateToolbarAndMenus()
{
    const auto& table = ChartSeriesTable();
    ColorsMenu = new QMenu(this);
    ColorsMenu->setObjectName(QStringLiteral("ColorsMenu"));
    VisibilityMenu = new QMenu(this);
    VisibilityMenu->setObjectName(QStringLiteral("VisibilityMenu"));
    for (int i = 0; i < ChartSeriesCount; ++i) {
        ColorActions[size_t(i)] = ColorsMenu->addAction(table[size_t(i)].Title);
        ColorActions[size_t(i)]->setObjectName(table[size_t(i)].KeyStem + QStringLiteral("ColorAction"));
        connect(ColorActions[size_t(i)], &QAction::triggered, this, [this, i] { Guarded([this, i] { ColorClick(i); }); });
        VisibilityActions[size_t(i)] = VisibilityMenu->addAction(table[size_t(i)].Title);
        VisibilityActions[size_t(i)]->setObjectName(table[size_t(i)].KeyStem + QStringLiteral("VisibilityAction"));
        VisibilityActions[size_t(i)]->setCheckable(true);
        connect(VisibilityActions[size_t(i)], &QAction::triggered, this,
                [this, i] { Guarded([this, i] { VisibilityClick(i); }); });
    }
    // Swatches are rebuilt at each opening, because a colour can change through ColorClick or
    // ApplySettings while the menu is closed.
    connect(ColorsMenu, &QMenu::aboutToShow, this, [this] {
        for (int i = 0; i < ChartSeriesCount; ++i)
            ColorActions[size_t(i)]->setIcon(Swatch(Chart->SeriesColor(i)));
    });
    connect(VisibilityMenu, &QMenu::aboutToShow, this, [this] {
        // With the colours: the legend of a chart too small to show its own.
        for (int i = 0; i < ChartSeriesCount; ++i) {
            // Check marks are taken from FSettings at each opening, because switching a series
            // from the chart changes FSettings but not these actions.
            VisibilityActions[size_t(i)]->setChecked(FSettings.Series[size_t(i)].Active);
            VisibilityActions[size_t(i)]->setIcon(Swatch(Chart->SeriesColor(i)));
        }
    });

    SettingsMenu = new QMenu(this);
    SettingsMenu->setObjectName(QStringLiteral("SettingsMenu"));
    ShowLegendAction = SettingsMenu->addAction(QStringLiteral("Показать легенду"));
    ShowLegendAction->setObjectName(QStringLiteral("ShowLegendAction"));
    ShowLabelsAction = SettingsMenu->addAction(QStringLiteral("Подписать линии графика"));
    ShowLabelsAction->setObjectName(QStringLiteral("ShowLabelsAction"));
    RelativeTimeAction = SettingsMenu->addAction(QStringLiteral("Относительное время"));
    RelativeTimeAction->setObjectName(QStringLiteral("RelativeTimeAction"));
    // The three toggles share one handler, which reads all three check states at once; which
    // action fired does not matter.
    for (QAction* a : {ShowLegendAction, ShowLabelsAction, RelativeTimeAction}) {
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this] { Guarded([this] { SettingsToggleClick(); }); });
    }
    // The text stays empty here; UpdateMenus writes it, with the current value, each time the menu
    // opens.
    SlidingFrameAction = SettingsMenu->addAction(QString());
    SlidingFrameAction->setObjectName(QStringLiteral("SlidingFrameAction"));
    connect(SlidingFrameAction, &QAction::triggered, this, [this] { Guarded([this] { SlidingFrameClick(); }); });
    SettingsMenu->addSeparator();
    RecordingAction = SettingsMenu->addAction(QStringLiteral("Непрерывная запись в CSV-файл"));
    RecordingAction->setObjectName(QStringLiteral("RecordingAction"));
    RecordingAction->setCheckable(true);
    // The triggered signal carries the new check state, which becomes the recording switch
    // directly.
    connect(RecordingAction, &QAction::triggered, this,
            [this](bool aOn) { Guarded([this, aOn] { SetRecording(aOn); }); });
    RecordingFolderAction = SettingsMenu->addAction(QStringLiteral("Папка записи..."));
    RecordingFolderAction->setObjectName(QStringLiteral("RecordingFolderAction"));
    connect(RecordingFolderAction, &QAction::triggered, this, [this] { Guarded([this] { RecordingFolderClick(); }); });
    // The Settings menu and the Save menu both refresh their value-bearing texts through
    // UpdateMenus just before they show.
    connect(SettingsMenu, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });

    SaveMenu = new QMenu(this);
    SaveMenu->setObjectName(QStringLiteral("SaveMenu"));
    SaveJPGAction = SaveMenu->addAction(QStringLiteral("Сохранить в формате JPG"));
    SaveJPGAction->setObjectName(QStringLiteral("SaveJPGAction"));
    connect(SaveJPGAction, &QAction::triggered, this, [this] { Guarded([this] { SaveClick(QStringLiteral("jpg")); }); });
    SavePNGAction = SaveMenu->addAction(QStringLiteral("Сохранить в формате PNG"));
    SavePNGAction->setObjectName(QStringLiteral("SavePNGAction"));
    connect(SavePNGAction, &QAction::triggered, this, [this] { Guarded([this] { SaveClick(QStringLiteral("png")); }); });
    SaveCSVAction = SaveMenu->addAction(QStringLiteral("Сохранить данные в формате CSV"));
    SaveCSVAction->setObjectName(QStringLiteral("SaveCSVAction"));
    connect(SaveCSVAction, &QAction::triggered, this, [this] { Guarded([this] { SaveClick(QStringLiteral("csv")); }); });
    SaveMenu->addSeparator();
    ExportSizeAction = SaveMenu->addAction(QString());
    ExportSizeAction->setObjectName(QStringLiteral("ExportSizeAction"));
    connect(ExportSizeAction, &QAction::triggered, this, [this] { Guarded([this] { ExportSizeClick(); }); });
    connect(SaveMenu, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });

    connect(ClearChartButton, &QToolButton::clicked, this, [this] { Guarded([this] { ClearChartClick(); }); });
    connect(ColorsButton, &QToolButton::clicked, this, [this] { ColorsMenu->popup(QCursor::pos()); });
    // The pop-up point is kept so that VisibilityClick can reopen the menu at the same place after
    // each click.
    connect(VisibilityButton, &QToolButton::clicked, this, [this] {
        FVisibilityPopupMenuPointF = QCursor::pos();
        VisibilityMenu->popup(FVisibilityPopupMenuPointF);
    });
    connect(SettingsButton, &QToolButton::clicked, this, [this] { SettingsMenu->popup(QCursor::pos()); });
    connect(SaveChartButton, &QToolButton::clicked, this, [this] { SaveMenu->popup(QCursor::pos()); });
}

// Rebuilds the texts that show current values. For example, an export size of 1920 by 1080 gives
// the text ending in 1920x1080, and the recording folder is shown with the platform's separators.
void TChartPanel::UpdateMenus()
{
    SlidingFrameAction->setText(
        QStringLiteral("Период скользящего окна: %1").arg(FormatSlidingFrame(FSettings.SlidingFrame)));
    ExportSizeAction->setText(QStringLiteral("Размер сохраняемого графика: %1x%2")
                                  .arg(FSettings.ExportWidth)
                                  .arg(FSettings.ExportHeight));
    RecordingFolderAction->setText(
        QStringLiteral("Папка записи: %1...").arg(QDir::toNativeSeparators(RecordingFolder())));
}

// Only std::exception is caught: the text goes first to the journal hook, then to the error dialog
// hook, and either may be unset. Anything else propagates.
void TChartPanel::Guarded(const std::function<void()>& aHandler)
{
    try {
        aHandler();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (Hooks.ReportFailure)
            Hooks.ReportFailure(text);
        if (Hooks.ShowError)
            Hooks.ShowError(text);
    }
}

// Each caller changes FSettings before this, so the owner can store the section at once.
void TChartPanel::Changed()
{
    if (Hooks.SettingsChanged)
        Hooks.SettingsChanged();
}

// Only series flagged ExtendedOnly are touched: they enter or leave the chart and their colour and
// visibility menu items are shown or hidden together. Other series keep their state.
void TChartPanel::SetExtendedMode(bool aExtended)
{
    FExtended = aExtended;
    for (int i = 0; i < ChartSeriesCount; ++i) {
        if (!ChartSeriesTable()[size_t(i)].ExtendedOnly)
            continue;
        Chart->SetSeriesInChart(i, aExtended);
        ColorActions[size_t(i)]->setVisible(aExtended);
        VisibilityActions[size_t(i)]->setVisible(aExtended);
    }
    Chart->ApplyChartSettings();
}

// A null poll makes a row of NaN values, so every line breaks at the moment of connection.
void TChartPanel::ZephyrConnectionEstablished() { ZephyrDataRead(nullptr); }

void TChartPanel::ZephyrDataRead(PZephyrData aPZephyrData)
{
    ZephyrDataReadAt(aPZephyrData, QDateTime::currentDateTime());
}

// A failed poll (null data) still adds a point to every series, as NaN, so the lines break there
// instead of bridging the missing poll. The time goes in as seconds with a millisecond fraction:
// 1700000000123 ms becomes 1700000000.123. The row is recorded only after the chart has it, and
// only while recording is on.
void TChartPanel::ZephyrDataReadAt(PZephyrData aPZephyrData, const QDateTime& aTime)
{
    TChartRow row;
    for (int i = 0; i < ChartSeriesCount; ++i)
        row[size_t(i)] = aPZephyrData ? ChartSeriesValue(*aPZephyrData, i) : std::nan("");
    Chart->AddPoll(double(aTime.toMSecsSinceEpoch()) / 1000.0, row, FSettings.SlidingFrame);
    Chart->ApplyChartSettings();
    if (FSettings.Recording)
        Record(aTime, row);
}

// Label positions and colours are read back from the chart, since the chart's values may differ
// from those kept in FSettings; everything else comes from FSettings.
TChartSettings TChartPanel::Settings() const
{
    TChartSettings L = FSettings;
    for (int i = 0; i < ChartSeriesCount; ++i) {
        const QPointF p = Chart->LabelPosition(i);
        L.Series[size_t(i)].LabelX = p.x();
        L.Series[size_t(i)].LabelY = p.y();
        L.Series[size_t(i)].Color = Chart->SeriesColor(i).rgba();
    }
    return L;
}

// Restoring the old recording flag before SetRecording lets it see whether recording really
// changed, so Changed is called only in that case. SetRecording always creates a fresh recorder
// for the possibly new folder. Other fields are applied without calling Changed.
void TChartPanel::ApplySettings(const TChartSettings& aSettings)
{
    const bool wasRecording = FSettings.Recording;
    FSettings = aSettings;
    ShowLegendAction->setChecked(FSettings.ShowLegend);
    ShowLabelsAction->setChecked(FSettings.ShowLabels);
    RelativeTimeAction->setChecked(FSettings.RelativeDateTime);
    Chart->SetLegendShown(FSettings.ShowLegend);
    Chart->SetLabelsShown(FSettings.ShowLabels);
    Chart->SetRelativeTime(FSettings.RelativeDateTime);
    for (int i = 0; i < ChartSeriesCount; ++i) {
        const TChartSeriesSettings& s = FSettings.Series[size_t(i)];
        Chart->SetSeriesActive(i, s.Active);
        Chart->SetSeriesColor(i, QColor::fromRgba(s.Color));
        Chart->SetLabelPosition(i, QPointF(s.LabelX, s.LabelY));
    }
    FSettings.Recording = wasRecording;
    SetRecording(aSettings.Recording);
    Chart->ApplyChartSettings();
}

// The current settings, including the chart's label positions and colours, are handed to
// LoadChartSettings alongside the file.
void TChartPanel::LoadSettings(const TCustomIniFile& aIni) { ApplySettings(LoadChartSettings(aIni, Settings())); }

void TChartPanel::SaveSettings(TCustomIniFile& aIni) const { SaveChartSettings(aIni, Settings()); }

// Without a Confirm hook the chart is cleared without asking.
void TChartPanel::ClearChartClick()
{
    if (Hooks.Confirm && !Hooks.Confirm(QStringLiteral("Очистить график?")))
        return;
    Chart->ClearData();
    Chart->ApplyChartSettings();
}

// The hook receives the series' menu title and the current colour to edit in place. Cancelling, or
// having no hook, leaves everything as it was.
void TChartPanel::ColorClick(int aSeries)
{
    QColor color = Chart->SeriesColor(aSeries);
    if (!Hooks.PickColor || !Hooks.PickColor(ColorActions[size_t(aSeries)]->text(), color))
        return;
    Chart->SetSeriesColor(aSeries, color);
    FSettings.Series[size_t(aSeries)].Color = color.rgba();
    Chart->ApplyChartSettings();
    Changed();
}

// The stored flag is flipped rather than read from the action, so the result is the same however
// the click arrived.
void TChartPanel::VisibilityClick(int aSeries)
{
    TChartSeriesSettings& s = FSettings.Series[size_t(aSeries)];
    s.Active = !s.Active;
    Chart->SetSeriesActive(aSeries, s.Active);
    Chart->ApplyChartSettings();
    Changed();
    // Open again where it was, so that several lines can be switched in a row.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            VisibilityMenu->popup(FVisibilityPopupMenuPointF);
    });
}

void TChartPanel::SettingsToggleClick()
{
    FSettings.ShowLegend = ShowLegendAction->isChecked();
    FSettings.ShowLabels = ShowLabelsAction->isChecked();
    FSettings.RelativeDateTime = RelativeTimeAction->isChecked();
    Chart->SetLegendShown(FSettings.ShowLegend);
    Chart->SetLabelsShown(FSettings.ShowLabels);
    Chart->SetRelativeTime(FSettings.RelativeDateTime);
    Chart->ApplyChartSettings();
    Changed();
}

// The window is only stored: the next poll passes it to AddPoll. Input below 0 becomes 0, and
// input above MaxSlidingFrameMs becomes that maximum.
void TChartPanel::SlidingFrameClick()
{
    qint64 ms = FSettings.SlidingFrame;
    if (!Hooks.InputTime ||
        !Hooks.InputTime(QStringLiteral("График"),
                         QStringLiteral("Введите период скользящего окна (00:00:00 для отключения)"), ms))
        return;
    FSettings.SlidingFrame = std::clamp<qint64>(ms, 0, MaxSlidingFrameMs);
    Changed();
}

// An invalid size throws before anything is stored, so the previous size stays and Guarded reports
// the problem's text.
void TChartPanel::ExportSizeClick()
{
    int w = FSettings.ExportWidth, h = FSettings.ExportHeight;
    if (!Hooks.EditTwoNumbers ||
        !Hooks.EditTwoNumbers(QStringLiteral("Размер сохраняемого графика"), QStringLiteral("Ширина"),
                              QStringLiteral("Высота"), w, h))
        return;
    if (const QString problem = ExportSizeProblem(w, h); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    FSettings.ExportWidth = w;
    FSettings.ExportHeight = h;
    Changed();
}

// Checks run in this order: no dialog hook, an export still running, then an invalid picture size.
// All three happen before the file dialog, so the user never picks a file for a save that cannot
// start. CSV is written at once on this thread; pictures go through StartSaveChartToFile.
void TChartPanel::SaveClick(const QString& aExtension)
{
    if (!Hooks.SaveFileName)
        return;
    if (ExportRunning()) {
        if (Hooks.ShowMessage)
            Hooks.ShowMessage(QStringLiteral("Предыдущий график ещё сохраняется, дождитесь окончания"));
        return;
    }
    const bool csv = aExtension == QLatin1String("csv");
    if (!csv)
        if (const QString problem = ExportSizeProblem(FSettings.ExportWidth, FSettings.ExportHeight); !problem.isEmpty())
            throw std::runtime_error(problem.toStdString()); // said before a file is chosen
    const QString filter = csv ? QStringLiteral("Файлы данных CSV|*.csv")
                               : QStringLiteral("Файлы изображений %1|*.%2").arg(aExtension.toUpper(), aExtension);
    const QString file = Hooks.SaveFileName(csv ? QStringLiteral("Файл данных графика") : QStringLiteral("Файл графика"),
                                            filter, FChartFilesFolder);
    if (file.isEmpty())
        return;
    // The folder is remembered as soon as a file is chosen, even if the save then fails.
    FChartFilesFolder = QFileInfo(file).absolutePath();
    if (csv) {
        SaveCsvToFile(file);
        if (Hooks.ShowMessage)
            Hooks.ShowMessage(QStringLiteral("Данные графика сохранены"));
        return;
    }
    StartSaveChartToFile(file, [this](const QString& aError) {
        if (!aError.isEmpty()) {
            if (Hooks.ReportFailure)
                Hooks.ReportFailure(aError);
            if (Hooks.ShowError)
                Hooks.ShowError(aError);
        } else if (Hooks.ShowMessage) {
            Hooks.ShowMessage(QStringLiteral("График сохранён"));
        }
    });
}

namespace {

// The extension is compared without case: "Png" gives "PNG", and both "jpg" and "JPEG" give "JPG".
// Any other extension throws with the rejected text in the message.
QByteArray ImageFormat(const QString& aExtension)
{
    const QString ext = aExtension.toLower();
    const QByteArray format = ext == QLatin1String("png")                               ? QByteArray("PNG")
                              : (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) ? QByteArray("JPG")
                                                                                             : QByteArray();
    if (format.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Формат рисунка \"%1\" не поддерживается (только PNG и JPG)").arg(aExtension).toStdString());
    return format;
}

// Draws and encodes a copy made by CloneForExport; any thread. False and aError on failure.
bool EncodeChart(const TChartPlot& aCopy, const QByteArray& aFormat, QByteArray& aBytes, QString& aError)
{
    // A null image is reported as a lack of memory.
    const QImage image = aCopy.Render();
    if (image.isNull()) {
        aError = QStringLiteral("Не удалось построить рисунок графика: не хватило памяти");
        return false;
    }
    QBuffer buffer(&aBytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, aFormat);
    // Only JPG gets an explicit quality; PNG uses the writer's default.
    if (aFormat == "JPG")
        writer.setQuality(92);
    if (!writer.write(image)) {
        aError = QStringLiteral("Не удалось записать рисунок графика в формате %1: %2")
                     .arg(QString::fromLatin1(aFormat), writer.errorString());
        return false;
    }
    return true;
}

} // namespace

// The synchronous path: the size and format are checked, then the picture is drawn and encoded on
// the calling thread.
QByteArray TChartPanel::SaveChart(const QString& aExtension)
{
    const int w = FSettings.ExportWidth, h = FSettings.ExportHeight;
    if (const QString problem = ExportSizeProblem(w, h); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    const QByteArray format = ImageFormat(aExtension);
    // Drawn from a copy at the export size: the chart on screen never changes.
    const std::unique_ptr<TChartPlot> copy = Chart->CloneForExport(w, h);
    QByteArray bytes;
    QString error;
    if (!EncodeChart(*copy, format, bytes, error))
        throw std::runtime_error(error.toStdString());
    return bytes;
}

void TChartPanel::SaveChartToFile(const QString& aFileName)
{
    WriteFileAtomicOrThrow(aFileName, SaveChart(QFileInfo(aFileName).suffix()));
}

// Returns false without checking anything while an export runs. Size and format problems throw
// here, before the button is disabled and before a thread starts.
bool TChartPanel::StartSaveChartToFile(const QString& aFileName, std::function<void(const QString& aError)> aDone)
{
    if (ExportRunning())
        return false;
    const int w = FSettings.ExportWidth, h = FSettings.ExportHeight;
    if (const QString problem = ExportSizeProblem(w, h); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    const QByteArray format = ImageFormat(QFileInfo(aFileName).suffix());
    // The copy is made here (cheap) and drawn, encoded and written on the export's thread; the
    // window's thread deletes it when the result is back.
    std::shared_ptr<TChartPlot> copy(Chart->CloneForExport(w, h).release(), [](TChartPlot* aPlot) { aPlot->deleteLater(); });
    // The disabled button and FExportDone mark the running export; ExportFinished undoes both.
    SaveChartButton->setEnabled(false);
    FExportDone = false;
    FExportThread = std::thread([this, copy, format, aFileName, aDone = std::move(aDone)]() mutable {
        QByteArray bytes;
        QString error;
        if (EncodeChart(*copy, format, bytes, error)) {
            // Releases the buffer's unused capacity before the bytes are written out.
            bytes.squeeze();
            // A failed write puts its text into error; a failed encoding skips the write and keeps
            // the encoder's text.
            WriteFileAtomic(aFileName, bytes, &error);
        }
        // The panel joins this thread before it goes, so it is there to hear the result.
        QMetaObject::invokeMethod(
            this,
            [this, copy, error, aDone = std::move(aDone)]() mutable {
                ExportFinished(); // the thread's own hold on the copy is gone
                copy.reset();
                if (aDone)
                    aDone(error);
            },
            Qt::QueuedConnection);
    });
    return true;
}

// After the join, the thread is no longer joinable, so ExportRunning turns false and a new export
// may start.
void TChartPanel::ExportFinished()
{
    if (FExportThread.joinable())
        FExportThread.join();
    SaveChartButton->setEnabled(true);
    FExportDone = true;
}

// Merges the series into rows in one pass, with one cursor per series, relying on each series'
// data being sorted by key. For example, if series 0 has keys 10, 11 and 12 and series 3 has only
// 10 and 12, the row at 11 gets NaN for series 3. Points of other series at keys series 0 lacks
// are skipped.
void TChartPanel::ChartRows(std::vector<double>& aTimes, std::vector<TChartRow>& aRows) const
{
    aTimes.clear();
    aRows.clear();
    // Every poll put one point into every series at the same time; the first series gives the
    // times, and a series without a point at a time gives an empty cell.
    const auto keys = Chart->Series(0)->data();
    std::array<QCPGraphDataContainer::const_iterator, ChartSeriesCount> its;
    for (int i = 0; i < ChartSeriesCount; ++i)
        its[size_t(i)] = Chart->Series(i)->data()->constBegin();
    aTimes.reserve(size_t(keys->size()));
    aRows.reserve(size_t(keys->size()));
    for (auto k = keys->constBegin(); k != keys->constEnd(); ++k) {
        TChartRow row;
        for (int i = 0; i < ChartSeriesCount; ++i) {
            const auto end = Chart->Series(i)->data()->constEnd();
            auto& it = its[size_t(i)];
            while (it != end && it->key < k->key)
                ++it;
            row[size_t(i)] = it != end && it->key == k->key ? it->value : std::nan("");
        }
        aTimes.push_back(k->key);
        aRows.push_back(row);
    }
}

// Numbers use the default QLocale, so the decimal separator follows the application's locale.
void TChartPanel::SaveCsvToFile(const QString& aFileName)
{
    std::vector<double> times;
    std::vector<TChartRow> rows;
    ChartRows(times, rows);
    WriteFileAtomicOrThrow(aFileName, ChartCsv(times, rows, QLocale()));
}

// An empty stored folder means the owner's default folder.
QString TChartPanel::RecordingFolder() const
{
    return FSettings.RecordingFolder.isEmpty() ? Hooks.DefaultRecordingFolder : FSettings.RecordingFolder;
}

// Both the kept text and the owner's status bar are updated, so RecordingStatusText matches what
// is shown.
void TChartPanel::SetRecordingStatus(const QString& aText)
{
    FRecordingStatus = aText;
    if (Hooks.RecordingStatus)
        Hooks.RecordingStatus(aText);
}

// Each call builds a new recorder, even when recording was already on; this is how a folder change
// takes effect. It also bumps the generation, so results still coming from an older recorder are
// ignored, and resets the failure and drop counters. The writer queue is created once and kept
// when recording stops. Tasks already queued hold their own reference to their recorder.
void TChartPanel::SetRecording(bool aOn)
{
    const bool changed = aOn != FSettings.Recording;
    FSettings.Recording = aOn;
    RecordingAction->setChecked(aOn);
    FRecordingFailed = false;
    ++FRecorderGeneration;
    FRecordingDropped = 0;
    if (aOn) {
        if (!FRecordingWriter)
            FRecordingWriter = std::make_unique<TAppendQueue>();
        FRecorder = std::make_shared<TChartRecorder>(RecordingFolder());
        SetRecordingStatus(QStringLiteral("Запись графика: %1")
                               .arg(QDir::toNativeSeparators(FRecorder->FileFor(QDate::currentDate()))));
    } else {
        FRecorder.reset();
        SetRecordingStatus(QString());
    }
    if (changed)
        Changed();
}

// A new folder restarts recording into it when recording is on; the folder is stored either way.
void TChartPanel::RecordingFolderClick()
{
    if (!Hooks.ChooseFolder)
        return;
    const QString folder = Hooks.ChooseFolder(QStringLiteral("Папка записи графика"), RecordingFolder());
    if (folder.isEmpty())
        return;
    FSettings.RecordingFolder = folder;
    if (FSettings.Recording)
        SetRecording(true);
    Changed();
}

// Each task carries the recorder and the generation of the moment it was queued. The result comes
// back queued to the panel's thread and is dropped if the panel is gone.
void TChartPanel::Record(const QDateTime& aTime, const TChartRow& aRow)
{
    if (!FRecorder || !FRecordingWriter)
        return;
    // The file is written on the writer's thread: a slow or blocked disk never holds the window.
    const QPointer<TChartPanel> self(this);
    const quint64 generation = FRecorderGeneration;
    const bool queued = FRecordingWriter->Post([recorder = FRecorder, aTime, aRow, self, generation, this] {
        QString error;
        const bool ok = recorder->Append(aTime, aRow, &error);
        const QString fileName = recorder->FileFor(aTime.date());
        QMetaObject::invokeMethod(
            this,
            [self, generation, fileName, ok, error] {
                if (self)
                    self->RecordResult(generation, fileName, ok, error);
            },
            Qt::QueuedConnection);
    });
    // On the first successful queuing after refusals, the journal gets the count: three refused
    // polls followed by one accepted give the resume message with 3. The counter is cleared, so
    // the next successful RecordResult restores the working status text.
    if (queued) {
        if (FRecordingDropped > 0 && Hooks.ReportFailure)
            Hooks.ReportFailure(
                QStringLiteral("Запись графика возобновлена, пропущено опросов: %1").arg(FRecordingDropped));
        FRecordingDropped = 0;
        return;
    }
    // The post-increment makes only the first refusal of a run write the status and the journal;
    // later refusals are just counted.
    if (FRecordingDropped++ == 0) {
        const QString text = QStringLiteral("Запись графика не успевает за опросами: опросы пропускаются (%1)")
                                 .arg(QDir::toNativeSeparators(FRecorder->FileFor(aTime.date())));
        SetRecordingStatus(text);
        if (Hooks.ReportFailure)
            Hooks.ReportFailure(text);
    }
}

// Results from a replaced recorder, or that arrive after recording was switched off, are ignored.
void TChartPanel::RecordResult(quint64 aGeneration, const QString& aFileName, bool aOk, const QString& aError)
{
    if (aGeneration != FRecorderGeneration || !FRecorder)
        return;
    const QString working = QStringLiteral("Запись графика: %1").arg(QDir::toNativeSeparators(aFileName));
    // Said once when writing stops and once when it works again; the rig goes on either way.
    if (!aOk && !FRecordingFailed) {
        FRecordingFailed = true;
        SetRecordingStatus(QStringLiteral("Запись графика прервана: %1").arg(aError));
        if (Hooks.ReportFailure)
            Hooks.ReportFailure(aError);
    } else if (aOk && FRecordingFailed) {
        FRecordingFailed = false;
        SetRecordingStatus(working);
        if (Hooks.ReportFailure)
            Hooks.ReportFailure(QStringLiteral("Запись графика возобновлена"));
    } else if (aOk && working != FRecordingStatus && FRecordingDropped == 0) {
        SetRecordingStatus(working); // a new day, a new file
    }
}

// Drain waits for the writer; sendPostedEvents then delivers the queued RecordResult calls, so the
// status is current on return. Returns false only when Drain times out.
bool TChartPanel::WaitForRecording(int aTimeoutMs)
{
    if (FRecordingWriter && !FRecordingWriter->Drain(aTimeoutMs))
        return false;
    QCoreApplication::sendPostedEvents(this);
    return true;
}
