// The "Мониторинг" tab against the simulated instrument: readings, gaps and the lights, stopping
// and closing during a cycle, clearing, the legend check boxes, the 8-hour window ("Снять точку":
// test_takepoint.cpp).
#include "guifixture.h"
#include "monitoringpanel.h"
#include "singles.h"

#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {
using TLight = TMonitoringPanel::TLight;

// A title with the number in the user's locale.
QString Num(const QString& aText)
{
    QString s = aText;
    // Only the last dot is swapped, the one inside the number: where the decimal point is a comma,
    // "… -- 101.500" becomes "… -- 101,500"; a text without a dot comes back as it is.
    const int dot = int(s.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? s : s.replace(dot, 1, QLocale().decimalPoint());
}
// Fed to AfterMonitoring and AddReadings as an unread value, which the chart keeps as a gap point.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Adds to the monitoring fixture a record, in FLights, of each light the panel reports, in the
// order they came, and small readers of the chart's series.
class MonitoringTest : public FitwellMonitoringTest {
protected:
    TMonitoringPanel* OpenOnMonitoring()
    {
        TMonitoringPanel* panel = FitwellMonitoringTest::OpenOnMonitoring();
        // The base fixture must leave the monitoring tab as the current page of tcMain.
        EXPECT_EQ(Ctl<QTabWidget>(FForm.get(), "tcMain")->currentWidget(), panel);
        // Record every light the tab shows.
        auto show = panel->OnLight;
        // The previous handler is copied into the lambda and called after the push, so the panel
        // still gets each light as before.
        panel->OnLight = [this, show](TLight aLight) {
            FLights.push_back(aLight);
            show(aLight);
        };
        return panel;
    }
    // Clicks the action where it sits on the tab's tool bar tbMonitoring, as a user would.
    void ClickOn(TMonitoringPanel* aPanel, QAction* aAction) { Click(aAction, aPanel->tbMonitoring); }
    static QString Title(TMonitoringPanel* aPanel, int aSeries)
    {
        // The series name carries the live value after " -- ", which the tests below compare.
        return aPanel->MonitoringChart->Series(aSeries)->name();
    }
    static double LastValue(TMonitoringPanel* aPanel, int aSeries)
    {
        const auto data = aPanel->MonitoringChart->Series(aSeries)->data();
        // An empty series yields -12345, a value no test expects, so an empty chart fails the
        // comparisons; a gap point yields NaN.
        return data->isEmpty() ? -12345 : (data->constEnd() - 1)->value;
    }
    void Silence(bool aSilent)
    {
        // A fresh TSimFaults has only Silent set here, so each call also replaces any other fault
        // set before.
        TSimFaults faults;
        faults.Silent = aSilent;
        FSim.FDevice->SetFaults(faults);
    }

    // Filled by the wrapper in OpenOnMonitoring from the moment the tab opens, so FLights[0] is
    // the first light after that.
    std::vector<TLight> FLights;
};
} // namespace

TEST_F(MonitoringTest, ReadingsGapsAndLightsWithASilentInstrumentAndItsRecovery)
{
    TMonitoringPanel* panel = OpenOnMonitoring();
    // Resistance, temperature and case temperature each get one series, and the first is
    // MonitoringSeries.
    ASSERT_EQ(panel->MonitoringChart->SeriesCount(), 3);
    EXPECT_EQ(panel->MonitoringChart->MonitoringSeries, panel->MonitoringChart->Series(0));
    EXPECT_EQ(panel->MonitoringChart->AxisTitle(),
              "Сопротивление (Ом) / Температура (°C) / Температура корпуса (°C)");
    {
        // A short chart shows the title cut in the middle, never running out at its ends.
        TMonitoringChart* chart = panel->MonitoringChart;
        // At 220 px the vertical axis is too short for the full title, so the label shown must
        // differ from AxisTitle, and its width in the label font must fit the axis rect's height.
        chart->resize(chart->width(), 220);
        chart->replot();
        const QString shown = chart->yAxis->label();
        EXPECT_NE(shown, chart->AxisTitle());
        EXPECT_TRUE(shown.startsWith("Сопро") && shown.endsWith("(°C)")) << shown.toStdString();
        EXPECT_LE(QFontMetrics(chart->yAxis->labelFont()).horizontalAdvance(shown), chart->axisRect()->height());
    }
    EXPECT_EQ(Title(panel, 0), "Сопротивление (Ом)");
    EXPECT_EQ(panel->Light(), TLight::Grey);
    ASSERT_TRUE(panel->sbMonitoring->isEnabled());

    ClickOn(panel, panel->sbMonitoring);
    EXPECT_TRUE(panel->Running());
    // WaitFor polls until the first cycle has ended; the light must have gone yellow on the
    // cycle's start before turning green.
    ASSERT_TRUE(WaitFor([&] { return panel->Light() == TLight::Green; }));
    ASSERT_GE(FLights.size(), 2u);
    EXPECT_EQ(FLights[0], TLight::Yellow) << "yellow while the cycle runs";
    // The simulator's starting values 101.5, 3.25 and 28 show with three, two and one decimals.
    EXPECT_EQ(Title(panel, 0), Num("Сопротивление (Ом) -- 101.500"));
    EXPECT_EQ(Title(panel, 1), Num("Температура (°C) -- 3.25"));
    EXPECT_EQ(Title(panel, 2), Num("Температура корпуса (°C) -- 28.0"));
    EXPECT_FLOAT_EQ(LastValue(panel, 0), 101.5);
    // The live value moves: the chart follows.
    FSim.FDevice->Poke('R', 0x0000, SingleBytes(102.25f));
    // 102.25 is exact in float and double, so == can wait for it.
    ASSERT_TRUE(WaitFor([&] { return LastValue(panel, 0) == 102.25; }));
    SaveShot(FForm.get(), "monitoring_running");

    // Silent: gap points, titles without values, the red light.
    Silence(true);
    // With the instrument silent, the cycle ends red, and each series gets a NaN point, not a
    // repeat of its old value.
    ASSERT_TRUE(WaitFor([&] { return panel->Light() == TLight::Red; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isnan(LastValue(panel, i))) << i;
    EXPECT_EQ(Title(panel, 0), "Сопротивление (Ом)");
    EXPECT_EQ(Title(panel, 1), "Температура (°C)");
    EXPECT_EQ(Title(panel, 2), "Температура корпуса (°C)");
    SaveShot(FForm.get(), "monitoring_silent");

    // Back again: green and values.
    Silence(false);
    // The title shows the poked 102.25, so the simulator kept it across the silence.
    ASSERT_TRUE(WaitFor([&] { return panel->Light() == TLight::Green; }));
    EXPECT_EQ(Title(panel, 0), Num("Сопротивление (Ом) -- 102.250"));
    EXPECT_FLOAT_EQ(LastValue(panel, 2), 28.0);
    SaveShot(FForm.get(), "monitoring_recovered");

    ClickOn(panel, panel->sbMonitoring);
    // Stopping turns the light grey within the click itself.
    EXPECT_FALSE(panel->Running());
    EXPECT_EQ(panel->Light(), TLight::Grey);
    // Delivers anything still queued from the stopped cycle, so the check below sees whether a
    // late result would repaint the light.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->Light(), TLight::Grey) << "no late reading after the stop";
}

TEST_F(MonitoringTest, SchemeWithoutMonitoringParameters)
{
    QByteArray text = ReadBytes(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
    // Cuts from the "[MonitoringParameter]" header up to "[Folders]", which is kept, so the scheme
    // keeps only X; this needs that section to come before [Folders] in thermo.ini.
    text.replace(text.indexOf("[MonitoringParameter]"), text.indexOf("[Folders]") - text.indexOf("[MonitoringParameter]"),
                 "");
    ASSERT_FALSE(text.contains("MonitoringParameter"));
    struct Case {
        const char* Name;
        QByteArray XAddr;
        bool Enabled;
    };
    // With X at 0x0000 monitoring can run; with Addr=-1 there is still one series, but both
    // buttons stay disabled.
    for (const Case& c : {Case{"X only", "Addr=0x0000", true}, Case{"nothing to monitor", "Addr=-1", false}}) {
        SCOPED_TRACE(c.Name);
        // The open window is closed before its scheme file is rewritten, so the next
        // OpenOnMonitoring reads the new scheme.
        FForm.reset();
        QByteArray scheme = text;
        // 11 is the length of "Addr=0x0000"; the first such line is taken as X's address.
        scheme.replace(scheme.indexOf("Addr=0x0000"), 11, c.XAddr);
        WriteText(SchemeFile(), scheme);
        TMonitoringPanel* panel = OpenOnMonitoring();
        ASSERT_EQ(panel->MonitoringChart->SeriesCount(), 1);
        EXPECT_EQ(panel->MonitoringChart->AxisTitle(), "Сопротивление (Ом)");
        EXPECT_EQ(panel->sbMonitoring->isEnabled(), c.Enabled);
        EXPECT_EQ(panel->sbGetPoint->isEnabled(), c.Enabled);
        if (!c.Enabled)
            continue;
        ClickOn(panel, panel->sbMonitoring);
        ASSERT_TRUE(WaitFor([&] { return panel->Light() == TLight::Green; }));
        EXPECT_EQ(Title(panel, 0), Num("Сопротивление (Ом) -- 101.500"));
        ClickOn(panel, panel->sbMonitoring);
        EXPECT_EQ(panel->Light(), TLight::Grey);
    }
}

TEST_F(MonitoringTest, WriteAndReadOfTheWindowShareTheLinkWithTheMonitoring)
{
    // This test needs a window opened with the demo calibration and a tech number, so the
    // fixture's window is dropped first.
    FForm.reset();
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    QTabBar* tabs = Ctl<QTabWidget>(form, "tcMain")->tabBar();
    // A real click on the second tab brings up the monitoring panel.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    TMonitoringPanel* panel = Ctl<TMonitoringPanel>(form, "MonitoringPanel");
    int cycles = 0;
    bool red = false;
    auto show = panel->OnLight;
    // Every finished cycle ends green or red, so the bool sum counts cycles; red records whether
    // any of them ended red.
    panel->OnLight = [&, show](TLight aLight) {
        cycles += aLight == TLight::Green || aLight == TLight::Red;
        red = red || aLight == TLight::Red;
        show(aLight);
    };
    ClickOn(panel, panel->sbMonitoring);
    // At least one cycle has ended, so the monitoring is using the link before the window writes.
    ASSERT_TRUE(WaitFor([&] { return cycles >= 1; }));

    // Each waits for the other on the link: the window's transfer succeeds, no reading is lost.
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_TRUE(Ctl<QLabel>(form, "lbStatus")->text().contains("OK")) << Ctl<QLabel>(form, "lbStatus")->text().toStdString();
    form->Calib().FChanged = false;
    Click(Ctl<QAction>(form, "miRead"));
    EXPECT_EQ(form->Calib().Points.size(), 4u);
    const int before = cycles;
    // Two more cycles after the read, with none red, show the monitoring kept its turn on the link
    // and still runs.
    ASSERT_TRUE(WaitFor([&] { return cycles >= before + 2; }));
    EXPECT_FALSE(red);
    EXPECT_TRUE(panel->Running());
    // The lambda holds cycles and red by reference, so the old handler goes back before they go
    // out of scope.
    panel->OnLight = show; // the counters above end with this test
    form->Calib().FChanged = false;
}

TEST_F(MonitoringTest, StoppingAndClosingDuringACycleReturnPromptly)
{
    TMonitoringPanel* panel = OpenOnMonitoring();
    // During the one-second wait.
    ClickOn(panel, panel->sbMonitoring);
    ASSERT_TRUE(WaitFor([&] { return panel->Light() == TLight::Green; }));
    // Timed from the stop click; the panel then sits in the one-second pause between cycles, so
    // 700 ms fails a stop that waited it out.
    QElapsedTimer clock;
    clock.start();
    ClickOn(panel, panel->sbMonitoring);
    EXPECT_FALSE(panel->Running());
    EXPECT_LT(clock.elapsed(), 700) << "waited out the pause";

    // Mid-read on a silent instrument (each read would wait 3 x 300 ms).
    Silence(true);
    // Old requests are dropped, so the wait below sees only a request of this run, meaning a read
    // is under way.
    FSim.FRecorder->Clear();
    ClickOn(panel, panel->sbMonitoring);
    ASSERT_TRUE(WaitFor([&] { return !FSim.FRecorder->Requests().empty(); }));
    clock.restart();
    ClickOn(panel, panel->sbMonitoring);
    EXPECT_FALSE(panel->Running());
    // 600 ms is well below the 900 ms that one silent read can take.
    EXPECT_LT(clock.elapsed(), 600) << "waited out the read";
    EXPECT_EQ(panel->Light(), TLight::Grey);

    // Closing the window while a read is under way.
    FSim.FRecorder->Clear();
    ClickOn(panel, panel->sbMonitoring);
    ASSERT_TRUE(WaitFor([&] { return !FSim.FRecorder->Requests().empty(); }));
    clock.restart();
    // close() must return true, and closing with the freed form must stay under the same 600 ms
    // while the read is still waiting.
    EXPECT_TRUE(FForm->close());
    FForm.reset();
    EXPECT_LT(clock.elapsed(), 600) << "closing waited out the read";
    QCoreApplication::processEvents(); // queued calls of the freed thread are gone
}

TEST_F(MonitoringTest, ClearThenAGapOnEmptySeriesLegendBoxesAndColours)
{
    TMonitoringPanel* panel = OpenOnMonitoring();
    TMonitoringChart* chart = panel->MonitoringChart;
    // Readings handed to the window directly, without the instrument; each call adds one point per
    // series, and full readings end green.
    FForm->AfterMonitoring({101.0f, 2.0f, 27.5f});
    FForm->AfterMonitoring({101.5f, 2.5f, 27.75f});
    ASSERT_EQ(chart->Series(0)->data()->size(), 2);
    EXPECT_EQ(panel->Light(), TLight::Green);

    // Clearing empties all three series.
    ClickOn(panel, panel->sbClearMonitoring);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(chart->Series(i)->data()->isEmpty()) << i;
    // The next cycle starts the series again; a gap on an empty series is a lone gap point.
    FForm->BeforeMonitoring();
    EXPECT_EQ(panel->Light(), TLight::Yellow);
    // Gaps in series 0 and 2 turn the light red although series 1 has a value.
    FForm->AfterMonitoring({kNaN, 3.0f, kNaN});
    EXPECT_EQ(panel->Light(), TLight::Red);
    // Series 0 was empty, so its gap is its only point.
    ASSERT_EQ(chart->Series(0)->data()->size(), 1);
    EXPECT_TRUE(std::isnan(LastValue(panel, 0)));
    EXPECT_DOUBLE_EQ(LastValue(panel, 1), 3.0);
    EXPECT_EQ(Title(panel, 0), "Сопротивление (Ом)");
    EXPECT_EQ(Title(panel, 1), Num("Температура (°C) -- 3.00"));
    // A reading after a gap is a dot until the next one joins it in a line.
    EXPECT_EQ(chart->LoneReadings(1)->data()->size(), 1);
    EXPECT_TRUE(chart->LoneReadings(0)->data()->isEmpty());
    // 102 follows a gap in series 0 and becomes its lone dot; 3.5 joins 3.0 in series 1, which
    // leaves no dot there.
    FForm->AfterMonitoring({102.0f, 3.5f, 28.0f});
    EXPECT_EQ(chart->Series(0)->data()->size(), 2);
    EXPECT_EQ(panel->Light(), TLight::Green);
    EXPECT_TRUE(chart->LoneReadings(1)->data()->isEmpty());
    EXPECT_EQ(chart->LoneReadings(0)->data()->size(), 1);
    {
        // Titles use the user's decimal separator.
        LocaleScope russian(QLocale(QLocale::Russian, QLocale::Russia));
        // For this block the default locale is Russian, whose decimal point is a comma.
        FForm->AfterMonitoring({102.5f, 3.5f, 28.0f});
        EXPECT_EQ(Title(panel, 0), "Сопротивление (Ом) -- 102,500");
    }

    // A click on a legend check box hides the series; a second shows it again.
    chart->replot(QCustomPlot::rpImmediateRefresh);
    const QRect entry = chart->LegendEntryRect(1);
    ASSERT_TRUE(entry.isValid());
    // The click lands 10 px from the entry's left edge, on its check box.
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(entry.left() + 10, entry.center().y()));
    EXPECT_FALSE(chart->Series(1)->visible());
    EXPECT_TRUE(chart->Series(0)->visible());
    SaveShot(FForm.get(), "monitoring_legend_hidden");
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(entry.left() + 10, entry.center().y()));
    EXPECT_TRUE(chart->Series(1)->visible());

    // New random colours: opaque, and not all the old ones.
    std::vector<QColor> before;
    for (int i = 0; i < 3; ++i)
        before.push_back(chart->Series(i)->pen().color());
    bool changed = false;
    // Up to three tries, because random colours may repeat the old ones, so one unchanged round is
    // not a failure.
    for (int attempt = 0; attempt < 3 && !changed; ++attempt) {
        ClickOn(panel, panel->sbRandomizeColors);
        for (int i = 0; i < 3; ++i) {
            // Alpha 255: no random colour may be see-through.
            EXPECT_EQ(chart->Series(i)->pen().color().alpha(), 255);
            changed = changed || chart->Series(i)->pen().color() != before[size_t(i)];
        }
    }
    EXPECT_TRUE(changed);
}

TEST_F(MonitoringTest, ChartKeepsTheLastEightHours)
{
    TMonitoringPanel* panel = OpenOnMonitoring();
    // A clock under the test's control, in seconds; each loop step below moves it 60 s.
    double now = 1.8e9;
    panel->Clock = [&] { return now; };
    const double start = now;
    // Minutes 0 to 540 give 541 readings one minute apart over nine hours; the case temperature is
    // always 1 and the temperature always a gap.
    for (int minute = 0; minute <= 9 * 60; ++minute, now += 60)
        FForm->AfterMonitoring({float(minute), kNaN, 1.0f});
    const auto data = panel->MonitoringChart->Series(0)->data();
    const double last = start + 9 * 3600;
    // The newest key is start + 9 × 3600 = start + 32400.
    EXPECT_DOUBLE_EQ((data->constEnd() - 1)->key, last);
    EXPECT_GE(data->constBegin()->key, last - TMonitoringChart::KeepSeconds);
    // Only the last eight hours remain: minutes 60 to 540, which is 481 readings of the 541.
    EXPECT_EQ(data->size(), 8 * 60 + 1);
    // The time axis ends one second past the newest reading.
    EXPECT_DOUBLE_EQ(panel->MonitoringChart->xAxis->range().upper, last + 1);
}

// The value axis follows the readings kept, as a full scan of them would: a peak that leaves the
// 8-hour window leaves the scale, gaps never count, a hidden series stops counting.
TEST(MonitoringChartRanges, FollowTheKeptReadingsOnly)
{
    // A scheme built in code, with X named R plus one monitoring parameter T, so the chart gets
    // two series.
    TQScheme scheme;
    scheme.FXName = QStringLiteral("R");
    scheme.FXSymbol = QStringLiteral("Ом");
    TMonitoringParameter p;
    p.FName = QStringLiteral("T");
    p.FSymbol = QStringLiteral("°C");
    scheme.FMonitoringParameters.push_back(p);
    TMonitoringChart chart;
    chart.resize(600, 400);
    chart.AdjustToScheme(scheme);
    // The expected range worked out from scratch: the union of the value ranges of visible series
    // that have data, widened by a pad.
    auto scanned = [&chart] {
        double low = 0, high = 0;
        bool any = false;
        for (int i = 0; i < chart.SeriesCount(); ++i) {
            bool found = false;
            const QCPRange r = chart.Series(i)->data()->valueRange(found);
            if (!found || !chart.Series(i)->visible())
                continue;
            low = any ? std::min(low, r.lower) : r.lower;
            high = any ? std::max(high, r.upper) : r.upper;
            any = true;
        }
        // The pad is 5% of the span on each side; when all values are equal it is 1% of the value
        // but at least 0.5, e.g. 5 and 7 give 4.9…7.1 and a lone 20 gives 19.5…20.5.
        const double pad = high > low ? (high - low) * 0.05 : std::max(std::abs(high) * 0.01, 0.5);
        return QCPRange(low - pad, high + pad);
    };
    const double t0 = 1.8e9;
    const int minutes = 10 * 60;
    for (int m = 0; m <= minutes; ++m) {
        // A peak in the first hour, falling values after it, gaps now and then.
        const float x = m == 30 ? 1000.0f : (m % 7 == 3 ? kNaN : float(500 - m / 2.0));
        const float t = m % 11 == 5 ? kNaN : float(20 + std::sin(m / 50.0));
        chart.AddReadings(t0 + 60.0 * m, {x, t});
        // Checks run every 37th minute and at minutes 509 and 511, either side of the moment the
        // minute-30 peak passes eight hours (30 + 480 = 510).
        if (m % 37 == 0 || m == 8 * 60 + 29 || m == 8 * 60 + 31) {
            SCOPED_TRACE(m);
            EXPECT_DOUBLE_EQ(chart.yAxis->range().lower, scanned().lower);
            EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, scanned().upper);
        }
    }
    // At minute 600 the window starts at minute 120, so x is at most 500 − 60 = 440 there.
    EXPECT_LT(chart.yAxis->range().upper, 1000.0); // the peak has left the window
    // With x hidden, ResetZoom rescales to t alone, which stays near 19…21.
    chart.Series(0)->setVisible(false);
    chart.ResetZoom();
    EXPECT_LT(chart.yAxis->range().upper, 30.0);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().lower, scanned().lower);
    // After Clear there is one reading of 5 and 7, so with x visible again the expected range is
    // 4.9…7.1.
    chart.Clear();
    chart.AddReadings(t0 + 60.0 * (minutes + 1), {5.0f, 7.0f});
    chart.Series(0)->setVisible(true);
    chart.ResetZoom();
    EXPECT_DOUBLE_EQ(chart.yAxis->range().lower, scanned().lower);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, scanned().upper);
}
