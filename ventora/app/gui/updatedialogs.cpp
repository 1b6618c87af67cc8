/*
 * Drives the update check and the installer download from the window. Each one runs a background
 * task owned by aOwner while a progress form offers a cancel button, and the task's result handler
 * deletes that form before it acts on the outcome. One shared TDownloadCancel links three things:
 * the form's cancel button, the task's cancel hook and the worker body, which gets it by
 * reference. CheckForUpdates leads into DownloadUpdate when the user accepts the change-log page
 * and the owner window still exists. Failures go to aFailed, which FailedOr defaults to the error
 * box, and cancels end without a message.
 */
#include "updatedialogs.h"

#include "backgroundtask.h"
#include "dialogs.h"
#include "filedialogrule.h"
#include "progressform.h"
#include "updatecheck.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

#include <memory>

namespace {
// Да and Нет, Нет the default (also Esc): saving an unchecked file is the user's explicit choice.
bool ConfirmUnverified(QWidget* aOwner)
{
    // The buttons are added by hand with explicit roles; NoButton keeps the box from adding any
    // standard ones.
    QMessageBox box(QMessageBox::Warning, UpdateCaption, UpdateNoChecksumQuestion, QMessageBox::NoButton, aOwner);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    // Esc and the close box both count as the escape button, so only an actual click on yes
    // returns true.
    box.exec();
    return box.clickedButton() == yes;
}
} // namespace

QString InstallerFolder()
{
    // Downloads first, then documents. A location that is unknown on this platform (empty) or
    // absent on disk is skipped.
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir(folder).exists())
            return folder;
    }
    return QDir::homePath(); // a dialog opened on a missing folder would start somewhere arbitrary
}

namespace {
// A task of its own for one check or download, owned by the window it was started from (closing
// the window cancels it); gone once it has ended.
TBackgroundTask* NewTask(QWidget* aOwner)
{
    // The task is parented to aOwner, so destroying the window destroys the task. Idle connected
    // to deleteLater frees it once it has ended, deferred until control is back in the event loop
    // so the emitting code can return first.
    auto* task = new TBackgroundTask(aOwner);
    QObject::connect(task, &TBackgroundTask::Idle, task, &QObject::deleteLater);
    return task;
}

// An empty std::function is replaced by a lambda that shows the text in the error box, so callers
// can call aFailed without testing it.
TUpdateFailed FailedOr(TUpdateFailed aFailed)
{
    if (aFailed)
        return aFailed;
    return [](const QString& aText) { ShowError(aText); };
}
} // namespace

void CheckForUpdates(QWidget* aOwner, const TUpdateJournal& aJournal, TUpdateFailed aFailed)
{
    // It is replaced before any lambda copies it, so every handler below holds the non-empty
    // version.
    aFailed = FailedOr(std::move(aFailed));
    // Shared by the progress form's cancel button, the task's cancel hook and the worker. The
    // shared_ptr keeps it alive until the last of those copies is gone, whichever finishes last.
    auto cancel = std::make_shared<TDownloadCancel>();
    TBackgroundTask* task = NewTask(aOwner);
    // A QPointer, so if the owner destroys the form first, progress becomes null and the handlers'
    // delete of progress.data() deletes nothing.
    const QPointer<TProgressForm> progress =
        new TProgressForm(aOwner, UpdateCaption, UpdateConnectingText, [cancel] { cancel->Cancel(); });
    // Guarded so the follow-on download starts only if the window still exists when the result
    // arrives.
    const QPointer<QWidget> owner = aOwner;
    // Start takes four callables in order: the work given the report object, the result handler,
    // the error handler taking a message, and the cancel hook.
    task->Start<TUpdateCheckResult>(
        [cancel](const TBackgroundTask::TReport&) { return CheckForUpdate(*cancel); },
        [progress, owner, aJournal, aFailed](TUpdateCheckResult aResult) {
            // The form is removed before any message or page appears, so no progress window stays
            // above them.
            delete progress.data();
            switch (aResult.Outcome) {
            case TUpdateCheckResult::TOutcome::Cancelled:
                return;
            case TUpdateCheckResult::TOutcome::Failed:
                aFailed(aResult.Error);
                return;
            case TUpdateCheckResult::TOutcome::UpToDate:
                ShowMessage(UpdateUpToDateText);
                return;
            case TUpdateCheckResult::TOutcome::NewerVersion:
                // Only OK on the change-log page, relabelled with the download text, leads on; the
                // empty cancel text keeps the default label. The owner is tested after the modal
                // page because the window can close while the page is open.
                if (ShowWebPageText(aResult.ChangeLogHtml, UpdateNewVersionCaption, UpdateDownloadButtonText, QString())
                    && owner)
                    DownloadUpdate(owner, aResult.Info, aJournal, aFailed);
                return;
            }
        },
        [progress, aFailed](const QString& aError) {
            delete progress.data();
            aFailed(aError);
        },
        [cancel] { cancel->Cancel(); });
}

void DownloadUpdate(QWidget* aOwner, const TUpdateInfo& aInfo, const TUpdateJournal& aJournal, TUpdateFailed aFailed)
{
    aFailed = FailedOr(std::move(aFailed));
    // Both the installer's file name and the server address for InstallerPath must be known. If
    // either is empty, one message is shown and the user is asked nothing.
    const QString name = InstallerFileName(aInfo.Version);
    if (name.isEmpty() || UpdateServerURL(InstallerPath).isEmpty()) {
        aFailed(UpdateNoInstallerNameText);
        return;
    }
    // Nothing to check the file against: the user decides, "Нет" the default.
    const bool unverified = aInfo.Sha256.isEmpty();
    // Declining the question ends here, before the save dialog is shown.
    if (unverified && !ConfirmUnverified(aOwner))
        return;

    // The unique_ptr owns the created dialog. It is reset right after the choice is read, so the
    // dialog is gone before the download starts.
    std::unique_ptr<QFileDialog> dialog(
        CreateSaveDialog(UpdateSaveTitle, InstallerFilter(name), InstallerFolder(),
                         int(TFileDialogOption::OverwritePrompt) | int(TFileDialogOption::EnableSizing)));
    dialog->setObjectName(QStringLiteral("InstallerSaveDialog"));
    // The dialog itself adds ".msi" to a bare name, so the overwrite question sees the final name.
    dialog->setDefaultSuffix(ExtractExtension(name).mid(1));
    dialog->selectFile(name);
    // Cancel or an empty selection ends without a download and without a journal entry.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString fileName = dialog->selectedFiles().constFirst();
    dialog.reset();

    auto cancel = std::make_shared<TDownloadCancel>();
    TBackgroundTask* task = NewTask(aOwner);
    const QPointer<TProgressForm> progress =
        new TProgressForm(aOwner, UpdateCaption, UpdateDownloadingText, [cancel] { cancel->Cancel(); });
    // The form is passed as the context object, so each of these connections is dropped when the
    // form is deleted.
    QObject::connect(task, &TBackgroundTask::BarShown, progress.data(), [progress](double aMaximum) {
        progress->ShowProgressBar(float(aMaximum));
    });
    QObject::connect(task, &TBackgroundTask::ProgressChanged, progress.data(),
                     [progress](const QString& aLabel, double aPosition) {
                         progress->UpdateProgress(aLabel, float(aPosition));
                     });
    QObject::connect(task, &TBackgroundTask::IndicatorChanged, progress.data(), &TProgressForm::UpdateIndicator);
    task->Start<THTTPDownloadResult>(
        [aInfo, fileName, cancel](const TBackgroundTask::TReport& aReport) {
            // A local of the worker, captured by reference in the progress callback; it lives
            // exactly as long as the DownloadInstaller call that uses it.
            QString shown; // the window is told only when the whole percentage changes
            return DownloadInstaller(
                aInfo, fileName, *cancel,
                [&shown, aReport](qint64 aTotal, qint64 aReceived) {
                    if (aTotal <= 0)
                        return; // no size announced: the activity indicator keeps running
                    const QString text = DownloadPercentText(aTotal, aReceived);
                    if (text == shown)
                        return;
                    // The first new percentage turns the form into a bar with maximum 100.
                    if (shown.isEmpty())
                        aReport.Bar(100);
                    shown = text;
                    // The percentage is computed in double: 512 of 2048 bytes gives 25.0. Byte
                    // counts near the qint64 limit cannot overflow when multiplied by 100 this
                    // way.
                    aReport.Progress(text, double(aReceived) * 100.0 / double(aTotal));
                },
                [aReport] { aReport.Indicator(UpdateSavingText); });
        },
        [progress, aInfo, fileName, unverified, aJournal, aFailed](THTTPDownloadResult aResult) {
            delete progress.data();
            switch (aResult.Outcome) {
            case TDownloadOutcome::Cancelled:
                return;
            case TDownloadOutcome::Failed:
                aFailed(aResult.Error);
                return;
            case TDownloadOutcome::Done:
                // The journal line gives the version as Major.Minor.Micro (for example 2.5.1) and
                // the path with the platform's separators.
                if (unverified && aJournal)
                    aJournal(UpdateUnverifiedJournalText
                                 .arg(QStringLiteral("%1.%2.%3")
                                          .arg(aInfo.Version.MajorVersion)
                                          .arg(aInfo.Version.MinorVersion)
                                          .arg(aInfo.Version.MicroVersion),
                                      QDir::toNativeSeparators(fileName)));
                ShowMessage(UpdateDownloadedText);
                return;
            }
        },
        [progress, aFailed](const QString& aError) {
            // A task error takes the same route as a failed download: the form goes, then aFailed
            // gets the text.
            delete progress.data();
            aFailed(aError);
        },
        [cancel] { cancel->Cancel(); });
}
