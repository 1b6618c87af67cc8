// Typed and stored values the window must not take silently: numbers outside the scheme's limits
// in the point dialog, damaged calibration files, long port paths, file dialog columns.
#include "editpointform.h"
#include "filedialogs.h"
#include "guifixture.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>

namespace {
int RowCount(TMainForm* aForm)
{
    return aForm->sgCalibPoints->rowCount();
}
} // namespace

TEST_F(FitwellGuiTest, PointDialogKeepsAValueOutsideTheLimitsAndSaysWhy)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    QToolBar* pointsBar = qobject_cast<QToolBar*>(form->sbAddPoint->parent());
    bool checked = false;
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<TEditPointForm*>(w);
        ASSERT_NE(dialog, nullptr);
        QPushButton* ok = dialog->Buttons->button(QDialogButtonBox::Ok);
        dialog->sbxParamX->selectAll();
        QTest::keyClicks(dialog->sbxParamX, "12");
        QTest::keyClick(dialog->sbxParamX, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible()) << "Enter on a refused value closes nothing";
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(dialog->lbInputError->isVisible());
        EXPECT_TRUE(dialog->lbInputError->text().contains("Сопротивление")) << dialog->lbInputError->text().toStdString();
        EXPECT_TRUE(dialog->lbInputError->text().contains(QLocale().toString(50.0, 'f', 3)))
            << dialog->lbInputError->text().toStdString();
        // Leaving the box keeps what was typed.
        QTest::mouseClick(dialog->sbxParamY, Qt::LeftButton);
        EXPECT_EQ(dialog->sbxParamX->findChild<QLineEdit*>()->text(), "12");
        SaveShot(dialog, "edit_point_refused");
        // Mended: OK again, and the typed number is what the point gets.
        dialog->sbxParamX->selectAll();
        QTest::keyClicks(dialog->sbxParamX, "60");
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_FALSE(dialog->lbInputError->isVisible());
        checked = true;
        QTest::keyClick(dialog->sbxParamX, Qt::Key_Return);
    });
    Click(form->sbAddPoint, pointsBar);
    ASSERT_TRUE(checked);
    ASSERT_EQ(RowCount(form), 6);
    EXPECT_FLOAT_EQ(form->FCalib.Points[0].X, 60.0f);
}

TEST_F(FitwellGuiTest, DamagedCalibrationFileShowsItsGoodPoints)
{
    const QString file = FDir.filePath(QStringLiteral("damaged.dpcalib"));
    WriteText(file, "[Points]\nX0=1e39\nY0=nan\nActive0=1\nX1=100\nY1=20\nActive1=1\nX2=-5\nY2=inf\nActive2=1\n"
                    "X3=120\nY3=40\nActive3=1\n[Parameters]\nGain=1e300\n[Signature]\nQuadratic=1\n");
    TMainForm* form = Open({QStringLiteral("/calib:") + file});
    ASSERT_EQ(RowCount(form), 4);
    for (const TCalibPoint& p : form->FCalib.Points)
        EXPECT_FALSE(std::isinf(p.X) || std::isinf(p.Y));
    const QCPRange x = form->CalibChart->xAxis->range();
    EXPECT_TRUE(x.contains(100) && x.contains(120)) << x.lower << " " << x.upper;
    EXPECT_GT(x.lower, 0) << "the point at X = -5 lies outside the scheme's limits and does not stretch the axis";
    EXPECT_LT(x.size(), 200);
    SaveShot(form, "damaged_calibration");
}

TEST_F(FitwellGuiTest, LongTextsFit)
{
    TMainForm* form = Open();
    // The monitoring title lists three series; a low chart cuts it in the middle.
    TMonitoringChart* chart = form->findChild<TMonitoringChart*>(QStringLiteral("MonitoringChart"));
    ASSERT_NE(chart, nullptr);
    chart->resize(500, 200);
    chart->replot();
    const QString shown = chart->yAxis->label();
    EXPECT_LE(QFontMetrics(chart->yAxis->labelFont()).horizontalAdvance(shown), chart->axisRect()->height());
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();

    // File dialog: the size column shows its whole text.
    QFileDialog dialog(form, QStringLiteral("Открыть"), FDir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    FitFileDialogColumns(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }));
    QCoreApplication::processEvents();
    for (int column = 1; column < view->header()->count(); ++column) {
        if (view->header()->isSectionHidden(column))
            continue;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QString text = view->model()->index(row, column, view->rootIndex()).data().toString();
            EXPECT_LE(view->fontMetrics().horizontalAdvance(text), view->header()->sectionSize(column))
                << text.toStdString();
        }
    }
    SaveShot(&dialog, "file_dialog_columns");
}
