#pragma once
// "Отчёт о калибровке…": the customer, the operator (the user name by default), the reference
// standard (free text, beside the register's standards), the conditions and the check points' tolerance (the last three remembered between runs), the PDF's
// file; "Сохранить PDF" or "Печать…" through the system's print dialog.

#include "calibreportdata.h"
#include "exchangeinterface.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TDeviceController;

class TReportDialog : public QDialog {
    Q_OBJECT
public:
    TReportDialog(const TCalibReportData& aData, const QString& aDefaultFile, QWidget* aParent = nullptr);
    ~TReportDialog() override;

    // Asks the instrument for its identification through aDevice's worker; the report waits for
    // the answer ("Сохранить PDF" pressed meanwhile saves once it has come, printing is off), and
    // without one says why.
    void AskIdentification(TDeviceController* aDevice, const TExchangeInterface& aLink);
    bool Asking() const { return FAsking; }
    void reject() override;

    QLabel* lbIdentity = nullptr;

    QLabel* lbExpired = nullptr; // the expired standards, in red; hidden when none
    QLineEdit* edCustomer = nullptr;
    QLineEdit* edOperator = nullptr;
    QLineEdit* edReference = nullptr;
    QLineEdit* edConditions = nullptr;
    QLineEdit* edTolerance = nullptr;
    QLineEdit* edFile = nullptr;
    QPushButton* sbBrowse = nullptr;
    QPushButton* sbSavePdf = nullptr;
    QPushButton* sbPrint = nullptr;

    // The data with the fields as edited.
    TCalibReportData Data() const;
    // The number the last saved report got (empty before one is saved).
    QString ReportNumber() const { return FReportNumber; }
    // The last error shown (for tests and the window's status bar).
    QString LastError() const { return FLastError; }

private:
    void SavePdfClick();
    void PrintClick();
    void Remember() const;
    void ShowError(const QString& aText);
    void ShowIdentity();

    TDeviceController* FDevice = nullptr;
    bool FAsking = false;
    bool FSaveWhenAnswered = false; // "Сохранить PDF" pressed while the instrument was asked

    TCalibReportData FData;
    QString FDefaultFile;
    QString FLastError;
    QString FReportNumber;
};

// "<reports folder>/<tech number>_report_<yyyy-MM-dd_HH-mm>.pdf", "…_2.pdf" and on when taken.
QString DefaultReportFile(const TQScheme& aScheme, const QString& aTechNumber);
