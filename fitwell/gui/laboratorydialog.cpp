/*
 * Loads the laboratory settings once in the constructor and shows them as line edits, a rule combo
 * box and a checkbox, grouped by topic. On OK, Settings() rebuilds the settings from the widgets
 * and accept saves them. Fields the dialog does not show are copied through unchanged from
 * FSettings. accept refuses a number pattern without "{номер" and any save failure, keeping the
 * dialog open and leaving the message in FLastError.
 */
#include "laboratorydialog.h"

#include "reportnumber.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

TLaboratoryDialog::TLaboratoryDialog(const QString& aSchemeFile, QWidget* aParent)
    : QDialog(aParent), FSettings(TLaboratorySettings::Load()), FSchemeFile(aSchemeFile)
{
    setObjectName(QStringLiteral("LaboratoryDialog"));
    setWindowTitle(QStringLiteral("Лаборатория"));
    auto* layout = new QVBoxLayout(this);
    // Each call adds a titled box to the main layout and returns that box's form, so the boxes
    // appear in the order they are made.
    auto group = [this, layout](const QString& aTitle) {
        auto* box = new QGroupBox(aTitle, this);
        auto* form = new QFormLayout(box);
        layout->addWidget(box);
        return form;
    };
    // Each edit gets its object name from aName, so it can be found by name.
    auto edit = [this](QFormLayout* aForm, const char* aName, const QString& aLabel, const QString& aText) {
        auto* e = new QLineEdit(aText, this);
        e->setObjectName(QString::fromLatin1(aName));
        e->setMinimumWidth(360);
        aForm->addRow(aLabel, e);
        return e;
    };
    QFormLayout* lab = group(QStringLiteral("Лаборатория"));
    edName = edit(lab, "edName", QStringLiteral("&Наименование:"), FSettings.Name);
    edAddress = edit(lab, "edAddress", QStringLiteral("&Адрес:"), FSettings.Address);
    edAccreditation = edit(lab, "edAccreditation", QStringLiteral("Аттестат &аккредитации:"), FSettings.Accreditation);

    QFormLayout* report = group(QStringLiteral("Отчёт"));
    edPattern = edit(report, "edPattern", QStringLiteral("Номер &отчёта:"), FSettings.NumberPattern);
    edPattern->setToolTip(QStringLiteral("{год} — год выдачи, {номер} — порядковый номер, {номер:05} — он же "
                                         "пятью цифрами с нулями впереди"));
    lbPatternExample = new QLabel(this);
    lbPatternExample->setObjectName(QStringLiteral("lbPatternExample"));
    report->addRow(QString(), lbPatternExample);
    // The example formats the trimmed pattern with this year and the fixed serial 17. It reruns on
    // every edit of the pattern and once right away, so the label is never blank.
    auto example = [this] {
        lbPatternExample->setText(QStringLiteral("например: %1")
                                      .arg(FormatReportNumber(edPattern->text().trimmed(), QDate::currentDate().year(), 17)));
    };
    connect(edPattern, &QLineEdit::textChanged, this, example);
    example();
    const QString schemeName = QFileInfo(aSchemeFile).fileName();
    // With no scheme file name, the field shows the default method and is disabled. Otherwise it
    // shows the method stored under the scheme's file name.
    edMethod = edit(report, "edMethod",
                    schemeName.isEmpty() ? QStringLiteral("&Методика:") : QStringLiteral("&Методика (%1):").arg(schemeName),
                    schemeName.isEmpty() ? FSettings.DefaultMethod : FSettings.Methods[schemeName]);
    edMethod->setEnabled(!schemeName.isEmpty());
    edDefaultMethod = edit(report, "edDefaultMethod", QStringLiteral("Методика по &умолчанию:"), FSettings.DefaultMethod);
    cbRule = new QComboBox(this);
    cbRule->setObjectName(QStringLiteral("cbRule"));
    // Each item carries the rule's key as data. Settings() turns the current item's key back into
    // a rule.
    cbRule->addItem(DecisionRuleText(TDecisionRule::Simple), DecisionRuleKey(TDecisionRule::Simple));
    cbRule->addItem(DecisionRuleText(TDecisionRule::Guarded), DecisionRuleKey(TDecisionRule::Guarded));
    // Any rule other than Guarded selects the first item, Simple.
    cbRule->setCurrentIndex(FSettings.Rule == TDecisionRule::Guarded ? 1 : 0);
    report->addRow(QStringLiteral("&Правило принятия решения:"), cbRule);
    chRefuseExpired = new QCheckBox(QStringLiteral("Не выдавать отчёт с эталоном, срок действия которого &истёк"), this);
    chRefuseExpired->setObjectName(QStringLiteral("chRefuseExpired"));
    chRefuseExpired->setChecked(FSettings.RefuseExpired);
    report->addRow(QString(), chRefuseExpired);

    QFormLayout* people = group(QStringLiteral("Подписи"));
    edPerformer = edit(people, "edPerformer", QStringLiteral("&Выполнил:"), FSettings.PerformerName);
    edPerformerRole = edit(people, "edPerformerRole", QStringLiteral("его должность:"), FSettings.PerformerRole);
    edApprover = edit(people, "edApprover", QStringLiteral("У&твердил:"), FSettings.ApproverName);
    edApproverRole = edit(people, "edApproverRole", QStringLiteral("его должность:"), FSettings.ApproverRole);

    QFormLayout* conditions = group(QStringLiteral("Условия калибровки"));
    // Accepts an optional minus, up to four digits, then optionally a point or comma and up to
    // three decimals, such as "-12,5" or "101.325". Every part is optional, so an empty field is
    // valid too. One validator owned by the dialog serves all three fields.
    auto* number = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d{0,4}([.,]\\d{0,3})?")), this);
    edTemperature = edit(conditions, "edTemperature", QStringLiteral("Температура, °C:"), FSettings.Temperature);
    edHumidity = edit(conditions, "edHumidity", QStringLiteral("Относительная влажность, %:"), FSettings.Humidity);
    edPressure = edit(conditions, "edPressure", QStringLiteral("Атмосферное давление, кПа:"), FSettings.Pressure);
    for (QLineEdit* e : {edTemperature, edHumidity, edPressure})
        e->setValidator(number);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("sbOk"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TLaboratoryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TLaboratorySettings TLaboratoryDialog::Settings() const
{
    // Starting from FSettings keeps every field that has no widget here.
    TLaboratorySettings s = FSettings;
    s.Name = edName->text().trimmed();
    s.Address = edAddress->text().trimmed();
    s.Accreditation = edAccreditation->text().trimmed();
    s.NumberPattern = edPattern->text().trimmed();
    s.DefaultMethod = edDefaultMethod->text().trimmed();
    // The scheme's method is stored only when the scheme path has a file name, which matches the
    // disabled field in the constructor.
    if (!QFileInfo(FSchemeFile).fileName().isEmpty())
        s.SetMethodFor(FSchemeFile, edMethod->text());
    s.PerformerName = edPerformer->text().trimmed();
    s.PerformerRole = edPerformerRole->text().trimmed();
    s.ApproverName = edApprover->text().trimmed();
    s.ApproverRole = edApproverRole->text().trimmed();
    s.Rule = DecisionRuleFromKey(cbRule->currentData().toString());
    s.RefuseExpired = chRefuseExpired->isChecked();
    s.Temperature = edTemperature->text().trimmed();
    s.Humidity = edHumidity->text().trimmed();
    s.Pressure = edPressure->text().trimmed();
    return s;
}

void TLaboratoryDialog::accept()
{
    const TLaboratorySettings s = Settings();
    // Only the prefix "{номер" is checked, so "{номер:05}" passes as well.
    if (!s.NumberPattern.contains(QStringLiteral("{номер"))) {
        FLastError = QStringLiteral("В шаблоне номера отчёта нет {номер}: номера отчётов совпадали бы!");
        QMessageBox::warning(this, windowTitle(), FLastError);
        return;
    }
    // A failed save is reported and the dialog stays open. Nothing after this point runs.
    try {
        s.Save();
    } catch (const std::exception& e) {
        FLastError = QString::fromUtf8(e.what());
        QMessageBox::warning(this, windowTitle(), FLastError);
        return;
    }
    // The error is cleared only on success, so LastError() describes the last refusal, if any.
    FLastError.clear();
    QDialog::accept();
}
