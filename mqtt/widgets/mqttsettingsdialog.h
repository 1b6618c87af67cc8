#pragma once
// The broker settings dialog of both programs: host, port, TLS with its CA file, user and
// password. The password is typed into a hidden field and never shown or logged.

#include "mqttclient.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TMqttSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TMqttSettingsDialog(const TMqttSettings& aSettings, QWidget* aParent = nullptr);
    // The entered values over the ones given (client id, will, queue and timing are kept).
    TMqttSettings Settings() const;

    QLineEdit* HostEdit = nullptr;
    QSpinBox* PortSpin = nullptr;
    QCheckBox* TLSCheck = nullptr;
    QLineEdit* CAFileEdit = nullptr;
    QPushButton* CAFileButton = nullptr;
    QLineEdit* UserEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLabel* ProblemLabel = nullptr;
    QDialogButtonBox* Buttons = nullptr;

private:
    void Check();
    TMqttSettings FSettings;
};

// Shows the dialog; true and the new settings in aSettings after "OK".
bool ExecuteMqttSettings(QWidget* aParent, TMqttSettings& aSettings);
