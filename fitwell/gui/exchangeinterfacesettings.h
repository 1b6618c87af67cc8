#pragma once
// The connection settings dialog: one frame per edited connection record (tabs when there are
// several), the kinds the scheme allows, the settings each kind needs, and the device searches
// (serial line, USB, UDP broadcast) that fill them in. The searches run on workers behind the
// progress window; the dialog never waits on a device itself.

#include "exchangeinterface.h"
#include "udptransport.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class TDeviceSearchUi;
class TExchangeInterfaceSettingsFrame;

struct TExchangeInterfacePack {
    QString FDeviceName; // tab text
    TExchangeInterface* FPExchangeInterface = nullptr;
    std::vector<int> FAvailableInterfaces; // kinds offered; empty: all
    std::function<void(TExchangeInterfaceSettingsFrame*)> FAdjustFrameProcedure;
};

class TExchangeInterfaceSettingsFrame : public QWidget {
    Q_OBJECT
public:
    explicit TExchangeInterfaceSettingsFrame(QWidget* aOwner);

    // Offers these kinds in ascending order (empty: all 0..21), selects the first.
    void AdjustAvailableExchangeInterfaces(const std::vector<int>& aAvailableExchangeInterfaces = {});
    // Record -> controls.
    void GetValues(const TExchangeInterface& aExchangeInterface);
    // Controls -> record (through the record's own setters and their limits).
    void SetValues(TExchangeInterface& aExchangeInterface) const;
    bool CheckControlsValid() const;
    // The selected kind, -1 when none is selected.
    int SelectedKind() const;

    std::function<void(int aKind, const QString& aName)> OnInterfaceChanged;
    std::function<void(const QString& aName, const QString& aTechNumber)> OnFoundDeviceSelected;

    // The searches of the device button (also callable directly). Each returns at once: the frame
    // stays disabled until the search and its list have ended, then takes the pick over.
    void FindCOMDevices();
    void FindUSBDevices();
    void FindUDPDevices();

    // The serial ports offered (the system's, by default). A refresh button asks it again.
    std::function<QStringList()> ListPorts;
    // Answer waits of the serial search: the broadcast query per speed, then each address.
    int BroadcastWaitMs = 250;
    int AddressWaitMs = 250;
    // The UDP discovery: one socket on any address, one broadcast to 255.255.255.255.
    TDiscoveryOptions UDPDiscovery;

    QLabel* lbExchangeInterfaces = nullptr;
    QComboBox* cbExchangeInterfaces = nullptr;
    QToolButton* sbFindDevices = nullptr;
    QWidget* pnPanels = nullptr;

    QWidget* pnCOM = nullptr;
    QComboBox* cbCOMPorts = nullptr;
    QToolButton* sbFindCOMPorts = nullptr;
    QComboBox* cbCOMSpeeds = nullptr;
    QSpinBox* sbxCOMAddress = nullptr;

    QWidget* pnUSB = nullptr;
    QLineEdit* edTechNumber = nullptr;

    QWidget* pnUDP = nullptr;
    QLineEdit* edUDPAddress = nullptr;
    QSpinBox* sbxUDPPort = nullptr;

    QWidget* pnWiFi = nullptr;
    QLineEdit* edWiFiTCPAddress = nullptr;
    QSpinBox* sbxWiFiTCPPort = nullptr;

    QWidget* pnBrokerRS = nullptr;
    QComboBox* cbBrokerRSCOMPorts = nullptr;
    QToolButton* sbFindBrokerRSCOMPorts = nullptr;
    QComboBox* cbBrokerRSCOMSpeeds = nullptr;
    QSpinBox* sbxBrokerRSOutput = nullptr;

    QWidget* pnBrokerUSB = nullptr;
    QLineEdit* edBrokerVCPTechNumber = nullptr;
    QComboBox* cbBrokerVCPCOMPorts = nullptr;
    QToolButton* sbFindBrokerVCPCOMPorts = nullptr;
    QSpinBox* sbxBrokerVCPOutput = nullptr;

signals:
    // Any edit that may change the validity of the controls.
    void Changed();

private:
    void cbExchangeInterfacesChange();
    void sbFindDevicesClick();
    void SearchStarted();
    void SearchEnded();
    void sbFindCOMPortsClick(QComboBox* aPorts);
    void FillPorts(QComboBox* aPorts);
    void SelectPort(QComboBox* aPorts, const QString& aPort);
    void edIPAddressValidating(QLineEdit* aEdit);
    void TechNumberValidating(QLineEdit* aEdit);

    QStringList FKeptPorts; // ports of the record that the system does not list (now)
    TDeviceSearchUi* FSearch = nullptr;
};

class TExchangeInterfaceSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TExchangeInterfaceSettingsForm(QWidget* aOwner);

    // One tab per pack; the frame is set up from the pack's record.
    TExchangeInterfaceSettingsFrame* AddPack(TExchangeInterfacePack* aPack);
    // "OK" enabled exactly when every frame's controls are valid.
    void UpdateOKButton();
    // Writes every frame into its pack's record.
    void StoreValues();

    QTabWidget* tcPacks = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;
    std::vector<std::pair<TExchangeInterfacePack*, TExchangeInterfaceSettingsFrame*>>
        FExchangeInterfacePackGUIDatas;

    static constexpr int ClientWidth = 320;
    static constexpr int ClientHeight = 260;

private:
    QTimer* FIdleTimer = nullptr;
};

// Shows the dialog over aOwner; on "OK" writes every pack's record and returns true, otherwise
// leaves the records as they were.
bool ExecuteExchangeInterfaceSettings(const std::vector<TExchangeInterfacePack*>& aPacks,
                                      QWidget* aOwner = nullptr);
