#include "updatedialogs.h"

#include "dialogs.h"
#include "filedialogrule.h"
#include "progressform.h"
#include "updatecheck.h"
#include "workerrun.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <memory>
#include <stdexcept>

namespace {
[[noreturn]] void Fail(const QString& aMessage) { throw std::runtime_error(aMessage.toStdString()); }

// Да and Нет, Нет the default (also Esc): saving an unchecked file is the user's explicit choice.
bool ConfirmUnverified(QWidget* aOwner)
{
    QMessageBox box(QMessageBox::Warning, UpdateCaption, UpdateNoChecksumQuestion, QMessageBox::NoButton, aOwner);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}
} // namespace

QString InstallerFolder()
{
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir(folder).exists())
            return folder;
    }
    return QDir::homePath(); // a dialog opened on a missing folder would start somewhere arbitrary
}

void CheckForUpdates(QWidget* aOwner, const TUpdateJournal& aJournal)
{
    auto cancel = std::make_shared<TDownloadCancel>();
    TUpdateCheckResult result;
    {
        TProgressForm progress(aOwner, UpdateCaption, UpdateConnectingText, [cancel] { cancel->Cancel(); });
        RunOffGuiThread([&] { result = CheckForUpdate(*cancel); });
    }
    switch (result.Outcome) {
    case TUpdateCheckResult::TOutcome::Cancelled:
        return;
    case TUpdateCheckResult::TOutcome::Failed:
        Fail(result.Error);
    case TUpdateCheckResult::TOutcome::UpToDate:
        ShowMessage(UpdateUpToDateText);
        return;
    case TUpdateCheckResult::TOutcome::NewerVersion:
        if (ShowWebPageText(result.ChangeLogHtml, UpdateNewVersionCaption, UpdateDownloadButtonText, QString()))
            DownloadUpdate(aOwner, result.Info, aJournal);
        return;
    }
}

void DownloadUpdate(QWidget* aOwner, const TUpdateInfo& aInfo, const TUpdateJournal& aJournal)
{
    const QString name = InstallerFileName(aInfo.Version);
    if (name.isEmpty() || UpdateServerURL(InstallerPath).isEmpty())
        Fail(UpdateNoInstallerNameText);
    // Nothing to check the file against: the user decides, "Нет" the default.
    const bool unverified = aInfo.Sha256.isEmpty();
    if (unverified && !ConfirmUnverified(aOwner))
        return;

    std::unique_ptr<QFileDialog> dialog(
        CreateSaveDialog(UpdateSaveTitle, InstallerFilter(name), InstallerFolder(),
                         int(TFileDialogOption::OverwritePrompt) | int(TFileDialogOption::EnableSizing)));
    dialog->setObjectName(QStringLiteral("InstallerSaveDialog"));
    // The dialog itself adds ".msi" to a bare name, so the overwrite question sees the final name.
    dialog->setDefaultSuffix(ExtractExtension(name).mid(1));
    dialog->selectFile(name);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString fileName = dialog->selectedFiles().constFirst();
    dialog.reset();

    auto cancel = std::make_shared<TDownloadCancel>();
    THTTPDownloadResult result;
    {
        TProgressForm progress(aOwner, UpdateCaption, UpdateDownloadingText, [cancel] { cancel->Cancel(); });
        QString shown; // the window is told only when the whole percentage changes
        RunOffGuiThread([&] {
            result = DownloadInstaller(
                aInfo, fileName, *cancel,
                [&](qint64 aTotal, qint64 aReceived) {
                    if (aTotal <= 0)
                        return; // no size announced: the activity indicator keeps running
                    const QString text = DownloadPercentText(aTotal, aReceived);
                    if (text == shown)
                        return;
                    if (shown.isEmpty())
                        progress.ShowProgressBar(100);
                    shown = text;
                    progress.UpdateProgress(text, float(double(aReceived) * 100.0 / double(aTotal)));
                },
                [&] { progress.UpdateIndicator(UpdateSavingText); });
        });
    }
    switch (result.Outcome) {
    case TDownloadOutcome::Cancelled:
        return;
    case TDownloadOutcome::Failed:
        Fail(result.Error);
    case TDownloadOutcome::Done:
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
}
