// The dialog helpers with real keys and clicks: OK copies the result back, Cancel changes nothing.

#include "apptestutil.h"
#include "dialogs.h"

#include <QLineEdit>
#include <QTextEdit>
#include <QSpinBox>
#include <QTimeEdit>

using namespace apptest;

// The handler is registered before ShowAboutForm because that call blocks in the dialog's exec().
// The polling timer runs the handler inside that nested loop, and the captured line is checked
// only after the dialog returns.
TEST(DialogHelpers, AboutBoxShowsTheVersion)
{
    LoadProgramVersion();
    QString LFirstLine;
    OnNextModal([&](QWidget* aDialog) {
        LFirstLine = aDialog->findChild<QTextEdit*>(QStringLiteral("AboutMemo"))->toPlainText().section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(aDialog->windowTitle(), QStringLiteral("О программе"));
        Shot(aDialog, QStringLiteral("about"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ShowAboutForm();
    EXPECT_EQ(LFirstLine, QStringLiteral("Ventora Control 2.1.3"));
}

// selectAll before typing makes the keys replace the spin box's value instead of adding to it. The
// second box is never touched, so the height must stay 480.
TEST(DialogHelpers, TwoNumbersOkAndCancel)
{
    int LWidth = 640, LHeight = 480;
    OnNextModal([](QWidget* aDialog) {
        auto* LFirst = aDialog->findChild<QSpinBox*>(QStringLiteral("FirstNumberBox"));
        LFirst->setFocus();
        LFirst->selectAll();
        QTest::keyClicks(LFirst, QStringLiteral("-1200"));
        Shot(aDialog, QStringLiteral("two_numbers"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ASSERT_TRUE(EditTwoNumbers(QStringLiteral("Размер рисунка"), QStringLiteral("Ширина"), QStringLiteral("Высота"),
                               LWidth, LHeight));
    EXPECT_EQ(LWidth, -1200);
    EXPECT_EQ(LHeight, 480);
    // After Cancel the function returns false, and the typed "5" never reaches LWidth.
    OnNextModal([](QWidget* aDialog) {
        auto* LFirst = aDialog->findChild<QSpinBox*>(QStringLiteral("FirstNumberBox"));
        LFirst->selectAll();
        QTest::keyClicks(LFirst, QStringLiteral("5"));
        ClickButton(aDialog, QStringLiteral("Отмена"));
    });
    EXPECT_FALSE(EditTwoNumbers(QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("b"), LWidth, LHeight));
    EXPECT_EQ(LWidth, -1200);
}

// The dialog shows the start value rounded the same way as RoundToWholeSeconds: 90500 ms appears
// as 00:01:30 and 91500 ms as 00:01:32. Cancelling leaves the caller's unrounded value unchanged.
TEST(DialogHelpers, InputTimeRoundsAndKeepsTheMinimum)
{
    for (const auto& [LStart, LShown] : {std::pair{90500LL, QStringLiteral("00:01:30")}, std::pair{91500LL, QStringLiteral("00:01:32")}}) {
        qint64 LMs = LStart;
        QString LText;
        OnNextModal([&](QWidget* aDialog) {
            LText = aDialog->findChild<QTimeEdit*>(QStringLiteral("TimeEdit"))->text();
            ClickButton(aDialog, QStringLiteral("Отмена"));
        });
        EXPECT_FALSE(InputTime(QStringLiteral("Окно"), QStringLiteral("Ширина окна"), LMs, -1));
        EXPECT_EQ(LText, LShown);
        EXPECT_EQ(LMs, LStart);
    }
    // 120000 ms is 00:02:00. One step down in the minute section gives 60 s, which is below the
    // 90000 ms minimum, so OK returns the minimum.
    qint64 LMs = 120000;
    OnNextModal([](QWidget* aDialog) {
        auto* LEdit = aDialog->findChild<QTimeEdit*>(QStringLiteral("TimeEdit"));
        LEdit->setFocus();
        LEdit->setCurrentSection(QDateTimeEdit::MinuteSection);
        QTest::keyClick(LEdit, Qt::Key_Down); // 00:01:00 is below the minimum of 90 s
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    ASSERT_TRUE(InputTime(QStringLiteral("Окно"), QStringLiteral("Ширина окна"), LMs, 90000));
    EXPECT_EQ(LMs, 90000);
}

// The file name is typed into the dialog's own name field and Return accepts it. The result is
// expected to be "list.txt.zephyrspeedpoints" in the chosen folder, the same rule as
// ApplyDefaultExtension.
TEST(DialogHelpers, SaveDialogAppendsTheDefaultExtension)
{
    QTemporaryDir LDir;
    QString LName;
    OnNextModal([](QWidget* aDialog) {
        auto* LEdit = aDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(LEdit);
        QTest::keyClicks(LEdit, QStringLiteral("list.txt"));
        QTest::keyClick(LEdit, Qt::Key_Return);
    });
    ExecuteSaveDialog(QStringLiteral("Сохранить точки"), QStringLiteral("Файлы списка точек скорости|*.zephyrspeedpoints"),
                      LDir.path(), LName);
    EXPECT_EQ(LName, LDir.filePath(QStringLiteral("list.txt.zephyrspeedpoints")));
    // Escape rejects the dialog, and LName must come back empty even though it held the previous
    // name.
    OnNextModal([](QWidget* aDialog) { QTest::keyClick(aDialog, Qt::Key_Escape); });
    ExecuteSaveDialog(QStringLiteral("Сохранить"), QStringLiteral("Файлы|*.x"), LDir.path(), LName);
    EXPECT_TRUE(LName.isEmpty());
}

// Cancel must return false and leave the colour exactly as it was passed in.
TEST(DialogHelpers, ColourCancelKeepsTheColour)
{
    QColor LColor(Qt::blue);
    OnNextModal([](QWidget* aDialog) {
        Shot(aDialog, QStringLiteral("pick_color"));
        ClickButton(aDialog, QStringLiteral("Отмена"));
    });
    EXPECT_FALSE(PickColor(QStringLiteral("Цвет линии"), LColor));
    EXPECT_EQ(LColor, QColor(Qt::blue));
}
