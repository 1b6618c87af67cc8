/*
 * Builds and runs the rig's control panel: a left column with pressure and mode buttons, a target
 * panel whose bar, drag pointer and number box all edit one target value, and start and stop
 * buttons with keyboard shortcuts. Start first asks the supplied start procedure to open the link;
 * once ZephyrConnectionEstablished hands over the thread, the same button sends the number box's
 * value as the task. Stop lowers the target to zero first, and closes the link only when the bar
 * already shows zero. FSettingNumberBox tells programmatic changes of the number box apart from
 * the operator's, and glow markers move the operator's attention from pressure to start to target.
 * Pressure, units and automation point sources are stored in the frame's configuration section.
 */
#include "controlframe.h"

#include "barmonitoringelement.h"
#include "controldialogs.h"
#include "controlglow.h"
#include "controlicons.h"
#include "dialogs.h"
#include "inifile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Every key this frame stores lives in this one section, which SaveAttachableFrame erases before
// writing.
const QString SectionName = QStringLiteral("ControlFrame");
constexpr int PanelMargin = 4;
// These heights feed the frame height worked out in OperationalModeChanged; LabelledButtonPanel
// gives the mode panel PressurePanelHeight too, so the two values must stay equal.
constexpr int PressurePanelHeight = 38;
constexpr int ControlModePanelHeight = 38;
constexpr int ZephyrControlPanelHeight = 64;
constexpr int ZephyrButtonHeight = 48;
// The pointer pixmap is square; PlacePointer aligns its bottom edge with the bar's bottom edge.
constexpr int PointerSize = 32;

// Stacks a caption over a 22 px button in a panel of fixed height; the button comes back through
// aButton so the caller keeps its own pointer to it.
QWidget* LabelledButtonPanel(QWidget* aParent, const QString& aName, const QString& aCaption, QPushButton*& aButton,
                             const QString& aButtonName)
{
    auto* panel = new QWidget(aParent);
    panel->setObjectName(aName);
    panel->setFixedHeight(PressurePanelHeight);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(aCaption, panel);
    aButton = new QPushButton(panel);
    aButton->setObjectName(aButtonName);
    aButton->setFixedHeight(22);
    layout->addWidget(label);
    layout->addWidget(aButton);
    return panel;
}

QString WithKey(const QString& aHint, const QKeySequence& aKey)
{
    // NativeText gives the platform's form of the key; for example, hint "Режим управления" with
    // Ctrl+M becomes "Режим управления (Ctrl+M)".
    return aHint + QStringLiteral(" (") + aKey.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

} // namespace

// --- the target's number box ---------------------------------------------------------------------

std::optional<double> TTargetSpinBox::TextNumber() const
{
    // Reads the raw line-edit text rather than value(), so a number typed but not yet committed is
    // used; infinite or NaN results count as no number, and no clamping is done here.
    bool ok = false;
    const double value = locale().toDouble(lineEdit()->text().trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Empty text, a lone minus or a lone decimal point stays Intermediate so typing can begin. The
// range is not checked here: with a maximum of 100, "150" is Acceptable and valueFromText clamps
// it to 100. Anything longer than 12 characters is rejected.
QValidator::State TTargetSpinBox::validate(QString& aText, int&) const
{
    const QString text = aText.trimmed();
    if (text.isEmpty() || text == QStringLiteral("-") || text == locale().decimalPoint())
        return QValidator::Intermediate;
    bool ok = false;
    const double value = locale().toDouble(text, &ok);
    if (!ok || !std::isfinite(value) || text.size() > 12)
        return QValidator::Invalid;
    return QValidator::Acceptable;
}

double TTargetSpinBox::valueFromText(const QString& aText) const
{
    bool ok = false;
    const double number = locale().toDouble(aText.trimmed(), &ok);
    // Text that does not parse keeps the current value instead of falling to the minimum.
    return ok ? std::clamp(number, minimum(), maximum()) : value();
}

// --- creation ------------------------------------------------------------------------------------

TControlFrame::TControlFrame(QWidget* aOwner, TStartZephyrProcedure aStart, TStopZephyrProcedure aStop,
                             TNewEventProcedure aAddEvent)
    : TAttachableFrame(aOwner, 580, 260),
      StartZephyrCommunicationThread(std::move(aStart)),
      StopZephyrCommunicationThread(std::move(aStop)),
      AddEvent(std::move(aAddEvent)),
      FAutomationFilesFolder(QDir::homePath())
{
    setObjectName(QStringLiteral("ControlFrame"));
    auto* layout = new QHBoxLayout(MainLayout);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter = new QSplitter(Qt::Horizontal, MainLayout);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    layout->addWidget(Splitter);
    // The column must exist before the shortcuts, which read its button pointers, and the
    // automation area before SetFlowControl, whose ApplyMode refills the automation grid.
    CreateControlColumn();
    CreateAutomationArea();
    CreateShortcuts();

    // 1-2. Pressure and mode on their buttons.
    ShowPressure();
    ControlModeSpeedButton->setText(ControlModeName(FControlMode));
    // 5. No target before a connection; flow mode.
    ZephyrControlPanel->setEnabled(false);
    SetFlowControl();
    // 6. Automation label hidden, stop disabled.
    AutomationLabel->hide();
    StopZephyrSpeedButton->setEnabled(false);
    // 7. The operator's eye goes to the pressure first.
    QTimer::singleShot(0, this, [this] { SetGlow(PressurePanel, true); });
}

TControlFrame::~TControlFrame() = default;

void TControlFrame::CreateControlColumn()
{
    auto* left = new QWidget(Splitter);
    left->setObjectName(QStringLiteral("ControlArea"));
    left->setMinimumWidth(20);
    auto* outer = new QVBoxLayout(left);
    outer->setContentsMargins(0, 0, 0, 0);
    ControlLayout = new QWidget(left);
    ControlLayout->setObjectName(QStringLiteral("ControlLayout"));
    ControlLayout->setMinimumWidth(200);
    ControlLayout->setMaximumWidth(368);
    // The stretches above and below keep the control column vertically centred in the splitter's
    // left pane.
    outer->addStretch();
    outer->addWidget(ControlLayout, 0, Qt::AlignHCenter);
    outer->addStretch();
    Splitter->addWidget(left);

    auto* column = new QVBoxLayout(ControlLayout);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(PanelMargin);

    PressurePanel = LabelledButtonPanel(ControlLayout, QStringLiteral("PressurePanel"),
                                        QStringLiteral("Текущее давление"), PressureSpeedButton,
                                        QStringLiteral("PressureSpeedButton"));
    ControlModePanel = LabelledButtonPanel(ControlLayout, QStringLiteral("ControlModePanel"),
                                           QStringLiteral("Режим управления"), ControlModeSpeedButton,
                                           QStringLiteral("ControlModeSpeedButton"));
    connect(PressureSpeedButton, &QPushButton::clicked, this, &TControlFrame::EditPressure);
    connect(ControlModeSpeedButton, &QPushButton::clicked, this, &TControlFrame::EditControlMode);

    ZephyrControlPanel = new QWidget(ControlLayout);
    ZephyrControlPanel->setObjectName(QStringLiteral("ZephyrControlPanel"));
    ZephyrControlPanel->setFixedHeight(ZephyrControlPanelHeight);
    auto* target = new QVBoxLayout(ZephyrControlPanel);
    target->setContentsMargins(0, 0, 0, 0);
    target->setSpacing(0);
    ZephyrControlLabel = new QLabel(ZephyrControlPanel);
    ZephyrControlLabel->setObjectName(QStringLiteral("ZephyrControlLabel"));
    ZephyrControlLabel->setFixedHeight(16);
    FZephyrControlBar = new TBarMonitoringElement(ZephyrControlPanel);
    FZephyrControlBar->setObjectName(QStringLiteral("ZephyrControlBar"));
    ZephyrControlSpinBox = new TTargetSpinBox(ZephyrControlPanel);
    ZephyrControlSpinBox->setObjectName(QStringLiteral("ZephyrControlSpinBox"));
    ZephyrControlSpinBox->setFixedHeight(22);
    ZephyrControlSpinBox->setDecimals(2);
    ZephyrControlSpinBox->setSingleStep(0.1);
    ZephyrControlSpinBox->setAccelerated(false);
    target->addWidget(ZephyrControlLabel);
    // The bar gets stretch 1, so it takes what is left of the 64 px panel after the 16 px label
    // and the 22 px box: 26 px.
    target->addWidget(FZephyrControlBar, 1);
    target->addWidget(ZephyrControlSpinBox);
    // The pointer is a child of the panel but is kept out of the layout; PlacePointer positions it
    // by hand, and raise keeps it drawn above the bar.
    ZephyrControlImage = new QLabel(ZephyrControlPanel);
    ZephyrControlImage->setObjectName(QStringLiteral("ZephyrControlImage"));
    ZephyrControlImage->setFixedSize(PointerSize, PointerSize);
    ZephyrControlImage->setPixmap(PointerPixmap(PointerSize));
    ZephyrControlImage->setCursor(Qt::PointingHandCursor);
    ZephyrControlImage->setToolTip(QStringLiteral("Перетащите указатель, чтобы задать значение"));
    ZephyrControlImage->raise();
    // The filter serves the number box for Enter, and the pointer and bar for dragging,
    // double-click, wheel and geometry changes.
    for (QObject* L : std::initializer_list<QObject*>{ZephyrControlImage, ZephyrControlLabel, FZephyrControlBar,
                                                       ZephyrControlSpinBox})
        L->installEventFilter(this);
    // The pointer follows every change; only changes not made through SetNumberBox count as the
    // operator's new target.
    connect(ZephyrControlSpinBox, &QDoubleSpinBox::valueChanged, this, [this] {
        PlacePointer();
        if (!FSettingNumberBox)
            TargetChangedByOperator();
    });

    StartZephyrSpeedButton = new QPushButton(StartZephyrText, ControlLayout);
    StartZephyrSpeedButton->setObjectName(QStringLiteral("StartZephyrSpeedButton"));
    StartZephyrSpeedButton->setFixedHeight(ZephyrButtonHeight);
    StartZephyrSpeedButton->setIcon(ControlIcon(TControlIcon::Start));
    StopZephyrSpeedButton = new QPushButton(StopZephyrText, ControlLayout);
    StopZephyrSpeedButton->setObjectName(QStringLiteral("StopZephyrSpeedButton"));
    StopZephyrSpeedButton->setFixedHeight(ZephyrButtonHeight);
    StopZephyrSpeedButton->setIcon(ControlIcon(TControlIcon::Stop));
    connect(StartZephyrSpeedButton, &QPushButton::clicked, this, &TControlFrame::StartZephyrClick);
    connect(StopZephyrSpeedButton, &QPushButton::clicked, this, &TControlFrame::StopZephyrClick);

    // Top to bottom: pressure, mode, target panel, then start and stop.
    for (QWidget* L : {PressurePanel, ControlModePanel, ZephyrControlPanel})
        column->addWidget(L);
    column->addWidget(StartZephyrSpeedButton);
    column->addWidget(StopZephyrSpeedButton);
}

void TControlFrame::CreateShortcuts()
{
    struct TKey {
        QKeySequence Key;
        QWidget* Hinted;
        QString Hint;
        std::function<void()> Run;
    };
    // Each action checks the enabled state again when it runs, because a shortcut fires whether or
    // not its control can be used. Ctrl+M also requires the mode panel to be visible, since that
    // panel is hidden outside extended mode.
    const TKey keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_D), PressureSpeedButton, QStringLiteral("Атмосферное давление"),
         [this] { if (PressurePanel->isEnabled()) EditPressure(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_M), ControlModeSpeedButton, QStringLiteral("Режим управления"),
         [this] { if (ControlModePanel->isEnabled() && ControlModePanel->isVisible()) EditControlMode(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_T), ZephyrControlSpinBox, QStringLiteral("Целевое значение; Enter — задать"),
         [this] { if (ZephyrControlPanel->isEnabled()) { ZephyrControlSpinBox->setFocus(); ZephyrControlSpinBox->selectAll(); } }},
        {QKeySequence(Qt::Key_F9), StartZephyrSpeedButton, StartZephyrText,
         [this] { if (StartZephyrSpeedButton->isEnabled()) StartZephyrClick(); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_F9), StopZephyrSpeedButton, StopZephyrText,
         [this] { if (StopZephyrSpeedButton->isEnabled()) StopZephyrClick(); }},
    };
    for (const TKey& key : keys) {
        // Start and stop of the rig work in every window of the program, whatever has the focus
        // (a disabled control drops it); the other keys inside this panel.
        auto* shortcut = new QShortcut(key.Key, this);
        // The two rig keys are recognised by the button they hint on.
        const bool rigKey = key.Hinted == StartZephyrSpeedButton || key.Hinted == StopZephyrSpeedButton;
        shortcut->setContext(rigKey ? Qt::ApplicationShortcut : Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, key.Run);
        // Each hinted control's tooltip shows its key in the platform's notation.
        key.Hinted->setToolTip(WithKey(key.Hint, key.Key));
    }
}

// --- pressure and mode ---------------------------------------------------------------------------

float TControlFrame::CurrentPressureHPa() const
{
    // Without pressure the start procedure receives ZephyrNaN instead of a value.
    return FPressureUsed ? PressureToHPa(FPressureUnits, FPressureValue) : ZephyrNaN;
}

void TControlFrame::ShowPressure()
{
    PressureSpeedButton->setText(PressureButtonText(FPressureUsed, FPressureValue, FPressureUnits));
}

// Nothing changes on Cancel. On OK the new pressure is saved to the configuration at once,
// journaled with the button's text, and the glow moves from the pressure panel to the start
// button.
void TControlFrame::EditPressure()
{
    if (!::EditPressure(FPressureUsed, FPressureValue, FPressureUnits))
        return;
    ShowPressure();
    // StoreSection journals any save failure instead of letting it escape the click handler.
    StoreSection();
    Journal(NewPressureEventText(PressureSpeedButton->text()));
    SetGlow(PressurePanel, false);
    SetGlow(StartZephyrSpeedButton, true);
}

void TControlFrame::EditControlMode()
{
    // The dialog edits a copy, so Cancel leaves FControlMode untouched.
    TControlMode mode = FControlMode;
    if (!::EditControlMode(mode))
        return;
    FControlMode = mode;
    ControlModeSpeedButton->setText(ControlModeName(mode));
    // Also resets the target to 0 and refills the automation grid for the new mode.
    ApplyMode(mode);
    Journal(NewControlModeEventText(ControlModeSpeedButton->text()));
}

void TControlFrame::SetFlowControl() { ApplyMode(TControlMode::Flow); }
void TControlFrame::SetRPSControl() { ApplyMode(TControlMode::RPS); }

// Sets the label, the bar's scale and colour zones, and the number box range for aMode. While a
// link is open, the start button's text becomes the mode's connected text.
void TControlFrame::ApplyMode(TControlMode aMode)
{
    const TControlModeSettings& settings = ControlModeSettings(aMode);
    ZephyrControlLabel->setText(settings.Label);
    if (FZephyrCommunicationThread)
        StartZephyrSpeedButton->setText(settings.StartTextConnected);
    FZephyrControlBar->SetMinimum(settings.BarMinimum);
    FZephyrControlBar->SetMaximum(settings.BarMaximum);
    FZephyrControlBar->SetHighYellow(settings.BarHighYellow);
    FZephyrControlBar->SetHighRed(settings.BarHighRed);
    FZephyrControlBar->SetMajorTicksCount(settings.BarMajorTicks);
    FZephyrControlBar->SetMinorTicksCount(settings.BarMinorTicks);
    FZephyrControlBar->update();
    FControlMode = aMode;
    // The range is set before the reset below, so the 0 written next always lies inside it.
    ZephyrControlSpinBox->setRange(0, settings.TargetMaximum);
    // Each mode change returns the target to 0 silently, without lighting the start button.
    SetNumberBox(0);
    FillAutomationGrid(-1);
}

// --- target --------------------------------------------------------------------------------------

void TControlFrame::SetNumberBox(double aValue)
{
    // The flag stops the valueChanged handler from treating this value as the operator's.
    // PlacePointer runs afterwards anyway, because valueChanged does not fire when the value is
    // unchanged.
    FSettingNumberBox = true;
    ZephyrControlSpinBox->setValue(aValue);
    FSettingNumberBox = false;
    PlacePointer();
}

// One button with two roles. Without a link it calls the start procedure with the pressure in hPa
// and the mode, and clears the glows only if that call returns true. With a link that is not
// stopping, it sends the typed number as the new target; text that does not parse sends nothing.
void TControlFrame::StartZephyrClick()
{
    if (!FZephyrCommunicationThread) {
        if (StartZephyrCommunicationThread && StartZephyrCommunicationThread(CurrentPressureHPa(), FControlMode)) {
            SetGlow(PressurePanel, false);
            SetGlow(StartZephyrSpeedButton, false);
        }
    } else if (!FZephyrCommunicationThread->IsStopping()) {
        const std::optional<double> number = ZephyrControlSpinBox->TextNumber();
        if (number) {
            SetNumberBox(*number); // clamps to the mode's range
            // Sends value() rather than the parsed number, because SetNumberBox has clamped it to
            // the range and rounded it to two decimals; for example, 12.345 becomes 12.35.
            SendTarget(ZephyrControlSpinBox->value());
            SetGlow(StartZephyrSpeedButton, false);
        }
    }
    bool done = true;
    OnIdle(done);
}

// The bar shows the target sent, not the rig's reading; the target is journaled even when no
// thread is present.
void TControlFrame::SendTarget(double aValue)
{
    FZephyrControlBar->SetValue(aValue);
    if (FZephyrCommunicationThread)
        FZephyrCommunicationThread->SetTask(static_cast<float>(aValue));
    Journal(NewTargetEventText(FControlMode, aValue));
}

// Any running automation sequence is stopped first. The stop then works in two steps: with the bar
// above 0, the first press only sends a target of 0, and a second press with the bar at 0 disables
// start and calls the stop procedure. A NaN on the bar does both at once.
void TControlFrame::StopZephyrClick()
{
    AutomationStopClick();
    if (FZephyrCommunicationThread) {
        // The bar holds the last value passed to SendTarget.
        const double value = FZephyrControlBar->Value();
        if (value == 0 || std::isnan(value)) {
            StartZephyrSpeedButton->setEnabled(false);
            if (StopZephyrCommunicationThread)
                StopZephyrCommunicationThread();
        }
        if (value > 0 || std::isnan(value)) {
            SetNumberBox(0);
            SendTarget(ZephyrControlSpinBox->value());
        }
    }
    SetGlow(ZephyrControlPanel, false);
    bool done = true;
    OnIdle(done);
}

// A target that differs from the one sent lights the start button, which is the way to send it.
void TControlFrame::TargetChangedByOperator()
{
    SetGlow(ZephyrControlPanel, false);
    SetGlow(StartZephyrSpeedButton, true);
}

// Places the pointer in proportion to the value; for example, bar width 200 px, maximum 100 and
// value 25 give x = 50 px. With a maximum of 0 or less, the pointer stays at the bar's left edge.
void TControlFrame::PlacePointer()
{
    const double maximum = FZephyrControlBar->Maximum();
    const double x = maximum > 0 ? FZephyrControlBar->width() * ZephyrControlSpinBox->value() / maximum : 0;
    ZephyrControlImage->move(FZephyrControlBar->x() + static_cast<int>(std::lround(x)),
                             FZephyrControlBar->y() + FZephyrControlBar->height() - PointerSize);
}

// Converts a screen point into an x coordinate local to the bar.
double TControlFrame::BarX(const QPoint& aGlobalPos) const
{
    return FZephyrControlBar->mapFromGlobal(QPointF(aGlobalPos)).x();
}

// Rounds by the mode's rule. setValue is not guarded by FSettingNumberBox, so a bar change counts
// as the operator's and lights start.
void TControlFrame::SetTargetFromBar(double aValue)
{
    ZephyrControlSpinBox->setValue(RoundBarTarget(aValue, FControlMode));
}

bool TControlFrame::eventFilter(QObject* aObject, QEvent* aEvent)
{
    if (aObject == ZephyrControlSpinBox) {
        if (aEvent->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(aEvent)->key();
            // Enter is handled on a zero-delay timer so the spin box first processes the key
            // itself; the panel's enabled state is checked when the timer fires, and the key is
            // still passed on.
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                QTimer::singleShot(0, this, [this] {
                    if (ZephyrControlPanel->isEnabled())
                        StartZephyrClick();
                });
        }
        return false;
    }
    const bool onImage = aObject == ZephyrControlImage;
    const bool onBar = aObject == FZephyrControlBar;
    // At least 1 px, so the divisions below never divide by zero.
    const double width = std::max(1, FZephyrControlBar->width());
    switch (aEvent->type()) {
    case QEvent::MouseButtonPress:
        if (onImage && static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton) {
            FDragging = true;
            // The press point inside the pointer is stored so the pointer does not jump: pressed
            // 10 px into it, a mouse at bar x 110 puts the pointer's left edge at 100.
            FMovingControlImageClickPointF = static_cast<QMouseEvent*>(aEvent)->position();
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (FDragging) {
            const QPoint global = static_cast<QMouseEvent*>(aEvent)->globalPosition().toPoint();
            // Clamped to the bar; for example, width 200 px, maximum 100 and x 100 give a target
            // of 50.
            const double x = std::clamp(BarX(global) - FMovingControlImageClickPointF.x(), 0.0, width);
            SetTargetFromBar(x / width * FZephyrControlBar->Maximum());
            // Outside the target panel and off the pointer the drag ends.
            if (!ZephyrControlPanel->rect().contains(ZephyrControlPanel->mapFromGlobal(global)) &&
                !ZephyrControlImage->rect().contains(ZephyrControlImage->mapFromGlobal(global)))
                FDragging = false;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (FDragging) {
            FDragging = false;
            return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (onBar || onImage) {
            const QPoint global = static_cast<QMouseEvent*>(aEvent)->globalPosition().toPoint();
            // Sets the target under the click with no drag offset; the number box then clamps it
            // to its range.
            SetTargetFromBar(BarX(global) / width * FZephyrControlBar->Maximum());
            FDragging = false;
            return true;
        }
        break;
    case QEvent::Wheel:
        if (onBar || onImage) {
            // One step of 0.1 per wheel event, whatever the size of the delta.
            if (static_cast<QWheelEvent*>(aEvent)->angleDelta().y() > 0)
                ZephyrControlSpinBox->stepUp();
            else if (static_cast<QWheelEvent*>(aEvent)->angleDelta().y() < 0)
                ZephyrControlSpinBox->stepDown();
            return true;
        }
        break;
    case QEvent::Resize:
    case QEvent::Move:
        // The pointer is outside the layout, so it has to be repositioned whenever the bar moves
        // or resizes.
        if (onBar)
            PlacePointer();
        break;
    default:
        break;
    }
    // Events not handled above go to the base class's filter.
    return TAttachableFrame::eventFilter(aObject, aEvent);
}

// --- glow ----------------------------------------------------------------------------------------

namespace {
// Finds a widget's glow by scanning its parent's direct children for a TControlGlow whose Target
// is that widget; a widget without a parent has no glow found.
TControlGlow* GlowOf(const QWidget* aWidget)
{
    if (aWidget->parentWidget())
        for (QObject* child : aWidget->parentWidget()->children())
            if (auto* glow = dynamic_cast<TControlGlow*>(child); glow && glow->Target() == aWidget)
                return glow;
    return nullptr;
}
} // namespace

// Turning off deletes the glow, and deleting null does nothing; turning on creates one only when
// none exists, so repeated calls never stack glows.
void TControlFrame::SetGlow(QWidget* aWidget, bool aOn)
{
    TControlGlow* glow = GlowOf(aWidget);
    if (!aOn)
        delete glow;
    else if (!glow)
        new TControlGlow(aWidget);
}

bool TControlFrame::GlowOn(QWidget* aWidget) const { return GlowOf(aWidget) != nullptr; }

// --- the link ------------------------------------------------------------------------------------

void TControlFrame::OperationalModeChanged(TOperationalMode aOperationalMode)
{
    FOperationalMode = aOperationalMode;
    const bool extended = aOperationalMode == TOperationalMode::Extended;
    ControlModePanel->setVisible(extended);
    AutomationLayout->setVisible(extended);
    // Outside extended mode: 38+4 + 64+4 + 2×(48+4) = 214, plus 8 gives 222 px. Extended mode adds
    // 38+4 for 264 px.
    int height = PressurePanelHeight + PanelMargin;
    if (extended)
        height += ControlModePanelHeight + PanelMargin;
    height += ZephyrControlPanelHeight + PanelMargin + 2 * (ZephyrButtonHeight + PanelMargin);
    OriginalHeight = static_cast<float>(height + 8);
    resize(width(), height + 8);
    // Leaving extended mode forces flow control, since the mode button is hidden there.
    if (!extended) {
        FControlMode = TControlMode::Flow;
        ControlModeSpeedButton->setText(ControlModeName(FControlMode));
        SetFlowControl();
    }
}

void TControlFrame::ZephyrConnectionEstablished(TZephyrCommunicationThread* aZephyrCommunicationThread,
                                                const TCommonInformation& aCommonInformation)
{
    FZephyrCommunicationThread = aZephyrCommunicationThread;
    // Pressure and mode stay locked while the link is open; ZephyrConnectionClosed unlocks them.
    PressurePanel->setEnabled(false);
    ControlModePanel->setEnabled(false);
    // The rig's mode, already set to the asked one by the thread, decides.
    ApplyMode(aCommonInformation.RPSMode() ? TControlMode::RPS : TControlMode::Flow);
    ZephyrControlPanel->setEnabled(true);
    StopZephyrSpeedButton->setEnabled(true);
    // Updated after ApplyMode, which has set FControlMode from the rig's mode.
    ControlModeSpeedButton->setText(ControlModeName(FControlMode));
    SetGlow(ZephyrControlPanel, true);
}

void TControlFrame::ZephyrDataRead(PZephyrData aPZephyrData)
{
    // The bar shows the operator's target, not the rig's values; a running sequence keeps its report.
    if (!AutomationRunning())
        return;
    // A null data pointer means the link was lost, which ends the running sequence with a warning.
    if (!aPZephyrData)
        FinishAutomation(TPointEnd::LinkLost, AutomationLinkLostText, TEventType::Warning);
    else
        FReport.Sample(aPZephyrData, FRunClock.elapsed());
}

void TControlFrame::ZephyrConnectionClosed()
{
    // Ended by a stop, a signal or the window's close while the sequence ran: the journal says so.
    FinishAutomation(TPointEnd::LinkClosed, AutomationLinkClosedText, TEventType::Warning);
    // Cleared after FinishAutomation, so finishing still sees the thread.
    FZephyrCommunicationThread = nullptr;
    SetNumberBox(0);
    PressurePanel->setEnabled(true);
    ControlModePanel->setEnabled(true);
    ZephyrControlPanel->setEnabled(false);
    StartZephyrSpeedButton->setText(StartZephyrText);
    // A bar of 0 means that the next Stop press, on a new link, would close that link at once.
    FZephyrControlBar->SetValue(0);
    StartZephyrSpeedButton->setEnabled(true);
    StopZephyrSpeedButton->setEnabled(false);
    AutomationTimer->stop();
    AutomationLabel->hide();
    SetGlow(ZephyrControlPanel, false);
}

// --- configuration -------------------------------------------------------------------------------

void TControlFrame::SaveAttachableFrame(TCustomIniFile& aMemIniFile)
{
    // Erasing first removes point keys left by an earlier save that a file name has since
    // replaced.
    aMemIniFile.EraseSection(SectionName);
    aMemIniFile.WriteBool(SectionName, QStringLiteral("PressureUsed"), FPressureUsed);
    aMemIniFile.WriteFloat(SectionName, QStringLiteral("PressureValue"), FPressureValue);
    aMemIniFile.WriteInteger(SectionName, QStringLiteral("PressureUnits"), int(FPressureUnits));
    aMemIniFile.WriteString(SectionName, QStringLiteral("FlowAutomationFile"), FFlowAutomationFile);
    aMemIniFile.WriteString(SectionName, QStringLiteral("RPSAutomationFile"), FRPSAutomationFile);
    // Points are written inline only when no points file is named for the mode.
    if (FFlowAutomationFile.isEmpty() && !FFlowAutomationPoints.empty())
        SavePoints(aMemIniFile, FFlowAutomationPoints, QStringLiteral("FlowAutomation"), SectionName);
    if (FRPSAutomationFile.isEmpty() && !FRPSAutomationPoints.empty())
        SavePoints(aMemIniFile, FRPSAutomationPoints, QStringLiteral("RPSAutomation"), SectionName);
}

void TControlFrame::LoadAttachableFrame(const TCustomIniFile& aMemIniFile)
{
    FPressureUsed = aMemIniFile.ReadBool(SectionName, QStringLiteral("PressureUsed"), FPressureUsed);
    // A pressure no rig could use (not finite, outside the dialog's range) keeps the current one.
    const double pressure = aMemIniFile.ReadFloat(SectionName, QStringLiteral("PressureValue"), FPressureValue);
    // The same bounds as the pressure dialog's number box.
    if (std::isfinite(pressure) && pressure >= 0 && pressure <= 10000)
        FPressureValue = static_cast<float>(pressure);
    if (aMemIniFile.ValueExists(SectionName, QStringLiteral("PressureUnits"))) {
        // Any stored value other than mmHg's becomes hPa.
        const int units = aMemIniFile.ReadInteger(SectionName, QStringLiteral("PressureUnits"), 255) & 0xFF;
        // An unknown unit is shown and used as hPa, never as a name past the table.
        FPressureUnits = units == int(TPressureUnits::mmHg) ? TPressureUnits::mmHg : TPressureUnits::hPa;
    }
    ShowPressure();

    FFlowAutomationFile = aMemIniFile.ReadString(SectionName, QStringLiteral("FlowAutomationFile"), FFlowAutomationFile);
    FRPSAutomationFile = aMemIniFile.ReadString(SectionName, QStringLiteral("RPSAutomationFile"), FRPSAutomationFile);
    // Holds references to the members, so the loops below write each mode's file name and points
    // directly.
    struct TList {
        QString& File;
        TAutomationPoints& Points;
        TAutomationPoints& FilePoints;
        QString Prefix;
        QString Missing;
        double Maximum;
    };
    TList lists[] = {
        {FFlowAutomationFile, FFlowAutomationPoints, FFlowAutomationFilePoints, QStringLiteral("FlowAutomation"),
         QStringLiteral("Файл точек автоматизации по скорости %1 не найден!"),
         ControlModeSettings(TControlMode::Flow).TargetMaximum},
        {FRPSAutomationFile, FRPSAutomationPoints, FRPSAutomationFilePoints, QStringLiteral("RPSAutomation"),
         QStringLiteral("Файл точек автоматизации по оборотам %1 не найден!"),
         ControlModeSettings(TControlMode::RPS).TargetMaximum},
    };
    for (TList& list : lists) {
        if (list.File.isEmpty())
            continue;
        // A missing file is journaled and its points are left as they were.
        if (!QFileInfo::exists(list.File)) {
            Journal(list.Missing.arg(list.File), TEventType::Warning);
            continue;
        }
        try {
            QStringList problems;
            LoadPointsFile(list.File, list.Points, &problems, list.Maximum);
            // Keeps a copy of the points as loaded from the file.
            list.FilePoints = list.Points;
            for (const QString& problem : problems)
                Journal(QStringLiteral("%1: %2").arg(list.File, problem), TEventType::Warning);
        } catch (const std::exception& E) {
            // A failed load is journaled, and the other mode's list is still processed.
            Journal(QString::fromStdString(E.what()), TEventType::Warning);
        }
    }
    for (TList& list : lists)
        if (list.File.isEmpty() && aMemIniFile.ValueExists(SectionName, list.Prefix + QStringLiteral("Value0"))) {
            QStringList problems;
            LoadPoints(aMemIniFile, list.Points, list.Prefix, SectionName, &problems, list.Maximum);
            for (const QString& problem : problems)
                Journal(QStringLiteral("configuration.ini: %1").arg(problem), TEventType::Warning);
        }
    FillAutomationGrid(-1);
}

void TControlFrame::StoreSection()
{
    // Any exception from saving is turned into a journal warning rather than passed to the caller.
    try {
        SaveAttachableFrame();
    } catch (const std::exception& E) {
        Journal(QStringLiteral("Не удалось сохранить настройки панели управления: %1").arg(QString::fromStdString(E.what())),
                TEventType::Warning);
    }
}

void TControlFrame::Journal(const QString& aText, TEventType aType)
{
    // Timestamps each event with the current time; without an AddEvent procedure, journaling does
    // nothing.
    if (AddEvent)
        AddEvent(QDateTime::currentDateTime(), aText, aType);
}
