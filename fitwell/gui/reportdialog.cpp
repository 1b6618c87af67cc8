/*
 * Shows a calibration report's details for editing, then writes them either to a PDF file or
 * through the system's print dialog. The constructor fills the fields from the report data and the
 * remembered write settings. AskIdentification may start an instrument query whose answer arrives
 * later through a callback. While that query runs, printing is disabled, and a save request is
 * held in FSaveWhenAnswered until the answer comes. Data() merges the edited fields into FData,
 * and both SavePdfClick and PrintClick work from that merged copy.
 */
#include "reportdialog.h"

#include "calibreport.h"
#include "certificate.h"
#include "laboratory.h"
#include "reportnumber.h"
#include "devicecontroller.h"
#include "fitwellerrors.h"
#include "writesettings.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Remembered write settings are loaded once here and used only as starting values. Data() and
// Remember() read the fields, not these settings.
TReportDialog::TReportDialog(const TCalibReportData& aData, const QString& aDefaultFile, QWidget* aParent)
    : QDialog(aParent), FData(aData), FDefaultFile(aDefaultFile)
{
    setObjectName(QStringLiteral("ReportDialog"));
    setWindowTitle(QStringLiteral("Отчёт о калибровке"));
    const TWriteSettings settings = TWriteSettings::Load();
    auto* layout = new QVBoxLayout(this);
    lbIdentity = new QLabel(this);
    lbIdentity->setObjectName(QStringLiteral("lbIdentity"));
    lbIdentity->setWordWrap(true);
    layout->addWidget(lbIdentity);
    auto* form = new QFormLayout();
    auto edit = [this, form](const char* aName, const QString& aLabel, const QString& aText) {
        auto* e = new QLineEdit(aText, this);
        e->setObjectName(QString::fromLatin1(aName));
        e->setMinimumWidth(380);
        form->addRow(aLabel, e);
        return e;
    };
    lbExpired = new QLabel(this);
    lbExpired->setObjectName(QStringLiteral("lbExpired"));
    lbExpired->setWordWrap(true);
    lbExpired->setStyleSheet(QStringLiteral("color:#d21e1e; font-weight:bold"));
    // The warning is built from the data passed in. The refusal sentence is added only when the
    // laboratory settings refuse reports with expired standards, and the label stays hidden when
    // there is nothing to warn about.
    const QString expired = ExpiredStandardsWarning(aData);
    lbExpired->setText(expired + (aData.RefuseExpired ? QStringLiteral(" Отчёт не будет выдан (настройки лаборатории).")
                                                      : QString()));
    lbExpired->setVisible(!expired.isEmpty());
    layout->addWidget(lbExpired);
    edCustomer = edit("edCustomer", QStringLiteral("Заказчик:"), aData.Customer);
    edOperator = edit("edOperator", QStringLiteral("Оператор:"), aData.Operator);
    edReference = edit("edReference", QStringLiteral("Эталон:"), settings.ReferenceStandard);
    // A non-empty remembered value takes precedence over the data's own conditions.
    edConditions = edit("edConditions", QStringLiteral("Условия:"),
                        settings.Conditions.isEmpty() ? aData.Conditions : settings.Conditions);
    // A tolerance already in the data is shown as its number, with "%" added when it is a
    // percentage. Otherwise the remembered tolerance text is shown.
    edTolerance = edit("edTolerance", QStringLiteral("Допуск контрольных точек:"),
                       aData.Tolerance ? (aData.Tolerance->Percent ? LocaleFloatToStr(aData.Tolerance->Value) + QLatin1Char('%')
                                                                   : LocaleFloatToStr(aData.Tolerance->Value))
                                       : settings.Tolerance);
    edTolerance->setPlaceholderText(QStringLiteral("например 0,05 или 0,2%"));
    auto* fileRow = new QHBoxLayout();
    edFile = new QLineEdit(aDefaultFile, this);
    edFile->setObjectName(QStringLiteral("edFile"));
    sbBrowse = new QPushButton(QStringLiteral("Обзор…"), this);
    sbBrowse->setObjectName(QStringLiteral("sbBrowse"));
    fileRow->addWidget(edFile, 1);
    fileRow->addWidget(sbBrowse);
    form->addRow(QStringLiteral("Файл PDF:"), fileRow);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    sbSavePdf = buttons->addButton(QStringLiteral("Сохранить PDF"), QDialogButtonBox::AcceptRole);
    sbSavePdf->setObjectName(QStringLiteral("sbSavePdf"));
    sbPrint = buttons->addButton(QStringLiteral("Печать…"), QDialogButtonBox::ActionRole);
    sbPrint->setObjectName(QStringLiteral("sbPrint"));
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(sbSavePdf, &QPushButton::clicked, this, [this] { SavePdfClick(); });
    connect(sbPrint, &QPushButton::clicked, this, [this] { PrintClick(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ShowIdentity();
    // A chosen name without the extension gets ".pdf" added, so "report" becomes "report.pdf".
    // "REPORT.PDF" is kept as it is, because the check ignores case.
    connect(sbBrowse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Отчёт о калибровке"), edFile->text(),
                                                          QStringLiteral("PDF (*.pdf)"));
        if (!file.isEmpty())
            edFile->setText(file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? file : file + QStringLiteral(".pdf"));
    });
}

// If the dialog is destroyed while the query runs, the query is cancelled. The callback's QPointer
// is then null, so the answer is ignored.
TReportDialog::~TReportDialog()
{
    if (FAsking && FDevice)
        FDevice->Cancel(); // its answer finds no dialog
}

// The status line is chosen in a fixed order: the query in progress first, then the identification
// received, then the reason there is none. Every inserted text is HTML-escaped because the label
// renders markup. Saving stays disabled while a save is already waiting for the answer, and
// printing stays disabled for as long as the query runs.
void TReportDialog::ShowIdentity()
{
    QString line;
    if (FAsking)
        line = FSaveWhenAnswered ? QStringLiteral("Запрос идентификации прибора… (отчёт будет сохранён после ответа)")
                                 : QStringLiteral("Запрос идентификации прибора…");
    else if (!FData.Identification.isEmpty())
        line = QStringLiteral("Идентификация: %1").arg(FData.Identification.toHtmlEscaped());
    else if (!FData.IdentificationError.isEmpty())
        line = QStringLiteral("<span style='color:#b00000'>Идентификация: нет (%1)</span>")
                   .arg(FData.IdentificationError.toHtmlEscaped());
    lbIdentity->setText(QStringLiteral("<b>%1</b>, технологический номер %2<br>%3%4")
                            .arg((FData.DeviceName.isEmpty() ? FData.Scheme.GetTitle() : FData.DeviceName).toHtmlEscaped(),
                                 FData.TechNumber.toHtmlEscaped(), FData.Scheme.GetTitle().toHtmlEscaped(),
                                 line.isEmpty() ? QString() : QStringLiteral("<br>") + line));
    sbSavePdf->setEnabled(!FSaveWhenAnswered);
    sbPrint->setEnabled(!FAsking);
}

// Does nothing without a device or when a query is already running, so only one callback is ever
// pending. Run's result becomes FAsking. A false result means the job was not accepted, and the
// cause is recorded as the identification error.
void TReportDialog::AskIdentification(TDeviceController* aDevice, const TExchangeInterface& aLink)
{
    if (!aDevice || FAsking)
        return;
    TDeviceJob job;
    job.Kind = TDeviceJob::ReadIdentification;
    job.Link = aLink;
    job.Scheme = FData.Scheme;
    job.TechNumber = FData.TechNumber;
    QPointer<TReportDialog> self(this);
    FDevice = aDevice;
    FAsking = aDevice->Run(job, [self](const TDeviceReply& aReply) {
        if (!self)
            return;
        self->FAsking = false;
        // A successful reply with an empty identification counts as a failure ("пустой ответ"). A
        // failed reply gives the exchange's text as the reason, and the ": reason" suffix is
        // omitted when that text is empty.
        if (aReply.Success && !aReply.Identification.isEmpty()) {
            SetReportIdentification(self->FData, aReply.Identification);
            self->FData.IdentificationError.clear();
        } else {
            const QString reason = aReply.Success ? QStringLiteral("пустой ответ") : aReply.Exchange.Text();
            self->FData.IdentificationError =
                QStringLiteral("прибор не ответил на запрос идентификации") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
        }
        self->ShowIdentity();
        // The flag is cleared before SavePdfClick runs, because that method would otherwise see
        // the pending save again.
        if (self->FSaveWhenAnswered) {
            self->FSaveWhenAnswered = false;
            self->SavePdfClick();
        }
    });
    if (!FAsking)
        FData.IdentificationError = QStringLiteral("прибор занят другой операцией");
    ShowIdentity();
}

// Cancelling the dialog also cancels a query that is still running.
void TReportDialog::reject()
{
    if (FAsking && FDevice)
        FDevice->Cancel();
    QDialog::reject();
}

// Text fields are trimmed. An empty tolerance field keeps FData's tolerance. A text that fails to
// parse overwrites it with Parse's result, which is why SavePdfClick validates the tolerance
// first.
TCalibReportData TReportDialog::Data() const
{
    TCalibReportData data = FData;
    data.Customer = edCustomer->text().trimmed();
    data.Operator = edOperator->text().trimmed();
    data.ReferenceStandard = edReference->text().trimmed();
    data.Conditions = edConditions->text().trimmed();
    if (!edTolerance->text().trimmed().isEmpty())
        data.Tolerance = TCheckTolerance::Parse(edTolerance->text());
    return data;
}

// The customer goes to the laboratory settings and is saved only when it differs from the stored
// one. The other three values are always saved to the write settings.
void TReportDialog::Remember() const
{
    TWriteSettings settings = TWriteSettings::Load();
    settings.ReferenceStandard = edReference->text().trimmed();
    settings.Conditions = edConditions->text().trimmed();
    settings.Tolerance = edTolerance->text().trimmed();
    try {
        settings.Save();
        TLaboratorySettings lab = TLaboratorySettings::Load();
        if (lab.Customer != edCustomer->text().trimmed()) {
            lab.Customer = edCustomer->text().trimmed();
            lab.Save();
        }
    } catch (const std::exception&) {
        // Remembering is a convenience: the report itself does not depend on it.
    }
}

void TReportDialog::ShowError(const QString& aText)
{
    FLastError = aText;
    QMessageBox::warning(this, windowTitle(), aText);
}

// The tolerance is checked before anything else, so an invalid value is reported even while the
// query runs. After that come the deferral, the remembering and then the write. The dialog closes
// only when the write returns no error.
void TReportDialog::SavePdfClick()
{
    if (!edTolerance->text().trimmed().isEmpty() && !TCheckTolerance::Parse(edTolerance->text())) {
        ShowError(QStringLiteral("Допуск \"%1\" не является неотрицательным числом (или процентом)!").arg(edTolerance->text()));
        return;
    }
    if (FAsking) {
        // Saved once the instrument has answered (or not): the report names what it said.
        FSaveWhenAnswered = true;
        ShowIdentity();
        return;
    }
    Remember();
    // The proposed name taken meanwhile (another report of this minute): the next free one.
    if (edFile->text().trimmed() == FDefaultFile && QFileInfo(FDefaultFile).exists())
        edFile->setText(DefaultReportFile(FData.Scheme, FData.TechNumber));
    // The number the report received is stored through the pointer, so ReportNumber() can return
    // it after the dialog closes.
    const QString error = WriteNumberedCalibReportPdf(Data(), edFile->text().trimmed(), &FReportNumber);
    if (!error.isEmpty()) {
        ShowError(error);
        return;
    }
    FLastError.clear();
    accept();
}

// The refusal checks run before the print dialog opens. A general refusal takes priority;
// otherwise expired standards refuse the report only when RefuseExpired is set. Cancelling the
// print dialog leaves the settings remembered but takes no number.
void TReportDialog::PrintClick()
{
    TCalibReportData data = Data();
    QString refusal = CalibReportRefusal(data);
    const QString expired = ExpiredStandardsWarning(data);
    if (refusal.isEmpty() && data.RefuseExpired && !expired.isEmpty())
        refusal = expired + QStringLiteral(" Отчёт не создан (так задано в настройках лаборатории).");
    if (!refusal.isEmpty()) {
        ShowError(refusal);
        return;
    }
    Remember();
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A printed report is issued too: it takes its number like a saved one.
    if (data.ReportNumber.isEmpty() && !data.NumberPattern.isEmpty() && !data.CounterFile.isEmpty()) {
        QString error;
        data.ReportNumber = TakeReportNumber(data.CounterFile, data.NumberPattern, data.When.date(), &error);
        if (data.ReportNumber.isEmpty()) {
            ShowError(error);
            return;
        }
        FReportNumber = data.ReportNumber;
        RecordIssuedReport(IssuedReportsFile(data.CounterFile), data.ReportNumber, data.TechNumber,
                           QStringLiteral("(напечатан)"), data.When);
    }
    PaintCalibReport(data, printer);
    accept();
}

// If the scheme's reports folder cannot be determined, the home folder is used instead. The tech
// number becomes the file name only if it is a plain file name; otherwise "calibration" is used.
// With tech number "A12" the result is "A12_report_<stamp>.pdf", then "A12_report_<stamp>_2.pdf"
// and so on.
QString DefaultReportFile(const TQScheme& aScheme, const QString& aTechNumber)
{
    QString folder;
    try {
        folder = aScheme.GetReportsFolder();
    } catch (const std::exception&) {
        folder = QDir::homePath() + QLatin1Char('/');
    }
    const QString name = IsPlainFileName(aTechNumber) ? aTechNumber : QStringLiteral("calibration");
    const QString base = folder + QStringLiteral("%1_report_%2").arg(name, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
    // A second report within the minute never replaces the first: "_2", "_3"... as the as-found
    // files do.
    auto taken = [](const QString& aPath) { return QFileInfo::exists(aPath) || QFileInfo(aPath).isSymLink(); };
    QString path = base + QStringLiteral(".pdf");
    for (int n = 2; taken(path); ++n)
        path = QStringLiteral("%1_%2.pdf").arg(base).arg(n);
    return path;
}
