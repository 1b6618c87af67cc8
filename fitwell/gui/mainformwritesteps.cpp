// The window's commands around a write: the question on the checks before it, the write with its
// steps (the as-found file, the read-back, "Было / Стало", the offer to write the earlier
// calibration back), their settings, the calibration report, the comparison of two calibration
// files and the history of the technological number.
#include "mainform.h"

#include "calibcheck.h"
#include "calibdocument.h"
#include "calibrecords.h"
#include "comparisondialog.h"
#include "historydialog.h"
#include "reportdialog.h"
#include "writepolicy.h"

#include "devicecontroller.h"
#include "fitwellerrors.h"

#include <QAction>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cmath>

void TMainForm::CreateWriteStepActions(QMenu* aCalibMenu)
{
    // Each action calls its slot through a pointer to member, so one helper serves all three.
    auto action = [this](const char* aName, const QString& aText, void (TMainForm::*aSlot)()) {
        auto* a = new QAction(aText, this);
        a->setObjectName(QString::fromLatin1(aName));
        connect(a, &QAction::triggered, this, [this, aSlot] { (this->*aSlot)(); });
        return a;
    };
    miReport = action("miReport", QStringLiteral("&Отчёт о калибровке…"), &TMainForm::miReportClick);
    miCompare = action("miCompare", QStringLiteral("&Было / Стало…"), &TMainForm::miCompareClick);
    miHistory = action("miHistory", QStringLiteral("&История калибровок…"), &TMainForm::miHistoryClick);
    aCalibMenu->addSeparator();
    aCalibMenu->addAction(miReport);
    aCalibMenu->addAction(miCompare);
    aCalibMenu->addAction(miHistory);
}

namespace {
// Same points (with their activity) and parameters: what a write sends and a report shows.
QString Capitalized(const QString& aText)
{
    // Uppercases only the first character; an empty text comes back unchanged.
    return aText.isEmpty() ? aText : aText.at(0).toUpper() + aText.mid(1);
}

// Compares the counts and both parameter vectors first, then each point's Active, X and Y. Two NaN
// coordinates count as equal, since NaN == NaN is false.
bool SameCalibration(const TCalib& aA, const TCalib& aB)
{
    if (aA.Points.size() != aB.Points.size() || aA.FloatParameters != aB.FloatParameters
        || aA.IntegerParameters != aB.IntegerParameters)
        return false;
    for (size_t i = 0; i < aA.Points.size(); ++i) {
        const TCalibPoint &a = aA.Points[i], &b = aB.Points[i];
        if (a.Active != b.Active || !(a.X == b.X || (std::isnan(a.X) && std::isnan(b.X)))
            || !(a.Y == b.Y || (std::isnan(a.Y) && std::isnan(b.Y))))
            return false;
    }
    return true;
}
} // namespace

void TMainForm::CreateWriteSettingsActions(QMenu* aSettingsMenu)
{
    const TWriteSettings settings = TWriteSettings::Load();
    // Each toggle writes only its own TWriteSettings field, reached through a pointer to member,
    // whenever it is checked or unchecked.
    auto toggle = [this](const char* aName, const QString& aText, bool TWriteSettings::*aField, bool aOn) {
        auto* a = new QAction(aText, this);
        a->setObjectName(QString::fromLatin1(aName));
        a->setCheckable(true);
        a->setChecked(aOn);
        connect(a, &QAction::toggled, this, [this, aField](bool aChecked) { StoreWriteSetting(aField, aChecked); });
        return a;
    };
    miAsFoundStep = toggle("miAsFoundStep", QStringLiteral("Сохранять калибровку прибора перед &записью"),
                           &TWriteSettings::AsFound, settings.AsFound);
    miAsFoundStep->setToolTip(QStringLiteral("Перед каждой записью прочитать калибровку прибора и сохранить её "
                                             "файлом \"как найдено\" рядом с его калибровками"));
    miVerifyStep = toggle("miVerifyStep", QStringLiteral("Проверять запись &чтением"), &TWriteSettings::Verify,
                          settings.Verify);
    miVerifyStep->setToolTip(QStringLiteral("После записи прочитать записанное и сравнить побайтно; совпавшее "
                                            "сохраняется файлом \"как оставлено\""));
    miComparisonStep = toggle("miComparisonStep", QStringLiteral("&Показывать «Было / Стало» после записи"),
                              &TWriteSettings::Comparison, settings.Comparison);
    miCheckTolerance = new QAction(QStringLiteral("&Допуск контрольных точек…"), this);
    miCheckTolerance->setObjectName(QStringLiteral("miCheckTolerance"));
    connect(miCheckTolerance, &QAction::triggered, this, [this] { miCheckToleranceClick(); });
    // Makes the tooltips that explain the as-found and read-back steps visible in the menu.
    aSettingsMenu->setToolTipsVisible(true);
    aSettingsMenu->addSeparator();
    for (QAction* a : {miAsFoundStep, miVerifyStep, miComparisonStep})
        aSettingsMenu->addAction(a);
    aSettingsMenu->addAction(miCheckTolerance);
}

// Loads the settings anew, changes one field and saves, so fields changed elsewhere since are
// kept. A failed save becomes an EFitwellError naming the settings file, which Command reports.
void TMainForm::StoreWriteSetting(bool TWriteSettings::*aField, bool aOn)
{
    Command([&] {
        TWriteSettings settings = TWriteSettings::Load();
        settings.*aField = aOn;
        try {
            settings.Save();
        } catch (const std::exception& e) {
            throw EFitwellError(QStringLiteral("Настройка не сохранена в \"%1\": %2").arg(TWriteSettings::File(), ExceptionMessage(e)));
        }
    });
}

void TMainForm::miCheckToleranceClick()
{
    Command([this] {
        TWriteSettings settings = TWriteSettings::Load();
        QInputDialog dialog(DialogParent());
        dialog.setObjectName(QStringLiteral("CheckToleranceDialog"));
        dialog.setWindowTitle(QStringLiteral("Допуск контрольных точек"));
        dialog.setLabelText(QStringLiteral("Допуск, когда его не задают ни файл калибровки, ни схема\n"
                                           "(в единицах Y или процент диапазона, например 0,05 или 0,2%;\n"
                                           "пусто — не задан):"));
        dialog.setTextValue(settings.Tolerance);
        dialog.setOkButtonText(QStringLiteral("OK"));
        dialog.setCancelButtonText(QStringLiteral("Отмена"));
        // Repeats until the text is empty or parses as a tolerance. Cancel returns without saving.
        // An invalid entry shows a message and reopens the dialog with the text kept.
        for (;;) {
            if (dialog.exec() != QDialog::Accepted)
                return;
            const QString text = dialog.textValue().trimmed();
            if (text.isEmpty() || TCheckTolerance::Parse(text))
                break;
            ShowMessage(QStringLiteral("Допуск \"%1\" не является неотрицательным числом (или процентом)!").arg(text), true);
        }
        // Empty text is saved as empty, meaning the settings give no tolerance.
        settings.Tolerance = dialog.textValue().trimmed();
        try {
            settings.Save();
        } catch (const std::exception& e) {
            throw EFitwellError(QStringLiteral("Допуск не сохранён в \"%1\": %2").arg(TWriteSettings::File(), ExceptionMessage(e)));
        }
        // Clearing the flag makes CheckTolerance read again, so the table redrawn next shows the
        // new verdicts.
        FCheckToleranceRead = false;
        ShowTable();
    });
}

// The tolerance comes first from CalibCheckTolerance (file or scheme), and from the settings only
// when that gives none. The result is cached against the file path.
std::optional<TCheckTolerance> TMainForm::CheckTolerance()
{
    // Read again only when the file changes or the setting was edited, not on every edit.
    if (!FCheckToleranceRead || FCheckToleranceFile != Calib().FFilePath) {
        FCheckTolerance = CalibCheckTolerance(Scheme(), Calib());
        if (!FCheckTolerance)
            FCheckTolerance = TCheckTolerance::Parse(TWriteSettings::Load().Tolerance);
        FCheckToleranceFile = Calib().FFilePath;
        FCheckToleranceRead = true;
    }
    return FCheckTolerance;
}

void TMainForm::StartWrite(const TDeviceJob& aJob, const std::optional<TCalib>& aFallback, const QString& aFallbackFile)
{
    // The callback keeps copies of the job and the fallback, so WriteEnded still has them when the
    // reply comes.
    RunDeviceJob(QStringLiteral("Запись в прибор"), aJob,
                 [this, aJob, aFallback, aFallbackFile](const TDeviceReply& aReply) {
                     WriteEnded(aJob, aReply, aFallback, aFallbackFile);
                 });
}

// Chooses what follows a write from its steps. A different instrument, or a missing as-found file,
// can restart the write after a Yes. A stopped or unverified write can offer the earlier
// calibration back. A finished write updates the status and the stored values and may open the
// comparison. The fallback is taken by value because this write's as-found calibration replaces
// it.
void TMainForm::WriteEnded(const TDeviceJob& aJob, const TDeviceReply& aReply, std::optional<TCalib> aFallback,
                           QString aFallbackFile)
{
    // Refused before anything was sent: the error says why.
    if (aReply.Thrown)
        return;
    const TWriteSteps& steps = aReply.Write;
    // No question while the window closes: the defaults ("Нет") hold, messages are still given.
    const bool closing = FCloseRequested || FStopSignal != 0;
    const TWriteFollowUp next = DecideWriteFollowUp(steps, aFallback.has_value());
    using TKind = TWriteFollowUp::TKind;
    if (next.Kind == TKind::OtherInstrument) {
        SetCalibStatus(QStringLiteral("Запись в прибор не начата: %1.").arg(next.Detail));
        if (closing)
            return;
        // The default answer is No, and only an explicit Yes goes on.
        if (Ask(QStringLiteral("В приборе технологический номер %1, в окне — %2.\n\nЗаписать калибровку в этот прибор "
                               "и сохранить её записи (журнал записи, файлы «как найдено» и «как оставлено») под "
                               "номером прибора %1?")
                    .arg(steps.InstrumentTechNumber, aJob.TechNumber),
                false, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        // The window takes the instrument's number, and the same job restarts under it, so the
        // job's records are kept under the instrument's number.
        FDocument->SetTechNumber(steps.InstrumentTechNumber);
        TDeviceJob job = aJob;
        job.TechNumber = steps.InstrumentTechNumber;
        StartWrite(job, aFallback, aFallbackFile);
        return;
    }
    if (next.Kind == TKind::NoAsFound) {
        SetCalibStatus(QStringLiteral("Запись в прибор отменена: %1").arg(next.Detail));
        if (closing)
            return;
        if (Ask(QStringLiteral("%1.\n\nЗаписать в прибор без сохранения его прежней калибровки?").arg(next.Detail),
                false, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        // The write restarts without the as-found step only after a Yes.
        TDeviceJob job = aJob;
        job.AsFound = false;
        StartWrite(job, aFallback, aFallbackFile);
        return;
    }
    // A calibration read before this write replaces the fallback, so a later write-back sends what
    // the instrument held just before.
    if (steps.FoundCalib) {
        aFallback = steps.FoundCalib;
        aFallbackFile = steps.AsFoundFile;
    }
    if (next.Kind == TKind::Stopped) {
        SetCalibStatus(QStringLiteral("Запись: %1 %2").arg(TFitwellSession::ResultText(false), steps.Holdings));
        if (!next.Sent)
            return; // the instrument holds what it held: the status says so
        // When a write-back cannot be offered (no offer, or the window is closing), the reason is
        // shown as an error instead.
        if (next.OfferWriteBack && !closing)
            OfferWriteBack(next.Failure, next.Detail, aJob.Calib, *aFallback, aFallbackFile);
        else
            ShowMessage(next.Detail, true);
        return;
    }
    // Kept for the report: this write's steps and the calibration as the instrument stores it.
    FLastWrite = steps;
    // What the instrument holds: each parameter as its stored bytes give it.
    FLastWritten = CalibAsStored(Scheme(), aJob.Calib);
    QString status = QStringLiteral("Запись: %1").arg(TFitwellSession::ResultText(true));
    if (steps.Verify)
        status += QStringLiteral("; проверка записи: %1").arg(TFitwellSession::ResultText(steps.Verified.Ok()));
    if (!steps.AsFoundFile.isEmpty())
        status += QStringLiteral("; прежняя калибровка сохранена");
    // After a write-back, the status leads with the capitalized reason for it.
    if (!steps.WriteBackOf.isEmpty())
        status = QStringLiteral("%1; прибору возвращена прежняя калибровка (%2)").arg(Capitalized(steps.WriteBackOf), status);
    SetCalibStatus(status);
    if (next.Kind == TKind::NotVerified) {
        // An unverified write offers the earlier calibration back, or shows the reason when it
        // cannot.
        if (next.OfferWriteBack && !closing)
            OfferWriteBack(next.Failure, next.Detail, aJob.Calib, *aFallback, aFallbackFile);
        else if (steps.Verified.ReadOk) // a failed read has given its message already
            ShowMessage(next.Detail, true);
        return;
    }
    // Values the instrument stored differently are copied into the window, except after a
    // write-back, which sent the earlier calibration rather than the window's.
    if (steps.WriteBackOf.isEmpty())
        ShowStoredValues(aJob.Calib, FLastWritten);
    if (!steps.Verified.Error.isEmpty())
        ShowMessage(QStringLiteral("Прибор хранит записанное, но %1").arg(steps.Verified.Error), true);
    // The comparison needs an as-found calibration and the setting turned on, and it never opens
    // while closing.
    if (closing || !steps.FoundCalib || !TWriteSettings::Load().Comparison)
        return;
    // "Было / Стало" beside the window: the as-found file against what the instrument now holds.
    const bool verified = steps.Verify && steps.Verified.Ok();
    // The right-hand side is the read-back as-left calibration when verified, otherwise the
    // written calibration as stored.
    auto* dialog = new TComparisonDialog(
        Scheme(), *steps.FoundCalib, QStringLiteral("\"%1\" (как найдено)").arg(QFileInfo(steps.AsFoundFile).fileName()),
        verified ? steps.Verified.AsLeft : FLastWritten,
        verified ? QStringLiteral("\"%1\" (как оставлено)").arg(QFileInfo(steps.Verified.AsLeftFile).fileName())
                 : QStringLiteral("записанная калибровка (без проверки чтением)"),
        CheckTolerance(), this);
    dialog->setObjectName(QStringLiteral("WriteComparison"));
    // The dialog is non-modal and deleted on close, so the window stays usable beside it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->show();
}

// Asks with No as the default. On Yes it writes the fallback without an as-found step, verifying
// as the settings say. The job carries the failure, its reason, the old stamp and the failed
// calibration as undone, for the log, the records and the report.
void TMainForm::OfferWriteBack(const QString& aFailure, const QString& aWhy, const TCalib& aFailed,
                               const TCalib& aFallback, const QString& aFallbackFile)
{
    const QString where = aFallbackFile.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(aFallbackFile);
    if (Ask(QStringLiteral("%1\n\nЗаписать в прибор его прежнюю калибровку%2?").arg(aWhy, where), false, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    TDeviceJob job = NewJob(TDeviceJob::WriteCalib);
    job.Calib = aFallback;
    job.AsFound = false;
    job.Verify = TWriteSettings::Load().Verify;
    // Its log entry says why, the instrument gets back its old date, the records after it name
    // the write it undoes.
    job.WriteBackOf = aFailure;
    job.WriteBackDetail = aWhy;
    job.RestoreStamp = true;
    job.Undone = aFailed;
    StartWrite(job, aFallback, aFallbackFile);
}

void TMainForm::ShowStoredValues(const TCalib& aSent, const TCalib& aStored)
{
    // Parameters the instrument holds as other values than those sent: the window shows what it holds.
    if (!SameCalibration(aSent, Calib()))
        return;
    bool changed = false;
    for (size_t i = 0; i < aStored.FloatParameters.size() && i < Calib().FloatParameters.size(); ++i)
        if (aStored.FloatParameters[i] != Calib().FloatParameters[i]) {
            FDocument->SetFloatParameter(i, aStored.FloatParameters[i]);
            changed = true;
        }
    for (size_t i = 0; i < aStored.IntegerParameters.size() && i < Calib().IntegerParameters.size(); ++i)
        if (aStored.IntegerParameters[i] != Calib().IntegerParameters[i]) {
            FDocument->SetIntegerParameter(i, aStored.IntegerParameters[i]);
            changed = true;
        }
    // One Refresh after all the copies, and none when nothing differed.
    if (changed)
        Refresh();
}

// Returns true when there are no findings. Otherwise it lists them and allows the write only on an
// explicit Yes.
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
        // Starts from the session snapshot and the current file, then replaces the calibration
        // with the one on screen.
        TCalibReportData data = ReportDataFromSession(FDocument->Snapshot(), Calib().FFilePath, true);
        data.Calib = Calib();
        // After a write-back the instrument holds its old calibration again: the report is of that,
        // and says that the write before it failed.
        if (FLastWrite && FLastWrite->Undone
            && (SameCalibration(*FLastWrite->Undone, Calib()) || SameCalibration(FLastWritten, Calib()))) {
            // A write-back report is built from FLastWritten, and no identification is asked for
            // it.
            WriteBackReport(data);
            TReportDialog dialog(data, DefaultReportFile(Scheme(), FDocument->TechNumber()), DialogParent());
            dialog.exec();
            return;
        }
        // The calibration this window last wrote, unchanged since: its steps go into the report,
        // and the report vouches for the as-left file the instrument was verified to hold.
        if (FLastWrite && SameCalibration(FLastWritten, Calib())) {
            // Adds the as-found calibration, the check text if a check ran, and the as-left file
            // when there is one.
            data.AsFound = FLastWrite->FoundCalib;
            if (FLastWrite->Verify)
                data.VerifyText = FLastWrite->Verified.Text();
            if (!FLastWrite->Verified.AsLeftFile.isEmpty())
                data.CalibFile = FLastWrite->Verified.AsLeftFile;
        }
        TReportDialog dialog(data, DefaultReportFile(Scheme(), FDocument->TechNumber()), DialogParent());
        // Only the ordinary report asks for identification from the controller and the link.
        dialog.AskIdentification(FController, FDocument->Link());
        dialog.exec();
    });
}

// Turns the report data into a write-back report. The calibration becomes the one stored, the
// as-found part is dropped, and the check text joins the reason, the detail and the write-back's
// own check result.
void TMainForm::WriteBackReport(TCalibReportData& aData) const
{
    const TWriteSteps& back = *FLastWrite;
    aData.Calib = FLastWritten;
    aData.AsFound.reset();
    aData.VerifyText = QStringLiteral("%1:\n%2\n\nПрибору возвращена прежняя калибровка. %3")
                           .arg(Capitalized(back.WriteBackOf), back.WriteBackDetail,
                                back.Verify ? back.Verified.Text() : QStringLiteral("Запись: OK (без проверки чтением)."));
    // The entries of both writes: the one that failed its check and the write-back.
    const QList<QStringList> entries = WriteLogEntries(Scheme().GetReportFile(FDocument->TechNumber()));
    aData.WriteLogEntry.clear();
    // Takes the last two log entries, or fewer if the log is shorter, separated by an empty line.
    // With 5 entries, indexes 3 and 4 are used.
    for (qsizetype i = std::max<qsizetype>(0, entries.size() - 2); i < entries.size(); ++i) {
        if (!aData.WriteLogEntry.isEmpty())
            aData.WriteLogEntry << QString();
        aData.WriteLogEntry << entries[i];
    }
    // This stays empty when the write-back ran no verifying read.
    aData.CalibFile = back.Verified.AsLeftFile;
}

void TMainForm::miCompareClick()
{
    Command([this] {
        QString folder;
        // If the calibrations folder cannot be found, the comparison starts with an empty folder
        // instead of failing.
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
        THistoryDialog dialog(Scheme(), FDocument->TechNumber(), DialogParent());
        // Each report request loads the chosen file into a calibration sized to the scheme first,
        // then opens the report above the history dialog.
        dialog.OnReport = [this, &dialog](const QString& aFile) {
            TCalibReportData data = ReportDataFromSession(FDocument->Snapshot(), aFile, false);
            data.Calib.SizeToScheme(Scheme());
            data.Calib.Load(aFile, &Scheme());
            TReportDialog report(data, DefaultReportFile(Scheme(), FDocument->TechNumber()), &dialog);
            report.exec();
        };
        dialog.exec();
    });
}
