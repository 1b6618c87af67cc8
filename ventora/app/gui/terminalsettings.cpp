#include "terminalsettings.h"

#include "devicesearch.h"
#include "dialogs.h"
#include "progressform.h"
#include "selectfromgrid.h"
#include "workerrun.h"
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
    static TPortListProvider LProvider;
    return LProvider;
}

QLabel* AddLabel(QVBoxLayout* aLayout, QWidget* aOwner, const QString& aText)
{
    auto* L = new QLabel(aText, aOwner);
    aLayout->addWidget(L);
    return L;
}

} // namespace

void SetSerialPortListProvider(TPortListProvider aProvider) { PortListProvider() = std::move(aProvider); }

// --- serial frame --------------------------------------------------------------------------------

TCommunicationTerminalCOMSettingsFrame::TCommunicationTerminalCOMSettingsFrame(QWidget* aOwner,
                                                                               TCommunicationTerminalClass aKind)
    : QWidget(aOwner), FKind(aKind)
{
    setObjectName(QStringLiteral("COMSettingsFrame"));
    auto* LLayout = new QVBoxLayout(this);
    LLayout->setContentsMargins(0, 0, 0, 0);
    AddLabel(LLayout, this, QStringLiteral("Порт"));
    auto* LPortRow = new QHBoxLayout;
    PortComboBox = new QComboBox(this);
    PortComboBox->setObjectName(QStringLiteral("PortComboBox"));
    RefreshPortsButton = new QPushButton(QStringLiteral("⟳"), this);
    RefreshPortsButton->setObjectName(QStringLiteral("RefreshPortsButton"));
    RefreshPortsButton->setToolTip(QStringLiteral("Обновить список портов"));
    RefreshPortsButton->setFixedWidth(32);
    LPortRow->addWidget(PortComboBox, 1);
    LPortRow->addWidget(RefreshPortsButton);
    LLayout->addLayout(LPortRow);

    AddLabel(LLayout, this, QStringLiteral("Скорость связи"));
    SpeedComboBox = new QComboBox(this);
    SpeedComboBox->setObjectName(QStringLiteral("SpeedComboBox"));
    SpeedComboBox->setToolTip(QStringLiteral("Для приборов, эмулирующих COM-порт, скорость всегда 115200"));
    for (int LSpeed : SerialSpeeds())
        SpeedComboBox->addItem(QString::number(LSpeed));
    SpeedComboBox->setCurrentText(QStringLiteral("115200"));
    LLayout->addWidget(SpeedComboBox);

    AddLabel(LLayout, this, QStringLiteral("Адрес устройства"));
    AddressSpinBox = new QSpinBox(this);
    AddressSpinBox->setObjectName(QStringLiteral("AddressSpinBox"));
    AddressSpinBox->setRange(1, 65535);
    AddressSpinBox->setValue(1);
    AddressSpinBox->setToolTip(QStringLiteral("Задаётся в настройках на приборе. 65535 для широковещательного запроса"));
    LLayout->addWidget(AddressSpinBox);
    LLayout->addStretch();

    connect(RefreshPortsButton, &QPushButton::clicked, this, &TCommunicationTerminalCOMSettingsFrame::RefreshPorts);
    RefreshPorts();
}

void TCommunicationTerminalCOMSettingsFrame::RefreshPorts()
{
    const QStringList LPorts = SortPortNames(PortListProvider() ? PortListProvider()() : ListCOMPorts());
    PortComboBox->clear();
    // Device names keep their case: on this platform "ttyUSB0" and "TTYUSB0" are different files.
    PortComboBox->addItems(LPorts);
    PortComboBox->setCurrentIndex(LPorts.isEmpty() ? -1 : 0);
}

void TCommunicationTerminalCOMSettingsFrame::GetSettings(const TCommunicationTerminal& aCommunicationTerminal)
{
    const auto* LTerminal = dynamic_cast<const TCommunicationTerminalTalvoCOM*>(&aCommunicationTerminal);
    if (!LTerminal || aCommunicationTerminal.ClassType() != FKind)
        return;
    int LPort = PortComboBox->findText(LTerminal->Port, Qt::MatchExactly);
    if (LPort < 0)
        LPort = PortComboBox->findText(LTerminal->Port, Qt::MatchFixedString); // COM3 and com3
    PortComboBox->setCurrentIndex(LPort);
    SpeedComboBox->setCurrentIndex(SpeedComboBox->findText(QString::number(LTerminal->Speed), Qt::MatchExactly));
    AddressSpinBox->setValue(LTerminal->Address);
}

void TCommunicationTerminalCOMSettingsFrame::SetSettings(TCommunicationTerminal& aCommunicationTerminal)
{
    auto* LTerminal = dynamic_cast<TCommunicationTerminalTalvoCOM*>(&aCommunicationTerminal);
    if (!LTerminal || aCommunicationTerminal.ClassType() != FKind)
        return;
    LTerminal->Port = PortComboBox->currentText();
    LTerminal->Speed = SpeedComboBox->currentText().toUInt();
    LTerminal->Address = static_cast<uint16_t>(AddressSpinBox->value());
}

bool TCommunicationTerminalCOMSettingsFrame::ValidateSettings()
{
    return PortComboBox->currentIndex() >= 0 && SpeedComboBox->currentIndex() >= 0;
}

bool TCommunicationTerminalCOMSettingsFrame::FindDevicesProcedurePresent(TCommunicationTerminalClass aClass)
{
    return aClass == TCommunicationTerminalTalvoCOM::StaticClass();
}

void TCommunicationTerminalCOMSettingsFrame::FindDevices(const TFoundDeviceSelected& aOnFoundDeviceSelected)
{
    if (PortComboBox->currentIndex() < 0 || SpeedComboBox->currentIndex() < 0)
        return;
    TSerialSearchPlan LPlan;
    LPlan.Port = PortComboBox->currentText();
    // The boxes' own state counts, not the container's (disabled while the search runs).
    if (SpeedComboBox->isEnabledTo(this))
        LPlan.Speeds = SerialSpeeds();
    else
        LPlan.Speeds = {SpeedComboBox->currentText().toInt()};
    if (AddressSpinBox->isEnabledTo(this))
        for (int a = 1; a <= 128; ++a)
            LPlan.Addresses.push_back(a);
    else
        LPlan.Addresses = {AddressSpinBox->value()};
    LPlan.BroadcastWaitMs = BroadcastWaitMs;
    LPlan.AddressWaitMs = AddressWaitMs;

    const PExchangeCancel LCancel = std::make_shared<TExchangeCancel>();
    std::vector<TFoundSerialDevice> LFound;
    {
        TProgressForm LProgress(window(), QStringLiteral("Поиск приборов"), QString(),
                                static_cast<float>(LPlan.StepCount()), [LCancel] { LCancel->Cancel(); });
        try {
            RunOffGuiThread([&] {
                LFound = RunSerialSearch(
                    LPlan,
                    [&](const QString& aLabel, int aPosition) {
                        LProgress.UpdateProgress(aLabel, static_cast<float>(aPosition));
                    },
                    LCancel);
            });
        } catch (const std::exception& E) {
            ShowError(QString::fromUtf8(E.what()));
            return;
        }
    }
    const std::vector<QStringList> LRowsVector = SerialSearchRows(LFound);
    const QList<QStringList> LRows(LRowsVector.begin(), LRowsVector.end());
    int LSelected = static_cast<int>(LRows.size());
    if (!SelectFromGrid(QStringLiteral("Обнаруженные приборы"), SerialSearchHeaders(), LRows, LSelected))
        return;
    const TFoundSerialDevice& LDevice = LFound[static_cast<size_t>(LSelected)];
    if (SpeedComboBox->isEnabledTo(this))
        SpeedComboBox->setCurrentIndex(SpeedComboBox->findText(QString::number(LDevice.Speed)));
    if (AddressSpinBox->isEnabledTo(this))
        AddressSpinBox->setValue(LDevice.Address);
    if (aOnFoundDeviceSelected)
        aOnFoundDeviceSelected(LRows.at(LSelected).at(0), LRows.at(LSelected).at(1));
}

// --- USB frame -----------------------------------------------------------------------------------

TCommunicationTerminalTalvoUSBSettingsFrame::TCommunicationTerminalTalvoUSBSettingsFrame(QWidget* aOwner)
    : QWidget(aOwner)
{
    setObjectName(QStringLiteral("USBSettingsFrame"));
    auto* LLayout = new QVBoxLayout(this);
    LLayout->setContentsMargins(0, 0, 0, 0);
    AddLabel(LLayout, this, QStringLiteral("Технологический номер"));
    TechNumberEdit = new QLineEdit(QStringLiteral("10000000"), this);
    TechNumberEdit->setObjectName(QStringLiteral("TechNumberEdit"));
    TechNumberEdit->setMaxLength(8);
    TechNumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), TechNumberEdit));
    TechNumberEdit->setToolTip(QStringLiteral("Восьмизначный номер с наклейки со штрихкодом"));
    LLayout->addWidget(TechNumberEdit);
    LLayout->addStretch();
    connect(TechNumberEdit, &QLineEdit::textChanged, this, [this](const QString& aText) {
        QPalette LPalette = TechNumberEdit->palette();
        LPalette.setColor(QPalette::Text, aText.size() == 8 ? QColor(Qt::black) : QColor(Qt::red));
        TechNumberEdit->setPalette(LPalette);
    });
}

void TCommunicationTerminalTalvoUSBSettingsFrame::GetSettings(const TCommunicationTerminal& aCommunicationTerminal)
{
    if (const auto* L = dynamic_cast<const TCommunicationTerminalTalvoUSB*>(&aCommunicationTerminal))
        TechNumberEdit->setText(L->TechNumber);
}

void TCommunicationTerminalTalvoUSBSettingsFrame::SetSettings(TCommunicationTerminal& aCommunicationTerminal)
{
    if (auto* L = dynamic_cast<TCommunicationTerminalTalvoUSB*>(&aCommunicationTerminal))
        L->TechNumber = TechNumberEdit->text();
}

bool TCommunicationTerminalTalvoUSBSettingsFrame::ValidateSettings() { return TechNumberEdit->text().size() == 8; }

void TCommunicationTerminalTalvoUSBSettingsFrame::FindDevices(const TFoundDeviceSelected&)
{
    QString LReason;
    if (!USBSearchAvailable(&LReason))
        ShowMessage(LReason);
}

// --- container -----------------------------------------------------------------------------------

TCommunicationTerminalSettingsFrame::TCommunicationTerminalSettingsFrame(QWidget* aOwner) : QWidget(aOwner)
{
    setObjectName(QStringLiteral("CommunicationTerminalSettingsFrame"));
    auto* LLayout = new QVBoxLayout(this);
    LLayout->setContentsMargins(0, 0, 0, 0);
    AddLabel(LLayout, this, QStringLiteral("Интерфейс связи"));
    auto* LRow = new QHBoxLayout;
    CommunicationTerminalComboBox = new QComboBox(this);
    CommunicationTerminalComboBox->setObjectName(QStringLiteral("CommunicationTerminalComboBox"));
    CommunicationTerminalComboBox->setToolTip(QStringLiteral("Способ подключения прибора к компьютеру"));
    FindDevicesButton = new QPushButton(QStringLiteral("Найти..."), this);
    FindDevicesButton->setObjectName(QStringLiteral("FindDevicesButton"));
    FindDevicesButton->setToolTip(QStringLiteral("Найти приборы"));
    LRow->addWidget(CommunicationTerminalComboBox, 1);
    LRow->addWidget(FindDevicesButton);
    LLayout->addLayout(LRow);
    FFramesArea = new QWidget(this);
    auto* LFrames = new QVBoxLayout(FFramesArea);
    LFrames->setContentsMargins(0, 4, 0, 0);
    LLayout->addWidget(FFramesArea, 1);
    connect(CommunicationTerminalComboBox, &QComboBox::currentIndexChanged, this,
            &TCommunicationTerminalSettingsFrame::SelectionChanged);
    connect(FindDevicesButton, &QPushButton::clicked, this, &TCommunicationTerminalSettingsFrame::FindDevicesClick);
}

void TCommunicationTerminalSettingsFrame::AdjustAvailableCommunicationTerminals(
    const std::vector<TCommunicationTerminalClass>& aCommunicationTerminals)
{
    const QSignalBlocker LBlock(CommunicationTerminalComboBox);
    for (TKindFrame& L : CommunicationTerminalSettingsFrames)
        delete L.Widget;
    CommunicationTerminalSettingsFrames.clear();
    CommunicationTerminalComboBox->clear();
    for (TCommunicationTerminalClass LKind : aCommunicationTerminals) {
        if (!LKind)
            continue;
        TKindFrame LEntry{LKind, nullptr, nullptr};
        QObject* LObject = CreateCommunicationTerminalSettingsFrame(LKind, FFramesArea);
        if (auto* LFrame = dynamic_cast<ICommunicationTerminalSettingsFrame*>(LObject)) {
            LEntry.Widget = qobject_cast<QWidget*>(LObject);
            LEntry.Frame = LFrame;
            LEntry.Widget->setObjectName(QString());
            LEntry.Widget->hide();
            FFramesArea->layout()->addWidget(LEntry.Widget);
            LFrame->ApplyRestrictions(LKind);
        } else {
            delete LObject;
        }
        CommunicationTerminalSettingsFrames.push_back(LEntry);
        CommunicationTerminalComboBox->addItem(LKind->CommunicationTerminalName(),
                                               QVariant::fromValue(static_cast<const void*>(LKind)));
    }
    CommunicationTerminalComboBox->setCurrentIndex(CommunicationTerminalComboBox->count() > 0 ? 0 : -1);
    SelectionChanged();
}

TCommunicationTerminalClass TCommunicationTerminalSettingsFrame::SelectedCommunicationTerminalClass() const
{
    const int LIndex = CommunicationTerminalComboBox->currentIndex();
    if (LIndex < 0)
        return nullptr;
    return static_cast<TCommunicationTerminalClass>(CommunicationTerminalComboBox->itemData(LIndex).value<const void*>());
}

ICommunicationTerminalSettingsFrame* TCommunicationTerminalSettingsFrame::FrameOf(TCommunicationTerminalClass aKind) const
{
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Kind == aKind)
            return L.Frame;
    return nullptr;
}

ICommunicationTerminalSettingsFrame* TCommunicationTerminalSettingsFrame::VisibleCommunicationTerminalSettingsFrame() const
{
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Widget && !L.Widget->isHidden())
            return L.Frame;
    return nullptr;
}

void TCommunicationTerminalSettingsFrame::SelectionChanged()
{
    setUpdatesEnabled(false);
    const TCommunicationTerminalClass LKind = SelectedCommunicationTerminalClass();
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Widget)
            L.Widget->setVisible(L.Kind == LKind && LKind);
    ICommunicationTerminalSettingsFrame* LFrame = LKind ? FrameOf(LKind) : nullptr;
    FindDevicesButton->setVisible(LFrame && LFrame->FindDevicesProcedurePresent(LKind));
    setUpdatesEnabled(true);
    if (OnCommunicationTerminalChanged)
        OnCommunicationTerminalChanged(LKind);
}

void TCommunicationTerminalSettingsFrame::GetSettings(const TCommunicationTerminal& aCommunicationTerminal)
{
    int LIndex = -1;
    for (int i = 0; i < CommunicationTerminalComboBox->count(); ++i)
        if (CommunicationTerminalComboBox->itemData(i).value<const void*>() == aCommunicationTerminal.ClassType())
            LIndex = i;
    if (CommunicationTerminalComboBox->currentIndex() != LIndex)
        CommunicationTerminalComboBox->setCurrentIndex(LIndex); // runs the selection change
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Frame)
            L.Frame->GetSettings(aCommunicationTerminal);
}

PCommunicationTerminal TCommunicationTerminalSettingsFrame::SetSettings()
{
    const TCommunicationTerminalClass LKind = SelectedCommunicationTerminalClass();
    PCommunicationTerminal LTerminal = LKind ? LKind->Create() : std::make_shared<TCommunicationTerminal>();
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Widget && !L.Widget->isHidden())
            L.Frame->SetSettings(*LTerminal);
    return LTerminal;
}

void TCommunicationTerminalSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aCommunicationTerminal)
{
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Frame)
            L.Frame->ApplyRestrictions(aCommunicationTerminal);
}

void TCommunicationTerminalSettingsFrame::OnIdle(bool& aDone)
{
    aDone = true;
    for (const TKindFrame& L : CommunicationTerminalSettingsFrames)
        if (L.Frame) {
            bool LDone = true;
            L.Frame->OnIdle(LDone);
            aDone = aDone && LDone;
        }
}

bool TCommunicationTerminalSettingsFrame::ValidateSettings() const
{
    const TCommunicationTerminalClass LKind = SelectedCommunicationTerminalClass();
    ICommunicationTerminalSettingsFrame* LFrame = LKind ? FrameOf(LKind) : nullptr;
    return LFrame && LFrame->ValidateSettings();
}

void TCommunicationTerminalSettingsFrame::FindDevicesClick()
{
    const TCommunicationTerminalClass LKind = SelectedCommunicationTerminalClass();
    ICommunicationTerminalSettingsFrame* LFrame = LKind ? FrameOf(LKind) : nullptr;
    if (!LFrame || !LFrame->FindDevicesProcedurePresent(LKind))
        return;
    setEnabled(false);
    try {
        LFrame->FindDevices(OnFoundDeviceSelected);
    } catch (const std::exception& E) {
        setEnabled(true);
        ShowError(QString::fromUtf8(E.what()));
        return;
    }
    setEnabled(true);
}

// --- form ----------------------------------------------------------------------------------------

TCommunicationTerminalSettingsForm::TCommunicationTerminalSettingsForm(QWidget* aOwner) : QDialog(aOwner)
{
    setObjectName(QStringLiteral("CommunicationTerminalSettingsForm"));
    setWindowTitle(QStringLiteral("Настройки связи с прибором"));
    auto* LLayout = new QVBoxLayout(this);
    SettingsFrame = new TCommunicationTerminalSettingsFrame(this);
    LLayout->addWidget(SettingsFrame, 1);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    LLayout->addWidget(OKButton);
    LLayout->addWidget(CancelButton);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumSize(380, 460);
    resize(380, 460);
    FIdleTimer = new QTimer(this);
    FIdleTimer->setInterval(50);
    connect(FIdleTimer, &QTimer::timeout, this, &TCommunicationTerminalSettingsForm::Idle);
    FIdleTimer->start();
}

void TCommunicationTerminalSettingsForm::Idle()
{
    bool LDone = true;
    SettingsFrame->OnIdle(LDone);
    OKButton->setEnabled(SettingsFrame->ValidateSettings());
}

bool ExecuteCommunicationTerminalSettings(PCommunicationTerminal& aCommunicationTerminal,
                                          const std::vector<TCommunicationTerminalClass>& aCommunicationTerminals,
                                          bool aStayOnTop)
{
    TCommunicationTerminalSettingsForm LForm(DialogsMainWindow());
    if (aStayOnTop)
        LForm.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    LForm.SettingsFrame->AdjustAvailableCommunicationTerminals(aCommunicationTerminals);
    const PCommunicationTerminal LCurrent =
        aCommunicationTerminal ? aCommunicationTerminal : std::make_shared<TCommunicationTerminal>();
    LForm.SettingsFrame->ApplyRestrictions(*LCurrent);
    LForm.SettingsFrame->GetSettings(*LCurrent);
    LForm.Idle();
    if (QWidget* LMain = DialogsMainWindow())
        LForm.move(LMain->frameGeometry().center() - QPoint(LForm.width() / 2, LForm.height() / 2));
    if (LForm.exec() != QDialog::Accepted)
        return false;
    aCommunicationTerminal = LForm.SettingsFrame->SetSettings();
    return true;
}

void RegisterVentoraTerminalSettingsFrames()
{
    const TCommunicationTerminalClass LCOM = TCommunicationTerminalTalvoCOM::StaticClass();
    RegisterCommunicationTerminalSettingsFrame(LCOM->ClassName, [LCOM](QObject* aOwner) -> QObject* {
        return new TCommunicationTerminalCOMSettingsFrame(qobject_cast<QWidget*>(aOwner), LCOM);
    });
    RegisterCommunicationTerminalSettingsFrame(
        TCommunicationTerminalTalvoUSB::StaticClass()->ClassName,
        [](QObject* aOwner) -> QObject* { return new TCommunicationTerminalTalvoUSBSettingsFrame(qobject_cast<QWidget*>(aOwner)); });
}
