// The control panel's automation area: the point lists of both modes, their files and the
// sequence that runs them once a second, with its report.

#include "controlframe.h"

#include "barmonitoringelement.h"
#include "controldialogs.h"
#include "controlicons.h"
#include "dialogs.h"
#include "files.h"

#include <QApplication>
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

// Width in pixels of the check column (column 0). Together with the fixed 24 it is taken from the
// grid's width before the rest is split between the value and time columns, both here and in the
// minimum width of the area.
constexpr int CheckColumnWidth = 22;
const QString PointsDialogTitle = QStringLiteral("Точки автоматического процесса");
const QString PauseHint = QStringLiteral("Приостановить автоматический процесс");
const QString ContinueHint = QStringLiteral("Продолжить автоматический процесс");
const QString TimeCaption = QStringLiteral("Время, с");
// The grid's base tooltip. ShowAutomationFileState later replaces the grid's tooltip with this
// text followed by the file hint, so a change here shows in both places.
const QString GridKeysHint = QStringLiteral("Enter — редактировать точку, пробел — включить или выключить её");

// Both filters are "description|pattern" strings passed to ExecuteSaveDialog and
// ExecuteOpenDialog. Loading appends a second pair to the speed filter.
QString FlowFilter() { return QStringLiteral("Файлы списка точек скорости|*.zephyrspeedpoints"); }
QString RPSFilter() { return QStringLiteral("Файлы списка точек оборотов|*.zephyrrpspoints"); }

// Yes and No, Yes the default.
bool ConfirmYesNo(const QString& aText)
{
    // With no main window the box has no parent and an empty title.
    QWidget* parent = DialogsMainWindow();
    QMessageBox box(QMessageBox::Question, parent ? parent->windowTitle() : QString(), aText, QMessageBox::NoButton,
                    parent);
    // Custom buttons carry the Russian captions. The answer is found by comparing clickedButton
    // with "Да", so any other way of closing the box counts as No.
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

// Да, Нет and Отмена (also Esc), Да the default.
enum class TSaveAnswer { Yes, No, Cancel };
// Anything that is neither "Да" nor "Нет", including closing the box or pressing Esc, comes back
// as Cancel.
TSaveAnswer AskYesNoCancel(const QString& aText)
{
    QWidget* parent = DialogsMainWindow();
    QMessageBox box(QMessageBox::Question, parent ? parent->windowTitle() : QString(), aText, QMessageBox::NoButton,
                    parent);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return TSaveAnswer::Yes;
    return box.clickedButton() == no ? TSaveAnswer::No : TSaveAnswer::Cancel;
}

} // namespace

void TControlFrame::CreateAutomationArea()
{
    // The area becomes the splitter's second pane. The stretch factors then give all extra height
    // or width to the first pane, and the starting sizes are 368 and 200 pixels.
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
    // Button holds a reference to the frame's member pointer, so the loop below fills
    // AutomationStartButton and the other button fields directly.
    struct TButton {
        QToolButton*& Button;
        const char* Name;
        TControlIcon Icon;
        QString Hint;
        QKeySequence Key;
        std::function<void()> Run;
        bool GapAfter;
    };
    // The order of the entries is the order on the toolbar. GapAfter adds a 4-pixel space after
    // Stop, Delete, Down and Save, which groups the buttons as run, edit, move and file.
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
        // The tooltip shows the key in the platform's notation, for example "Запустить
        // автоматический процесс (F5)".
        L.Button->setToolTip(L.Hint + QStringLiteral(" (") + L.Key.toString(QKeySequence::NativeText) + QLatin1Char(')'));
        L.Button->setFocusPolicy(Qt::TabFocus);
        connect(L.Button, &QToolButton::clicked, this, L.Run);
        // The editing keys work wherever the focus is inside this panel; the run's keys (start,
        // pause, stop) in every window of the program, whatever has the focus (a disabled control
        // drops it). Always only while the button may be used.
        auto* shortcut = new QShortcut(L.Key, this);
        // The run keys are recognised by comparing the button just created with the three run
        // fields. Those fields have already been assigned earlier in this loop.
        const bool runKey = L.Button == AutomationStartButton || L.Button == AutomationPauseButton ||
                            L.Button == AutomationStopButton;
        shortcut->setContext(runKey ? Qt::ApplicationShortcut : Qt::WidgetWithChildrenShortcut);
        QToolButton* button = L.Button;
        // OnIdle runs first so the enabled states match the current run and link before the check.
        // Without it a key could act on a button state that is out of date.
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
    // The stretch keeps the buttons packed at the left edge.
    toolbar->addStretch();
    layout->addLayout(toolbar);
    // The list's file on a line of its own under the toolbar (which fills a narrow panel); "* " at
    // its start and another colour when the list differs from it, so the mark is never cut off.
    AutomationFileLabel = new QLabel(AutomationLayout);
    // The label's horizontal size policy is Ignored, so a long file name never widens the panel.
    // The text is simply cut at the right edge.
    AutomationFileLabel->setObjectName(QStringLiteral("AutomationFileLabel"));
    AutomationFileLabel->setMinimumWidth(0);
    AutomationFileLabel->setFixedHeight(16);
    AutomationFileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    AutomationFileLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    AutomationFileLabel->setContentsMargins(4, 0, 4, 0);
    AutomationFileLabel->hide();
    layout->addWidget(AutomationFileLabel);

    AutomationLabel = new QLabel(AutomationLayout);
    AutomationLabel->setObjectName(QStringLiteral("AutomationLabel"));
    AutomationLabel->setFixedHeight(16);
    AutomationLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(AutomationLabel);

    // Columns: 0 holds the point's active check box, 1 its value in the current mode's unit, 2 its
    // hold time in seconds.
    AutomationStringGrid = new QTableWidget(0, 3, AutomationLayout);
    AutomationStringGrid->setObjectName(QStringLiteral("AutomationStringGrid"));
    AutomationStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    AutomationStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    AutomationStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AutomationStringGrid->verticalHeader()->hide();
    AutomationStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    AutomationStringGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the columns fit the width
    // Column 1's caption is left empty here; ResizeAutomationColumns sets it from the current
    // mode's ValueHeader.
    AutomationStringGrid->setHorizontalHeaderLabels({QString(), QString(), TimeCaption});
    AutomationStringGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    AutomationStringGrid->setToolTip(GridKeysHint);
    AutomationStringGrid->installEventFilter(this);
    layout->addWidget(AutomationStringGrid, 1);
    // A double-click is ignored while a run is going. On the check column it toggles the point,
    // elsewhere it opens the editor for the selected row.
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
        // A resize does not refill the grid at once. The refill is queued with a zero timer, so it
        // runs after the resize is finished and reads the new width, and it keeps the selected
        // row. Space and Enter are consumed only when no run is going and a row is selected; every
        // other event goes on to the grid unchanged.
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
    // The filter is parented to the grid, so it is deleted together with the grid.
    AutomationStringGrid->installEventFilter(new TResizeWatch(this, AutomationStringGrid));
    AutomationStringGrid->removeEventFilter(this);
    // Computed after the toolbar is in the layout, because the result also depends on the layout's
    // minimum width.
    AutomationLayout->setMinimumWidth(AutomationAreaMinimumWidth());

    AutomationTimer = new QTimer(this);
    AutomationTimer->setObjectName(QStringLiteral("AutomationTimer"));
    // One tick is one second of the sequence: each timeout makes FSequence.Tick advance its count
    // once.
    AutomationTimer->setInterval(1000);
    AutomationTimer->setTimerType(Qt::PreciseTimer); // a hold must not drift by the coarse timer's 5 %
    connect(AutomationTimer, &QTimer::timeout, this, &TControlFrame::AutomationTimerTick);
}

// Only RPS selects the RPS list; every other control mode uses the flow list.
// CurrentAutomationFile and CurrentAutomationFilePoints choose in the same way.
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
    // Only the first ", " is changed: the comma stays and the space becomes a line break. For
    // example "Время, с" becomes "Время,\nс". A caption without ", " is returned unchanged.
    QString wrapped = aCaption;
    const int comma = wrapped.indexOf(QStringLiteral(", "));
    if (comma >= 0)
        wrapped.replace(comma + 1, 1, QLatin1Char('\n'));
    return wrapped;
}

// Width a header section needs for aCaption as it stands (the widest of its lines).
int CaptionWidth(const QHeaderView* aHeader, const QString& aCaption)
{
    // Each line is measured with the header's font, and the widest line counts. For example, a
    // widest line of 60 pixels with a header margin of 4 gives 60 + 8 + 4 = 72.
    const QFontMetrics metrics(aHeader->font());
    int widest = 0;
    for (const QString& line : aCaption.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // The style's margins on both sides, and a pixel each way for the section lines.
    return widest + 2 * aHeader->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, aHeader) + 4;
}

void SetCaption(QTableWidget* aGrid, int aColumn, const QString& aCaption)
{
    // A missing header item is created with the caption. An existing item is changed only when its
    // text differs, so the frequent refills on resize do not rewrite unchanged captions.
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
    // The width left after the check column and the 24 pixels is split equally between the two
    // data columns. For example, a 300-pixel grid gives (300 − 22 − 24) / 2 = 127 each. A grid
    // narrower than 46 pixels gives 0 instead of a negative width.
    const int rest = std::max(0, (AutomationStringGrid->width() - CheckColumnWidth - 24) / 2);
    AutomationStringGrid->setColumnWidth(0, CheckColumnWidth);
    AutomationStringGrid->setColumnWidth(1, rest);
    AutomationStringGrid->setColumnWidth(2, rest);
    // Captions are never cut: one line while it fits, else broken after the comma (the area is
    // never narrower than the broken captions need).
    const QHeaderView* header = AutomationStringGrid->horizontalHeader();
    // Each caption is kept on one line if its width fits the column, else wrapped. For example,
    // with rest = 127 a caption 140 pixels wide is wrapped after its comma.
    const QString captions[] = {ControlModeSettings(FControlMode).ValueHeader, TimeCaption};
    for (int i = 0; i < 2; ++i)
        SetCaption(AutomationStringGrid, i + 1,
                   CaptionWidth(header, captions[i]) <= rest ? captions[i] : WrappedCaption(captions[i]));
}

// Both data columns are sized for the widest wrapped caption among the time caption and the value
// captions of both modes. Switching modes therefore never needs a wider area than this.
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
    // The grid is rebuilt in full from the current mode's list on every call, with new items for
    // every cell. This also happens on every resize.
    const TAutomationPoints& points = CurrentAutomationPoints();
    AutomationStringGrid->setRowCount(static_cast<int>(points.size()));
    for (int row = 0; row < static_cast<int>(points.size()); ++row) {
        auto* active = new QTableWidgetItem;
        // The items are not user-checkable, so a click cannot flip the box directly. Toggling goes
        // through ToggleAutomationPointActive, which also stores the list.
        active->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        active->setData(Qt::CheckStateRole, points[row].Active ? Qt::Checked : Qt::Unchecked);
        AutomationStringGrid->setItem(row, 0, active);
        // The value is shown with two decimals in the locale's format, and the duration as a whole
        // number.
        AutomationStringGrid->setItem(row, 1, new QTableWidgetItem(LocaleNumber(points[row].Value, 2)));
        AutomationStringGrid->setItem(row, 2, new QTableWidgetItem(QString::number(points[row].Duration)));
    }
    ResizeAutomationColumns();
    ShowAutomationFileState();
    // A row outside the list, -1 included, clears both the selection and the current item.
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
    // Selection is single-row, so the first selected row is the only one. With no selection the
    // result is -1.
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

// --- editing -------------------------------------------------------------------------------------

void TControlFrame::AddAutomationPointClick()
{
    if (AutomationRunning())
        return;
    // A new default point is passed to the editor. If the editor is cancelled, nothing is added or
    // stored.
    TAutomationPoint point;
    if (!EditAutomationPoint(point, FControlMode))
        return;
    // The point goes to the end of the current mode's list and becomes the selected row.
    // StoreSection then keeps the list in the program's settings.
    CurrentAutomationPoints().push_back(point);
    FillAutomationGrid(static_cast<int>(CurrentAutomationPoints().size()) - 1);
    StoreSection();
}

void TControlFrame::EditAutomationPointClick()
{
    const int row = SelectedAutomationRow();
    if (AutomationRunning() || row < 0)
        return;
    // The editor works on a copy, so a cancelled edit leaves the list as it was.
    TAutomationPoint point = CurrentAutomationPoints()[row];
    if (!EditAutomationPoint(point, FControlMode))
        return;
    CurrentAutomationPoints()[row] = point;
    FillAutomationGrid(row);
    StoreSection();
}

void TControlFrame::ToggleAutomationPointActive(int aRow)
{
    // The row must be the selected one. This guards both the double-click and the Space key paths
    // against acting on a row other than the highlighted one.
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
    // The confirmation is asked only after the running and selection checks pass.
    if (AutomationRunning() || row < 0 || !ConfirmYesNo(QStringLiteral("Удалить точку автоматизации?")))
        return;
    TAutomationPoints& points = CurrentAutomationPoints();
    points.erase(points.begin() + row);
    // The row above the deleted one becomes selected: deleting row 3 selects row 2. Deleting row 0
    // gives -1, which leaves nothing selected.
    FillAutomationGrid(row - 1);
    StoreSection();
}

void TControlFrame::MoveAutomationPointClick(int aDirection)
{
    const int row = SelectedAutomationRow();
    TAutomationPoints& points = CurrentAutomationPoints();
    // For example, Up (-1) on row 0 gives -1, and Down on the last row gives the list size; both
    // leave the list untouched. After a swap the selection follows the moved point.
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
    // The folder is remembered before the save is tried, so the next dialog opens there even if
    // writing fails.
    if (file.isEmpty())
        return; // cancelled: the list and its file stay as they are
    FAutomationFilesFolder = QFileInfo(file).absolutePath();
    try {
        SavePointsFile(file, CurrentAutomationPoints());
        // The file and its snapshot of points are updated only after SavePointsFile returns, so
        // the list then counts as unchanged.
        CurrentAutomationFile() = file;
        CurrentAutomationFilePoints() = CurrentAutomationPoints();
        ShowAutomationFileState();
        StoreSection();
        ShowMessage(QStringLiteral("Файл сохранён"));
    } catch (const std::exception& E) {
        ShowError(QString::fromStdString(E.what())); // the list keeps its former file, or none
    }
}

bool TControlFrame::AutomationListChanged(TControlMode aMode) const
{
    const bool rps = aMode == TControlMode::RPS;
    const QString& file = rps ? FRPSAutomationFile : FFlowAutomationFile;
    // Only a list tied to a file can count as changed; a list kept only in the settings never
    // does. The whole list is compared with the snapshot taken at the last load or save.
    return !file.isEmpty() && (rps ? FRPSAutomationPoints != FRPSAutomationFilePoints
                                   : FFlowAutomationPoints != FFlowAutomationFilePoints);
}

TAutomationPoints& TControlFrame::CurrentAutomationFilePoints()
{
    return FControlMode == TControlMode::RPS ? FRPSAutomationFilePoints : FFlowAutomationFilePoints;
}

// For example, a changed list from a file "a.zephyrspeedpoints" shows "* a.zephyrspeedpoints" in
// bold orange. With no file the label is hidden and only the tooltip names the settings as the
// list's store.
void TControlFrame::ShowAutomationFileState()
{
    const QString& file = CurrentAutomationFile();
    const bool changed = AutomationListChanged(FControlMode);
    QString hint = file.isEmpty() ? QStringLiteral("Список точек хранится в настройках программы")
                                  : QStringLiteral("Файл списка точек: %1").arg(QDir::toNativeSeparators(file));
    if (changed)
        hint += QStringLiteral("\nСписок изменён и отличается от файла");
    AutomationStringGrid->setToolTip(GridKeysHint + QLatin1Char('\n') + hint);
    AutomationFileLabel->setText(file.isEmpty() ? QString()
                                                : (changed ? QStringLiteral("* ") : QString()) + QFileInfo(file).fileName());
    AutomationFileLabel->setToolTip(hint);
    // The dynamic "changed" property is set alongside the inline style sheet.
    AutomationFileLabel->setProperty("changed", changed);
    AutomationFileLabel->setStyleSheet(changed ? QStringLiteral("QLabel { color: #b35900; font-weight: bold; }") : QString());
    AutomationFileLabel->setVisible(!file.isEmpty());
}

bool TControlFrame::AskToSaveAutomationLists(bool aBothModes)
{
    // With aBothModes false only the current mode's list is offered. A mode whose list is
    // unchanged, or has no file, is never asked about.
    for (const TControlMode mode : {TControlMode::Flow, TControlMode::RPS}) {
        if ((!aBothModes && mode != FControlMode) || !AutomationListChanged(mode))
            continue;
        const bool rps = mode == TControlMode::RPS;
        const QString file = rps ? FRPSAutomationFile : FFlowAutomationFile;
        switch (AskYesNoCancel(QStringLiteral("Сохранить изменения списка точек в файл %1?").arg(QDir::toNativeSeparators(file)))) {
        // Cancel stops the caller's action. A list already saved for an earlier mode in this call
        // stays saved.
        case TSaveAnswer::Cancel:
            return false;
        // Answering No only records the refusal in the journal. The list keeps its edits and its
        // mark of being changed.
        case TSaveAnswer::No:
            Journal(QStringLiteral("Изменения списка точек не сохранены в файл %1").arg(file));
            break;
        case TSaveAnswer::Yes:
            try {
                const TAutomationPoints& points = rps ? FRPSAutomationPoints : FFlowAutomationPoints;
                SavePointsFile(file, points);
                (rps ? FRPSAutomationFilePoints : FFlowAutomationFilePoints) = points;
                Journal(QStringLiteral("Список точек сохранён в файл %1").arg(file));
            } catch (const std::exception& E) {
                ShowError(QString::fromStdString(E.what()));
                return false; // nothing is lost: the operator decides again
            }
            break;
        }
    }
    // The label is refreshed once at the end, after any saves above.
    ShowAutomationFileState();
    return true;
}

void TControlFrame::LoadAutomationPointsClick()
{
    if (AutomationRunning())
        return;
    // The current list is offered for saving before it is replaced. A Cancel or a failed save
    // stops the load.
    if (!AskToSaveAutomationLists(false))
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
            // The mode's largest target is passed to the loader. Each entry in problems is written
            // to the journal as a warning, while the loaded list is kept.
            LoadPointsFile(file, CurrentAutomationPoints(), &problems, ControlModeSettings(FControlMode).TargetMaximum);
            CurrentAutomationFilePoints() = CurrentAutomationPoints();
            for (const QString& problem : problems)
                Journal(QStringLiteral("%1: %2").arg(file, problem), TEventType::Warning);
        } catch (const std::exception& E) {
            CurrentAutomationFile().clear(); // the list was not read from it
            ShowError(QString::fromStdString(E.what()));
        }
        // After a load, whether it succeeded or not, the grid is refilled with no row selected.
        FillAutomationGrid(-1);
    }
    StoreSection();
}

// --- running -------------------------------------------------------------------------------------

void TControlFrame::AutomationStartClick()
{
    // A run needs a communication thread that is not stopping; the Start button is enabled under
    // the same condition in OnIdle.
    if (AutomationRunning() || !FZephyrCommunicationThread || FZephyrCommunicationThread->IsStopping())
        return;
    // The current list and the selected row are passed to FSequence.Start. When it returns false,
    // nothing else happens and the controls keep their state.
    if (!FSequence.Start(CurrentAutomationPoints(), SelectedAutomationRow()))
        return;
    ZephyrControlPanel->setEnabled(false);
    StartZephyrSpeedButton->setEnabled(false);
    Journal(AutomationStartedText);
    {
        // CurrentIndex is 0-based, so the journal shows it plus one. For example, starting at
        // index 2 is written as "точки 3".
        const TAutomationPoint& first = CurrentAutomationPoints()[size_t(FSequence.CurrentIndex())];
        Journal(QStringLiteral("Автоматический процесс начинается с точки %1 (%2 %3, %4 с)")
                    .arg(FSequence.CurrentIndex() + 1)
                    .arg(LocaleNumber(first.Value, 2), ControlModeSettings(FControlMode).Unit)
                    .arg(first.Duration));
    }
    // FRunClock is the time base for the report, so the first point's start time is taken close to
    // zero.
    FRunClock.start();
    FReport.Begin(FControlMode, QDateTime::currentDateTime());
    // The first point is sent before the timer starts, so its hold time is counted from this
    // moment.
    TakeAutomationPoint();
    AutomationTimer->start();
    ShowAutomationLabel();
    bool done = true;
    // Refreshes the buttons at once: editing is disabled, and Pause and Stop are enabled.
    OnIdle(done);
}

void TControlFrame::TakeAutomationPoint()
{
    SetNumberBox(FSequence.Value()); // clamps to the mode's range
    StartZephyrClick();               // sends it as the start button would, with its journal entry
    // The report records the control bar's value once the point has been sent, rather than the
    // sequence's value.
    FReport.PointStarted(FSequence.CurrentIndex(), static_cast<float>(FZephyrControlBar->Value()), FRunClock.elapsed());
    // The grid's selection follows the point being held.
    AutomationStringGrid->selectRow(FSequence.CurrentIndex());
    AutomationStringGrid->scrollToItem(AutomationStringGrid->item(FSequence.CurrentIndex(), 1));
}

void TControlFrame::ShowAutomationLabel()
{
    QString text = AutomationLabelText(FSequence.Remaining(), FSequence.Value(), ControlModeSettings(FControlMode).Unit);
    // The timer is stopped only during a pause (at completion this function is not reached), so an
    // inactive timer marks the label as paused.
    if (!AutomationTimer->isActive())
        text = QStringLiteral("Пауза ") + text;
    AutomationLabel->setText(text);
    AutomationLabel->show();
}

void TControlFrame::AutomationTimerTick()
{
    // Counting only updates the label. NextPoint sends the next point first and then updates the
    // label. Completed falls through to the end of the run below.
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
    // The last point is recorded as passed, and the report is written once the controls are
    // enabled again.
    FReport.PointEnded(TPointEnd::Passed);
    Journal(AutomationCompletedText);
    AutomationLabel->setText(AllPointsPassedText);
    AutomationLabel->show();
    ZephyrControlPanel->setEnabled(true);
    StartZephyrSpeedButton->setEnabled(true);
    // F5 runs the whole list again, not only its last point.
    const int first = NextActivePointIndex(CurrentAutomationPoints(), -1);
    if (first >= 0) {
        AutomationStringGrid->selectRow(first);
        AutomationStringGrid->scrollToItem(AutomationStringGrid->item(first, 1));
    }
    WriteReport();
    bool done = true;
    OnIdle(done);
}

void TControlFrame::AutomationPauseClick()
{
    if (!AutomationRunning())
        return;
    // The timer's state is the pause state. Pausing records the time in the report and starts
    // FPauseClock. Continuing restarts the timer, which waits a full second before its next tick,
    // and journals the pause's length.
    if (AutomationTimer->isActive()) {
        AutomationTimer->stop();
        FReport.Paused(QDateTime::currentDateTime(), FRunClock.elapsed());
        FPauseClock.start();
        Journal(QStringLiteral("Автоматический процесс приостановлен на точке %1").arg(FSequence.CurrentIndex() + 1));
    } else {
        AutomationTimer->start();
        EndPause(true);
    }
    // The tooltip names the action the button will now perform, with the Ctrl+F5 key in the
    // platform's notation.
    AutomationPauseButton->setToolTip((AutomationTimer->isActive() ? PauseHint : ContinueHint) + QStringLiteral(" (") +
                                      QKeySequence(Qt::CTRL | Qt::Key_F5).toString(QKeySequence::NativeText) +
                                      QLatin1Char(')'));
    ShowAutomationLabel();
}

void TControlFrame::AutomationStopClick()
{
    if (AutomationRunning()) {
        FinishAutomation(TPointEnd::Stopped, AutomationStoppedText, TEventType::Information);
        // FinishAutomation always enables the control panel; this line then disables it again when
        // there is no communication thread.
        ZephyrControlPanel->setEnabled(FZephyrCommunicationThread != nullptr);
    }
    bool done = true;
    OnIdle(done);
}

void TControlFrame::FinishAutomation(TPointEnd aEnd, const QString& aJournalText, TEventType aType)
{
    // The check makes FinishAutomation a no-op outside a run, so a second finish cannot write a
    // second report.
    if (!AutomationRunning())
        return;
    // A pause is ended first, so its length is journaled and the report gets its resume time
    // before the point's end.
    if (AutomationPaused())
        EndPause(false);
    AutomationTimer->stop();
    FSequence.Stop();
    AutomationLabel->hide();
    ZephyrControlPanel->setEnabled(true);
    StartZephyrSpeedButton->setEnabled(true);
    // An empty text writes no journal line.
    if (!aJournalText.isEmpty())
        Journal(aJournalText, aType);
    if (aEnd == TPointEnd::LinkLost) {
        // A link that comes back must not spin the rig up to the interrupted point's target: the
        // worker writes 0 from now on, until the operator sets a target.
        SetNumberBox(0);
        FZephyrControlBar->SetValue(0);
        if (FZephyrCommunicationThread)
            FZephyrCommunicationThread->SetTask(0.0f);
        Journal(AutomationTargetZeroedText, TEventType::Warning);
    }
    // The report records the ending of the current point and is then written out.
    FReport.PointEnded(aEnd);
    WriteReport();
}

void TControlFrame::EndPause(bool aResumed)
{
    FReport.Resumed(FRunClock.elapsed());
    // The pause's length is in seconds with one decimal; for example, 12 345 ms gives 12.3.
    const QString seconds = LocaleNumber(double(FPauseClock.elapsed()) / 1000.0, 1);
    Journal(aResumed ? QStringLiteral("Автоматический процесс продолжен после паузы %1 с на точке %2")
                           .arg(seconds)
                           .arg(FSequence.CurrentIndex() + 1)
                     : QStringLiteral("Пауза автоматического процесса на точке %1 длилась %2 с")
                           .arg(FSequence.CurrentIndex() + 1)
                           .arg(seconds));
}

void TControlFrame::WriteReport()
{
    // An empty report is not written, so no file is made.
    if (FReport.Empty())
        return;
    // The report's file name is made from the current list's file, the configuration directory and
    // the run's start time.
    const QString file = AutomationReportFileName(CurrentAutomationFile(), ConfigDirectory(), FReport.StartTime());
    QString error;
    // WriteFileAtomic writes the report. A failure is only a journal warning and does not change
    // the run's result.
    if (WriteFileAtomic(file, FReport.Csv(), &error, TFileOrigin::Program)) {
        FLastReportFile = file;
        Journal(QStringLiteral("Отчёт автоматического процесса сохранён в файл %1").arg(file));
    } else {
        Journal(QStringLiteral("Не удалось сохранить отчёт автоматического процесса (%1): %2").arg(file, error),
                TEventType::Warning);
    }
}

void TControlFrame::OnIdle(bool& aDone)
{
    // Every enabled state is worked out again from two facts: whether a run is going and whether
    // the link is usable. The function is therefore safe to call after any change.
    const bool running = AutomationRunning();
    const bool linked = FZephyrCommunicationThread && !FZephyrCommunicationThread->IsStopping();
    AutomationStringGrid->setEnabled(!running);
    AutomationStartButton->setEnabled(linked && !running);
    AutomationPauseButton->setEnabled(running);
    AutomationStopButton->setEnabled(running);
    for (QToolButton* L : {AutomationAddButton, AutomationEditButton, AutomationDeleteButton, AutomationUpButton,
                           AutomationDownButton, AutomationLoadButton})
        L->setEnabled(!running);
    // Saving stays possible during a run, because the run does not change the list.
    AutomationSaveButton->setEnabled(true);
    KeepKeyboardFocus();
    // aDone always comes back true.
    aDone = true;
}

void TControlFrame::KeepKeyboardFocus()
{
    // A disabled control loses the focus and Qt gives it to no one: the keyboard would be dead
    // until a Tab. The focus goes to the control the operator most likely wants next, with its
    // focus frame shown.
    QWidget* top = window();
    // Nothing is changed while the frame is hidden, its window is inactive, or a modal dialog or
    // popup is open, so such a dialog keeps its own focus.
    if (!isVisible() || !top->isActiveWindow() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    QWidget* focus = QApplication::focusWidget();
    // A focused widget that is still enabled and visible keeps the focus.
    if (focus && focus->isEnabled() && focus->isVisible())
        return;
    top->setAttribute(Qt::WA_KeyboardFocusChange); // the styles draw the focus frame
    // Preference order: the value spin box, the stop button, the start button, then the grid. Only
    // a control in the same top-level window that is enabled and visible is taken.
    for (QWidget* L : {static_cast<QWidget*>(ZephyrControlSpinBox), static_cast<QWidget*>(StopZephyrSpeedButton),
                       static_cast<QWidget*>(StartZephyrSpeedButton), static_cast<QWidget*>(AutomationStringGrid)})
        if (L->isEnabled() && L->isVisible() && L->window() == top) {
            L->setFocus(Qt::TabFocusReason);
            return;
        }
}
