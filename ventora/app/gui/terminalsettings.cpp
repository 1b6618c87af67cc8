/*
 * Builds the connection settings dialog. A container frame has a kind selector; for each offered
 * terminal class it creates one settings frame through the registered factories and shows only the
 * selected kind's frame. Every frame reads and writes terminal objects through
 * ICommunicationTerminalSettingsFrame. The serial frame edits port, speed and address and can
 * start a serial search whose chosen device is written back into those fields. The USB frame edits
 * an eight-digit number and starts a USB search. ExecuteCommunicationTerminalSettings fixes the
 * order: create the frames, apply restrictions, load the current terminal, run the dialog modally,
 * and on OK build a fresh terminal of the chosen kind.
 */
#include "terminalsettings.h"

#include "devicesearch.h"
#include "devicesearchui.h"
#include "dialogs.h"
#include "serialtransport.h"
#include "talvoterminals.h"
#include "exchangeinterface.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

TPortListProvider& PortListProvider()
{
    // A function-local static, created on first use. While it holds an empty std::function,
    // RefreshPorts lists the system's ports.
    static TPortListProvider provider;
    return provider;
}

QLabel* AddLabel(QVBoxLayout* aLayout, QWidget* aOwner, const QString& aText)
{
    auto* L = new QLabel(aText, aOwner);
    aLayout->addWidget(L);
    return L;
}

} // namespace

// The new provider takes effect on the next RefreshPorts call, not on lists already shown.
void SetSerialPortListProvider(TPortListProvider aProvider) { PortListProvider() = std::move(aProvider); }

// --- serial frame --------------------------------------------------------------------------------

TCommunicationTerminalCOMSettingsFrame::TCommunicationTerminalCOMSettingsFrame(QWidget* aOwner,
                                                                               TCommunicationTerminalClass aKind)
    : QWidget(aOwner), FKind(aKind)
{
    setObjectName(QStringLiteral("COMSettingsFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AddLabel(layout, this, QStringLiteral("Порт"));
    auto* portRow = new QHBoxLayout;
    PortComboBox = new QComboBox(this);
    PortComboBox->setObjectName(QStringLiteral("PortComboBox"));
    RefreshPortsButton = new QPushButton(QStringLiteral("⟳"), this);
    RefreshPortsButton->setObjectName(QStringLiteral("RefreshPortsButton"));
    RefreshPortsButton->setToolTip(QStringLiteral("Обновить список портов"));
    RefreshPortsButton->setFixedWidth(32);
    portRow->addWidget(PortComboBox, 1);
    portRow->addWidget(RefreshPortsButton);
    layout->addLayout(portRow);

    AddLabel(layout, this, QStringLiteral("Скорость связи"));
    SpeedComboBox = new QComboBox(this);
    SpeedComboBox->setObjectName(QStringLiteral("SpeedComboBox"));
    SpeedComboBox->setToolTip(QStringLiteral("Для приборов, эмулирующих COM-порт, скорость всегда 115200"));
    // The speeds come from SerialSpeeds. If 115200 is not among them, setCurrentText on this
    // non-editable box leaves the first item selected.
    for (int speed : SerialSpeeds())
        SpeedComboBox->addItem(QString::number(speed));
    SpeedComboBox->setCurrentText(QStringLiteral("115200"));
    layout->addWidget(SpeedComboBox);

    AddLabel(layout, this, QStringLiteral("Адрес устройства"));
    AddressSpinBox = new QSpinBox(this);
    AddressSpinBox->setObjectName(QStringLiteral("AddressSpinBox"));
    // The 1..65535 range fits the uint16_t that SetSettings stores, so the cast there cannot wrap.
    AddressSpinBox->setRange(1, 65535);
    AddressSpinBox->setValue(1);
    AddressSpinBox->setToolTip(QStringLiteral("Задаётся в настройках на приборе. 65535 для широковещательного запроса"));
    layout->addWidget(AddressSpinBox);
    layout->addStretch();

    connect(RefreshPortsButton, &QPushButton::clicked, this, &TCommunicationTerminalCOMSettingsFrame::RefreshPorts);
    // The box is filled here so it has entries before any terminal is loaded; FConfiguredPort is
    // still empty at this point.
    RefreshPorts();
}

void TCommunicationTerminalCOMSettingsFrame::RefreshPorts()
{
    // The provider is looked up on every refresh, so a provider set after construction applies on
    // the next click.
    QStringList ports = PortListProvider() ? PortListProvider()() : ListCOMPorts();
    // The configured port stays offered when the system does not list it (a pty, a symbolic link).
    if (!FConfiguredPort.isEmpty() && !ports.contains(FConfiguredPort, Qt::CaseInsensitive))
        ports << FConfiguredPort;
    // Sorting after the append puts the configured port in order among the others rather than at
    // the end.
    ports = SortPortNames(ports);
    PortComboBox->clear();
    // Device names keep their case: on this platform "ttyUSB0" and "TTYUSB0" are different files.
    PortComboBox->addItems(ports);
    // Clearing drops the previous choice, so the first port is selected here. GetSettings
    // reselects the terminal's own port after its refresh.
    PortComboBox->setCurrentIndex(ports.isEmpty() ? -1 : 0);
}

void TCommunicationTerminalCOMSettingsFrame::GetSettings(const TCommunicationTerminal& aCommunicationTerminal)
{
    // The container passes the terminal to every frame, so this cast plus the FKind comparison
    // limit each frame to its own class. Any other terminal is ignored.
    const auto* terminal = dynamic_cast<const TCommunicationTerminalTalvoCOM*>(&aCommunicationTerminal);
    if (!terminal || aCommunicationTerminal.ClassType() != FKind)
        return;
    // Refreshing only when the port differs avoids rebuilding the list on every load while still
    // adding an unlisted configured port.
    if (FConfiguredPort != terminal->Port) {
        FConfiguredPort = terminal->Port;
        RefreshPorts();
    }
    // An exact match is tried first, so names that differ only in case pick the right entry. The
    // fallback then matches a stored COM3 to a listed com3. Without any match the index is -1, and
    // ValidateSettings fails.
    int port = PortComboBox->findText(terminal->Port, Qt::MatchExactly);
    if (port < 0)
        port = PortComboBox->findText(terminal->Port, Qt::MatchFixedString); // COM3 and com3
    PortComboBox->setCurrentIndex(port);
    // A stored speed missing from the list also gives -1. An address outside 1..65535 is clamped
    // by the spin box, so 0 shows as 1.
    SpeedComboBox->setCurrentIndex(SpeedComboBox->findText(QString::number(terminal->Speed), Qt::MatchExactly));
    AddressSpinBox->setValue(terminal->Address);
}

void TCommunicationTerminalCOMSettingsFrame::SetSettings(TCommunicationTerminal& aCommunicationTerminal)
{
    auto* terminal = dynamic_cast<TCommunicationTerminalTalvoCOM*>(&aCommunicationTerminal);
    if (!terminal || aCommunicationTerminal.ClassType() != FKind)
        return;
    // With no speed selected the text is empty and Speed becomes 0. ValidateSettings is what keeps
    // OK from accepting that state.
    terminal->Port = PortComboBox->currentText();
    terminal->Speed = SpeedComboBox->currentText().toUInt();
    terminal->Address = static_cast<uint16_t>(AddressSpinBox->value());
}

bool TCommunicationTerminalCOMSettingsFrame::ValidateSettings()
{
    return PortComboBox->currentIndex() >= 0 && SpeedComboBox->currentIndex() >= 0;
}

bool TCommunicationTerminalCOMSettingsFrame::FindDevicesProcedurePresent(TCommunicationTerminalClass aClass)
{
    // Only the serial class this frame is registered for offers a search.
    return aClass == TCommunicationTerminalTalvoCOM::StaticClass();
}

bool TCommunicationTerminalCOMSettingsFrame::FindDevices(TDeviceSearchUi& aSearch,
                                                         const TFoundDeviceSelected& aOnFoundDeviceSelected)
{
    // The search needs a selected port and speed, the same condition as ValidateSettings.
    if (PortComboBox->currentIndex() < 0 || SpeedComboBox->currentIndex() < 0)
        return false;
    // The boxes' own state counts, not the container's (disabled while the search runs).
    const bool allSpeeds = SpeedComboBox->isEnabledTo(this), allAddresses = AddressSpinBox->isEnabledTo(this);
    TSerialSearchPlan plan = SerialSearchPlanOf(PortComboBox->currentText(), allSpeeds,
                                                SpeedComboBox->currentText().toInt(), allAddresses,
                                                AddressSpinBox->value());
    // The public waits are copied into the plan after it is built, so a change to them applies to
    // the next search.
    plan.BroadcastWaitMs = BroadcastWaitMs;
    plan.AddressWaitMs = AddressWaitMs;
    // The lambda captures this, so the frame must still exist when a device is picked. The row
    // must have at least two columns, because the first two are passed on as name and technical
    // number.
    return aSearch.FindSerial(plan, [this, allSpeeds, allAddresses, aOnFoundDeviceSelected](
                                        const TFoundSerialDevice& aDevice, const QStringList& aRow) {
        if (allSpeeds)
            SpeedComboBox->setCurrentIndex(SpeedComboBox->findText(QString::number(aDevice.Speed)));
        if (allAddresses)
            AddressSpinBox->setValue(aDevice.Address);
        if (aOnFoundDeviceSelected)
            aOnFoundDeviceSelected(aRow.at(0), aRow.at(1));
    });
}

// --- USB frame -----------------------------------------------------------------------------------

TCommunicationTerminalTalvoUSBSettingsFrame::TCommunicationTerminalTalvoUSBSettingsFrame(QWidget* aOwner)
    : QWidget(aOwner)
{
    setObjectName(QStringLiteral("USBSettingsFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AddLabel(layout, this, QStringLiteral("Технологический номер"));
    // The default of eight digits lets a fresh frame pass validation.
    TechNumberEdit = new QLineEdit(QStringLiteral("10000000"), this);
    TechNumberEdit->setObjectName(QStringLiteral("TechNumberEdit"));
    TechNumberEdit->setMaxLength(8);
    // Up to eight digits are allowed so partial input can be typed. Completeness is checked
    // separately, by length.
    TechNumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), TechNumberEdit));
    TechNumberEdit->setToolTip(QStringLiteral("Восьмизначный номер с наклейки со штрихкодом"));
    layout->addWidget(TechNumberEdit);
    layout->addStretch();
    // The text turns red while fewer than eight characters are entered, matching ValidateSettings.
    // The default text was set before this connect, so it keeps the palette colour until the first
    // edit.
    connect(TechNumberEdit, &QLineEdit::textChanged, this, [this](const QString& aText) {
        QPalette palette = TechNumberEdit->palette();
        palette.setColor(QPalette::Text, aText.size() == 8 ? QColor(Qt::black) : QColor(Qt::red));
        TechNumberEdit->setPalette(palette);
    });
}

void TCommunicationTerminalTalvoUSBSettingsFrame::GetSettings(const TCommunicationTerminal& aCommunicationTerminal)
{
    // Only the cast is checked, so any terminal derived from TCommunicationTerminalTalvoUSB is
    // loaded.
    if (const auto* L = dynamic_cast<const TCommunicationTerminalTalvoUSB*>(&aCommunicationTerminal))
        TechNumberEdit->setText(L->TechNumber);
}

void TCommunicationTerminalTalvoUSBSettingsFrame::SetSettings(TCommunicationTerminal& aCommunicationTerminal)
{
    if (auto* L = dynamic_cast<TCommunicationTerminalTalvoUSB*>(&aCommunicationTerminal))
        L->TechNumber = TechNumberEdit->text();
}

// Only the length is checked, because the validator already limits the text to digits.
bool TCommunicationTerminalTalvoUSBSettingsFrame::ValidateSettings() { return TechNumberEdit->text().size() == 8; }

bool TCommunicationTerminalTalvoUSBSettingsFrame::FindDevices(TDeviceSearchUi& aSearch,
                                                              const TFoundDeviceSelected& aOnFoundDeviceSelected)
{
    // The row's second column becomes the technical number, so the search must supply at least two
    // columns.
    return aSearch.FindUSB(TUSBForm::Rig, [this, aOnFoundDeviceSelected](const QStringList& aRow) {
        TechNumberEdit->setText(aRow.at(1));
        if (aOnFoundDeviceSelected)
            aOnFoundDeviceSelected(aRow.at(0), aRow.at(1));
    });
}

// --- container -----------------------------------------------------------------------------------

TCommunicationTerminalSettingsFrame::TCommunicationTerminalSettingsFrame(QWidget* aOwner) : QWidget(aOwner)
{
    setObjectName(QStringLiteral("CommunicationTerminalSettingsFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AddLabel(layout, this, QStringLiteral("Интерфейс связи"));
    auto* row = new QHBoxLayout;
    CommunicationTerminalComboBox = new QComboBox(this);
    CommunicationTerminalComboBox->setObjectName(QStringLiteral("CommunicationTerminalComboBox"));
    CommunicationTerminalComboBox->setToolTip(QStringLiteral("Способ подключения прибора к компьютеру"));
    FindDevicesButton = new QPushButton(QStringLiteral("Найти..."), this);
    FindDevicesButton->setObjectName(QStringLiteral("FindDevicesButton"));
    FindDevicesButton->setToolTip(QStringLiteral("Найти приборы"));
    row->addWidget(CommunicationTerminalComboBox, 1);
    row->addWidget(FindDevicesButton);
    layout->addLayout(row);
    FFramesArea = new QWidget(this);
    auto* frames = new QVBoxLayout(FFramesArea);
    frames->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(FFramesArea, 1);
    // This connection decides which frame is shown. AdjustAvailableCommunicationTerminals blocks
    // it and then calls SelectionChanged once itself.
    connect(CommunicationTerminalComboBox, &QComboBox::currentIndexChanged, this,
            &TCommunicationTerminalSettingsFrame::SelectionChanged);
    connect(FindDevicesButton, &QPushButton::clicked, this, &TCommunicationTerminalSettingsFrame::FindDevicesClick);
    // One search object serves every kind. Its Ended signal re-enables the whole container, which
    // FindDevicesClick disabled.
    FSearch = new TDeviceSearchUi(this);
    connect(FSearch, &TDeviceSearchUi::Ended, this, [this] { setEnabled(true); });
}

void TCommunicationTerminalSettingsFrame::AdjustAvailableCommunicationTerminals(
    const std::vector<TCommunicationTerminalClass>& aCommunicationTerminals)
{
    // Signals are blocked so SelectionChanged never runs against half-rebuilt entries; it runs
    // once at the end instead.
    const QSignalBlocker block(CommunicationTerminalComboBox);
    // Deleting a child widget also removes it from FFramesArea's layout.
    for (TKindFrame& L : CommunicationTerminalSettingsFrames)
        delete L.Widget;
    CommunicationTerminalSettingsFrames.clear();
    CommunicationTerminalComboBox->clear();
    for (TCommunicationTerminalClass kind : aCommunicationTerminals) {
        // Null classes are skipped and get no combo entry.
        if (!kind)
            continue;
        TKindFrame entry{kind, nullptr, nullptr};
        // An object without the interface is deleted, but its kind still gets an entry and a combo
        // item with null Widget and Frame, so every loop checks for null.
        QObject* object = CreateCommunicationTerminalSettingsFrame(kind, FFramesArea);
        if (auto* frame = dynamic_cast<ICommunicationTerminalSettingsFrame*>(object)) {
            entry.Widget = qobject_cast<QWidget*>(object);
            entry.Frame = frame;
            entry.Widget->setObjectName(QString());
            // Frames start hidden; SelectionChanged shows only the selected one.
            entry.Widget->hide();
            FFramesArea->layout()->addWidget(entry.Widget);
            // Class restrictions are applied once, at creation. Restrictions from a terminal come
            // later, through ApplyRestrictions.
            frame->ApplyRestrictions(kind);
        } else {
            delete object;
        }
        CommunicationTerminalSettingsFrames.push_back(entry);
        // The class pointer is stored as const void*. SelectedCommunicationTerminalClass and
        // GetSettings compare against that stored value.
        CommunicationTerminalComboBox->addItem(kind->CommunicationTerminalName(),
                                               QVariant::fromValue(static_cast<const void*>(kind)));
    }
    // The selection is made while signals are blocked, hence the explicit SelectionChanged call
    // after it. An empty list gives -1.
    CommunicationTerminalComboBox->setCurrentIndex(CommunicationTerminalComboBox->count() > 0 ? 0 : -1);
    SelectionChanged();
}

TCommunicationTerminalClass TCommunicationTerminalSettingsFrame::SelectedCommunicationTerminalClass() const
{
    const int index = CommunicationTerminalComboBox->currentIndex();
    if (index < 0)
        return nullptr;
    return static_cast<TCommunicationTerminalClass>(CommunicationTerminalComboBox->itemData(index).value<const void*>());
}

ICommunicationTerminalSettingsFrame* TCommunicationTerminalSettingsFrame::FrameOf(TCommunicationTerminalClass aKind) const
{
    // The first matching entry wins. The result is null for a kind that is not offered or has no
    // frame.
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Kind == aKind)
            return L.Frame;
    return nullptr;
}

ICommunicationTerminalSettingsFrame* TCommunicationTerminalSettingsFrame::VisibleCommunicationTerminalSettingsFrame() const
{
    // isHidden reads the widget's own flag, so this works before the dialog is shown, when
    // isVisible would be false for every frame.
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Widget && !L.Widget->isHidden())
            return L.Frame;
    return nullptr;
}

void TCommunicationTerminalSettingsFrame::SelectionChanged()
{
    // Updates are paused so that hiding one frame and showing another cause a single repaint.
    setUpdatesEnabled(false);
    const TCommunicationTerminalClass kind = SelectedCommunicationTerminalClass();
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Widget)
            L.Widget->setVisible(L.Kind == kind && kind);
    ICommunicationTerminalSettingsFrame* frame = kind ? FrameOf(kind) : nullptr;
    // The search button appears only when the selected kind has a frame that offers a search.
    FindDevicesButton->setVisible(frame && frame->FindDevicesProcedurePresent(kind));
    setUpdatesEnabled(true);
    // The callback also fires for the forced call from AdjustAvailableCommunicationTerminals, with
    // null when no kind is selected.
    if (OnCommunicationTerminalChanged)
        OnCommunicationTerminalChanged(kind);
}

void TCommunicationTerminalSettingsFrame::GetSettings(const TCommunicationTerminal& aCommunicationTerminal)
{
    // The last matching item wins. A class that is not offered gives -1, which selects nothing and
    // hides every frame.
    int index = -1;
    for (int i = 0; i < CommunicationTerminalComboBox->count(); ++i)
        if (CommunicationTerminalComboBox->itemData(i).value<const void*>() == aCommunicationTerminal.ClassType())
            index = i;
    if (CommunicationTerminalComboBox->currentIndex() != index)
        CommunicationTerminalComboBox->setCurrentIndex(index); // runs the selection change
    // Every frame receives the terminal, not only the visible one; each frame's own cast or class
    // check decides whether it loads anything.
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Frame)
            L.Frame->GetSettings(aCommunicationTerminal);
}

PCommunicationTerminal TCommunicationTerminalSettingsFrame::SetSettings()
{
    const TCommunicationTerminalClass kind = SelectedCommunicationTerminalClass();
    // With no kind selected, a plain base TCommunicationTerminal is returned. Only the visible
    // frame writes into the new terminal, so values in hidden frames are discarded.
    PCommunicationTerminal terminal = kind ? kind->Create() : std::make_shared<TCommunicationTerminal>();
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Widget && !L.Widget->isHidden())
            L.Frame->SetSettings(*terminal);
    return terminal;
}

void TCommunicationTerminalSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aCommunicationTerminal)
{
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Frame)
            L.Frame->ApplyRestrictions(aCommunicationTerminal);
}

void TCommunicationTerminalSettingsFrame::OnIdle(bool& aDone)
{
    // aDone stays true only if every frame reports done. Each frame starts from true, so a frame
    // that leaves the flag untouched counts as done.
    aDone = true;
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Frame) {
            bool done = true;
            L.Frame->OnIdle(done);
            aDone = aDone && done;
        }
}

bool TCommunicationTerminalSettingsFrame::ValidateSettings() const
{
    const TCommunicationTerminalClass kind = SelectedCommunicationTerminalClass();
    ICommunicationTerminalSettingsFrame* frame = kind ? FrameOf(kind) : nullptr;
    // The result is false when no kind is selected or the kind has no frame, which keeps OK
    // disabled.
    return frame && frame->ValidateSettings();
}

void TCommunicationTerminalSettingsFrame::FindDevicesClick()
{
    const TCommunicationTerminalClass kind = SelectedCommunicationTerminalClass();
    ICommunicationTerminalSettingsFrame* frame = kind ? FrameOf(kind) : nullptr;
    // Busy blocks a second search while one is still running.
    if (!frame || !frame->FindDevicesProcedurePresent(kind) || FSearch->Busy())
        return;
    // Enabled again once the search and its list have ended.
    if (frame->FindDevices(*FSearch, OnFoundDeviceSelected))
        setEnabled(false);
}

// --- form ----------------------------------------------------------------------------------------

TCommunicationTerminalSettingsForm::TCommunicationTerminalSettingsForm(QWidget* aOwner) : QDialog(aOwner)
{
    setObjectName(QStringLiteral("CommunicationTerminalSettingsForm"));
    setWindowTitle(QStringLiteral("Настройки связи с прибором"));
    auto* layout = new QVBoxLayout(this);
    SettingsFrame = new TCommunicationTerminalSettingsFrame(this);
    layout->addWidget(SettingsFrame, 1);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(OKButton);
    layout->addWidget(CancelButton);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumSize(380, 460);
    resize(380, 460);
    FIdleTimer = new QTimer(this);
    // Idle runs every 50 ms, so OK follows edits without signals from each widget. The timer is a
    // child of the dialog and is deleted with it.
    FIdleTimer->setInterval(50);
    connect(FIdleTimer, &QTimer::timeout, this, &TCommunicationTerminalSettingsForm::Idle);
    FIdleTimer->start();
}

void TCommunicationTerminalSettingsForm::Idle()
{
    bool done = true;
    SettingsFrame->OnIdle(done);
    OKButton->setEnabled(SettingsFrame->ValidateSettings());
}

bool ExecuteCommunicationTerminalSettings(PCommunicationTerminal& aCommunicationTerminal,
                                          const std::vector<TCommunicationTerminalClass>& aCommunicationTerminals,
                                          bool aStayOnTop)
{
    TCommunicationTerminalSettingsForm form(DialogsMainWindow());
    if (aStayOnTop)
        form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The frames must exist before restrictions and settings reach them. Restrictions come first,
    // so the loaded values land in frames that are already restricted.
    form.SettingsFrame->AdjustAvailableCommunicationTerminals(aCommunicationTerminals);
    const PCommunicationTerminal current =
        aCommunicationTerminal ? aCommunicationTerminal : std::make_shared<TCommunicationTerminal>();
    form.SettingsFrame->ApplyRestrictions(*current);
    form.SettingsFrame->GetSettings(*current);
    // Running Idle once before exec sets OK's state before the first timer tick.
    form.Idle();
    if (QWidget* main = DialogsMainWindow())
        form.move(main->frameGeometry().center() - QPoint(form.width() / 2, form.height() / 2));
    if (form.exec() != QDialog::Accepted)
        return false;
    // On OK the caller's pointer is replaced by a new object; the previous terminal was only read.
    aCommunicationTerminal = form.SettingsFrame->SetSettings();
    return true;
}

void RegisterVentoraTerminalSettingsFrames()
{
    const TCommunicationTerminalClass com = TCommunicationTerminalTalvoCOM::StaticClass();
    // The captured class pointer tells the COM frame which class it serves. qobject_cast gives a
    // null parent when the owner is not a widget.
    RegisterCommunicationTerminalSettingsFrame(com->ClassName, [com](QObject* aOwner) -> QObject* {
        return new TCommunicationTerminalCOMSettingsFrame(qobject_cast<QWidget*>(aOwner), com);
    });
    RegisterCommunicationTerminalSettingsFrame(
        TCommunicationTerminalTalvoUSB::StaticClass()->ClassName,
        [](QObject* aOwner) -> QObject* { return new TCommunicationTerminalTalvoUSBSettingsFrame(qobject_cast<QWidget*>(aOwner)); });
}
