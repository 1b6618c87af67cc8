// The dialog helpers with real keys and clicks: OK copies the result back, Cancel changes nothing.

#include "apptestutil.h"
#include "dialogs.h"

#include <QLineEdit>
#include <QTextEdit>
#include <QSpinBox>
#include <QTimeEdit>

using namespace apptest;

TEST(DialogHelpers, AboutBoxShowsTheVersion)
{
    // Loads the version first, because the about memo's first line is built from it and is checked
    // against "Ventora Control 2.1.3" once the box closes.
    LoadProgramVersion();
    QString firstLine;
    // The handler is set before ShowAboutForm, which returns only after the dialog is closed, so
    // the handler must read the memo and press OK itself.
    OnNextModal([&](QWidget* aDialog) {
        // section with index 0 keeps only the text before the first newline.
        firstLine = aDialog->findChild<QTextEdit*>(QStringLiteral("AboutMemo"))->toPlainText().section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(aDialog->windowTitle(), QStringLiteral("О программе"));
        Shot(aDialog, QStringLiteral("about"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ShowAboutForm();
    EXPECT_EQ(firstLine, QStringLiteral("Ventora Control 2.1.3"));
}

TEST(DialogHelpers, TwoNumbersOkAndCancel)
{
    int width = 640, height = 480;
    OnNextModal([](QWidget* aDialog) {
        auto* first = aDialog->findChild<QSpinBox*>(QStringLiteral("FirstNumberBox"));
        first->setFocus();
        // Selecting all makes the typed text replace 640 instead of being added to it; the spin
        // box accepts the negative value.
        first->selectAll();
        QTest::keyClicks(first, QStringLiteral("-1200"));
        Shot(aDialog, QStringLiteral("two_numbers"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ASSERT_TRUE(EditTwoNumbers(QStringLiteral("Размер рисунка"), QStringLiteral("Ширина"), QStringLiteral("Высота"),
                               width, height));
    EXPECT_EQ(width, -1200);
    EXPECT_EQ(height, 480);
    // Second round: typing 5 and then pressing Cancel must make EditTwoNumbers return false and
    // leave width at -1200.
    OnNextModal([](QWidget* aDialog) {
        auto* first = aDialog->findChild<QSpinBox*>(QStringLiteral("FirstNumberBox"));
        first->selectAll();
        QTest::keyClicks(first, QStringLiteral("5"));
        ClickButton(aDialog, QStringLiteral("Отмена"));
    });
    EXPECT_FALSE(EditTwoNumbers(QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("b"), width, height));
    EXPECT_EQ(width, -1200);
}

TEST(DialogHelpers, InputTimeRoundsAndKeepsTheMinimum)
{
    // Each start value is shown rounded to whole seconds, with half seconds going to the even
    // second: 90500 ms shows 00:01:30 and 91500 ms shows 00:01:32. A minimum of -1 sets no lower
    // limit here.
    for (const auto& [start, shown] : {std::pair{90500LL, QStringLiteral("00:01:30")}, std::pair{91500LL, QStringLiteral("00:01:32")}}) {
        qint64 ms = start;
        QString text;
        OnNextModal([&](QWidget* aDialog) {
            text = aDialog->findChild<QTimeEdit*>(QStringLiteral("TimeEdit"))->text();
            ClickButton(aDialog, QStringLiteral("Отмена"));
        });
        EXPECT_FALSE(InputTime(QStringLiteral("Окно"), QStringLiteral("Ширина окна"), ms, -1));
        EXPECT_EQ(text, shown);
        // Cancel leaves ms exactly as it was, fractional part included.
        EXPECT_EQ(ms, start);
    }
    qint64 ms = 120000;
    OnNextModal([](QWidget* aDialog) {
        auto* edit = aDialog->findChild<QTimeEdit*>(QStringLiteral("TimeEdit"));
        edit->setFocus();
        edit->setCurrentSection(QDateTimeEdit::MinuteSection);
        QTest::keyClick(edit, Qt::Key_Down); // 00:01:00 is below the minimum of 90 s
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    // Stepping 00:02:00 down one minute gives 60000 ms, and the 90000 minimum lifts the result to
    // 90000.
    ASSERT_TRUE(InputTime(QStringLiteral("Окно"), QStringLiteral("Ширина окна"), ms, 90000));
    EXPECT_EQ(ms, 90000);
}

TEST(DialogHelpers, SaveDialogAppendsTheDefaultExtension)
{
    QTemporaryDir dir;
    QString name;
    OnNextModal([](QWidget* aDialog) {
        auto* edit = aDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(edit);
        // The typed name already ends in .txt, yet the filter's extension is still added, giving
        // list.txt.zephyrspeedpoints.
        QTest::keyClicks(edit, QStringLiteral("list.txt"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    ExecuteSaveDialog(QStringLiteral("Сохранить точки"), QStringLiteral("Файлы списка точек скорости|*.zephyrspeedpoints"),
                      dir.path(), name);
    EXPECT_EQ(name, dir.filePath(QStringLiteral("list.txt.zephyrspeedpoints")));
    // Escape cancels the dialog, and name is then cleared even though it held the earlier path.
    OnNextModal([](QWidget* aDialog) { QTest::keyClick(aDialog, Qt::Key_Escape); });
    ExecuteSaveDialog(QStringLiteral("Сохранить"), QStringLiteral("Файлы|*.x"), dir.path(), name);
    EXPECT_TRUE(name.isEmpty());
}

TEST(DialogHelpers, ColourCancelKeepsTheColour)
{
    QColor color(Qt::blue);
    OnNextModal([](QWidget* aDialog) {
        Shot(aDialog, QStringLiteral("pick_color"));
        ClickButton(aDialog, QStringLiteral("Отмена"));
    });
    // Cancel makes PickColor return false and leaves the colour blue.
    EXPECT_FALSE(PickColor(QStringLiteral("Цвет линии"), color));
    EXPECT_EQ(color, QColor(Qt::blue));
}
