/*
 * Builds the connection settings frame and dialog. The frame puts one panel of controls per
 * connection kind into a shared container and shows only the panel of the kind picked in the top
 * combo. GetValues copies a record into the controls of every kind, and SetValues writes back only
 * the fields of the selected kind. Each edit emits Changed, which the dialog uses to enable "OK"
 * when every frame's controls are valid. A device search disables the frame until TDeviceSearchUi
 * reports Ended, and its pick is written into the matching controls.
 */
#include "exchangeinterfacesettings.h"

#include "comboboxhelpers.h"
#include "devicesearch.h"
#include "devicesearchui.h"
#include "identification.h"
#include "pathcombobox.h"
#include "serialtransport.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Used as both the label column's minimum width and each label's fixed width, so the label column
// lines up across all panels; longer labels wrap instead of widening it.
constexpr int kLabelWidth = 118;
// Shared as the tooltip of the COM address box and the broker VCP output box.
const char* const kAddressHint = "Задаётся в настройках на приборе. 65535 для широковещательного запроса";

// A panel of rows: label, control, optional button.
class TPanel {
public:
    // The panel widget belongs to aParent through Qt parentage, so a TPanel can go out of scope
    // once its rows are built, as the constructor's local panels do. Column 1 takes the spare
    // width.
    TPanel(QWidget* aParent, const char* aName) {
        Widget = new QWidget(aParent);
        Widget->setObjectName(QString::fromLatin1(aName));
        FGrid = new QGridLayout(Widget);
        FGrid->setContentsMargins(0, 2, 0, 2);
        FGrid->setVerticalSpacing(4);
        FGrid->setColumnMinimumWidth(0, kLabelWidth);
        FGrid->setColumnStretch(1, 1);
    }
    // Each call fills the next grid row. Without a button the control spans columns 1 and 2; with
    // one, the button takes column 2. The control is returned so a caller can create, place and
    // store it in one expression.
    template <class T>
    T* Row(const QString& aLabel, T* aControl, const char* aName, QToolButton* aButton = nullptr) {
        auto* label = new QLabel(aLabel, Widget);
        label->setWordWrap(true);
        label->setFixedWidth(kLabelWidth);
        aControl->setObjectName(QString::fromLatin1(aName));
        FGrid->addWidget(label, FRow, 0);
        if (aButton)
            FGrid->addWidget(aButton, FRow, 2);
        FGrid->addWidget(aControl, FRow, 1, 1, aButton ? 1 : 2);
        ++FRow;
        return aControl;
    }
    QWidget* Widget;

private:
    QGridLayout* FGrid;
    int FRow = 0;
};

// The icon comes from the parent's style.
QToolButton* RefreshButton(QWidget* aParent, const char* aName) {
    auto* button = new QToolButton(aParent);
    button->setObjectName(QString::fromLatin1(aName));
    button->setIcon(aParent->style()->standardIcon(QStyle::SP_BrowserReload));
    button->setToolTip(QStringLiteral("Обновить список портов"));
    button->setAutoRaise(true);
    return button;
}

// Item data is the position in SerialSpeeds, not the speed: the item at index 3 has data 3.
// SetValues writes this position as the record's speed, and GetValues uses the record's speed
// directly as the combo index, so both depend on the combo holding SerialSpeeds in order.
// FindCOMDevices reads the item text as the speed.
QComboBox* SpeedList(QWidget* aParent) {
    auto* speeds = new QComboBox(aParent);
    const std::vector<int>& list = SerialSpeeds();
    for (size_t i = 0; i < list.size(); ++i)
        speeds->addItem(QString::number(list[i]), int(i));
    speeds->setCurrentIndex(3); // 9600
    return speeds;
}

// The range is set before the value, so the value is clamped into it.
QSpinBox* NumberBox(QWidget* aParent, int aMin, int aMax, int aValue) {
    auto* box = new QSpinBox(aParent);
    box->setRange(aMin, aMax);
    box->setValue(aValue);
    return box;
}

// The validator accepts 0 to 8 digits so partial typing stays possible. Only exactly 8 counts as
// valid (TechNumberValid). The default text has 8 digits, so a new box starts valid.
QLineEdit* TechNumberEdit(QWidget* aParent) {
    auto* edit = new QLineEdit(QStringLiteral("10000000"), aParent);
    edit->setMaxLength(8);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), edit));
    edit->setToolTip(QStringLiteral("Восьмизначный номер с наклейки со штрихкодом"));
    return edit;
}

// The validator only limits the characters to digits and dots. Whether the text is a usable
// address is decided by IsValidIPAddress, which drives the colour and the "OK" check.
QLineEdit* AddressEdit(QWidget* aParent) {
    auto* edit = new QLineEdit(QStringLiteral("192.168.0.1"), aParent);
    edit->setMaxLength(16);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,16}")), edit));
    return edit;
}

// Works on a copy of the palette, so only the text role changes: black when valid, red when not.
void SetTextColour(QLineEdit* aEdit, bool aValid) {
    QPalette palette = aEdit->palette();
    palette.setColor(QPalette::Text, aValid ? QColor(Qt::black) : QColor(Qt::red));
    aEdit->setPalette(palette);
}

// Checks the length only; the validator already keeps the text to digits. For example, "1234567"
// fails and "12345678" passes.
bool TechNumberValid(const QLineEdit* aEdit) {
    return aEdit->text().size() == 8;
}

} // namespace

// --- frame ---------------------------------------------------------------------------------------

TExchangeInterfaceSettingsFrame::TExchangeInterfaceSettingsFrame(QWidget* aOwner) : QWidget(aOwner) {
    // The default port lister must be set here because the constructor's last step fills the three
    // port lists through it. A replacement assigned later only applies on the next refresh click.
    setObjectName(QStringLiteral("ExchangeInterfaceSettingsFrame"));
    ListPorts = [] { return ListCOMPorts(); };
    // By default the UDP search listens on any address and queries the instruments' port.
    UDPDiscovery.AnyAddress = true;
    UDPDiscovery.InstrumentPort = UDPInstrumentPort;
    // Ended re-enables the frame. SearchStarted disabled it.
    FSearch = new TDeviceSearchUi(this);
    connect(FSearch, &TDeviceSearchUi::Ended, this, &TExchangeInterfaceSettingsFrame::SearchEnded);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);

    // The top row holds the kind combo with the device search button in column 2.
    TPanel top(this, "pnExchangeInterfaces");
    sbFindDevices = new QToolButton(top.Widget);
    sbFindDevices->setObjectName(QStringLiteral("sbFindDevices"));
    sbFindDevices->setText(QStringLiteral("Найти"));
    sbFindDevices->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    sbFindDevices->setToolButtonStyle(Qt::ToolButtonIconOnly);
    sbFindDevices->setToolTip(QStringLiteral("Найти приборы"));
    sbFindDevices->setAutoRaise(true);
    cbExchangeInterfaces = top.Row(QStringLiteral("Интерфейс связи"), new QComboBox(top.Widget),
                                   "cbExchangeInterfaces", sbFindDevices);
    cbExchangeInterfaces->setToolTip(QStringLiteral("Способ подключения прибора к компьютеру"));
    layout->addWidget(top.Widget);

    // This widget holds all six panels. cbExchangeInterfacesChange fixes its height to that of the
    // visible panel, and the stretch below keeps everything at the top.
    pnPanels = new QWidget(this);
    pnPanels->setObjectName(QStringLiteral("pnPanels"));
    auto* panels = new QVBoxLayout(pnPanels);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(0);
    layout->addWidget(pnPanels);
    layout->addStretch(1);

    TPanel com(pnPanels, "pnCOM");
    pnCOM = com.Widget;
    sbFindCOMPorts = RefreshButton(pnCOM, "sbFindCOMPorts");
    cbCOMPorts = com.Row(QStringLiteral("Порт"), new TPathComboBox(pnCOM), "cbCOMPorts", sbFindCOMPorts);
    cbCOMSpeeds = com.Row(QStringLiteral("Скорость"), SpeedList(pnCOM), "cbCOMSpeeds");
    cbCOMSpeeds->setToolTip(QStringLiteral("Для приборов, эмулирующих COM-порт, скорость всегда 115200"));
    sbxCOMAddress = com.Row(QStringLiteral("Сетевой адрес"), NumberBox(pnCOM, 1, 65535, 1), "sbxCOMAddress");
    sbxCOMAddress->setToolTip(QString::fromUtf8(kAddressHint));

    TPanel usb(pnPanels, "pnUSB");
    pnUSB = usb.Widget;
    edTechNumber = usb.Row(QStringLiteral("Технологический номер"), TechNumberEdit(pnUSB), "edTechNumber");

    TPanel udp(pnPanels, "pnUDP");
    pnUDP = udp.Widget;
    edUDPAddress = udp.Row(QStringLiteral("IP-адрес"), AddressEdit(pnUDP), "edUDPAddress");
    // Display only. GetValues changes it just for UDP or Wi-Fi records.
    sbxUDPPort = udp.Row(QStringLiteral("Порт"), NumberBox(pnUDP, 0, 65535, 1337), "sbxUDPPort");
    sbxUDPPort->setEnabled(false);

    TPanel wifi(pnPanels, "pnWiFi");
    pnWiFi = wifi.Widget;
    edWiFiTCPAddress = wifi.Row(QStringLiteral("IP-адрес"), AddressEdit(pnWiFi), "edWiFiTCPAddress");
    sbxWiFiTCPPort = wifi.Row(QStringLiteral("Порт"), NumberBox(pnWiFi, 0, 65535, 1337), "sbxWiFiTCPPort");
    sbxWiFiTCPPort->setEnabled(false);

    TPanel brokerRS(pnPanels, "pnBrokerRS");
    pnBrokerRS = brokerRS.Widget;
    sbFindBrokerRSCOMPorts = RefreshButton(pnBrokerRS, "sbFindBrokerRSCOMPorts");
    cbBrokerRSCOMPorts = brokerRS.Row(QStringLiteral("Порт"), new TPathComboBox(pnBrokerRS), "cbBrokerRSCOMPorts",
                                      sbFindBrokerRSCOMPorts);
    cbBrokerRSCOMSpeeds =
        brokerRS.Row(QStringLiteral("Скорость"), SpeedList(pnBrokerRS), "cbBrokerRSCOMSpeeds");
    sbxBrokerRSOutput =
        brokerRS.Row(QStringLiteral("Номер выхода"), NumberBox(pnBrokerRS, 1, 16, 1), "sbxBrokerRSOutput");

    TPanel brokerUSB(pnPanels, "pnBrokerUSB");
    pnBrokerUSB = brokerUSB.Widget;
    edBrokerVCPTechNumber = brokerUSB.Row(QStringLiteral("Технологический номер блока индикации"),
                                          TechNumberEdit(pnBrokerUSB), "edBrokerVCPTechNumber");
    sbFindBrokerVCPCOMPorts = RefreshButton(pnBrokerUSB, "sbFindBrokerVCPCOMPorts");
    cbBrokerVCPCOMPorts = brokerUSB.Row(QStringLiteral("Порт"), new TPathComboBox(pnBrokerUSB),
                                        "cbBrokerVCPCOMPorts", sbFindBrokerVCPCOMPorts);
    sbxBrokerVCPOutput =
        brokerUSB.Row(QStringLiteral("Номер выхода"), NumberBox(pnBrokerUSB, 1, 16, 1), "sbxBrokerVCPOutput");
    sbxBrokerVCPOutput->setToolTip(QString::fromUtf8(kAddressHint));

    // All panels start hidden; the first kind selection shows the right one.
    for (QWidget* panel : {pnCOM, pnUSB, pnUDP, pnWiFi, pnBrokerRS, pnBrokerUSB}) {
        panel->hide();
        panels->addWidget(panel);
    }

    connect(cbExchangeInterfaces, &QComboBox::currentIndexChanged, this,
            &TExchangeInterfaceSettingsFrame::cbExchangeInterfacesChange);
    connect(sbFindDevices, &QToolButton::clicked, this, &TExchangeInterfaceSettingsFrame::sbFindDevicesClick);
    // Each refresh button refills only its own port combo. The combo pointer is copied into the
    // lambda.
    const std::pair<QToolButton*, QComboBox*> portButtons[] = {
        {sbFindCOMPorts, cbCOMPorts},
        {sbFindBrokerRSCOMPorts, cbBrokerRSCOMPorts},
        {sbFindBrokerVCPCOMPorts, cbBrokerVCPCOMPorts}};
    for (const auto& [button, list] : portButtons) {
        QComboBox* ports = list;
        connect(button, &QToolButton::clicked, this, [this, ports] { sbFindCOMPortsClick(ports); });
    }
    // Address and tech number edits recolour themselves on every keystroke and emit Changed.
    for (QLineEdit* edit : {edUDPAddress, edWiFiTCPAddress})
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { edIPAddressValidating(edit); });
    for (QLineEdit* edit : {edTechNumber, edBrokerVCPTechNumber})
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { TechNumberValidating(edit); });
    // Selection changes in these combos can change validity, so they re-emit Changed directly.
    for (QComboBox* list :
         {cbCOMPorts, cbCOMSpeeds, cbBrokerRSCOMPorts, cbBrokerRSCOMSpeeds, cbBrokerVCPCOMPorts})
        connect(list, &QComboBox::currentIndexChanged, this, &TExchangeInterfaceSettingsFrame::Changed);

    // An empty list offers every kind and selects the first. The port lists are then filled once
    // from ListPorts.
    AdjustAvailableExchangeInterfaces();
    for (QComboBox* ports : {cbCOMPorts, cbBrokerRSCOMPorts, cbBrokerVCPCOMPorts})
        sbFindCOMPortsClick(ports);
}

// The combo is rebuilt under a signal blocker so clear and addItem don't run the change handler
// per item; one explicit call afterwards updates the panels and emits Changed. Item data holds the
// kind, so index and kind can differ: offering {2, 5} gives index 0 with data 2.
void TExchangeInterfaceSettingsFrame::AdjustAvailableExchangeInterfaces(
    const std::vector<int>& aAvailableExchangeInterfaces) {
    {
        const QSignalBlocker block(cbExchangeInterfaces);
        cbExchangeInterfaces->clear();
        for (int kind = 0; kind <= MaxInterfaceKind; ++kind)
            if (aAvailableExchangeInterfaces.empty() ||
                std::find(aAvailableExchangeInterfaces.begin(), aAvailableExchangeInterfaces.end(), kind) !=
                    aAvailableExchangeInterfaces.end())
                cbExchangeInterfaces->addItem(InterfaceKindName(kind), kind);
        // -1 when no listed kind lies within 0..MaxInterfaceKind.
        cbExchangeInterfaces->setCurrentIndex(cbExchangeInterfaces->count() > 0 ? 0 : -1);
    }
    cbExchangeInterfacesChange();
}

int TExchangeInterfaceSettingsFrame::SelectedKind() const {
    const int index = cbExchangeInterfaces->currentIndex();
    // Returns the kind stored in the item, not the combo position.
    return index < 0 ? -1 : cbExchangeInterfaces->itemData(index).toInt();
}

void TExchangeInterfaceSettingsFrame::cbExchangeInterfacesChange() {
    // With nothing selected, the panels are shown as for kind 0.
    const int kind = std::max(0, SelectedKind());
    // Broker485 and Broker232 share one panel. Every other kind with a panel has its own, and any
    // other kind shows none.
    pnCOM->setVisible(kind == ikCOM);
    pnUSB->setVisible(kind == ikUSB);
    pnUDP->setVisible(kind == ikUDP);
    pnWiFi->setVisible(kind == ikWiFi);
    pnBrokerRS->setVisible(kind == ikBroker485 || kind == ikBroker232);
    pnBrokerUSB->setVisible(kind == ikBrokerVCP);
    // The search button appears only for the three kinds that sbFindDevicesClick can search.
    sbFindDevices->setVisible(kind == ikCOM || kind == ikUSB || kind == ikUDP);
    int height = 0;
    // isHidden is used because it reflects the explicit show/hide even before the frame itself is
    // on screen, when isVisible would be false for every panel.
    for (QWidget* panel : {pnCOM, pnUSB, pnUDP, pnWiFi, pnBrokerRS, pnBrokerUSB})
        if (!panel->isHidden())
            height += panel->sizeHint().height();
    pnPanels->setFixedHeight(height);
    const int index = cbExchangeInterfaces->currentIndex();
    // The callback receives the kind and its displayed name, and only when an item is really
    // selected.
    if (OnInterfaceChanged && index >= 0)
        OnInterfaceChanged(kind, cbExchangeInterfaces->itemText(index));
    emit Changed();
}

void TExchangeInterfaceSettingsFrame::FillPorts(QComboBox* aPorts) {
    // The system's ports come first, then any kept record ports the system does not list, without
    // duplicates.
    QStringList names = ListPorts ? ListPorts() : QStringList();
    for (const QString& kept : FKeptPorts)
        if (!names.contains(kept))
            names << kept;
    // Signals are blocked during the refill, so the first item (or none) becomes current silently;
    // callers emit Changed themselves.
    const QSignalBlocker block(aPorts);
    aPorts->clear();
    aPorts->addItems(names);
    aPorts->setCurrentIndex(names.isEmpty() ? -1 : 0);
}

void TExchangeInterfaceSettingsFrame::sbFindCOMPortsClick(QComboBox* aPorts) {
    FillPorts(aPorts);
    emit Changed();
}

void TExchangeInterfaceSettingsFrame::SelectPort(QComboBox* aPorts, const QString& aPort) {
    // A port of the settings that is not present now (unplugged adapter, a pty) stays offered, so
    // opening and confirming the dialog never loses it.
    if (!aPort.isEmpty() && aPorts->findText(aPort, Qt::MatchExactly) < 0) {
        // Remembering the port in FKeptPorts lets a later refresh (FillPorts) keep offering it.
        if (!FKeptPorts.contains(aPort))
            FKeptPorts << aPort;
        const QSignalBlocker block(aPorts);
        aPorts->addItem(aPort);
    }
    SelectComboItemByText(aPorts, aPort);
}

void TExchangeInterfaceSettingsFrame::edIPAddressValidating(QLineEdit* aEdit) {
    SetTextColour(aEdit, IsValidIPAddress(aEdit->text()));
    emit Changed();
}

void TExchangeInterfaceSettingsFrame::TechNumberValidating(QLineEdit* aEdit) {
    SetTextColour(aEdit, TechNumberValid(aEdit));
    emit Changed();
}

void TExchangeInterfaceSettingsFrame::GetValues(const TExchangeInterface& aExchangeInterface) {
    // A kind the scheme does not offer leaves the first offered one selected.
    if (const int index = cbExchangeInterfaces->findData(aExchangeInterface.eiInterface()); index >= 0) {
        const QSignalBlocker block(cbExchangeInterfaces);
        cbExchangeInterfaces->setCurrentIndex(index);
    }
    // Runs even when the kind was not found, so panel visibility and Changed always follow the
    // load.
    cbExchangeInterfacesChange();
    // The record holds one port, speed, address, tech number and IP address. Each is written into
    // the matching controls of every kind, and SetValues later reads back only those of the
    // selected kind.
    for (QComboBox* ports : {cbCOMPorts, cbBrokerRSCOMPorts, cbBrokerVCPCOMPorts})
        SelectPort(ports, aExchangeInterface.eiRS232Port);
    for (QComboBox* speeds : {cbCOMSpeeds, cbBrokerRSCOMSpeeds})
        speeds->setCurrentIndex(aExchangeInterface.eiRS232Speed());
    for (QSpinBox* box : {sbxCOMAddress, sbxBrokerRSOutput, sbxBrokerVCPOutput})
        box->setValue(aExchangeInterface.eiNetAddress());
    for (QLineEdit* edit : {edTechNumber, edBrokerVCPTechNumber})
        edit->setText(aExchangeInterface.eiTechNumberText());
    for (QLineEdit* edit : {edUDPAddress, edWiFiTCPAddress})
        edit->setText(aExchangeInterface.eiIPAddress());
    // The port boxes cannot be edited: a record of another kind keeps the instruments' port 1337
    // there, not its own unused port (502 by default), which no instrument would answer on.
    if (aExchangeInterface.eiInterface() == ikUDP || aExchangeInterface.eiInterface() == ikWiFi)
        for (QSpinBox* box : {sbxUDPPort, sbxWiFiTCPPort})
            box->setValue(aExchangeInterface.eiIPPort());
    // setText skips the validators' signals when the text does not change.
    for (QLineEdit* edit : {edUDPAddress, edWiFiTCPAddress})
        SetTextColour(edit, IsValidIPAddress(edit->text()));
    for (QLineEdit* edit : {edTechNumber, edBrokerVCPTechNumber})
        SetTextColour(edit, TechNumberValid(edit));
    // Announces the load once, so "OK" is re-checked after all controls are set.
    emit Changed();
}

void TExchangeInterfaceSettingsFrame::SetValues(TExchangeInterface& aExchangeInterface) const {
    // Without a selected kind the record is left untouched. Otherwise only the fields of that kind
    // are written; the others keep what the record had.
    const int kind = SelectedKind();
    if (kind < 0)
        return;
    aExchangeInterface.seteiInterface(kind);
    // The speed tag is the item data, the position in SerialSpeeds.
    const auto speedTag = [](const QComboBox* aSpeeds) { return aSpeeds->currentData().toInt(); };
    switch (kind) {
    case ikCOM:
        aExchangeInterface.eiRS232Port = cbCOMPorts->currentText();
        aExchangeInterface.seteiRS232Speed(speedTag(cbCOMSpeeds));
        aExchangeInterface.seteiNetAddress(sbxCOMAddress->value());
        break;
    case ikUSB:
        aExchangeInterface.seteiTechNumber(edTechNumber->text());
        aExchangeInterface.eiUSBPID = 0xFFFF;
        break;
    case ikUDP:
        aExchangeInterface.seteiIPAddress(edUDPAddress->text());
        aExchangeInterface.seteiIPPort(uint16_t(sbxUDPPort->value()));
        break;
    case ikWiFi:
        aExchangeInterface.seteiIPAddress(edWiFiTCPAddress->text());
        aExchangeInterface.seteiIPPort(uint16_t(sbxWiFiTCPPort->value()));
        break;
    case ikBroker485:
    case ikBroker232:
        aExchangeInterface.eiRS232Port = cbBrokerRSCOMPorts->currentText();
        aExchangeInterface.seteiRS232Speed(speedTag(cbBrokerRSCOMSpeeds));
        aExchangeInterface.seteiNetAddress(sbxBrokerRSOutput->value());
        break;
    case ikBrokerVCP:
        aExchangeInterface.seteiTechNumber(edBrokerVCPTechNumber->text());
        aExchangeInterface.eiRS232Port = cbBrokerVCPCOMPorts->currentText();
        aExchangeInterface.seteiNetAddress(sbxBrokerVCPOutput->value());
        break;
    default:
        break;
    }
}

// Only the selected kind's controls count. With nothing selected the result is false; kinds
// without a case here need no input and pass. A COM record with an empty port list has index -1,
// so "OK" stays disabled.
bool TExchangeInterfaceSettingsFrame::CheckControlsValid() const {
    switch (SelectedKind()) {
    case -1:
        return false;
    case ikCOM:
        return cbCOMPorts->currentIndex() >= 0 && cbCOMSpeeds->currentIndex() >= 0;
    case ikUSB:
        return TechNumberValid(edTechNumber);
    case ikUDP:
        return IsValidIPAddress(edUDPAddress->text());
    case ikWiFi:
        return IsValidIPAddress(edWiFiTCPAddress->text());
    case ikBroker485:
    case ikBroker232:
        return cbBrokerRSCOMPorts->currentIndex() >= 0 && cbBrokerRSCOMSpeeds->currentIndex() >= 0;
    case ikBrokerVCP:
        return cbBrokerVCPCOMPorts->currentIndex() >= 0 && TechNumberValid(edBrokerVCPTechNumber);
    default:
        return true;
    }
}

// A second click while a search runs is ignored. Only COM, USB and UDP can be searched.
void TExchangeInterfaceSettingsFrame::sbFindDevicesClick() {
    if (FSearch->Busy())
        return;
    switch (SelectedKind()) {
    case ikCOM:
        FindCOMDevices();
        break;
    case ikUSB:
        FindUSBDevices();
        break;
    case ikUDP:
        FindUDPDevices();
        break;
    default:
        break;
    }
}

// Called only when the search UI accepted the request, so SearchEnded is sure to follow.
void TExchangeInterfaceSettingsFrame::SearchStarted() {
    // Enabled again once the search and its list have ended (SearchEnded).
    setEnabled(false);
}

void TExchangeInterfaceSettingsFrame::SearchEnded() {
    // Validity is re-checked after re-enabling, since a pick may have changed the controls.
    setEnabled(true);
    emit Changed();
}

void TExchangeInterfaceSettingsFrame::FindCOMDevices() {
    // A search needs a chosen port and speed.
    if (cbCOMPorts->currentIndex() < 0 || cbCOMSpeeds->currentIndex() < 0)
        return;
    // The boxes' own state counts, not the frame's (disabled while the search runs).
    const bool speedsOpen = cbCOMSpeeds->isEnabledTo(this);
    const bool addressOpen = sbxCOMAddress->isEnabledTo(this);
    // The plan learns whether speed and address are free to search or fixed to the given values.
    // The pick later overwrites only the open ones.
    TSerialSearchPlan plan = SerialSearchPlanOf(cbCOMPorts->currentText(), speedsOpen,
                                                cbCOMSpeeds->currentText().toInt(), addressOpen,
                                                sbxCOMAddress->value());
    // The frame's waits override whatever the plan builder chose.
    plan.BroadcastWaitMs = BroadcastWaitMs;
    plan.AddressWaitMs = AddressWaitMs;
    if (FSearch->FindSerial(plan, [this, speedsOpen, addressOpen](const TFoundSerialDevice& aDevice, const QStringList&) {
            if (speedsOpen)
                SelectComboItemByText(cbCOMSpeeds, QString::number(aDevice.Speed));
            if (addressOpen)
                sbxCOMAddress->setValue(aDevice.Address);
        }))
        SearchStarted();
}

void TExchangeInterfaceSettingsFrame::FindUSBDevices() {
    if (FSearch->FindUSB(TUSBForm::Calibration, [this](const QStringList& aRow) {
            // The picked row's second column becomes the tech number. The first two columns go to
            // the callback.
            edTechNumber->setText(aRow.at(1));
            if (OnFoundDeviceSelected)
                OnFoundDeviceSelected(aRow.at(0), aRow.at(1));
        }))
        SearchStarted();
}

void TExchangeInterfaceSettingsFrame::FindUDPDevices() {
    if (FSearch->FindUDP(UDPDiscovery, [this](const QStringList& aRow) {
            // Here the third column of the picked row becomes the IP address.
            edUDPAddress->setText(aRow.at(2));
            if (OnFoundDeviceSelected)
                OnFoundDeviceSelected(aRow.at(0), aRow.at(1));
        }))
        SearchStarted();
}

// --- form ----------------------------------------------------------------------------------------

TExchangeInterfaceSettingsForm::TExchangeInterfaceSettingsForm(QWidget* aOwner) : QDialog(aOwner) {
    setObjectName(QStringLiteral("ExchangeInterfaceSettingsForm"));
    setWindowTitle(QStringLiteral("Настройки связи с прибором"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    tcPacks = new QTabWidget(this);
    tcPacks->setObjectName(QStringLiteral("tcPacks"));
    tcPacks->setTabBarAutoHide(true); // one pack: no tabs
    layout->addWidget(tcPacks, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog's size is fixed, whatever the number of tabs.
    setFixedSize(ClientWidth, ClientHeight);
    // The idle check: every edit triggers it, and a timer catches whatever changes otherwise.
    FIdleTimer = new QTimer(this);
    // Polls validity every 100 ms, alongside the Changed-driven checks.
    FIdleTimer->setInterval(100);
    connect(FIdleTimer, &QTimer::timeout, this, &TExchangeInterfaceSettingsForm::UpdateOKButton);
    FIdleTimer->start();
}

// Order matters. Kinds are limited first, then the pack's procedure may adjust the frame, and then
// the record is loaded, so the record's kind overrides the first-offered default when it is on
// offer. The tab widget owns the frame.
TExchangeInterfaceSettingsFrame* TExchangeInterfaceSettingsForm::AddPack(TExchangeInterfacePack* aPack) {
    auto* frame = new TExchangeInterfaceSettingsFrame(tcPacks);
    tcPacks->addTab(frame, aPack->FDeviceName);
    frame->AdjustAvailableExchangeInterfaces(aPack->FAvailableInterfaces);
    if (aPack->FAdjustFrameProcedure)
        aPack->FAdjustFrameProcedure(frame);
    if (aPack->FPExchangeInterface)
        frame->GetValues(*aPack->FPExchangeInterface);
    connect(frame, &TExchangeInterfaceSettingsFrame::Changed, this,
            &TExchangeInterfaceSettingsForm::UpdateOKButton);
    // The pairing lets StoreValues and the final check visit each frame with its own record.
    FExchangeInterfacePackGUIDatas.emplace_back(aPack, frame);
    UpdateOKButton();
    return frame;
}

// Starts from true, so a dialog with no packs allows "OK". The && stops checking at the first
// invalid frame.
void TExchangeInterfaceSettingsForm::UpdateOKButton() {
    bool valid = true;
    for (const auto& [pack, frame] : FExchangeInterfacePackGUIDatas)
        valid = valid && frame->CheckControlsValid();
    btOK->setEnabled(valid);
}

void TExchangeInterfaceSettingsForm::StoreValues() {
    // Packs without a record are shown but never written.
    for (const auto& [pack, frame] : FExchangeInterfacePackGUIDatas)
        if (pack->FPExchangeInterface)
            frame->SetValues(*pack->FPExchangeInterface);
}

bool ExecuteExchangeInterfaceSettings(const std::vector<TExchangeInterfacePack*>& aPacks, QWidget* aOwner) {
    // Without aOwner, the active window becomes the dialog's parent, if there is one. The dialog
    // is centred over it.
    QWidget* owner = aOwner ? aOwner->window() : QApplication::activeWindow();
    TExchangeInterfaceSettingsForm form(owner);
    // Null packs are skipped.
    for (TExchangeInterfacePack* pack : aPacks)
        if (pack)
            form.AddPack(pack);
    if (owner)
        form.move(owner->frameGeometry().center() - QPoint(form.width() / 2, form.height() / 2));
    if (form.exec() != QDialog::Accepted)
        return false;
    // "OK" may have been pressed just as an edit made the controls invalid.
    for (const auto& [pack, frame] : form.FExchangeInterfacePackGUIDatas)
        if (!frame->CheckControlsValid())
            return false;
    // Records are written only after every frame passed the last check.
    form.StoreValues();
    return true;
}
