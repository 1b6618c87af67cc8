#include "chartpanel.h"
#include "meminifile.h"
#include "monitoringtestutil.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QDateTime Ten(QDate(2026, 5, 4), QTime(10, 0, 0));

// A panel with hooks that answer as a test says and count what it is told.
class ChartPanel : public ::testing::Test {
protected:
    TRussianLocale FLocale;
    TChartPanel FPanel;
    QStringList FErrors, FFailures, FStatus;
    int FSaves = 0;
    void SetUp() override
    {
        FPanel.Hooks.ShowError = [this](const QString& aText) { FErrors << aText; };
        FPanel.Hooks.ReportFailure = [this](const QString& aText) { FFailures << aText; };
        FPanel.Hooks.RecordingStatus = [this](const QString& aText) { FStatus << aText; };
        FPanel.Hooks.SettingsChanged = [this] { ++FSaves; };
        FPanel.Hooks.ShowMessage = [](const QString&) {};
        FPanel.resize(560, 400);
    }
    void Polls(int aCount, const QDateTime& aFrom, const TZephyrData* aData)
    {
        for (int i = 0; i < aCount; ++i)
            FPanel.ZephyrDataReadAt(aData, aFrom.addSecs(i));
    }
    TChartPlot* Chart() const { return FPanel.Chart; }
    // Draws the chart now (labels are placed while drawing).
    void Draw()
    {
        Chart()->replot(QCustomPlot::rpImmediateRefresh);
        FPanel.grab();
    }
};

TEST_F(ChartPanel, SlidingWindowKeepsTheLastMinute)
{
    TChartSettings s = FPanel.Settings();
    s.SlidingFrame = 60'000;
    FPanel.ApplySettings(s);
    const TZephyrData d = FlowPoll();
    Polls(120, Ten, &d);
    for (int i = 0; i < ChartSeriesCount; ++i) {
        const auto data = Chart()->Series(i)->data();
        EXPECT_NEAR(data->size(), 60, 1) << i;
        EXPECT_GE(data->constBegin()->key, double(Ten.addSecs(119 - 60).toSecsSinceEpoch()));
    }
    EXPECT_NEAR((Chart()->Series(csPower)->data()->constEnd() - 1)->value, 40.0, 1e-4); // power in per cent
}

// The vertical scale follows what the window holds: a spike that has left it no longer counts.
TEST_F(ChartPanel, ScaleForgetsValuesThatLeftTheWindow)
{
    TChartSettings s = FPanel.Settings();
    s.SlidingFrame = 60'000;
    FPanel.ApplySettings(s);
    TZephyrData d = FlowPoll();
    d.DriverStateStructure.Power = 0.9f; // 90 %, the largest value
    Polls(10, Ten, &d);
    Chart()->ApplyChartSettings();
    EXPECT_GT(Chart()->yAxis->range().upper, 90);
    d.DriverStateStructure.Power = 0.4f;
    Polls(100, Ten.addSecs(10), &d);
    Chart()->ApplyChartSettings();
    // 40 % on top now, with the room the axis keeps above the lines (the spike's range reached past 90).
    EXPECT_LT(Chart()->yAxis->range().upper, 60);
    EXPECT_GT(Chart()->yAxis->range().upper, 40);
}

TEST_F(ChartPanel, PollWithoutDataIsAGapThatKeepsTheScale)
{
    TZephyrData d = FlowPoll();
    Polls(10, Ten, &d);
    Chart()->ApplyChartSettings();
    const QCPRange before = Chart()->yAxis->range();
    FPanel.ZephyrDataReadAt(nullptr, Ten.addSecs(10));
    // The same for a new connection: each one starts with a gap.
    for (int i = 0; i < ChartSeriesCount; ++i)
        EXPECT_TRUE(std::isnan((Chart()->Series(i)->data()->constEnd() - 1)->value)) << i;
    EXPECT_EQ(Chart()->Series(0)->data()->size(), 11);
    EXPECT_DOUBLE_EQ(Chart()->yAxis->range().lower, before.lower);
    EXPECT_DOUBLE_EQ(Chart()->yAxis->range().upper, before.upper);
}

TEST_F(ChartPanel, LabelsSitAtTheLastDrawnPointAndStayInside)
{
    TChartSettings s = FPanel.Settings();
    s.ShowLabels = true;
    FPanel.ApplySettings(s);
    FPanel.show();
    TZephyrData d = FlowPoll();
    for (int i = 0; i < 100; ++i) {
        d.ControlStructure.MeasuredFlow = float(i); // a ramp: interpolation is easy to check
        FPanel.ZephyrDataReadAt(&d, Ten.addSecs(i));
    }
    // The last five polls without the calculated speed: its label stays at second 94.
    TZephyrData noCalc = d;
    noCalc.ControlStructure.CalculatedFlow = ZephyrNaN;
    for (int i = 100; i < 105; ++i)
        FPanel.ZephyrDataReadAt(&noCalc, Ten.addSecs(i));
    Draw();
    const double last = double(Ten.addSecs(99).toSecsSinceEpoch());
    EXPECT_NEAR(Chart()->LabelAnchor(csCalculatedFlow).x(), Chart()->xAxis->coordToPixel(last), 0.5);
    EXPECT_FALSE(Chart()->LabelRect(csCalculatedFlow).isEmpty());

    // Zoomed into the middle: at the right edge of the range, at the interpolated value.
    const double from = double(Ten.addSecs(20).toSecsSinceEpoch()), to = double(Ten.addSecs(40).toSecsSinceEpoch()) + 0.5;
    Chart()->xAxis->setRange(from, to);
    Chart()->yAxis->setRange(0, 100);
    Draw();
    const QPointF anchor = Chart()->LabelAnchor(csMeasuredFlow);
    EXPECT_NEAR(anchor.x(), Chart()->xAxis->coordToPixel(to), 0.5);
    EXPECT_NEAR(Chart()->yAxis->pixelToCoord(anchor.y()), 40.5, 0.2);

    // A stored position beyond a smaller chart is pushed inside when drawn.
    Chart()->SetLabelPosition(csMeasuredFlow, QPointF(5000, 5000));
    Draw();
    const QRectF r = Chart()->LabelRect(csMeasuredFlow);
    EXPECT_NEAR(r.right(), Chart()->width(), 1.0);
    EXPECT_NEAR(r.bottom(), Chart()->height(), 1.0);
}

TEST_F(ChartPanel, DraggedLabelStopsAtTheRightEdgeAndIsSaved)
{
    TChartSettings s = FPanel.Settings();
    s.ShowLabels = true;
    FPanel.ApplySettings(s);
    FPanel.show();
    const TZephyrData d = FlowPoll();
    Polls(30, Ten, &d);
    Draw();
    const QRectF r = Chart()->LabelRect(csTargetRPS);
    ASSERT_FALSE(r.isEmpty());
    const QPoint grip = r.center().toPoint();
    const QCPRange before = Chart()->xAxis->range();
    QTest::mousePress(Chart(), Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(Chart(), grip + QPoint(200, 0));
    QTest::mouseMove(Chart(), QPoint(Chart()->width() - 2, grip.y()));
    QTest::mouseRelease(Chart(), Qt::LeftButton, Qt::NoModifier, QPoint(Chart()->width() - 2, grip.y()));
    Draw();
    EXPECT_NEAR(Chart()->LabelRect(csTargetRPS).right(), Chart()->width(), 1.0);
    EXPECT_FALSE(Chart()->Zoomed()); // the press moved the label, it started no zoom
    EXPECT_DOUBLE_EQ(Chart()->xAxis->range().lower, before.lower);

    TMemIniFile ini;
    FPanel.SaveSettings(ini);
    EXPECT_NEAR(ini.ReadFloat(ChartFrameSection, QStringLiteral("TargetRPSLabelRectanglePositionX"), -1) +
                    Chart()->LabelRect(csTargetRPS).width(),
                Chart()->width(), 1.0);
}

TEST_F(ChartPanel, SimpleModeTakesVoltageAndPowerOut)
{
    const auto inLegend = [this] {
        int n = 0;
        for (int i = 0; i < ChartSeriesCount; ++i)
            n += Chart()->legend->hasItemWithPlottable(Chart()->Series(i)) ? 1 : 0;
        return n;
    };
    FPanel.SetExtendedMode(false);
    EXPECT_EQ(inLegend(), 8);
    for (int i : {csVoltage, csPower}) {
        EXPECT_FALSE(Chart()->Series(i)->visible());
        EXPECT_FALSE(FPanel.ColorActions[size_t(i)]->isVisible());
        EXPECT_FALSE(FPanel.VisibilityActions[size_t(i)]->isVisible());
    }
    const TZephyrData d = FlowPoll();
    Polls(3, Ten, &d);
    EXPECT_EQ(Chart()->Series(csVoltage)->data()->size(), 3); // still recorded
    FPanel.SetExtendedMode(true);
    EXPECT_EQ(inLegend(), 10);
    EXPECT_TRUE(Chart()->Series(csPower)->visible());
}

TEST_F(ChartPanel, LegendAndVisibilityMenuSwitchSeriesAndSaveAtOnce)
{
    FPanel.show();
    const TZephyrData d = FlowPoll();
    Polls(5, Ten, &d);
    Draw();
    const QRect entry = Chart()->LegendEntryRect(csTubeTemperature);
    ASSERT_FALSE(entry.isEmpty());
    QTest::mouseClick(Chart(), Qt::LeftButton, Qt::NoModifier, entry.center());
    EXPECT_FALSE(Chart()->Series(csTubeTemperature)->visible());
    EXPECT_EQ(FSaves, 1);
    EXPECT_FALSE(FPanel.Settings().Series[csTubeTemperature].Active);
    FPanel.VisibilityActions[csTubeTemperature]->trigger();
    EXPECT_TRUE(Chart()->Series(csTubeTemperature)->visible());
    EXPECT_EQ(FSaves, 2);
}

TEST_F(ChartPanel, ExportHasTheChosenSizeWhateverThePanelsSize)
{
    FPanel.resize(300, 200);
    FPanel.show();
    const TZephyrData d = FlowPoll();
    Polls(20, Ten, &d);
    for (const char* ext : {"png", "jpg"}) {
        const QImage image = QImage::fromData(FPanel.SaveChart(QString::fromLatin1(ext)));
        EXPECT_EQ(image.size(), QSize(1280, 1024)) << ext;
    }
    EXPECT_EQ(Chart()->size(), QSize(300, 200 - 24)); // toolbar 22 + spacing 2
    EXPECT_TRUE(Chart()->isVisible());
}

TEST_F(ChartPanel, AbsurdExportSizesAreRefusedAndTheChartStays)
{
    FPanel.show();
    for (QSize size : {QSize(0, 100), QSize(-5, 100), QSize(100, 20001)}) {
        FPanel.Hooks.EditTwoNumbers = [size](const QString&, const QString&, const QString&, int& w, int& h) {
            w = size.width();
            h = size.height();
            return true;
        };
        FErrors.clear();
        FPanel.ExportSizeAction->trigger();
        EXPECT_EQ(FErrors.size(), 1) << size.width() << "x" << size.height();
        EXPECT_EQ(FPanel.Settings().ExportWidth, 1280);
        EXPECT_EQ(FPanel.Settings().ExportHeight, 1024);
    }
    EXPECT_EQ(FSaves, 0);
    EXPECT_TRUE(Chart()->isVisible());
    // A size that is fine is kept and stored at once.
    FPanel.Hooks.EditTwoNumbers = [](const QString&, const QString&, const QString&, int& w, int& h) {
        w = 1920;
        h = 1080;
        return true;
    };
    FPanel.ExportSizeAction->trigger();
    EXPECT_EQ(FPanel.Settings().ExportWidth, 1920);
    EXPECT_EQ(FSaves, 1);
}

TEST_F(ChartPanel, ExportIntoAnUnwritableFolderIsReported)
{
    // A file where the folder should be: no one can write into it, root neither.
    QTemporaryDir dir;
    const QString locked = dir.path() + QStringLiteral("/locked");
    QFile(locked).open(QIODevice::WriteOnly);
    const TZephyrData d = FlowPoll();
    Polls(3, Ten, &d);
    for (QAction* action : {FPanel.SavePNGAction, FPanel.SaveCSVAction}) {
        FPanel.Hooks.SaveFileName = [&](const QString&, const QString& aFilter, const QString&) {
            return locked + (aFilter.endsWith(QLatin1String("*.csv")) ? QStringLiteral("/chart.csv") : QStringLiteral("/chart.png"));
        };
        FErrors.clear();
        action->trigger();
        // A picture is written off the window's thread; the result comes back through the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !FPanel.ExportRunning(); }, 60000));
        EXPECT_EQ(FErrors.size(), 1) << action->objectName().toStdString();
    }
    EXPECT_EQ(FFailures.size(), 2); // in the journal too
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("locked")}); // no temporary left
}

TEST_F(ChartPanel, RelativeTimeCountsFromTheFirstPoint)
{
    TChartSettings s = FPanel.Settings();
    s.SlidingFrame = 0; // the first point stays
    FPanel.ApplySettings(s);
    const TZephyrData d = FlowPoll();
    FPanel.ZephyrDataReadAt(&d, Ten);
    FPanel.ZephyrDataReadAt(&d, Ten.addSecs(3723));
    s.RelativeDateTime = true;
    FPanel.ApplySettings(s);
    EXPECT_EQ(Chart()->BottomAxisLabel(double(Ten.addSecs(3723).toSecsSinceEpoch())), QStringLiteral("01:02:03"));
    s.RelativeDateTime = false;
    FPanel.ApplySettings(s);
    EXPECT_EQ(Chart()->BottomAxisLabel(double(Ten.addSecs(3723).toSecsSinceEpoch())), QStringLiteral("11:02:03"));
}

// Relative ticks stand on whole steps from the first point: no odd values while the window slides,
// no label twice after a clear.
TEST_F(ChartPanel, RelativeTicksOnWholeStepsThatNeverRepeat)
{
    TChartSettings s = FPanel.Settings();
    s.SlidingFrame = 60'000;
    s.RelativeDateTime = true;
    FPanel.ApplySettings(s);
    FPanel.show();
    const TZephyrData d = FlowPoll();
    const auto labels = [&] {
        Draw();
        return Chart()->xAxis->tickVectorLabels();
    };
    const auto expectRound = [&](const QVector<QString>& aLabels, const std::string& aWhat) {
        ASSERT_GE(aLabels.size(), 2) << aWhat;
        QSet<QString> seen;
        for (const QString& L : aLabels) {
            EXPECT_FALSE(seen.contains(L)) << aWhat << ": " << L.toStdString() << " twice";
            seen.insert(L);
            const QTime t = QTime::fromString(L, QStringLiteral("hh:mm:ss"));
            ASSERT_TRUE(t.isValid()) << L.toStdString();
            EXPECT_EQ(t.second() % 5, 0) << aWhat << ": " << L.toStdString();
        }
    };
    // 49 s in, then the window slides on second by second.
    Polls(49, Ten.addMSecs(437), &d);
    expectRound(labels(), "49 s");
    for (int i = 49; i < 140; i += 7) {
        Polls(7, Ten.addMSecs(437).addSecs(i), &d);
        expectRound(labels(), std::to_string(i) + " s");
    }
    // Cleared: two points a second apart.
    FPanel.ClearChartClick();
    Polls(2, Ten.addSecs(500), &d);
    const QVector<QString> cleared = labels();
    EXPECT_EQ(QSet<QString>(cleared.begin(), cleared.end()).size(), cleared.size());
}

// A picture whose pixels would not fit the memory budget is refused with a message, before any
// file is chosen; a large one within it is drawn off the window's thread while polls go on.
TEST_F(ChartPanel, ExportSizeBudgetAndExportOffTheWindowsThread)
{
    FPanel.show();
    const TZephyrData d = FlowPoll();
    Polls(30, Ten, &d);
    for (QSize size : {QSize(20000, 20000), QSize(9000, 8000)}) {
        FPanel.Hooks.EditTwoNumbers = [size](const QString&, const QString&, const QString&, int& w, int& h) {
            w = size.width();
            h = size.height();
            return true;
        };
        FErrors.clear();
        FPanel.ExportSizeAction->trigger();
        ASSERT_EQ(FErrors.size(), 1) << size.width();
        EXPECT_TRUE(FErrors[0].contains(QStringLiteral("256 МБ"))) << FErrors[0].toStdString();
    }
    // A stored size over the budget (an edited file) is refused at the save, no file asked for.
    TChartSettings s = FPanel.Settings();
    s.ExportWidth = s.ExportHeight = 20000;
    FPanel.ApplySettings(s);
    int asked = 0;
    FPanel.Hooks.SaveFileName = [&](const QString&, const QString&, const QString&) {
        ++asked;
        return QString();
    };
    FErrors.clear();
    FPanel.SavePNGAction->trigger();
    EXPECT_EQ(FErrors.size(), 1);
    EXPECT_EQ(asked, 0);

    // 6000 x 6000 (144 MB of pixels): the polls go on while it is drawn and written.
    s.ExportWidth = s.ExportHeight = 6000;
    FPanel.ApplySettings(s);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.png"));
    QString result = QStringLiteral("none");
    ASSERT_TRUE(FPanel.StartSaveChartToFile(file, [&](const QString& aError) { result = aError; }));
    EXPECT_FALSE(FPanel.SaveChartButton->isEnabled()); // one at a time
    EXPECT_FALSE(FPanel.StartSaveChartToFile(file, nullptr));
    const int before = Chart()->Series(0)->data()->size();
    int polled = 0;
    while (FPanel.ExportRunning() && polled < 3) {
        FPanel.ZephyrDataReadAt(&d, Ten.addSecs(30 + polled++));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(Chart()->Series(0)->data()->size(), before + polled);
    EXPECT_EQ(polled, 3) << "the export ended before three polls were taken";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FPanel.ExportRunning(); }, 60000));
    EXPECT_TRUE(result.isEmpty()) << result.toStdString();
    EXPECT_TRUE(FPanel.SaveChartButton->isEnabled());
    QImageReader reader(file);
    EXPECT_EQ(reader.size(), QSize(6000, 6000));
}

// A moved label keeps its place relative to the plot in a picture of another size, and the
// picture's legend and ticks are laid out for its own width.
TEST_F(ChartPanel, ExportLaysThePictureOutForItsOwnSize)
{
    FPanel.resize(560, 400);
    FPanel.show();
    TChartSettings s = FPanel.Settings();
    s.ShowLabels = true;
    s.Series[csTargetFlow].LabelX = 280; // the middle of the chart
    s.Series[csTargetFlow].LabelY = 100;
    FPanel.ApplySettings(s);
    const TZephyrData d = FlowPoll();
    Polls(600, Ten, &d); // ten minutes: the wider picture gets finer steps
    Draw();
    const std::unique_ptr<TChartPlot> copy = Chart()->CloneForExport(2000, 1000);
    const QImage image = copy->Render();
    ASSERT_EQ(image.size(), QSize(2000, 1000));
    const QRectF label = copy->LabelRect(csTargetFlow);
    ASSERT_FALSE(label.isEmpty());
    EXPECT_NEAR(label.left() / 2000, 280.0 / Chart()->width(), 0.01);
    EXPECT_NEAR(label.top() / 1000, 100.0 / Chart()->height(), 0.01);
    EXPECT_GT(copy->legend->wrap(), Chart()->legend->wrap());
    EXPECT_GT(copy->xAxis->tickVector().size(), Chart()->xAxis->tickVector().size());
    // The screen's chart is untouched.
    EXPECT_EQ(Chart()->width(), 560);
}

TEST_F(ChartPanel, CsvExportReadsBackWithEmptyCellsForGaps)
{
    QTemporaryDir dir;
    const TZephyrData d = FlowPoll();
    FPanel.ZephyrDataReadAt(&d, Ten);
    FPanel.ZephyrDataReadAt(nullptr, Ten.addSecs(1));
    FPanel.ZephyrDataReadAt(&d, Ten.addSecs(2));
    const QString file = dir.path() + QStringLiteral("/data.csv");
    FPanel.SaveCsvToFile(file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).remove(QChar(0xFEFF)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].split(QLatin1Char(';')).size(), 12);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Температура мехмодуля, °C")));
    const QStringList first = lines[1].split(QLatin1Char(';'));
    EXPECT_EQ(first[0], QStringLiteral("04.05.2026 10:00:00.000"));
    EXPECT_EQ(first[1], QStringLiteral("00:00:00"));
    EXPECT_EQ(first[2 + csTargetFlow], QStringLiteral("10,000"));
    EXPECT_EQ(first[2 + csPower], QStringLiteral("40,000"));
    EXPECT_EQ(lines[2], QStringLiteral("04.05.2026 10:00:01.000;00:00:01;;;;;;;;;;"));
    EXPECT_EQ(lines[3].split(QLatin1Char(';'))[1], QStringLiteral("00:00:02"));
}

// The speed series and the current revolutions show the point under the mouse, its time and value;
// the other series, gaps and the world outside the chart do not.
TEST_F(ChartPanel, PointUnderTheMouseIsHighlightedWithItsTimeAndValue)
{
    FPanel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FPanel));
    TZephyrData d = FlowPoll();
    TControlStructure& c = d.ControlStructure;
    c.TargetFlow = 10;
    c.CalculatedFlow = 5;
    c.MeasuredFlow = 15;
    c.TargetRPS = 20;
    c.CurrentRPS = 25;
    for (int i = 0; i < 60; ++i)
        FPanel.ZephyrDataReadAt(i >= 40 && i < 50 ? nullptr : &d, Ten.addSecs(i));
    Draw();
    const double key = double(Ten.addSecs(30).toSecsSinceEpoch());
    const auto pixel = [&](double aKey, double aValue) {
        return QPoint(int(std::lround(Chart()->xAxis->coordToPixel(aKey))),
                      int(std::lround(Chart()->yAxis->coordToPixel(aValue))));
    };
    const auto hovered = [&] {
        std::vector<int> series;
        for (const TChartPlot::THoverPoint& p : Chart()->HoverPoints())
            series.push_back(p.Series);
        return series;
    };

    const QPoint onCalculated = pixel(key, 5) + QPoint(2, -3); // near it is enough
    QTest::mouseMove(Chart(), onCalculated);
    ASSERT_EQ(hovered(), std::vector<int>{csCalculatedFlow});
    EXPECT_DOUBLE_EQ(Chart()->HoverPoints()[0].Key, key);
    EXPECT_EQ(Chart()->HoverText(), QStringList({"10:00:30", "Расчётная скорость, м/с: 5,00"}));
    // The marker's white middle over the line, and the box inside the chart's area.
    const QImage shot = Chart()->grab().toImage();
    const QPoint marker = pixel(key, 5);
    EXPECT_EQ(shot.pixelColor(marker), QColor(Qt::white));
    EXPECT_TRUE(QRectF(Chart()->axisRect()->rect()).contains(Chart()->HoverBox()));
    QDir().mkpath(QFileInfo(ScreenshotPath(QStringLiteral("x"))).absolutePath());
    EXPECT_TRUE(shot.save(ScreenshotPath(QStringLiteral("chart_hover"))));

    QTest::mouseMove(Chart(), pixel(key, 25));
    EXPECT_EQ(hovered(), std::vector<int>{csCurrentRPS});
    QTest::mouseMove(Chart(), pixel(key, 15));
    EXPECT_EQ(hovered(), std::vector<int>{csMeasuredFlow});
    QTest::mouseMove(Chart(), pixel(key, 10));
    EXPECT_EQ(hovered(), std::vector<int>{csTargetFlow});
    // Target revolutions and the temperatures have no highlight; a gap has no point to show.
    QTest::mouseMove(Chart(), pixel(key, 20));
    EXPECT_TRUE(hovered().empty());
    QTest::mouseMove(Chart(), pixel(double(Ten.addSecs(45).toSecsSinceEpoch()), 5));
    EXPECT_TRUE(hovered().empty());
    // A hidden series shows nothing; the highlight goes when the mouse leaves.
    Chart()->SetSeriesActive(csTargetFlow, false);
    QTest::mouseMove(Chart(), pixel(key, 10));
    EXPECT_TRUE(hovered().empty());
    // (The window system drops a move to where the mouse already is: each move goes somewhere new.)
    QTest::mouseMove(Chart(), onCalculated + QPoint(0, 1));
    ASSERT_EQ(hovered().size(), 1u);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Chart(), &leave);
    EXPECT_TRUE(hovered().empty());
    // An export never carries the highlight.
    QTest::mouseMove(Chart(), onCalculated + QPoint(0, 2));
    ASSERT_EQ(hovered().size(), 1u);
    const QImage picture = Chart()->RenderPicture(Chart()->width(), Chart()->height());
    EXPECT_NE(picture.pixelColor(marker), QColor(Qt::white));
}

TEST_F(ChartPanel, ScreenshotWithLabels)
{
    QDir().mkpath(QFileInfo(ScreenshotPath(QStringLiteral("x"))).absolutePath());
    TChartSettings s = FPanel.Settings();
    s.ShowLabels = true;
    FPanel.ApplySettings(s);
    FPanel.show();
    TZephyrData d = FlowPoll();
    const QDateTime start = QDateTime::currentDateTime().addSecs(-300);
    for (int i = 0; i < 300; ++i) {
        d.ControlStructure.TargetFlow = i < 100 ? 5.0f : 10.0f;
        d.ControlStructure.CalculatedFlow = d.ControlStructure.TargetFlow + 0.3f * float(std::sin(i / 7.0));
        d.ControlStructure.MeasuredFlow = d.ControlStructure.CalculatedFlow - 0.1f;
        d.ControlStructure.CurrentRPS = d.ControlStructure.TargetFlow * 2.1f;
        FPanel.ZephyrDataReadAt(i >= 150 && i < 160 ? nullptr : &d, start.addSecs(i));
    }
    Draw();
    EXPECT_TRUE(FPanel.grab().save(ScreenshotPath(QStringLiteral("chart_labels"))));
    FPanel.SetExtendedMode(false);
    Draw();
    EXPECT_TRUE(FPanel.grab().save(ScreenshotPath(QStringLiteral("chart_simple"))));
}

} // namespace
