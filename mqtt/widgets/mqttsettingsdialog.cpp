/*
 * Edits a broker's connection settings in a modal dialog. Every edit runs Check, which enables the
 * CA and password fields as they apply and asks MqttSettingsProblem about exactly what Settings()
 * would return. OK stays disabled while a problem is shown. Settings() starts from the settings
 * passed in, so fields the dialog does not show, such as ClientId, Will and Subscriptions, pass
 * through unchanged. ExecuteMqttSettings writes back only on OK.
 */
#include "mqttsettingsdialog.h"

#include "mqttconfig.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// These ports are the default shown for an unset port, and the ones the TLS switch swaps between.
constexpr int PlainPort = 1883;
constexpr int TLSPort = 8883;
} // namespace

TMqttSettingsDialog::TMqttSettingsDialog(const TMqttSettings& aSettings, QWidget* aParent)
    : QDialog(aParent), FSettings(aSettings)
{
    setObjectName(QStringLiteral("MqttSettingsDialog"));
    setWindowTitle(QStringLiteral("Брокер MQTT"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    HostEdit = new QLineEdit(aSettings.Host, this);
    HostEdit->setObjectName(QStringLiteral("HostEdit"));
    HostEdit->setPlaceholderText(QStringLiteral("имя или IP-адрес"));
    HostEdit->setMinimumWidth(260);
    form->addRow(QStringLiteral("Адрес брокера:"), HostEdit);

    PortSpin = new QSpinBox(this);
    PortSpin->setObjectName(QStringLiteral("PortSpin"));
    PortSpin->setRange(1, 65535);
    // An unset port of 0 is shown as 1883, since the spin box range starts at 1.
    PortSpin->setValue(aSettings.Port == 0 ? PlainPort : aSettings.Port);
    form->addRow(QStringLiteral("Порт:"), PortSpin);

    TLSCheck = new QCheckBox(QStringLiteral("Защищённое соединение (TLS)"), this);
    TLSCheck->setObjectName(QStringLiteral("TLSCheck"));
    TLSCheck->setChecked(aSettings.TLS);
    TLSCheck->setToolTip(QStringLiteral("Сертификат брокера и его имя всегда проверяются"));
    form->addRow(QString(), TLSCheck);

    auto* caRow = new QHBoxLayout;
    CAFileEdit = new QLineEdit(aSettings.CAFile, this);
    CAFileEdit->setObjectName(QStringLiteral("CAFileEdit"));
    CAFileEdit->setPlaceholderText(QStringLiteral("системные сертификаты"));
    CAFileEdit->setToolTip(QStringLiteral("Файл PEM с сертификатами центров сертификации, которым доверять; "
                                          "пусто: сертификаты системы"));
    CAFileButton = new QPushButton(QStringLiteral("Обзор..."), this);
    CAFileButton->setObjectName(QStringLiteral("CAFileButton"));
    caRow->addWidget(CAFileEdit, 1);
    caRow->addWidget(CAFileButton);
    form->addRow(QStringLiteral("Сертификаты ЦС:"), caRow);

    UserEdit = new QLineEdit(aSettings.Username, this);
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    UserEdit->setPlaceholderText(QStringLiteral("без имени"));
    form->addRow(QStringLiteral("Пользователь:"), UserEdit);

    PasswordEdit = new QLineEdit(aSettings.Password, this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setContextMenuPolicy(Qt::NoContextMenu);
    PasswordEdit->setToolTip(QStringLiteral("Хранится в зашифрованном виде"));
    form->addRow(QStringLiteral("Пароль:"), PasswordEdit);

    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    ProblemLabel->setStyleSheet(QStringLiteral("QLabel { color: #c0392b; }"));
    ProblemLabel->setWordWrap(true);
    ProblemLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for two lines kept, so a reason that appears never squeezes the fields.
    ProblemLabel->setMinimumHeight(2 * ProblemLabel->fontMetrics().lineSpacing() + 4);
    layout->addWidget(ProblemLabel);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(TLSCheck, &QCheckBox::toggled, this, [this](bool aOn) {
        // The usual port follows the switch unless another one was chosen.
        if (aOn && PortSpin->value() == PlainPort)
            PortSpin->setValue(TLSPort);
        else if (!aOn && PortSpin->value() == TLSPort)
            PortSpin->setValue(PlainPort);
        // When the port changed above, setValue has already run Check through valueChanged, so
        // Check may run twice here.
        Check();
    });
    connect(CAFileButton, &QPushButton::clicked, this, [this] {
        // The file dialog opens in the home folder when the field is empty, otherwise in the
        // folder of the file named.
        const QString start = CAFileEdit->text().isEmpty() ? QDir::homePath() : QFileInfo(CAFileEdit->text()).path();
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Сертификаты ЦС"), start,
                                                          QStringLiteral("Сертификаты (*.pem *.crt);;Все файлы (*)"));
        // Cancelling gives an empty name and leaves the field as it was; setting the text runs
        // Check through textChanged.
        if (!file.isEmpty())
            CAFileEdit->setText(file);
    });
    // The password field is not watched, because MqttSettingsProblem never looks at the password.
    for (QLineEdit* edit : {HostEdit, CAFileEdit, UserEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { Check(); });
    connect(PortSpin, &QSpinBox::valueChanged, this, [this] { Check(); });
    Check();
}

TMqttSettings TMqttSettingsDialog::Settings() const
{
    // Unshown fields survive because the copy starts from the settings passed in.
    TMqttSettings s = FSettings;
    s.Host = HostEdit->text().trimmed();
    s.Port = uint16_t(PortSpin->value());
    s.TLS = TLSCheck->isChecked();
    // The CA path is returned even with TLS off; the check then ignores it.
    s.CAFile = CAFileEdit->text().trimmed();
    s.Username = UserEdit->text().trimmed();
    // No user means no password, so a password typed before the user was cleared is dropped. The
    // password alone is not trimmed, so its spaces count.
    s.Password = s.Username.isEmpty() ? QString() : PasswordEdit->text();
    return s;
}

void TMqttSettingsDialog::Check()
{
    // Disabling the fields keeps their text, so switching TLS or the user back restores what was
    // typed.
    CAFileEdit->setEnabled(TLSCheck->isChecked());
    CAFileButton->setEnabled(TLSCheck->isChecked());
    PasswordEdit->setEnabled(!UserEdit->text().trimmed().isEmpty());
    // The problem is judged on the trimmed values that accept would return, so a host of only
    // spaces counts as missing.
    const QString problem = MqttSettingsProblem(Settings());
    ProblemLabel->setText(problem);
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

// On Cancel aSettings keeps its old value and false is returned.
bool ExecuteMqttSettings(QWidget* aParent, TMqttSettings& aSettings)
{
    TMqttSettingsDialog dialog(aSettings, aParent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    aSettings = dialog.Settings();
    return true;
}
