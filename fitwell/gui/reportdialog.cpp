#include "reportdialog.h"

#include "calibreport.h"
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
#include <QPushButton>
#include <QVBoxLayout>

TReportDialog::TReportDialog(const TCalibReportData& aData, const QString& aDefaultFile, QWidget* aParent)
    : QDialog(aParent), FData(aData), FDefaultFile(aDefaultFile)
{
    setObjectName(QStringLiteral("ReportDialog"));
    setWindowTitle(QStringLiteral("Отчёт о калибровке"));
    const TWriteSettings settings = TWriteSettings::Load();
    auto* layout = new QVBoxLayout(this);
    auto* identity = new QLabel(QStringLiteral("<b>%1</b>, технологический номер %2<br>%3")
                                    .arg((aData.DeviceName.isEmpty() ? aData.Scheme.GetTitle() : aData.DeviceName).toHtmlEscaped(),
                                         aData.TechNumber.toHtmlEscaped(), aData.Scheme.GetTitle().toHtmlEscaped()),
                                this);
    layout->addWidget(identity);
    auto* form = new QFormLayout();
    auto edit = [this, form](const char* aName, const QString& aLabel, const QString& aText) {
        auto* e = new QLineEdit(aText, this);
        e->setObjectName(QString::fromLatin1(aName));
        e->setMinimumWidth(380);
        form->addRow(aLabel, e);
        return e;
    };
    edOperator = edit("edOperator", QStringLiteral("Оператор:"), aData.Operator);
    edReference = edit("edReference", QStringLiteral("Эталон:"), settings.ReferenceStandard);
    edConditions = edit("edConditions", QStringLiteral("Условия:"), settings.Conditions);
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
    connect(sbBrowse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Отчёт о калибровке"), edFile->text(),
                                                          QStringLiteral("PDF (*.pdf)"));
        if (!file.isEmpty())
            edFile->setText(file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? file : file + QStringLiteral(".pdf"));
    });
}

TCalibReportData TReportDialog::Data() const
{
    TCalibReportData data = FData;
    data.Operator = edOperator->text().trimmed();
    data.ReferenceStandard = edReference->text().trimmed();
    data.Conditions = edConditions->text().trimmed();
    if (!edTolerance->text().trimmed().isEmpty())
        data.Tolerance = TCheckTolerance::Parse(edTolerance->text());
    return data;
}

void TReportDialog::Remember() const
{
    TWriteSettings settings = TWriteSettings::Load();
    settings.ReferenceStandard = edReference->text().trimmed();
    settings.Conditions = edConditions->text().trimmed();
    settings.Tolerance = edTolerance->text().trimmed();
    try {
        settings.Save();
    } catch (const std::exception&) {
        // Remembering is a convenience: the report itself does not depend on it.
    }
}

void TReportDialog::ShowError(const QString& aText)
{
    FLastError = aText;
    QMessageBox::warning(this, windowTitle(), aText);
}

void TReportDialog::SavePdfClick()
{
    if (!edTolerance->text().trimmed().isEmpty() && !TCheckTolerance::Parse(edTolerance->text())) {
        ShowError(QStringLiteral("Допуск \"%1\" не является неотрицательным числом (или процентом)!").arg(edTolerance->text()));
        return;
    }
    Remember();
    // The proposed name taken meanwhile (another report of this minute): the next free one.
    if (edFile->text().trimmed() == FDefaultFile && QFileInfo(FDefaultFile).exists())
        edFile->setText(DefaultReportFile(FData.Scheme, FData.TechNumber));
    const QString error = WriteCalibReportPdf(Data(), edFile->text().trimmed());
    if (!error.isEmpty()) {
        ShowError(error);
        return;
    }
    FLastError.clear();
    accept();
}

void TReportDialog::PrintClick()
{
    const TCalibReportData data = Data();
    const QString refusal = CalibReportRefusal(data);
    if (!refusal.isEmpty()) {
        ShowError(refusal);
        return;
    }
    Remember();
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    PaintCalibReport(data, printer);
    accept();
}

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
