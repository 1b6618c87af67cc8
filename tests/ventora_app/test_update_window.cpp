// The update check in the window against the local HTTPS server: the whole flow from the menu
// (progress, change log, save dialog, download, message), the messages of the refusals, and
// cancelling the progress windows. Screenshots of the change log and the progress windows.

#include "apptestutil.h"
#include "backgroundtask.h"
#include "dialogs.h"
#include "httpstestserver.h"
#include "mainform.h"
#include "progressform.h"
#include "updatecheck.h"
#include "updatedialogs.h"

#include <QCryptographicHash>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QProgressBar>
#include <QTextBrowser>

using namespace apptest;

namespace {

// Records and closes every message box while the scope lives.
class TMessageBoxes {
public:
    // Every 20 ms the timer scans the top-level widgets for a visible QMessageBox, stores its text
    // and accepts it, so a modal box opened by the flow closes within about one tick and the test
    // goes on.
    TMessageBoxes()
    {
        // The lambda captures this; the connection belongs to FTimer, a member, so it goes away
        // with the object and the capture never outlives it.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            for (QWidget* L : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(L); box && box->isVisible()) {
                    // The text is taken before accept(), so Texts keeps the boxes in the order
                    // they were found, duplicates included.
                    Texts << box->text();
                    box->accept();
                }
        });
        FTimer.start(20);
    }
    // Every message box text seen while the object lived; tests compare it with the exact expected
    // list, so any extra box, such as an error, fails them.
    QStringList Texts;

private:
    // Declared after Texts, so it is destroyed first and the polling stops before Texts goes away.
    QTimer FTimer;
};

// The check and the download run on tasks of the window (gone once they have ended, their
// messages shown): waits for them.
bool WaitForUpdateTasks(QWidget* aForm)
{
    // True once no TBackgroundTask is left under the form, false after 30 s; callers ASSERT on it,
    // so a hung task fails the test instead of blocking it.
    return WaitUntil([aForm] { return aForm->findChildren<TBackgroundTask*>().isEmpty(); }, 30000);
}

// Picks aFileName in the next save dialog, remembering what the dialog proposed.
struct TSaveDialogAnswer {
    // Only the last path segment of the first selected file, e.g. "/x/y/ventora_2.2.0_x86.msi"
    // gives "ventora_2.2.0_x86.msi"; empty if the dialog selected nothing.
    QString ProposedName;
    QStringList Filters;
    QString Folder;
    // Registers a one-shot answer that captures this, so the struct must outlive the dialog's
    // appearance. It reads the proposed name, filters and folder before selectFile() replaces the
    // selection.
    void Schedule(const QString& aFileName)
    {
        OnNextTopLevel<QFileDialog>([this, aFileName](QFileDialog* aDialog) {
            ProposedName = aDialog->selectedFiles().value(0).section(QLatin1Char('/'), -1);
            Filters = aDialog->nameFilters();
            Folder = aDialog->directory().absolutePath();
            aDialog->selectFile(aFileName);
            static_cast<QDialog*>(aDialog)->accept();
        });
    }
};

class UpdateWindowTest : public ::testing::Test {
protected:
    // Shows the main window, expects it exposed and pumps 50 ms of events; the returned pointer
    // owns the form, so it closes at the end of the test.
    std::unique_ptr<TMainForm> Open()
    {
        auto L = std::make_unique<TMainForm>();
        L->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(L.get()));
        Pump(50);
        return L;
    }
    TConfigFolder FConfig;
    // Temporary folder for the saved installers and the local picture; removed with the fixture.
    QTemporaryDir FSaveDir;
};

} // namespace

TEST_F(UpdateWindowTest, NewerVersionFromTheMenuToTheSavedInstaller)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    const QByteArray installer(400 * 1024, 'i');
    // The hex SHA-256 of the 400 KiB body goes into the version file as "SHA256=<hex>", so the
    // download verifies and only the success box appears.
    const QByteArray sha = QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex();
    server.Set(VersionInfoPath, {200, VersionFile(2, 2, 0, "SHA256=" + sha + "\r\n")});
    server.Set(InstallerPath, {200, installer});
    // A hostile page: a remote picture, a local file, a script and a link elsewhere.
    const QString localPicture = FSaveDir.filePath(QStringLiteral("local.png"));
    // An 8x8 picture is written so the file really exists; the page must still not load it.
    QImage(8, 8, QImage::Format_RGB32).save(localPicture);
    // The remote picture is served by the same server, so its absence from Requests() shows the
    // page never fetched it.
    const QString remotePicture = QStringLiteral("https://%1/software/ventora/ru/picture.png").arg(server.HostPort());
    server.Set(ChangeLogPath,
               {200, QStringLiteral("<html><body><h2>Ventora Control 2.2.0</h2><ul><li>Новая панель графиков</li>"
                                    "<li>Исправлена работа по Wi-Fi</li></ul><img src=\"%1\"><img src=\"file://%2\">"
                                    "<script>document.write('script ran')</script>"
                                    "<p><a href=\"https://evil.example/\">подробнее</a></p></body></html>")
                         .arg(remotePicture, localPicture)
                         .toUtf8()});
    auto form = Open();
    TMessageBoxes messages;
    TSaveDialogAnswer save;
    QString caption, okText, pageText;
    bool localRefused = false;
    // Runs when the change log window appears: everything is read before OK is clicked, and the
    // save answer is scheduled first because the click opens the save dialog.
    OnNextTopLevel<TWebBrowserForm>([&](TWebBrowserForm* aPage) {
        caption = aPage->windowTitle();
        okText = aPage->OKButton->text();
        pageText = aPage->WebBrowser->toPlainText();
        // Refused means the document holds no valid image resource for the local file URL.
        localRefused = !aPage->WebBrowser->document()
                            ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(localPicture))
                            .isValid();
        Shot(aPage, QStringLiteral("update_changelog"));
        save.Schedule(FSaveDir.filePath(QStringLiteral("installer"))); // no extension typed
        QTest::mouseClick(aPage->OKButton, Qt::LeftButton);
    });
    // Starts the whole flow; the checks only follow WaitForUpdateTasks because the handlers fill
    // the captured variables while the tasks run.
    ClickMenu(form->menuBar(), {QStringLiteral("Помощь"), QStringLiteral("Проверить обновления")});
    ASSERT_TRUE(WaitForUpdateTasks(form.get()));

    EXPECT_EQ(caption, QStringLiteral("Обнаружена новая версия"));
    EXPECT_EQ(okText, QStringLiteral("Скачать инсталлятор"));
    EXPECT_TRUE(pageText.contains(QStringLiteral("Новая панель графиков")));
    EXPECT_FALSE(pageText.contains(QStringLiteral("script ran")));
    EXPECT_TRUE(localRefused);
    EXPECT_FALSE(server.Requests().contains(QStringLiteral("/software/ventora/ru/picture.png")));
    EXPECT_EQ(save.ProposedName, QStringLiteral("ventora_2.2.0_x86.msi"));
    EXPECT_EQ(save.Filters, QStringList{QStringLiteral("Файлы инсталляторов (*.msi)")});
    EXPECT_EQ(save.Folder, QDir(InstallerFolder()).absolutePath());
    EXPECT_EQ(messages.Texts, QStringList{UpdateDownloadedText});
    // Saved as "installer.msi" although "installer" was typed: the .msi extension is added on
    // saving.
    QFile saved(FSaveDir.filePath(QStringLiteral("installer.msi")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), installer);
}

TEST_F(UpdateWindowTest, MessagesOfTheCheck)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    auto form = Open();
    struct Case {
        TTestResponse Response;
        QString Message;
    };
    // 2.1.3 and 1.9.9 both give the up-to-date message; a file with fewer version fields gives the
    // parse error; a 302 to port 1 gives the redirect refusal naming the status.
    const Case cases[] = {
        {{200, VersionFile(2, 1, 3)}, QStringLiteral("Ваша версия программы актуальная")},
        {{200, VersionFile(1, 9, 9)}, QStringLiteral("Ваша версия программы актуальная")},
        {{200, "[VersionInfo]\nMajorVersion=2\nMinorVersion=2\n"}, QStringLiteral("Не удалось получить информацию из файла обновления!")},
        {{302, "", {{"Location", "https://127.0.0.1:1/"}}},
         QStringLiteral("Не удалось получить информацию об актуальной версии программы: сервер ответил перенаправлением "
                        "(HTTP 302), перенаправления не допускаются!")},
    };
    for (const Case& c : cases) {
        server.Set(VersionInfoPath, c.Response);
        // A fresh recorder for each case, destroyed at the end of the loop body, so Texts holds
        // only that check's boxes.
        TMessageBoxes messages;
        ClickMenu(form->menuBar(), {QStringLiteral("Помощь"), QStringLiteral("Проверить обновления")});
        ASSERT_TRUE(WaitForUpdateTasks(form.get()));
        EXPECT_EQ(messages.Texts, QStringList{c.Message});
        EXPECT_TRUE(form->isEnabled()); // the progress window gave the window back
    }
}

TEST_F(UpdateWindowTest, CancelWhileAskingForTheVersion)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    TTestResponse stalled{200, VersionFile(9, 0, 0)};
    // The response stalls after 3 bytes, so the check keeps waiting and its progress window stays
    // up until cancelled.
    stalled.StallAfter = 3;
    server.Set(VersionInfoPath, stalled);
    auto form = Open();
    TMessageBoxes messages;
    QString title, label;
    OnNextTopLevel<TProgressForm>([&](TProgressForm* aProgress) {
        // The single-shot has the progress form as its context, so it is dropped if that window
        // closes first; 300 ms lets the window show before it is read and cancelled.
        QTimer::singleShot(300, aProgress, [&, aProgress] {
            title = aProgress->windowTitle();
            label = aProgress->LabelText();
            Shot(aProgress, QStringLiteral("update_progress_check"));
            QTest::mouseClick(aProgress->btCancel, Qt::LeftButton);
        });
    });
    ClickMenu(form->menuBar(), {QStringLiteral("Помощь"), QStringLiteral("Проверить обновления")});
    ASSERT_TRUE(WaitForUpdateTasks(form.get()));
    Pump(200);
    EXPECT_EQ(title, QStringLiteral("Обновление программы"));
    EXPECT_EQ(label, QStringLiteral("Соединение с сервером обновлений и определение наличия новой версии..."));
    // A cancel shows no message; on failure the unexpected texts are printed joined with '|'.
    EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join('|').toStdString();
    EXPECT_TRUE(form->isEnabled());
}

TEST_F(UpdateWindowTest, DownloadProgressWithAndWithoutSizeAndCancel)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    auto form = Open();
    // The same cancel with a Content-Length (bar) and without one (animated indicator).
    for (const bool withSize : {true, false}) {
        TTestResponse stalled{200, QByteArray(400 * 1024, 'i')};
        stalled.SendLength = withSize;
        // Stalls after 100 KiB of 400 KiB: 102400 / 409600 gives the 25 % expected in the label
        // and the bar.
        stalled.StallAfter = 100 * 1024;
        server.Set(InstallerPath, stalled);
        TMessageBoxes messages;
        TSaveDialogAnswer save;
        save.Schedule(FSaveDir.filePath(QStringLiteral("setup.msi")));
        QString label;
        bool barShown = false, indicatorShown = false;
        int barValue = -1;
        OnNextTopLevel<TProgressForm>([&](TProgressForm* aProgress) {
            // 700 ms lets the first 100 KiB arrive before the window is read.
            QTimer::singleShot(700, aProgress, [&, aProgress] {
                label = aProgress->LabelText();
                barShown = !aProgress->pbProgressBar->isHidden();
                indicatorShown = !aProgress->aiAniIndicator->isHidden();
                // The per cent comes from value and maximum, so it holds whatever range the bar
                // uses; integer division, 1/4 of maximum gives 25.
                barValue = aProgress->pbProgressBar->value() * 100 / aProgress->pbProgressBar->maximum();
                Shot(aProgress, withSize ? QStringLiteral("update_progress_download") : QStringLiteral("update_progress_nosize"));
                QTest::mouseClick(aProgress->btCancel, Qt::LeftButton);
            });
        });
        // Calls the download directly, skipping the check and change log; the 32-byte checksum is
        // never compared because the download is cancelled first.
        DownloadUpdate(form.get(), TUpdateInfo{{2, 2, 0, QString()}, QByteArray(32, '\1')});
        ASSERT_TRUE(WaitForUpdateTasks(form.get()));
        Pump(100);
        if (withSize) {
            EXPECT_EQ(label, QStringLiteral("Загрузка инсталлятора (25 %)..."));
            EXPECT_TRUE(barShown);
            EXPECT_EQ(barValue, 25);
        } else {
            EXPECT_EQ(label, QStringLiteral("Загрузка инсталлятора..."));
            EXPECT_TRUE(indicatorShown);
            EXPECT_FALSE(barShown);
        }
        EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join('|').toStdString();
        // The cancelled download leaves no file in the folder, hidden files included.
        EXPECT_TRUE(QDir(FSaveDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << withSize;
    }
}

// No checksum in the version file: "Скачать инсталлятор" asks first, "Нет" the default; "Нет"
// fetches nothing, "Да" saves the file and the journal says it was not verified.
TEST_F(UpdateWindowTest, InstallerWithoutChecksumIsSavedOnlyWhenConfirmed)
{
    THttpsTestServer server(TestCertificates().Server);
    TUpdateServerScope scope(server);
    const QByteArray installer(40 * 1024, 'u');
    server.Set(VersionInfoPath, {200, VersionFile(2, 2, 0)});
    server.Set(ChangeLogPath, {200, "<html><body>2.2.0</body></html>"});
    server.Set(InstallerPath, {200, installer});
    auto form = Open();
    const QString target = FSaveDir.filePath(QStringLiteral("setup.msi"));
    // "Нет" comes first, so target must not exist yet and the installer must not be requested;
    // "Да" then creates it.
    for (const QString& answer : {QStringLiteral("Нет"), QStringLiteral("Да")}) {
        SCOPED_TRACE(answer.toStdString());
        QString defaultButton;
        // The change log is confirmed at once; this case is about the question after it.
        OnNextTopLevel<TWebBrowserForm>([](TWebBrowserForm* aPage) { QTest::mouseClick(aPage->OKButton, Qt::LeftButton); });
        OnModal<QMessageBox>(QString(), [&](QMessageBox* aBox) {
            EXPECT_EQ(aBox->text(), UpdateNoChecksumQuestion);
            // Mnemonic '&' markers are stripped so the text compares with the plain word; no
            // default button gives an empty string.
            defaultButton = aBox->defaultButton() ? aBox->defaultButton()->text().remove(QLatin1Char('&')) : QString();
            Shot(aBox, QStringLiteral("update_no_checksum_question"));
            for (QAbstractButton* L : aBox->buttons())
                if (L->text().remove(QLatin1Char('&')) == answer) {
                    L->click();
                    return;
                }
            // No matching button fails the test and rejects the box so the flow still ends instead
            // of hanging.
            ADD_FAILURE() << "no button " << answer.toStdString();
            aBox->reject();
        });
        TSaveDialogAnswer save; // lives while the dialog it answers may come up
        // The save dialog and the success box only come with "Да"; scheduling them for "Нет" would
        // leave them waiting for the next round.
        if (answer == QStringLiteral("Да")) {
            save.Schedule(target);
            AnswerMessageBox(QStringLiteral("успешно скачен"), QStringLiteral("OK"));
        }
        ClickMenu(form->menuBar(), {QStringLiteral("Помощь"), QStringLiteral("Проверить обновления")});
        ASSERT_TRUE(WaitForUpdateTasks(form.get()));
        Pump(100);
        EXPECT_EQ(defaultButton, QStringLiteral("Нет"));
        const bool saved = answer == QStringLiteral("Да");
        // The installer path is requested only when the download was confirmed.
        EXPECT_EQ(server.Requests().contains(QLatin1String(InstallerPath)), saved);
        EXPECT_EQ(QFileInfo::exists(target), saved);
        // Counts journal lines that carry both the unverified phrase and the native path of
        // target; exactly one is expected after "Да", none after "Нет".
        int journaled = 0;
        for (const QString& L : form->Events())
            journaled += L.contains(QStringLiteral("без проверки: сервер не указал контрольную сумму SHA-256")) &&
                         L.contains(QDir::toNativeSeparators(target));
        EXPECT_EQ(journaled, saved ? 1 : 0);
    }
    // After both rounds the file from the "Да" round must equal the served 40 KiB.
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), installer);
}
