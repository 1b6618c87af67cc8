#pragma once
// "Настройки" → "Лаборатория…": the laboratory a report is issued by, the report number's
// pattern, the method of the current scheme, who performs and who approves, the decision rule,
// whether an expired standard refuses the report, and the conditions for the next report.

#include "laboratory.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class TLaboratoryDialog : public QDialog {
    Q_OBJECT
public:
    // aSchemeFile: the scheme whose method is edited (empty: the default method).
    TLaboratoryDialog(const QString& aSchemeFile, QWidget* aParent = nullptr);

    QLineEdit* edName = nullptr;
    QLineEdit* edAddress = nullptr;
    QLineEdit* edAccreditation = nullptr;
    QLineEdit* edPattern = nullptr;
    QLabel* lbPatternExample = nullptr;
    QLineEdit* edMethod = nullptr;
    QLineEdit* edDefaultMethod = nullptr;
    QLineEdit* edPerformer = nullptr;
    QLineEdit* edPerformerRole = nullptr;
    QLineEdit* edApprover = nullptr;
    QLineEdit* edApproverRole = nullptr;
    QComboBox* cbRule = nullptr;
    QCheckBox* chRefuseExpired = nullptr;
    QLineEdit* edTemperature = nullptr;
    QLineEdit* edHumidity = nullptr;
    QLineEdit* edPressure = nullptr;

    // The settings as edited.
    TLaboratorySettings Settings() const;
    void accept() override;
    QString LastError() const { return FLastError; }

private:
    TLaboratorySettings FSettings;
    QString FSchemeFile;
    QString FLastError;
};
