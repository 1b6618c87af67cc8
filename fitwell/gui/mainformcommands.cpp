// The window's commands: files, points, undo, the device operations and the dialogs they open.
#include "mainform.h"

#include "calibchart.h"
#include "calibcheck.h"
#include "calibdocument.h"
#include "editpointform.h"
#include "exchangeinterfacesettings.h"
#include "exchangestatus.h"
#include "fitwellerrors.h"
#include "manuals.h"
#include "monitoringpanel.h"
#include "progressform.h"
#include "programinfo.h"
#include "schemememory.h"
#include "qrmversion.h"
#include "devicecontroller.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <limits>

namespace {
// The technological number that sbDefaultClick gives to a new, empty calibration.
const QString kDefaultTechNumber = QStringLiteral("10000000");
} // namespace

// ------------------------------------------------------------------------------------------
// Files

bool TMainForm::SaveCalib(const QString& aFile)
{
    // The file held values the calibration could not keep: the save writes them otherwise.
    if (!Calib().FUnkeptValues.isEmpty()
        && Ask(QStringLiteral("%1\n\nВ сохранённом файле их не будет (точки без значения, параметры со значением по "
                              "умолчанию). Сохранить в \"%2\"?")
                   .arg(UnkeptValuesText(Calib()), aFile),
               false, QMessageBox::No)
               != QMessageBox::Yes)
        return false;
    FDocument->Save(aFile); // tells through Notice when the old file was kept as a backup
    // The caption and the number's change handler run again after the save, so the window follows
    // the file just written.
    UpdateCaption();
    edTechNumberChange();
    return true;
}

// In quiet mode no dialog opens, and the empty result reads as a cancel to every caller, so each
// file command then ends without effect.
QString TMainForm::ChooseFile(QFileDialog* aDialog, const QString& aProposed)
{
    if (FQuiet)
        return {};
    aDialog->selectFile(aProposed);
    // A cancelled dialog and one accepted with nothing selected both give an empty string; of
    // several selected files only the first is used.
    if (aDialog->exec() != QDialog::Accepted || aDialog->selectedFiles().isEmpty())
        return {};
    return aDialog->selectedFiles().first();
}

bool TMainForm::SaveCalibAs()
{
    QString file = ChooseFile(SaveDialog(), edTechNumber->text());
    if (file.isEmpty())
        return false;
    // Only the scheme's first extension is appended, and only when the chosen suffix differs:
    // "123" becomes "123.clb", "123.clb" stays, and "123.txt" becomes "123.txt.clb".
    const QString ext = Scheme().FCalibExtensions.value(0);
    if (!ext.isEmpty() && QFileInfo(file).suffix() != ext)
        file += QLatin1Char('.') + ext;
    return SaveCalib(file);
}

// Returns false when the user cancels or a save declines, and true to let the caller discard the
// calibration. Only two cases ask: a changed calibration that has a file, and an unsaved one that
// has points.
bool TMainForm::PromptCalibSave()
{
    if (!Calib().FFilePath.isEmpty() && Calib().FChanged) {
        const QFileInfo info(Calib().FFilePath);
        QString shown = Calib().FFilePath;
        // The question names the file with the scheme's first extension in place of the file's
        // own, while the save below writes to FFilePath.
        if (!Scheme().FCalibExtensions.isEmpty())
            shown = info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + Scheme().FCalibExtensions.first());
        const int answer = Ask(QStringLiteral("Файл калибровки \"%1\" был изменён. Сохранить изменения?").arg(shown),
                               true, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel)
            return false;
        // A save refused at SaveCalib's question about unkept values returns false, so the caller
        // stops just as on Cancel.
        if (answer == QMessageBox::Yes)
            return SaveCalib(Calib().FFilePath);
        return true;
    }
    // A calibration that was never saved goes through Save As; an empty unsaved one is dropped
    // without a question.
    if (Calib().FFilePath.isEmpty() && !Calib().Points.empty()) {
        const int answer = Ask(QStringLiteral("Сохранить калибровку?"), true, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes)
            return SaveCalibAs();
        return true;
    }
    return true;
}

void TMainForm::QuickLoad()
{
    // Loads whatever the document finds for the number in the edit box, then redraws everything.
    FDocument->LoadForTechNumber(edTechNumber->text());
    Refresh();
}

// ------------------------------------------------------------------------------------------
// Commands

void TMainForm::Command(const std::function<void()>& aCommand)
{
    // While a device job runs, every command is dropped, so nothing edits the document behind the
    // progress window.
    if (Busy())
        return;
    try {
        aCommand();
    } catch (const std::exception& e) {
        // The view is redrawn first so it shows the document as the exception left it, and then
        // the error is reported.
        Refresh();
        ReportException(e);
    }
}

void TMainForm::sbDefaultClick()
{
    Command([this] {
        if (!PromptCalibSave())
            return;
        FDocument->Clear();
        FDocument->SetTechNumber(kDefaultTechNumber);
        Refresh();
        // An empty text clears the status line.
        SetStatus(QString());
    });
}

void TMainForm::sbSaveClick()
{
    Command([this] {
        // The path comes from the scheme and the number in the box, not from the calibration's own
        // file; an empty path means the scheme names no extension.
        const QString path = Scheme().GetPrimaryCalibFilePath(edTechNumber->text());
        if (path.isEmpty())
            throw EFitwellError(QStringLiteral("В схеме не указано расширение файлов калибровки!"));
        // Only an empty calibration saved over an existing file asks first, with "No" as the
        // default.
        if (QFileInfo::exists(path) && Calib().Points.empty()) {
            if (Ask(QStringLiteral("Вы пытаетесь сохранить пустую калибровку в существующий файл. Имеющиеся в этом файле "
                                   "точки будут потеряны. Продолжить?"),
                    false, QMessageBox::No)
                != QMessageBox::Yes)
                return;
        }
        if (SaveCalib(path))
            SetStatus(QStringLiteral("Калибровка сохранена в \"%1\"").arg(path));
    });
}

void TMainForm::sbLoadClick()
{
    Command([this] {
        // The command does nothing while its action is disabled, however it was invoked.
        if (!sbLoad->isEnabled() || !PromptCalibSave())
            return;
        QuickLoad();
    });
}

TDeviceJob TMainForm::NewJob(TDeviceJob::TKind aKind) const
{
    TDeviceJob job;
    job.Kind = aKind;
    job.Scheme = FDocument->Scheme();
    job.Calib = FDocument->Calib();
    job.Link = FDocument->Link();
    job.TechNumber = FDocument->TechNumber();
    // The one field taken from the start-up options rather than from the document.
    job.IgnoreRequirements = FStartup.FIgnoreRequirements;
    return job;
}

void TMainForm::RunDeviceJob(const QString& aCaption, const TDeviceJob& aJob,
                             const std::function<void(const TDeviceReply&)>& aDone)
{
    // The call is dropped while a job runs, and aDone then never runs.
    if (Busy())
        return;
    FProgress = new TProgressForm(this, aCaption, aCaption + QStringLiteral("..."), [this] { CancelOperation(); });
    // Busy is set and the content disabled before the job starts; FPending is emptied so that only
    // this job's messages are shown at its end.
    FBusy = true;
    FPending.clear();
    SetContentEnabled(false);
    // The end callback runs in a fixed order: it deletes the progress window, clears FBusy,
    // re-enables the content, shows the pending messages, runs aDone and then shows the error.
    // FBusy must be false before Command, or Command would return without running aDone.
    FController->Run(aJob, [this, aDone](const TDeviceReply& aReply) {
        delete FProgress;
        FBusy = false;
        SetContentEnabled(true);
        ShowPendingMessages();
        // aDone runs inside Command, so its exceptions are reported like those of any command.
        Command([&] { aDone(aReply); });
        // The error shows only when the job threw with a text and the program is not in terminate
        // mode; aDone's view updates come first.
        if (aReply.Thrown && !aReply.Error.isEmpty() && !FStartup.FTerminateMode)
            ShowMessage(aReply.Error, true);
    });
}

void TMainForm::ShowPendingMessages()
{
    // FPending is emptied before the loop, so messages added while a box is open do not touch the
    // list being shown.
    const auto pending = std::exchange(FPending, {});
    for (const auto& [text, error] : pending)
        ShowMessage(text, error);
}

void TMainForm::CancelOperation()
{
    // Only asks the controller to stop; the window's busy state is reset solely in RunDeviceJob's
    // end callback.
    FController->Cancel();
}

void TMainForm::sbReadAndLoadClick()
{
    Command([this] {
        if (!PromptCalibSave())
            return;
        // The window is cleared and shown empty before the read starts, so a failed or cancelled
        // read leaves an empty calibration.
        FDocument->Clear();
        Refresh();
        // A failed read or a refused instrument ends here (already reported); a scheme without the
        // number's address has reported its failure and goes on.
        RunDeviceJob(QStringLiteral("Чтение технологического номера"), NewJob(TDeviceJob::ReadTechNumber),
                     [this](const TDeviceReply& aReply) {
                         if (!aReply.Thrown)
                             QuickLoad();
                     });
    });
}

void TMainForm::miReadClick()
{
    Command([this] {
        if (!miRead->isEnabled() || !PromptCalibSave())
            return;
        FDocument->Clear();
        Refresh();
        // What was read, also when the read stopped half-way.
        RunDeviceJob(QStringLiteral("Чтение из прибора"), NewJob(TDeviceJob::ReadCalib), [this](const TDeviceReply& aReply) {
            FDocument->TakeRead(aReply.Calib);
            Refresh();
        });
    });
}

void TMainForm::miWriteClick()
{
    Command([this] {
        if (!miWrite->isEnabled())
            return;
        // Refused before the link is touched, in the words of the transfer.
        const QString refusal = CalibWriteRefusal(Scheme(), Calib());
        // A refusal throws before any job exists, and Command reports it.
        if (!refusal.isEmpty())
            throw EFitwellError(refusal);
        if (!ConfirmWriteFindings())
            return;
        // The settings are loaded again at each write, so changes made in the "Настройки" menu
        // apply to the next write.
        const TWriteSettings settings = TWriteSettings::Load();
        TDeviceJob job = NewJob(TDeviceJob::WriteCalib);
        job.AsFound = settings.AsFound;
        job.Verify = settings.Verify;
        // The records of a write that reads the instrument anyway go under the number it holds.
        job.CheckTechNumber = job.AsFound || job.Verify;
        // A write started here has no earlier calibration to offer back.
        StartWrite(job, std::nullopt, QString());
    });
}

void TMainForm::miSaveClick()
{
    Command([this] { SaveCalibAs(); });
}

void TMainForm::miLoadClick()
{
    Command([this] {
        if (!PromptCalibSave())
            return;
        const QString file = ChooseFile(OpenDialog(), edTechNumber->text());
        if (file.isEmpty())
            return;
        // If the load throws, Command reports it and the file is not remembered with the scheme.
        FDocument->Load(file);
        TSchemeMemory().Remember(file, Scheme().FSchemeFilePath); // offered when this file comes alone
        Refresh();
    });
}

void TMainForm::miExportPointsClick()
{
    Command([this] {
        QFileDialog dialog(this, QStringLiteral("Экспорт точек"));
        dialog.setObjectName(QStringLiteral("ExportDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QStringLiteral("Таблица CSV (*.csv)"));
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        // Under the offscreen platform the dialog Qt draws itself is used in place of the native
        // one.
        dialog.setOption(QFileDialog::DontUseNativeDialog, QGuiApplication::platformName() == QLatin1String("offscreen"));
        // Where the last calibration was opened from, else the calibrations' folder.
        dialog.setDirectory(FOpenDialog ? FOpenDialog->directory().path() : FCalibFileFolder);
        const QString file = ChooseFile(&dialog, edTechNumber->text() + QStringLiteral(".csv"));
        if (file.isEmpty())
            return;
        FDocument->ExportCsv(file);
        SetStatus(QStringLiteral("Точки сохранены в \"%1\"").arg(file));
    });
}

void TMainForm::miConnectionSettingsClick()
{
    Command([this] {
        if (FQuiet)
            return;
        // Edited on a copy: the window's record changes only once the new one is saved.
        TExchangeInterface edited = FDocument->Link();
        TExchangeInterfacePack pack;
        pack.FPExchangeInterface = &edited;
        pack.FAvailableInterfaces = TQScheme::ExchangeInterfacesToArray(Scheme().FExchangeInterfaces);
        if (!ExecuteExchangeInterfaceSettings({&pack}, this))
            return;
        // A failed save throws before SetLink, so the document keeps its old link and the
        // description stays as it was.
        if (!edited.SaveExchangeInterface(GetExchangeInterfaceFile(), QStringLiteral("ExchangeInterface"), TSetOfByte()))
            throw EFitwellError(QStringLiteral("Не удалось сохранить настройки связи в \"%1\"").arg(GetExchangeInterfaceFile()));
        FDocument->SetLink(edited);
        lbExchangeInterfaceDescription->setText(FDocument->Link().CreateDescription());
    });
}

void TMainForm::miCreatePortableVersionClick()
{
    Command([this] {
        // The proposed name is the base name of the scheme file.
        const QString file = ChooseFile(UserVersionDialog(), QFileInfo(Scheme().FSchemeFileName).completeBaseName());
        if (file.isEmpty())
            return;
        FStartup.CreateStandaloneVersion(file);
        ShowMessage(QStringLiteral("Портативная версия программы успешно создана"), false);
    });
}

void TMainForm::miManualClick()
{
    // Not wrapped in Command, so it also runs during a job; nothing opens when no manual is found.
    const QString manual = FindProgramManual(ProgramFolder(), QStringLiteral("fitwell"));
    if (!manual.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(manual));
}

void TMainForm::miAboutClick()
{
    QString text = QStringLiteral("Fitwell %1 — калибровка измерительного канала").arg(QrmVersionText());
    // The scheme's GUID and version are appended only when the GUID is set.
    if (!Scheme().FGUID.isNull())
        text += QStringLiteral("\n%1^%2").arg(Scheme().GUIDText()).arg(Scheme().FVersion);
    if (FQuiet) {
        TConsoleUi::Print(text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("О программе"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("AboutBox"));
    box.exec();
}

void TMainForm::sbAddPointClick()
{
    // The new point starts at the scheme's default X and Y and goes through the edit dialog before
    // it is added.
    Command([this] { AddPoint(Scheme().FXDefault, Scheme().FYDefault); });
}

void TMainForm::sbEditPointClick()
{
    Command([this] {
        const int row = SelectedPoint();
        // A negative row means nothing is selected, and the command then does nothing.
        if (row < 0)
            return;
        // The dialog edits a copy; the document changes only when the dialog is accepted.
        TCalibPoint point = Calib().Points[size_t(row)];
        if (!EditPoint(point))
            return;
        FDocument->SetPoint(row, point);
        ShowPointsChanged();
    });
}

void TMainForm::sbDeletePointClick()
{
    Command([this] {
        const int row = SelectedPoint();
        if (row < 0)
            return;
        // In quiet mode the default "No" applies, so quiet runs never delete a point here.
        if (Ask(QStringLiteral("Удалить точку?"), false, QMessageBox::No) != QMessageBox::Yes)
            return;
        FDocument->DeletePoint(row);
        ShowPointsChanged();
    });
}

void TMainForm::sbActivateAllClick()
{
    Command([this] {
        FDocument->SetAllActive(true);
        ShowPointsChanged();
    });
}

void TMainForm::sbDeactivateAllClick()
{
    Command([this] {
        FDocument->SetAllActive(false);
        ShowPointsChanged();
    });
}

void TMainForm::Undo()
{
    // Undo and Redo do not go through Command, so each checks Busy itself.
    if (Busy())
        return;
    FDocument->Undo();
    Refresh();
}

void TMainForm::Redo()
{
    if (Busy())
        return;
    FDocument->Redo();
    Refresh();
}

bool TMainForm::EditPoint(TCalibPoint& aPoint)
{
    // The dialog gets the controller and the link so that it can read from the instrument.
    return EditCalibPoint(aPoint, &Scheme(), FController, FDocument->Link(), this);
}

void TMainForm::AddPoint(float aX, float aY, const std::optional<TTakenStats>& aTaken)
{
    // The limit is checked before the dialog opens; a full table throws, and Command reports it.
    if (int(Calib().Points.size()) >= Scheme().FMaxPointsCount)
        throw EFitwellError(QStringLiteral("Достигнуто максимальное количество точек калибровки!"));
    TCalibPoint point(aX, aY, std::numeric_limits<float>::quiet_NaN(), true);
    point.Taken = aTaken;
    if (!EditPoint(point))
        return;
    FDocument->AddPoint(point);
    // An added point redraws the whole view, while edits and deletions go through
    // ShowPointsChanged.
    Refresh();
}
