#pragma once
// "Настройки" → "Эталоны…": the register of reference standards, one row each; the ticked ones
// are named on the next report. An expired standard's date shows in red.

#include "standards.h"

#include <QDialog>

class QPushButton;
class QTableWidget;

class TStandardsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TStandardsDialog(QWidget* aParent = nullptr);

    QTableWidget* tbStandards = nullptr;
    QPushButton* sbAdd = nullptr;
    QPushButton* sbRemove = nullptr;

    // The register as edited; aError names the first row that cannot be read.
    TStandardsRegister Register(QString* aError = nullptr) const;
    void accept() override;
    QString LastError() const { return FLastError; }

    enum TColumn { InUse, Name, Serial, Certificate, CalibratedBy, ValidUntil, U, K, Unit, ColumnCount };

private:
    void AddRow(const TReferenceStandard& aStandard);
    void MarkExpired(int aRow);
    QString FLastError;
};
