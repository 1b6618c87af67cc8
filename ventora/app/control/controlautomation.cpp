// The control panel's automation area: the point lists of both modes, their files and the
// sequence that runs them once a second, with its report.

#include "controlframe.h"

#include "barmonitoringelement.h"
#include "controldialogs.h"
#include "controlicons.h"
#include "dialogs.h"
#include "files.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int CheckColumnWidth = 22;
const QString PointsDialogTitle = QStringLiteral("Точки автоматического процесса");
const QString PauseHint = QStringLiteral("Приостановить автоматический процесс");
const QString ContinueHint = QStringLiteral("Продолжить автоматический процесс");
const QString TimeCaption = QStringLiteral("Время, с");

QString FlowFilter() { return QStringLiteral("Файлы списка точек скорости|*.zephyrspeedpoints"); }
QString RPSFilter() { return QStringLiteral("Файлы списка точек оборотов|*.zephyrrpspoints"); }

// Yes and No, Yes the default.
bool ConfirmYesNo(const QString& aText)
{
    QWidget* parent = DialogsMainWindow();
    QMessageBox box(QMessageBox::Question, parent ? parent->windowTitle() : QString(), aText, QMessageBox::NoButton,
                    parent);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace

void TControlFrame::CreateAutomationArea()
{
    AutomationLayout = new QWidget(Splitter);
    AutomationLayout->setObjectName(QStringLiteral("AutomationLayout"));
    Splitter->addWidget(AutomationLayout);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    Splitter->setSizes({368, 200});
    auto* layout = new QVBoxLayout(AutomationLayout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(0);
    struct TButton {
        QToolButton*& Button;
        const char* Name;
        TControlIcon Icon;
        QString Hint;
        QKeySequence Key;
        std::function<void()> Run;
        bool GapAfter;
    };
    const TButton buttons[] = {
        {AutomationStartButton, "AutomationStartButton", TControlIcon::Start, QStringLiteral("Запустить автоматический процесс"),
         QKeySequence(Qt::Key_F5), [this] { AutomationStartClick(); }, false},
        {AutomationPauseButton, "AutomationPauseButton", TControlIcon::Pause, PauseHint,
         QKeySequence(Qt::CTRL | Qt::Key_F5), [this] { AutomationPauseClick(); }, false},
        {AutomationStopButton, "AutomationStopButton", TControlIcon::Stop, QStringLiteral("Остановить автоматический процесс"),
         QKeySequence(Qt::SHIFT | Qt::Key_F5), [this] { AutomationStopClick(); }, true},
        {AutomationAddButton, "AutomationAddButton", TControlIcon::Add, QStringLiteral("Добавить точку автоматизации"),
         QKeySequence(Qt::Key_Insert), [this] { AddAutomationPointClick(); }, false},
        {AutomationEditButton, "AutomationEditButton", TControlIcon::Edit, QStringLiteral("Редактировать точку автоматизации"),
         QKeySequence(Qt::Key_F2), [this] { EditAutomationPointClick(); }, false},
        {AutomationDeleteButton, "AutomationDeleteButton", TControlIcon::Delete, QStringLiteral("Удалить точку автоматизации"),
         QKeySequence(Qt::CTRL | Qt::Key_Delete), [this] { DeleteAutomationPointClick(); }, true},
        {AutomationUpButton, "AutomationUpButton", TControlIcon::Up,
         QStringLiteral("Переместить точку автоматизации вверх по списку"), QKeySequence(Qt::CTRL | Qt::Key_Up),
         [this] { MoveAutomationPointClick(-1); }, false},
        {AutomationDownButton, "AutomationDownButton", TControlIcon::Down,
         QStringLiteral("Переместить точку автоматизации вниз по списку"), QKeySequence(Qt::CTRL | Qt::Key_Down),
         [this] { MoveAutomationPointClick(1); }, true},
        {AutomationSaveButton, "AutomationSaveButton", TControlIcon::Save, QStringLiteral("Сохранить список точек"),
         QKeySequence(Qt::CTRL | Qt::Key_S), [this] { SaveAutomationPointsClick(); }, true},
        {AutomationLoadButton, "AutomationLoadButton", TControlIcon::Open, QStringLiteral("Загрузить список точек"),
         QKeySequence(Qt::CTRL | Qt::Key_O), [this] { LoadAutomationPointsClick(); }, false},
    };
    for (const TButton& L : buttons) {
        L.Button = new QToolButton(AutomationLayout);
        L.Button->setObjectName(QLatin1String(L.Name));
        L.Button->setFixedSize(22, 22);
        L.Button->setIcon(ControlIcon(L.Icon, 16));
        L.Button->setAutoRaise(true);
        L.Button->setToolTip(L.Hint + QStringLiteral(" (") + L.Key.toString(QKeySequence::NativeText) + QLatin1Char(')'));
        L.Button->setFocusPolicy(Qt::TabFocus);
        connect(L.Button, &QToolButton::clicked, this, L.Run);
        // The keys work wherever the focus is inside this panel, but only while the button may be used.
        auto* shortcut = new QShortcut(L.Key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QToolButton* button = L.Button;
        connect(shortcut, &QShortcut::activated, this, [this, button] {
            bool done = true;
            OnIdle(done);
            if (button->isEnabled() && AutomationLayout->isVisible())
                button->click();
        });
        toolbar->addWidget(L.Button);
        if (L.GapAfter)
            toolbar->addSpacing(4);
    }
    toolbar->addStretch();
    layout->addLayout(toolbar);

    AutomationLabel = new QLabel(AutomationLayout);
    AutomationLabel->setObjectName(QStringLiteral("AutomationLabel"));
    AutomationLabel->setFixedHeight(16);
    AutomationLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(AutomationLabel);

    AutomationStringGrid = new QTableWidget(0, 3, AutomationLayout);
    AutomationStringGrid->setObjectName(QStringLiteral("AutomationStringGrid"));
    AutomationStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    AutomationStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    AutomationStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AutomationStringGrid->verticalHeader()->hide();
    AutomationStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    AutomationStringGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the columns fit the width
    AutomationStringGrid->setHorizontalHeaderLabels({QString(), QString(), TimeCaption});
    AutomationStringGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    AutomationStringGrid->setToolTip(QStringLiteral("Enter — редактировать точку, пробел — включить или выключить её"));
    AutomationStringGrid->installEventFilter(this);
    layout->addWidget(AutomationStringGrid, 1);
    connect(AutomationStringGrid, &QTableWidget::cellDoubleClicked, this, [this](int aRow, int aColumn) {
        if (AutomationRunning())
            return;
        if (aColumn == 0)
            ToggleAutomationPointActive(aRow);
        else
            EditAutomationPointClick();
    });
    // Columns follow the grid's width.
    class TResizeWatch : public QObject {
    public:
        TResizeWatch(TControlFrame* aFrame, QObject* aParent) : QObject(aParent), FFrame(aFrame) {}
        bool eventFilter(QObject* aObject, QEvent* aEvent) override
        {
            if (aEvent->type() == QEvent::Resize)
                QTimer::singleShot(0, FFrame, [frame = FFrame] { frame->FillAutomationGrid(frame->SelectedAutomationRow()); });
            else if (aEvent->type() == QEvent::KeyPress && !FFrame->AutomationRunning()) {
                const int key = static_cast<QKeyEvent*>(aEvent)->key();
                const int row = FFrame->SelectedAutomationRow();
                if (row >= 0 && key == Qt::Key_Space) {
                    FFrame->ToggleAutomationPointActive(row);
                    return true;
                }
                if (row >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
                    FFrame->EditAutomationPointClick();
                    return true;
                }
            }
            return QObject::eventFilter(aObject, aEvent);
        }

    private:
        TControlFrame* FFrame;
    };
    AutomationStringGrid->installEventFilter(new TResizeWatch(this, AutomationStringGrid));
    AutomationStringGrid->removeEventFilter(this);
    AutomationLayout->setMinimumWidth(AutomationAreaMinimumWidth());

    AutomationTimer = new QTimer(this);
    AutomationTimer->setObjectName(QStringLiteral("AutomationTimer"));
    AutomationTimer->setInterval(1000);
    AutomationTimer->setTimerType(Qt::PreciseTimer); // a hold must not drift by the coarse timer's 5 %
    connect(AutomationTimer, &QTimer::timeout, this, &TControlFrame::AutomationTimerTick);
}

TAutomationPoints& TControlFrame::CurrentAutomationPoints()
{
    return FControlMode == TControlMode::RPS ? FRPSAutomationPoints : FFlowAutomationPoints;
}

QString& TControlFrame::CurrentAutomationFile()
{
    return FControlMode == TControlMode::RPS ? FRPSAutomationFile : FFlowAutomationFile;
}

bool TControlFrame::AutomationRunning() const { return FSequence.Running(); }
bool TControlFrame::FAutomationTimerRunning() const { return AutomationTimer->isActive(); }

namespace {

// A caption broken after its comma ("Скорость,\nм/с") for a column too narrow for one line.
QString WrappedCaption(const QString& aCaption)
{
    QString wrapped = aCaption;
    const int comma = wrapped.indexOf(QStringLiteral(", "));
    if (comma >= 0)
        wrapped.replace(comma + 1, 1, QLatin1Char('\n'));
    return wrapped;
}

// Width a header section needs for aCaption as it stands (the widest of its lines).
int CaptionWidth(const QHeaderView* aHeader, const QString& aCaption)
{
    const QFontMetrics metrics(aHeader->font());
    int widest = 0;
    for (const QString& line : aCaption.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // The style's margins on both sides, and a pixel each way for the section lines.
    return widest + 2 * aHeader->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, aHeader) + 4;
}

void SetCaption(QTableWidget* aGrid, int aColumn, const QString& aCaption)
{
    QTableWidgetItem* item = aGrid->horizontalHeaderItem(aColumn);
    if (!item) {
        aGrid->setHorizontalHeaderItem(aColumn, new QTableWidgetItem(aCaption));
        return;
    }
    if (item->text() != aCaption)
        item->setText(aCaption);
}

} // namespace

void TControlFrame::ResizeAutomationColumns()
{
    const int rest = std::max(0, (AutomationStringGrid->width() - CheckColumnWidth - 24) / 2);
    AutomationStringGrid->setColumnWidth(0, CheckColumnWidth);
    AutomationStringGrid->setColumnWidth(1, rest);
    AutomationStringGrid->setColumnWidth(2, rest);
    // Captions are never cut: one line while it fits, else broken after the comma (the area is
    // never narrower than the broken captions need).
    const QHeaderView* header = AutomationStringGrid->horizontalHeader();
    const QString captions[] = {ControlModeSettings(FControlMode).ValueHeader, TimeCaption};
    for (int i = 0; i < 2; ++i)
        SetCaption(AutomationStringGrid, i + 1,
                   CaptionWidth(header, captions[i]) <= rest ? captions[i] : WrappedCaption(captions[i]));
}

int TControlFrame::AutomationAreaMinimumWidth() const
{
    const QHeaderView* header = AutomationStringGrid->horizontalHeader();
    int widest = CaptionWidth(header, WrappedCaption(TimeCaption));
    for (TControlMode mode : {TControlMode::Flow, TControlMode::RPS})
        widest = std::max(widest, CaptionWidth(header, WrappedCaption(ControlModeSettings(mode).ValueHeader)));
    // Nor narrower than its toolbar.
    return std::max(CheckColumnWidth + 24 + 2 * widest, AutomationLayout->layout()->minimumSize().width());
}

void TControlFrame::FillAutomationGrid(int aRow)
{
    const TAutomationPoints& points = CurrentAutomationPoints();
    AutomationStringGrid->setRowCount(static_cast<int>(points.size()));
    for (int row = 0; row < static_cast<int>(points.size()); ++row) {
        auto* active = new QTableWidgetItem;
        active->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        active->setData(Qt::CheckStateRole, points[row].Active ? Qt::Checked : Qt::Unchecked);
        AutomationStringGrid->setItem(row, 0, active);
        AutomationStringGrid->setItem(row, 1, new QTableWidgetItem(LocaleNumber(points[row].Value, 2)));
        AutomationStringGrid->setItem(row, 2, new QTableWidgetItem(QString::number(points[row].Duration)));
    }
    ResizeAutomationColumns();
    if (aRow >= 0 && aRow < static_cast<int>(points.size())) {
        AutomationStringGrid->selectRow(aRow);
        AutomationStringGrid->scrollToItem(AutomationStringGrid->item(aRow, 1));
    } else {
        AutomationStringGrid->clearSelection();
        AutomationStringGrid->setCurrentItem(nullptr);
    }
}

int TControlFrame::SelectedAutomationRow() const
{
    const QModelIndexList rows = AutomationStringGrid->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

// --- editing -------------------------------------------------------------------------------------

void TControlFrame::AddAutomationPointClick()
{
    if (AutomationRunning())
        return;
    TAutomationPoint point;
    if (!EditAutomationPoint(point, FControlMode))
        return;
    CurrentAutomationPoints().push_back(point);
    FillAutomationGrid(static_cast<int>(CurrentAutomationPoints().size()) - 1);
    StoreSection();
}

void TControlFrame::EditAutomationPointClick()
{
    const int row = SelectedAutomationRow();
    if (AutomationRunning() || row < 0)
        return;
    TAutomationPoint point = CurrentAutomationPoints()[row];
    if (!EditAutomationPoint(point, FControlMode))
        return;
    CurrentAutomationPoints()[row] = point;
    FillAutomationGrid(row);
    StoreSection();
}

void TControlFrame::ToggleAutomationPointActive(int aRow)
{
    if (AutomationRunning() || aRow < 0 || aRow != SelectedAutomationRow())
        return;
    TAutomationPoint& point = CurrentAutomationPoints()[aRow];
    point.Active = !point.Active;
    FillAutomationGrid(aRow);
    StoreSection();
}

void TControlFrame::DeleteAutomationPointClick()
{
    const int row = SelectedAutomationRow();
    if (AutomationRunning() || row < 0 || !ConfirmYesNo(QStringLiteral("Удалить точку автоматизации?")))
        return;
    TAutomationPoints& points = CurrentAutomationPoints();
    points.erase(points.begin() + row);
    FillAutomationGrid(row - 1);
    StoreSection();
}

void TControlFrame::MoveAutomationPointClick(int aDirection)
{
    const int row = SelectedAutomationRow();
    TAutomationPoints& points = CurrentAutomationPoints();
    const int other = row + aDirection;
    if (AutomationRunning() || row < 0 || other < 0 || other >= static_cast<int>(points.size()))
        return;
    std::swap(points[row], points[other]);
    FillAutomationGrid(other);
    StoreSection();
}

// --- files ---------------------------------------------------------------------------------------

void TControlFrame::SaveAutomationPointsClick()
{
    QString file;
    ExecuteSaveDialog(PointsDialogTitle, FControlMode == TControlMode::RPS ? RPSFilter() : FlowFilter(),
                      FAutomationFilesFolder, file);
    CurrentAutomationFile() = file; // cancelled: the list is embedded from now on
    if (!file.isEmpty()) {
        FAutomationFilesFolder = QFileInfo(file).absolutePath();
        try {
            SavePointsFile(file, CurrentAutomationPoints());
            ShowMessage(QStringLiteral("Файл сохранён"));
        } catch (const std::exception& E) {
            CurrentAutomationFile().clear(); // the list is not in that file: keep it embedded
            ShowError(QString::fromStdString(E.what()));
        }
    }
    StoreSection();
}

void TControlFrame::LoadAutomationPointsClick()
{
    if (AutomationRunning())
        return;
    QString file;
    const QString filter = FControlMode == TControlMode::RPS
                               ? RPSFilter()
                               : FlowFilter() + QStringLiteral("|Файлы списка точек скорости старого формата|*.ini");
    ExecuteOpenDialog(PointsDialogTitle, filter, FAutomationFilesFolder, file);
    CurrentAutomationFile() = file;
    if (!file.isEmpty()) {
        FAutomationFilesFolder = QFileInfo(file).absolutePath();
        try {
            QStringList problems;
            LoadPointsFile(file, CurrentAutomationPoints(), &problems);
            for (const QString& problem : problems)
                Journal(QStringLiteral("%1: %2").arg(file, problem), TEventType::Warning);
        } catch (const std::exception& E) {
            CurrentAutomationFile().clear(); // the list was not read from it
            ShowError(QString::fromStdString(E.what()));
        }
        FillAutomationGrid(-1);
    }
    StoreSection();
}

// --- running -------------------------------------------------------------------------------------

void TControlFrame::AutomationStartClick()
{
    if (AutomationRunning() || !FZephyrCommunicationThread || FZephyrCommunicationThread->IsStopping())
        return;
    if (!FSequence.Start(CurrentAutomationPoints(), SelectedAutomationRow()))
        return;
    ZephyrControlPanel->setEnabled(false);
    StartZephyrSpeedButton->setEnabled(false);
    Journal(AutomationStartedText);
    FRunClock.start();
    FReport.Begin(FControlMode, QDateTime::currentDateTime());
    TakeAutomationPoint();
    AutomationTimer->start();
    ShowAutomationLabel();
    bool done = true;
    OnIdle(done);
}

void TControlFrame::TakeAutomationPoint()
{
    SetNumberBox(FSequence.Value()); // clamps to the mode's range
    StartZephyrClick();               // sends it as the start button would, with its journal entry
    FReport.PointStarted(FSequence.CurrentIndex(), static_cast<float>(FZephyrControlBar->Value()), FRunClock.elapsed());
    AutomationStringGrid->selectRow(FSequence.CurrentIndex());
    AutomationStringGrid->scrollToItem(AutomationStringGrid->item(FSequence.CurrentIndex(), 1));
}

void TControlFrame::ShowAutomationLabel()
{
    QString text = AutomationLabelText(FSequence.Remaining(), FSequence.Value(), ControlModeSettings(FControlMode).Unit);
    if (!AutomationTimer->isActive())
        text = QStringLiteral("Пауза ") + text;
    AutomationLabel->setText(text);
    AutomationLabel->show();
}

void TControlFrame::AutomationTimerTick()
{
    switch (FSequence.Tick()) {
    case TAutomationSequence::TStep::Counting:
        ShowAutomationLabel();
        return;
    case TAutomationSequence::TStep::NextPoint:
        TakeAutomationPoint();
        ShowAutomationLabel();
        return;
    case TAutomationSequence::TStep::Completed:
        break;
    }
    AutomationTimer->stop();
    FReport.PointEnded(TPointEnd::Passed);
    Journal(AutomationCompletedText);
    AutomationLabel->setText(AllPointsPassedText);
    AutomationLabel->show();
    ZephyrControlPanel->setEnabled(true);
    StartZephyrSpeedButton->setEnabled(true);
    WriteReport();
    bool done = true;
    OnIdle(done);
}

void TControlFrame::AutomationPauseClick()
{
    if (!AutomationRunning())
        return;
    if (AutomationTimer->isActive())
        AutomationTimer->stop();
    else
        AutomationTimer->start();
    AutomationPauseButton->setToolTip((AutomationTimer->isActive() ? PauseHint : ContinueHint) + QStringLiteral(" (") +
                                      QKeySequence(Qt::CTRL | Qt::Key_F5).toString(QKeySequence::NativeText) +
                                      QLatin1Char(')'));
    ShowAutomationLabel();
}

void TControlFrame::AutomationStopClick()
{
    if (AutomationRunning()) {
        FinishAutomation(TPointEnd::Stopped, AutomationStoppedText, TEventType::Information);
        ZephyrControlPanel->setEnabled(FZephyrCommunicationThread != nullptr);
    }
    bool done = true;
    OnIdle(done);
}

void TControlFrame::FinishAutomation(TPointEnd aEnd, const QString& aJournalText, TEventType aType)
{
    if (!AutomationRunning())
        return;
    AutomationTimer->stop();
    FSequence.Stop();
    AutomationLabel->hide();
    ZephyrControlPanel->setEnabled(true);
    StartZephyrSpeedButton->setEnabled(true);
    if (!aJournalText.isEmpty())
        Journal(aJournalText, aType);
    FReport.PointEnded(aEnd);
    WriteReport();
}

void TControlFrame::WriteReport()
{
    if (FReport.Empty())
        return;
    const QString file = AutomationReportFileName(CurrentAutomationFile(), ConfigDirectory(), FReport.StartTime());
    QString error;
    if (WriteFileAtomic(file, FReport.Csv(), &error)) {
        FLastReportFile = file;
        Journal(QStringLiteral("Отчёт автоматического процесса сохранён в файл %1").arg(file));
    } else {
        Journal(QStringLiteral("Не удалось сохранить отчёт автоматического процесса (%1): %2").arg(file, error),
                TEventType::Warning);
    }
}

void TControlFrame::OnIdle(bool& aDone)
{
    const bool running = AutomationRunning();
    const bool linked = FZephyrCommunicationThread && !FZephyrCommunicationThread->IsStopping();
    AutomationStringGrid->setEnabled(!running);
    AutomationStartButton->setEnabled(linked && !running);
    AutomationPauseButton->setEnabled(running);
    AutomationStopButton->setEnabled(running);
    for (QToolButton* L : {AutomationAddButton, AutomationEditButton, AutomationDeleteButton, AutomationUpButton,
                           AutomationDownButton, AutomationLoadButton})
        L->setEnabled(!running);
    AutomationSaveButton->setEnabled(true);
    aDone = true;
}
