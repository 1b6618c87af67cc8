#pragma once
// The connection settings dialog: a modal form over a container frame that lists the offered
// terminal kinds and shows the settings frame each kind creates, with a device search per kind.

#include "communicationterminal.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedLayout;
class QTimer;
class TDeviceSearchUi;

using TFoundDeviceSelected = std::function<void(const QString& aName, const QString& aTechNumber)>;

class ICommunicationTerminalSettingsFrame {
public:
    virtual ~ICommunicationTerminalSettingsFrame() = default;
    virtual void GetSettings(const TCommunicationTerminal& aCommunicationTerminal) = 0;
    virtual void SetSettings(TCommunicationTerminal& aCommunicationTerminal) = 0;
    virtual void ApplyRestrictions(TCommunicationTerminalClass aCommunicationTerminalClass) = 0;
    virtual void ApplyRestrictions(const TCommunicationTerminal& aCommunicationTerminal) = 0;
    virtual bool FindDevicesProcedurePresent(TCommunicationTerminalClass aCommunicationTerminalClass) = 0;
    // Starts the kind's search on aSearch (which says when it has ended); false when none started.
    virtual bool FindDevices(TDeviceSearchUi& aSearch, const TFoundDeviceSelected& aOnFoundDeviceSelected) = 0;
    virtual void OnIdle(bool& aDone) = 0;
    virtual bool ValidateSettings() = 0;
};

// The serial ports offered by the frame (natural order). Tests may put their own list in.
using TPortListProvider = std::function<QStringList()>;
void SetSerialPortListProvider(TPortListProvider aProvider); // empty: the system's ports

class TCommunicationTerminalCOMSettingsFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
    Q_OBJECT
public:
    TCommunicationTerminalCOMSettingsFrame(QWidget* aOwner, TCommunicationTerminalClass aKind);

    void GetSettings(const TCommunicationTerminal& aCommunicationTerminal) override;
    void SetSettings(TCommunicationTerminal& aCommunicationTerminal) override;
    void ApplyRestrictions(TCommunicationTerminalClass) override {}
    void ApplyRestrictions(const TCommunicationTerminal&) override {}
    bool FindDevicesProcedurePresent(TCommunicationTerminalClass aCommunicationTerminalClass) override;
    bool FindDevices(TDeviceSearchUi& aSearch, const TFoundDeviceSelected& aOnFoundDeviceSelected) override;
    void OnIdle(bool& aDone) override { aDone = true; }
    bool ValidateSettings() override;

    void RefreshPorts();

    QComboBox* PortComboBox = nullptr;
    QPushButton* RefreshPortsButton = nullptr;
    QComboBox* SpeedComboBox = nullptr;
    QSpinBox* AddressSpinBox = nullptr;
    // Answer waits of the search (broadcast, per address), milliseconds.
    int BroadcastWaitMs = 250;
    int AddressWaitMs = 100;

private:
    TCommunicationTerminalClass FKind;
    QString FConfiguredPort; // the shown terminal's port, listed even when the system does not
};

class TCommunicationTerminalTalvoUSBSettingsFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
    Q_OBJECT
public:
    explicit TCommunicationTerminalTalvoUSBSettingsFrame(QWidget* aOwner);

    void GetSettings(const TCommunicationTerminal& aCommunicationTerminal) override;
    void SetSettings(TCommunicationTerminal& aCommunicationTerminal) override;
    void ApplyRestrictions(TCommunicationTerminalClass) override {}
    void ApplyRestrictions(const TCommunicationTerminal&) override {}
    bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return true; }
    bool FindDevices(TDeviceSearchUi& aSearch, const TFoundDeviceSelected& aOnFoundDeviceSelected) override;
    void OnIdle(bool& aDone) override { aDone = true; }
    bool ValidateSettings() override;

    QLineEdit* TechNumberEdit = nullptr;
};

class TCommunicationTerminalSettingsFrame : public QWidget {
    Q_OBJECT
public:
    explicit TCommunicationTerminalSettingsFrame(QWidget* aOwner);

    struct TKindFrame {
        TCommunicationTerminalClass Kind = nullptr;
        QWidget* Widget = nullptr;                           // may be null: the kind has no frame
        ICommunicationTerminalSettingsFrame* Frame = nullptr; // the same object
    };
    std::vector<TKindFrame> CommunicationTerminalSettingsFrames;
    std::function<void(TCommunicationTerminalClass)> OnCommunicationTerminalChanged;
    TFoundDeviceSelected OnFoundDeviceSelected;

    void AdjustAvailableCommunicationTerminals(const std::vector<TCommunicationTerminalClass>& aCommunicationTerminals);
    TCommunicationTerminalClass SelectedCommunicationTerminalClass() const;
    ICommunicationTerminalSettingsFrame* VisibleCommunicationTerminalSettingsFrame() const;
    ICommunicationTerminalSettingsFrame* FrameOf(TCommunicationTerminalClass aKind) const;
    void GetSettings(const TCommunicationTerminal& aCommunicationTerminal);
    PCommunicationTerminal SetSettings();
    void ApplyRestrictions(const TCommunicationTerminal& aCommunicationTerminal);
    void OnIdle(bool& aDone);
    bool ValidateSettings() const;

    QComboBox* CommunicationTerminalComboBox = nullptr;
    QPushButton* FindDevicesButton = nullptr;

private:
    void SelectionChanged();
    void FindDevicesClick();
    QWidget* FFramesArea = nullptr;
    TDeviceSearchUi* FSearch = nullptr; // the search of the kind shown, one at a time
};

class TCommunicationTerminalSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TCommunicationTerminalSettingsForm(QWidget* aOwner);
    TCommunicationTerminalSettingsFrame* SettingsFrame = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    void Idle(); // follows the input: OK enabled exactly when the settings are complete

private:
    QTimer* FIdleTimer = nullptr;
};

// True on OK: aCommunicationTerminal is then a new terminal of the chosen kind; on Cancel it stays.
bool ExecuteCommunicationTerminalSettings(PCommunicationTerminal& aCommunicationTerminal,
                                          const std::vector<TCommunicationTerminalClass>& aCommunicationTerminals,
                                          bool aStayOnTop);

// Makes the serial and USB kinds create these frames.
void RegisterVentoraTerminalSettingsFrames();
