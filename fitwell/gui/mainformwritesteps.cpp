// The window's commands around a write: the question on the checks before it, the calibration
// report, the comparison of two calibration files and the history of the technological number.
#include "mainform.h"

#include "calibcheck.h"
#include "comparisondialog.h"
#include "historydialog.h"
#include "reportdialog.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

void TMainForm::CreateWriteStepActions(QMenu* aCalibMenu)
{
    auto action = [this](const char* aName, const QString& aText, void (TMainForm::*aSlot)()) {
        auto* a = new QAction(aText, this);
        a->setObjectName(QString::fromLatin1(aName));
        connect(a, &QAction::triggered, this, [this, aSlot] { (this->*aSlot)(); });
        return a;
    };
    miReport = action("miReport", QStringLiteral("Отчёт о калибровке…"), &TMainForm::miReportClick);
    miCompare = action("miCompare", QStringLiteral("Было / Стало…"), &TMainForm::miCompareClick);
    miHistory = action("miHistory", QStringLiteral("История калибровок…"), &TMainForm::miHistoryClick);
    aCalibMenu->addSeparator();
    aCalibMenu->addAction(miReport);
    aCalibMenu->addAction(miCompare);
    aCalibMenu->addAction(miHistory);
}

bool TMainForm::ConfirmWriteFindings()
{
    const std::vector<TWriteFinding> findings = CalibWriteFindings(Scheme(), Calib());
    if (findings.empty())
        return true;
    QStringList lines;
    for (const TWriteFinding& f : findings)
        lines << QStringLiteral("• ") + f.Text;
    return Ask(QStringLiteral("Перед записью в прибор:\n%1\n\nВсё равно записать?").arg(lines.join(QLatin1Char('\n'))),
               false, QMessageBox::No)
           == QMessageBox::Yes;
}

void TMainForm::miReportClick()
{
    Command([this] {
        TCalibReportData data = ReportDataFromSession(FSession, Calib().FFilePath, true);
        data.Calib = Calib();
        TReportDialog dialog(data, DefaultReportFile(Scheme(), FSession.TechNumber()), DialogParent());
        dialog.exec();
    });
}

void TMainForm::miCompareClick()
{
    Command([this] {
        QString folder;
        try {
            folder = Scheme().GetCalibsFolder();
        } catch (const std::exception&) {
        }
        CompareCalibFiles(DialogParent(), Scheme(), folder);
    });
}

void TMainForm::miHistoryClick()
{
    Command([this] {
        THistoryDialog dialog(Scheme(), FSession.TechNumber(), DialogParent());
        dialog.OnReport = [this, &dialog](const QString& aFile) {
            TCalibReportData data = ReportDataFromSession(FSession, aFile, false);
            data.Calib.SizeToScheme(Scheme());
            data.Calib.Load(aFile, &Scheme());
            TReportDialog report(data, DefaultReportFile(Scheme(), FSession.TechNumber()), &dialog);
            report.exec();
        };
        dialog.exec();
    });
}
