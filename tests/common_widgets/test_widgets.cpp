/*
 * Tests the shared widgets: TProgressForm's layout, cancelling and updates from worker threads;
 * TBackgroundTask, which runs work on its own thread and hands reports and the result to the GUI
 * thread; the modal SelectFromGrid dialog; the combo box selection helpers; and Qt translations
 * tied to an owner object. Modal dialogs are driven by WhenModalShows, which must be armed before
 * the call that opens the dialog. Worker code runs through RunOnAThread, which keeps the GUI event
 * loop turning. Screenshots are saved under the build tree for viewing.
 */
#include "backgroundtask.h"
#include "comboboxhelpers.h"
#include "progressform.h"
#include "qttranslations.h"
#include "selectfromgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {
// Runs aWork on a thread of its own and serves the GUI thread's events until it has returned.
void RunOnAThread(const std::function<void()>& aWork)
{
    // The unique_ptr deletes the QThread only after wait has seen it finish.
    std::unique_ptr<QThread> thread(QThread::create(aWork));
    thread->start();
    // A plain blocking wait would leave timers and posted events queued until the work ended. The
    // cancel click in the worker test would then come only after the worker's 2.5 s poll had run
    // out.
    while (!thread->wait(QDeadlineTimer(5)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString ShotPath(const QString& aName)
{
    const QString dir = QStringLiteral(QRM_BINARY_DIR "/screenshots/common_widgets");
    // mkpath is called on every use, so the first screenshot creates the folder.
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + aName + QStringLiteral(".png");
}

// Runs aAction on the modal dialog once it shows.
void WhenModalShows(std::function<void(QWidget*)> aAction)
{
    // The timer has no parent and deletes itself once it has fired the action. It polls because
    // exec() blocks the caller, and its timeouts are served by the modal dialog's own event loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, aAction] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // The timer is stopped before the action runs, so a later modal cannot trigger the
            // same action a second time.
            timer->stop();
            timer->deleteLater();
            aAction(modal);
        }
    });
    timer->start();
}
} // namespace

TEST(ProgressForm, HeightFollowsTheVisibleParts)
{
    struct Case {
        bool bar;
        bool cancellable;
        int height;
    };
    // Only the cancel button changes the height: 80 without it, 120 with it. A float maximum
    // selects the constructor with the bar; the other shows the animated indicator.
    for (const Case& c : {Case{true, false, 80}, Case{false, false, 80}, Case{true, true, 120}, Case{false, true, 120}}) {
        std::unique_ptr<TProgressForm> form;
        if (c.bar)
            form = std::make_unique<TProgressForm>(nullptr, "Запись", "Подождите...", 10.0f, c.cancellable);
        else
            form = std::make_unique<TProgressForm>(nullptr, "Запись", "Подождите...", c.cancellable);
        EXPECT_EQ(form->height(), c.height) << c.bar << c.cancellable;
        EXPECT_EQ(form->width(), TProgressForm::ClientWidth);
        EXPECT_EQ(form->pbProgressBar->isVisible(), c.bar);
        EXPECT_EQ(form->aiAniIndicator->isVisible(), !c.bar);
        EXPECT_EQ(form->btCancel->isVisible(), c.cancellable);
        // No show() is called, so the constructor shows the form itself.
        EXPECT_TRUE(form->isVisible());
    }
}

TEST(ProgressForm, CancelTwiceCallsTheCallbackTwiceAndTheWindowStays)
{
    QMainWindow main;
    main.resize(400, 300);
    main.show();
    int calls = 0;
    {
        // This constructor takes a callback. The test expects the owner window to be disabled
        // while the form lives.
        TProgressForm form(&main, "Поиск", "Поиск приборов...", [&] { ++calls; });
        EXPECT_FALSE(main.isEnabled()) << "other windows are disabled while the progress shows";
        EXPECT_TRUE(form.isEnabled());
        // A button click and Escape each call the callback, so it runs twice. The form then
        // reports Cancelled, refuses close() and stays visible.
        QTest::mouseClick(form.btCancel, Qt::LeftButton);
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_EQ(calls, 2);
        EXPECT_TRUE(form.Cancelled());
        EXPECT_FALSE(form.close()) << "closing is refused";
        EXPECT_TRUE(form.isVisible());
        form.grab().save(ShotPath("progress_cancel"));
    }
    EXPECT_TRUE(main.isEnabled()) << "freeing the window enables the others again";
}

TEST(ProgressForm, NoCallbackMeansNoButton)
{
    // An empty callback gives no button and the 80-pixel height, and Escape then does not cancel.
    TProgressForm form(nullptr, "Поиск", "Поиск...", 5.0f, TProgressForm::TCancelCallback());
    EXPECT_FALSE(form.btCancel->isVisible());
    EXPECT_EQ(form.height(), 80);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.Cancelled());
}

TEST(ProgressForm, UpdatesFromAWorkerReachTheWindowWhileTheGuiRuns)
{
    // With maximum 4, position 1 plus 1 is 2 of 4, half the bar's own maximum. The check runs on
    // the worker right after the calls, so the bar must already show it.
    TProgressForm form(nullptr, "Чтение", "Начало", 4.0f, true);
    std::atomic<bool> cancelledSeen{false};
    // The cancel click arrives while the worker is running: the GUI thread serves it.
    QTimer::singleShot(50, &form, [&] { QTest::mouseClick(form.btCancel, Qt::LeftButton); });
    RunOnAThread([&] {
        form.UpdateProgress("Точка 1", 1);
        form.IncrementProgress(1);
        EXPECT_EQ(form.pbProgressBar->value(), form.pbProgressBar->maximum() / 2);
        for (int i = 0; i < 500 && !form.Cancelled(); ++i)
            QThread::msleep(5);
        cancelledSeen = form.Cancelled();
        // Reinitializing with 8 and adding 2 gives 2 of 8, which the check after the thread
        // expects as a quarter of the bar's maximum.
        form.ReinitializeIndicator("Заново", 8);
        form.IncrementProgress(2);
        form.UpdateIndicator("Готово");
    });
    EXPECT_TRUE(cancelledSeen);
    EXPECT_EQ(form.LabelText(), "Готово");
    EXPECT_EQ(form.pbProgressBar->value(), form.pbProgressBar->maximum() / 4);
    form.grab().save(ShotPath("progress_bar"));

    // A long port path loses its middle, never its start or the count at its end.
    const QString longText = "Поиск приборов на /tmp/test_fitwell_gui-aufcJW/some/deep/folder/ttyFIT:38400 (17) [найдено: 2]";
    // The label shows an elided form that fits its width. LabelText and the tooltip keep the full
    // text.
    form.UpdateIndicator(longText);
    EXPECT_EQ(form.LabelText(), longText);
    EXPECT_LE(form.lbLabel->fontMetrics().horizontalAdvance(form.lbLabel->text()), form.lbLabel->width());
    EXPECT_TRUE(form.lbLabel->text().startsWith("Поиск приборов"));
    EXPECT_TRUE(form.lbLabel->text().endsWith("[найдено: 2]"));
    EXPECT_EQ(form.lbLabel->toolTip(), longText);
    form.grab().save(ShotPath("progress_long_label"));
}

TEST(ProgressForm, LongSentenceWrapsWhole)
{
    const QString sentence = "Соединение с сервером обновлений и определение наличия новой версии...";
    // A sentence too wide for the label wraps instead of being elided, which makes the form three
    // parts tall.
    TProgressForm form(nullptr, "Обновление", sentence, TProgressForm::TCancelCallback([] {}));
    EXPECT_EQ(form.lbLabel->text(), sentence);
    EXPECT_TRUE(form.lbLabel->wordWrap());
    EXPECT_EQ(form.height(), 3 * TProgressForm::PartHeight);
    form.grab().save(ShotPath("progress_wrapped"));
}

TEST(ProgressForm, IndicatorGivesWayToTheBarWhenTheSizeBecomesKnown)
{
    TProgressForm form(nullptr, "Загрузка", "Загрузка...", TProgressForm::TCancelCallback([] {}));
    const int height = form.height();
    // The bar is shown from the worker thread. 30 of 100 must give 0.3 of the bar's maximum,
    // within one step.
    RunOnAThread([&] {
        form.ShowProgressBar(100);
        form.UpdateProgress("Загрузка (30 %)...", 30);
    });
    EXPECT_TRUE(form.aiAniIndicator->isHidden());
    EXPECT_FALSE(form.pbProgressBar->isHidden());
    EXPECT_EQ(form.height(), height); // one part took the other's place
    EXPECT_NEAR(form.pbProgressBar->value(), form.pbProgressBar->maximum() * 0.3, 1);
}

// Waits on the task's end (its Idle signal), with a deadline.
bool WaitForIdle(TBackgroundTask& aTask, int aMs = 10000)
{
    // Waits in slices of up to 20 ms of event processing until Busy turns false or aMs has passed.
    // Returns whether the task finished.
    QElapsedTimer clock;
    clock.start();
    while (aTask.Busy() && clock.elapsed() < aMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return !aTask.Busy();
}

// The work runs on the task's thread; what it reports arrives on the GUI thread in the order sent,
// before its result; an exception arrives as its text; one work at a time.
TEST(BackgroundTask, ReportsThenResultOnTheGuiThreadAndFailuresAsText)
{
    TBackgroundTask task;
    QStringList seen;
    bool allOnGuiThread = true;
    // Records each call's text in order and whether every call ran on the GUI thread.
    const auto note = [&](const QString& aText) {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
        seen << aText;
    };
    QObject::connect(&task, &TBackgroundTask::ProgressChanged, &task,
                     [&](const QString& aLabel, double aPosition) { note(aLabel + QString::number(aPosition)); });
    QObject::connect(&task, &TBackgroundTask::DetailAdded, &task, note);
    QObject::connect(&task, &TBackgroundTask::Idle, &task, [&] { note("idle"); });
    const auto gui = qApp->thread();
    // The work returns 42 only off the GUI thread, so "result 42" proves where it ran.
    ASSERT_TRUE(task.Start<int>(
        [gui](const TBackgroundTask::TReport& aReport) {
            for (int i = 1; i <= 3; ++i)
                aReport.Progress("шаг ", i);
            aReport.Detail("найден");
            return QThread::currentThread() != gui ? 42 : -1;
        },
        [&](int aResult) { note("result " + QString::number(aResult)); }, [&](const QString&) { note("failed"); }));
    // A second Start while the first work runs returns false and leaves that work alone.
    EXPECT_FALSE(task.Start<int>([](const TBackgroundTask::TReport&) { return 0; }, {}, {})) << "one at a time";
    ASSERT_TRUE(WaitForIdle(task));
    // Delivers events still queued when Busy turned false, such as Idle, before the list is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QStringList({"шаг 1", "шаг 2", "шаг 3", "найден", "result 42", "idle"}));
    EXPECT_TRUE(allOnGuiThread);

    QString error;
    // The exception's what() text reaches the failure callback, and the result callback is not
    // called.
    ASSERT_TRUE(task.Start<int>([](const TBackgroundTask::TReport&) -> int { throw std::runtime_error("нет связи"); },
                                [&](int) { error = "no failure"; }, [&](const QString& aError) { error = aError; }));
    ASSERT_TRUE(WaitForIdle(task));
    EXPECT_EQ(error, "нет связи");
}

// Destroying a task that runs calls its cancel and waits for the work, whose result is dropped.
TEST(BackgroundTask, DestroyedWhileRunningCancelsAndDropsTheResult)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    bool delivered = false;
    {
        TBackgroundTask task;
        // The fourth argument is the cancel callback. The work loops until cancelled is set, so
        // only the destructor's cancel lets it return.
        task.Start<int>(
            [cancelled, started](const TBackgroundTask::TReport&) {
                started->store(true);
                while (!cancelled->load())
                    QThread::msleep(1);
                return 1;
            },
            [&](int) { delivered = true; }, [&](const QString&) { delivered = true; },
            [cancelled] { cancelled->store(true); });
        QElapsedTimer clock;
        clock.start();
        // Waits up to 10 s for the work to start, so the destructor meets running work.
        while (!started->load() && clock.elapsed() < 10000)
            QThread::msleep(1);
        ASSERT_TRUE(started->load());
    }
    // Any result delivery still queued would run here, yet delivered must stay false.
    QCoreApplication::processEvents();
    EXPECT_TRUE(cancelled->load());
    EXPECT_FALSE(delivered);
}

TEST(SelectFromGrid, PicksAClickedRow)
{
    const QList<QStringList> rows = {{"Прибор 1", "COM1"}, {"Прибор 2"}, {"Прибор 3", "COM3"}};
    int selected = 3; // equal to the row count: nothing preselected
    bool okWasDisabled = false;
    WhenModalShows([&](QWidget* w) {
        auto* form = qobject_cast<TStringGridSelectionForm*>(w);
        ASSERT_NE(form, nullptr);
        okWasDisabled = !form->btOK->isEnabled();
        // Row 1 has one value, but its second cell exists with empty text.
        EXPECT_EQ(form->sgStringGrid->item(1, 1)->text(), "") << "a short row leaves its cells empty";
        EXPECT_FALSE(form->tbCheckControl->isVisible());
        QTableWidget* grid = form->sgStringGrid;
        const QRect cell = grid->visualRect(grid->model()->index(2, 0));
        // A click on row 2's first cell selects it, and OK then writes 2 into selected.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        form->grab().save(ShotPath("select_from_grid"));
        QTest::mouseClick(form->btOK, Qt::LeftButton);
    });
    EXPECT_TRUE(SelectFromGrid("Выберите прибор", {"Прибор", "Порт"}, rows, selected));
    EXPECT_TRUE(okWasDisabled);
    EXPECT_EQ(selected, 2);
}

TEST(SelectFromGrid, PreselectedRowAndDoubleClickAndCancel)
{
    const QList<QStringList> rows = {{"a"}, {"b"}};
    // Row 1 is preselected, so OK starts enabled.
    int selected = 1;
    WhenModalShows([](QWidget* w) {
        auto* form = qobject_cast<TStringGridSelectionForm*>(w);
        EXPECT_TRUE(form->btOK->isEnabled());
        QTableWidget* grid = form->sgStringGrid;
        const QRect cell = grid->visualRect(grid->model()->index(0, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        // The form is accepted by hand only to end the modal loop when the double click failed to.
        if (form->isVisible()) {
            ADD_FAILURE() << "a double click did not act as OK";
            form->accept();
        }
    });
    EXPECT_TRUE(SelectFromGrid("Выбор", {"Схема"}, rows, selected));
    EXPECT_EQ(selected, 0);

    selected = 1;
    // Escape cancels: the call returns false and selected keeps its value.
    WhenModalShows([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_FALSE(SelectFromGrid("Выбор", {"Схема"}, rows, selected));
    EXPECT_EQ(selected, 1) << "unchanged when cancelled";

    int none = 0;
    // With no rows at all, closing the window also returns false.
    WhenModalShows([](QWidget* w) { w->close(); });
    EXPECT_FALSE(SelectFromGrid("Выбор", {"Схема"}, {}, none));
}

TEST(ComboBoxHelpers, SelectByTextAndTag)
{
    QComboBox box;
    box.addItem("9600", 7);
    box.addItem("115200", 12);
    // "9600 " with a trailing space is a separate item. Matching is exact, so "96" and "" find
    // nothing, return -1 and clear the current index.
    box.addItem("9600 ", 3);
    struct Case {
        QString text;
        int index;
    };
    for (const Case& c : {Case{"115200", 1}, Case{"9600", 0}, Case{"9600 ", 2}, Case{"96", -1}, Case{"", -1}}) {
        EXPECT_EQ(SelectComboItemByText(&box, c.text), c.index) << c.text.toStdString();
        EXPECT_EQ(box.currentIndex(), c.index);
    }
    // Tags are matched against the item data given to addItem. An unknown tag also returns -1 and
    // clears the selection.
    EXPECT_EQ(SelectComboItemByTag(&box, 12), 1);
    EXPECT_EQ(SelectComboItemByTag(&box, 3), 2);
    EXPECT_EQ(SelectComboItemByTag(&box, 5), -1);
    EXPECT_EQ(box.currentIndex(), -1);
}

namespace {
QString YesText()
{
    // A throwaway box whose Yes button text, without the '&' mnemonic, shows the language Qt's own
    // strings are in.
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
}
} // namespace

TEST(QtTranslations, QtsOwnDialogsSpeakRussianUntilTheOwnerGoes)
{
    {
        QObject owner;
        ASSERT_TRUE(InstallQtTranslations(&owner)); // qt6-translations-l10n is installed by the setup script
        QStringList buttons;
        WhenModalShows([&](QWidget* aBox) {
            for (QPushButton* L : aBox->findChildren<QPushButton*>())
                buttons << L->text().remove(QLatin1Char('&'));
            aBox->grab().save(ShotPath("qt_question_ru"));
            // Clicking the button labelled "Да" must make question() return Yes.
            for (QPushButton* L : aBox->findChildren<QPushButton*>())
                if (L->text().remove(QLatin1Char('&')) == QStringLiteral("Да"))
                    QTest::mouseClick(L, Qt::LeftButton);
        });
        EXPECT_EQ(QMessageBox::question(nullptr, QStringLiteral("Вопрос"), QStringLiteral("Продолжить?")), QMessageBox::Yes);
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));

        QFileDialog dialog(nullptr, QStringLiteral("Открыть файл"), QDir::tempPath());
        // The non-native dialog is needed so its lookInLabel and buttonBox children exist and can
        // be found by object name.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QString lookIn, cancel;
        WhenModalShows([&](QWidget* aDialog) {
            lookIn = aDialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text();
            cancel = aDialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                         ->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&'));
            aDialog->grab().save(ShotPath("qt_file_dialog_ru"));
            QTest::keyClick(aDialog, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_FALSE(lookIn.isEmpty());
        // Only checks that the texts are not the English ones, whatever their Russian wording.
        EXPECT_FALSE(lookIn.startsWith(QStringLiteral("Look in"))) << lookIn.toStdString();
        EXPECT_FALSE(cancel.isEmpty());
        EXPECT_NE(cancel, QStringLiteral("Cancel"));
    }
    EXPECT_EQ(YesText(), QStringLiteral("Yes")); // the translators went with their owner
}

TEST(QtTranslations, MissingCatalogueFallsBackQuietly)
{
    QTemporaryDir empty;
    QObject owner;
    // A folder with no catalogue gives false and leaves no QTranslator on the owner, so Qt stays
    // in English.
    EXPECT_FALSE(InstallQtTranslations(&owner, empty.path()));
    EXPECT_TRUE(owner.findChildren<QTranslator*>().isEmpty());
    EXPECT_EQ(YesText(), QStringLiteral("Yes"));
}
