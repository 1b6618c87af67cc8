// What the window shows and files must be what was typed, held or saved: the point dialog keeps
// every key typed, the chart draws no curve where CCalc does not evaluate, "Было / Стало" pairs
// points by X, and the window's report names the instrument and vouches only for the calibration
// it shows.

#include "comparisondialog.h"
#include "editpointform.h"
#include "guifixture.h"
#include "reportdialog.h"

#include <QDialogButtonBox>
#include <QMenuBar>
#include <QProcess>

#include <cmath>

namespace {

class ShownRecords : public FitwellGuiTest {
protected:
    void TearDown() override
    {
        QLocale::setDefault(QLocale::system());
        FitwellGuiTest::TearDown();
    }
    // Real clicks on an item of a menu of the window.
    void ClickMenuItem(const char* aMenu, const char* aName)
    {
        QMenu* menu = nullptr;
        for (QAction* a : FForm->menuBar()->actions())
            if (a->text() == QString::fromUtf8(aMenu))
                menu = a->menu();
        ASSERT_NE(menu, nullptr);
        QAction* item = Ctl<QAction>(FForm.get(), aName);
        menu->popup(FForm->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        WaitFor([menu] { return !menu->isVisible(); }, 2000);
    }
    // "Отчёт о калибровке…" from the menu, saved as aPdf once the instrument has answered (or
    // not); the report's text, and the dialog's identity line in aIdentity.
    QString ReportFromWindow(const QString& aPdf, QString* aIdentity = nullptr, const QString& aShot = QString())
    {
        FModal.Then([&](QWidget* w) {
            auto* dialog = qobject_cast<TReportDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(WaitFor([dialog] { return !dialog->Asking(); }, 30000));
            if (aIdentity)
                *aIdentity = dialog->lbIdentity->text();
            if (!aShot.isEmpty())
                SaveShot(dialog, aShot);
            dialog->edFile->setText(aPdf);
            QTest::mouseClick(dialog->sbSavePdf, Qt::LeftButton);
        });
        ClickMenuItem("&Калибровка", "miReport");
        EXPECT_TRUE(WaitFor([&] { return FModal.Pending() == 0 && !QApplication::activeModalWidget(); }, 40000));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), aPdf, QStringLiteral("-")});
        EXPECT_TRUE(text.waitForFinished(30000));
        return QString::fromUtf8(text.readAllStandardOutput()).simplified();
    }
};

} // namespace

// Typed text × locale: what the box shows, whether it is red with the limit named, and OK.
TEST_F(ShownRecords, PointDialogKeepsEveryKeyTyped)
{
    TMainForm* form = Open();
    // The demo scheme: X 50…200 with 3 decimals, Y −60…200 with 2.
    struct Case {
        bool x;
        QString typed;
        double value;   // NaN: refused
        double limit;   // the limit the message names (NaN: the decimals)
    };
    const double refused = NAN;
    const std::vector<Case> cases = {
        {true, "1995", refused, 200},   {false, "-70", refused, -60},   {true, "110.5", 110.5, 0},
        {true, "110,5", 110.5, 0},      {false, "-60", -60, 0},         {true, "49.999", refused, 50},
        {true, "120.0005", refused, NAN}, {true, "12a", refused, 50},    {false, "199,99", 199.99, 0},
    };
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia)}) {
        QLocale::setDefault(locale);
        for (const Case& c : cases) {
            SCOPED_TRACE(locale.name().toStdString() + " " + c.typed.toStdString());
            TCalibPoint point(100, 0, NAN, true);
            TEditPointForm dialog(point, &form->Scheme(), &form->Device(), form->Document().Link(), nullptr);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            QDoubleSpinBox* box = c.x ? dialog.sbxParamX : dialog.sbxParamY;
            QDoubleSpinBox* other = c.x ? dialog.sbxParamY : dialog.sbxParamX;
            QPushButton* ok = dialog.Buttons->button(QDialogButtonBox::Ok);
            QTest::mouseClick(box, Qt::LeftButton);
            box->selectAll();
            QTest::keyClicks(box, c.typed);
            EXPECT_EQ(box->text(), c.typed) << "every key stays";
            const bool isRefused = std::isnan(c.value);
            EXPECT_EQ(ok->isEnabled(), !isRefused);
            EXPECT_EQ(dialog.lbInputError->isVisible(), isRefused);
            EXPECT_EQ(box->styleSheet().contains("#ffd6d6"), isRefused);
            if (isRefused) {
                const QString named = std::isnan(c.limit)
                                          ? QStringLiteral("не больше 3 знаков после запятой")
                                          : QLocale().toString(c.limit, 'f', c.x ? 3 : 2);
                EXPECT_TRUE(dialog.lbInputError->text().contains(named)) << dialog.lbInputError->text().toStdString();
                if (c.typed == "1995" && locale.language() == QLocale::Russian)
                    SaveShot(&dialog, "edit_point_typed_too_big");
                // Leaving the box, Enter and OK change nothing of it.
                QTest::mouseClick(other, Qt::LeftButton);
                QTest::keyClick(box, Qt::Key_Return);
                EXPECT_EQ(box->text(), c.typed);
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_FALSE(ok->isEnabled());
                continue;
            }
            QTest::mouseClick(ok, Qt::LeftButton);
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_NEAR(box->value(), c.value, 1e-9);
        }
    }
}

// CCalc gives 0 below the first active point ("not evaluated"): the curve starts at that point.
TEST_F(ShownRecords, ChartDrawsTheCurveFromTheFirstActivePoint)
{
    const QString file = FDir.filePath(QStringLiteral("check_below.dpcalib"));
    WriteText(file, "[Points]\nX0=60\nY0=-40\nActive0=0\nX1=80\nY1=-50\nActive1=1\nX2=100\nY2=0\nActive2=1\n"
                    "X3=120\nY3=50\nActive3=1\nX4=140\nY4=100\nActive4=1\n[Signature]\nQuadratic=1\n");
    TMainForm* form = Open({QStringLiteral("/calib:") + file});
    auto* chart = Ctl<TCalibChart>(form, "CalibChart");
    const QSharedPointer<QCPGraphDataContainer> curve = chart->FastLineSeries->data();
    ASSERT_GT(curve->size(), 50);
    EXPECT_DOUBLE_EQ(curve->constBegin()->key, 80);
    EXPECT_NEAR(curve->constBegin()->value, -50, 1e-3);
    EXPECT_DOUBLE_EQ((curve->constEnd() - 1)->key, 140);
    for (auto it = curve->constBegin(); it != curve->constEnd(); ++it)
        EXPECT_GE(it->key, 80) << "no flat 0 left of the first active point";
    SaveShot(chart, "chart_check_point_below");
}

// "Было / Стало" pairs points by X: before × after → rows (X, Y before | X, Y after | change).
TEST_F(ShownRecords, ComparisonPairsPointsByX)
{
    TMainForm* form = Open();
    auto P = [](float x, float y, bool active = true) { return TCalibPoint(x, y, NAN, active); };
    struct Case {
        const char* name;
        std::vector<TCalibPoint> before, after;
        QStringList rows;
        int changes;
    };
    const std::vector<Case> cases = {
        {"a check point added between",
         {P(50, 0), P(80, 100), P(150, 309)},
         {P(50, 0), P(80, 100), P(120, 205.5f, false), P(150, 309)},
         {"50.000 0.00 | 50.000 0.00 |", "80.000 100.00 | 80.000 100.00 |", "— — | (120.000) (205.50) | добавлена",
          "150.000 309.00 | 150.000 309.00 |"},
         1},
        {"a point removed",
         {P(50, 0), P(80, 100), P(120, 200), P(150, 309)},
         {P(50, 0), P(120, 200), P(150, 309)},
         {"50.000 0.00 | 50.000 0.00 |", "80.000 100.00 | — — | удалена", "120.000 200.00 | 120.000 200.00 |",
          "150.000 309.00 | 150.000 309.00 |"},
         1},
        {"a point made a check point, one moved in Y",
         {P(50, 0), P(80, 100), P(150, 309)},
         {P(50, 0), P(80, 100, false), P(150, 310)},
         {"50.000 0.00 | 50.000 0.00 |", "80.000 100.00 | (80.000) (100.00) | активность",
          "150.000 309.00 | 150.000 310.00 | изменена"},
         2},
        {"a point moved in X is one removed and one added; the instrument's order does not matter",
         {P(150, 309), P(50, 0), P(80, 100)},
         {P(50, 0), P(81, 100), P(150, 309)},
         {"50.000 0.00 | 50.000 0.00 |", "80.000 100.00 | — — | удалена", "— — | 81.000 100.00 | добавлена",
          "150.000 309.00 | 150.000 309.00 |"},
         2},
        {"two points at one X pair with their equals",
         {P(50, 0), P(80, 100), P(80, 101, false)},
         {P(50, 0), P(80, 101, false), P(80, 100)},
         {"50.000 0.00 | 50.000 0.00 |", "80.000 100.00 | 80.000 100.00 |", "(80.000) (101.00) | (80.000) (101.00) |"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCalib before, after;
        before.SizeToScheme(form->Scheme());
        after.SizeToScheme(form->Scheme());
        before.Points = c.before;
        after.Points = c.after;
        TComparisonDialog dialog(form->Scheme(), before, "before", after, "after", std::nullopt, nullptr);
        QTableWidget* t = dialog.tblPoints;
        QStringList rows;
        for (int r = 0; r < t->rowCount(); ++r)
            rows << QStringLiteral("%1 %2 | %3 %4 | %5")
                        .arg(t->item(r, 0)->text(), t->item(r, 1)->text(), t->item(r, 2)->text(), t->item(r, 3)->text(),
                             t->item(r, 5)->text())
                        .trimmed();
        EXPECT_EQ(rows.join('\n').toStdString(), c.rows.join('\n').toStdString());
        EXPECT_TRUE(dialog.lbSummary->text().contains(c.changes ? QStringLiteral("Изменений: %1").arg(c.changes)
                                                                : QStringLiteral("Различий нет")))
            << dialog.lbSummary->text().toStdString();
        if (c.changes == 1 && c.before.size() == 3) {
            dialog.show();
            SaveShot(&dialog, "comparison_by_x");
        }
    }
}

// The window's report: the instrument's identification asked through the worker; the checksum
// only of a file holding the calibration the report shows.
TEST_F(ShownRecords, WindowReportNamesTheInstrumentAndVouchesOnlyForWhatItShows)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    Click(Ctl<QAction>(form, "miWrite"));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("WriteComparison"))
            w->close();
    const QStringList asLeft = QDir(CalibsFolder()).entryList({QStringLiteral("24681357_asleft_*")}, QDir::Files);
    ASSERT_EQ(asLeft.size(), 1);
    const QString asLeftSha = FileSha256(CalibsFolder() + asLeft[0]);
    const QString demoSha = FileSha256(DemoCalib());

    QString identity;
    QString report = ReportFromWindow(FDir.filePath("written.pdf"), &identity, "report_dialog_identified");
    EXPECT_TRUE(identity.contains("QRM-DEMO 24681357 r1.05")) << identity.toStdString();
    for (const QString& part : {QStringLiteral("Прибор QRM-DEMO"), QStringLiteral("Версия встроенной программы r1.05"),
                                QStringLiteral("Идентификация QRM-DEMO 24681357 r1.05"), asLeftSha})
        EXPECT_TRUE(report.contains(part)) << part.toStdString() << "\n" << report.toStdString();

    // A point deleted, not saved: the report shows 4 points, and no file holds them.
    auto* table = Ctl<QTableWidget>(form, "sgCalibPoints");
    table->setFocus();
    table->selectRow(0);
    FModal.Answer("Да");
    QTest::keyClick(table, Qt::Key_Delete);
    ASSERT_EQ(form->Calib().Points.size(), 4u);
    report = ReportFromWindow(FDir.filePath("edited.pdf"));
    EXPECT_FALSE(report.contains(asLeftSha));
    EXPECT_FALSE(report.contains(demoSha));
    EXPECT_TRUE(report.contains("SHA-256: — (калибровка отчёта не сохранена")) << report.toStdString();

    // Saved: the file holds it, and the report gives that file's checksum.
    const QString saved = FDir.filePath("edited.dpcalib");
    form->Document().Save(saved);
    report = ReportFromWindow(FDir.filePath("saved.pdf"));
    EXPECT_TRUE(report.contains(FileSha256(saved))) << report.toStdString();

    // An instrument that does not answer: the report says why it names none.
    TSimFaults silent;
    silent.Silent = true;
    FSim.FDevice->SetFaults(silent);
    report = ReportFromWindow(FDir.filePath("silent.pdf"), &identity, "report_dialog_silent");
    EXPECT_TRUE(identity.contains("не ответил")) << identity.toStdString();
    EXPECT_TRUE(report.contains("Идентификация — (прибор не ответил на запрос идентификации")) << report.toStdString();
    EXPECT_TRUE(report.contains("Прибор —")) << report.toStdString();
}
