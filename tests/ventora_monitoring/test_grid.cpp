/*
 * Tests of the grid monitoring panel. Each test builds a TZephyrData poll with FlowPoll or
 * RPSPoll, changes a few fields, passes it to ZephyrDataRead, and finds the result row by quantity
 * through RowIndex before checking its text and bullet. ZephyrConnectionEstablished,
 * ZephyrConnectionClosed and SetExtendedMode decide which rows exist, what they are called and
 * which warnings WarningShown reports. The expected numbers use a comma as the decimal separator,
 * matching the TRussianLocale the fixture holds. The last test saves screenshots in both modes.
 */
#include "gridmonitoringpanel.h"
#include "monitoringtestutil.h"

#include <QDir>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row check: Name labels the trace, Change edits a fresh poll, Quantity selects the row, and
// Value and Bullet give the expected text and bullet.
struct TGridCase {
    const char* Name;
    std::function<void(TZephyrData&)> Change;
    int Quantity;
    const char* Value;
    int Bullet;
};

class GridPanel : public ::testing::Test {
protected:
    TRussianLocale FLocale;
    TGridMonitoringPanel FPanel;
    void SetUp() override { FPanel.resize(480, 420); }
    // Both helpers map a quantity to its row first, so they are only meaningful for rows present
    // in the current mode; absent rows give RowIndex -1.
    int Bullet(int aQuantity) const { return FPanel.RowBullet(FPanel.RowIndex(aQuantity)); }
    QString Value(int aQuantity) const { return FPanel.RowValue(FPanel.RowIndex(aQuantity)); }
};

TEST_F(GridPanel, ShowsEachPollWithItsBullets)
{
    // Worked deviations against target 10 with tolerance 0.22: 10.3 gives "0,30" and red, 10.2
    // gives "0,20" and green. Power 0.9 is shown as a percentage, "90,00".
    const TGridCase cases[] = {
        {"target 10, calculated 10.3: beyond the tolerance of 0.22", [](TZephyrData& d) { d.ControlStructure.CalculatedFlow = 10.3f; },
         mqDeviation, "0,30", gbRed},
        {"within the tolerance", [](TZephyrData& d) { d.ControlStructure.CalculatedFlow = 10.2f; }, mqDeviation, "0,20",
         gbGreen},
        {"below the tolerance", [](TZephyrData& d) { d.ControlStructure.CalculatedFlow = 9.7f; }, mqDeviation, "-0,30",
         gbRed},
        {"9.5 V is below 10", [](TZephyrData& d) { d.DriverStateStructure.Voltage = 9.5f; }, mqVoltage, "9,5", gbRed},
        {"speed 25 is yellow in the grid (20/30)", [](TZephyrData& d) { d.ControlStructure.MeasuredFlow = 25.0f; },
         mqMeasuredFlow, "25,00", gbYellow},
        {"speed 31 is red", [](TZephyrData& d) { d.ControlStructure.MeasuredFlow = 31.0f; }, mqMeasuredFlow, "31,00", gbRed},
        {"revolutions 45 are yellow (30/50)", [](TZephyrData& d) { d.ControlStructure.CurrentRPS = 45.0f; }, mqCurrentRPS,
         "45,00", gbYellow},
        {"power in per cent", [](TZephyrData& d) { d.DriverStateStructure.Power = 0.9f; }, mqPower, "90,00", gbRed},
        {"temperature cable unplugged: no tube temperature",
         [](TZephyrData& d) {
             // The cable error bit alone is not enough; ApplyInvalidationRules is what turns the
             // tube temperature into "---" with a grey bullet.
             d.ControlStructure.ErrorWord = SetBit(0, zeTemperatureCable);
             ApplyInvalidationRules(d.ControlStructure, false);
         },
         mqTubeTemperature, "---", gbGrey},
        {"calibration pressure with the Breeze date", [](TZephyrData&) {}, mqZephyrCalibrationPressure,
         "1000,0 (дата калибровки: 15.03.2024)", gbGreen},
        {"no Breeze pressure: grey Zephyr row",
         [](TZephyrData& d) { d.CommonInformation.BreezeCalibrationPressureHPa = ZephyrNaN; },
         mqZephyrCalibrationPressure, "1000,0 (дата калибровки: 15.03.2024)", gbGrey},
        {"no date: the pressure alone", [](TZephyrData& d) { d.CommonInformation.BreezeCalibrationDate = ZephyrDateNaN; },
         mqZephyrCalibrationPressure, "1000,0", gbGreen},
    };
    // Voltage, power and the calibration pressures have rows only in extended mode, and the
    // simple-mode test shows their RowIndex as -1.
    FPanel.SetExtendedMode(true);
    for (const TGridCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case starts from a fresh FlowPoll so one case's change cannot leak into the next.
        TZephyrData d = FlowPoll();
        c.Change(d);
        FPanel.ZephyrDataRead(&d);
        EXPECT_EQ(Value(c.Quantity), QString::fromUtf8(c.Value));
        EXPECT_EQ(Bullet(c.Quantity), c.Bullet);
    }
}

TEST_F(GridPanel, RPSModeGreysTheFlowRowsAndMeasuresTheDeviationInRevolutions)
{
    TZephyrData d = RPSPoll();
    d.ControlStructure.TargetRPS = 20.0f;
    // The deviation is 20.5 - 20 = 0.50 rev/s, above the 0.15 tolerance, so the row is red.
    d.ControlStructure.CurrentRPS = 20.5f; // tolerance 0.15 rev/s
    // An established connection gives the deviation row its unit; after ZephyrConnectionClosed the
    // same row is named without one.
    FPanel.ZephyrConnectionEstablished(d.CommonInformation);
    FPanel.ZephyrDataRead(&d);
    for (int q : {mqTargetFlow, mqCalculatedFlow}) {
        EXPECT_EQ(Value(q), QStringLiteral("---"));
        EXPECT_EQ(Bullet(q), gbGrey);
    }
    EXPECT_EQ(FPanel.RowName(FPanel.RowIndex(mqDeviation)), QStringLiteral("Отклонение, об/с"));
    EXPECT_EQ(Value(mqDeviation), QStringLiteral("0,50"));
    EXPECT_EQ(Bullet(mqDeviation), gbRed);
}

TEST_F(GridPanel, WarningLinesFollowTheLinkAndTheErrorBits)
{
    TZephyrData d = FlowPoll();
    FPanel.ZephyrConnectionEstablished(d.CommonInformation);
    // A null poll on a live link raises the connection-lost warning and greys every row that
    // exists.
    FPanel.ZephyrDataRead(nullptr);
    EXPECT_TRUE(FPanel.WarningShown(scConnectionLost));
    // Quantities without a row in the current mode have a negative RowIndex and are skipped.
    for (int q = 0; q < MonitoringQuantityCount; ++q)
        if (FPanel.RowIndex(q) >= 0) {
            EXPECT_EQ(Value(q), QStringLiteral("---")) << q;
            EXPECT_EQ(Bullet(q), gbGrey) << q;
        }

    // Two independent error bits are set; each should raise only its own warning line.
    d.ControlStructure.ErrorWord = SetBit(SetBit(0, zeTemperatureCable), zeMotorFailure);
    FPanel.ZephyrDataRead(&d);
    // A valid poll clears connection-lost, and low voltage stays off because its bit is not set.
    EXPECT_FALSE(FPanel.WarningShown(scConnectionLost));
    EXPECT_TRUE(FPanel.WarningShown(scTemperatureCable));
    EXPECT_TRUE(FPanel.WarningShown(scMotorFailure));
    EXPECT_FALSE(FPanel.WarningShown(scLowVoltage));

    // A link ended on purpose: no warning, the deviation without a unit.
    FPanel.ZephyrConnectionClosed();
    EXPECT_FALSE(FPanel.WarningShown(scConnectionLost));
    EXPECT_FALSE(FPanel.WarningShown(scTemperatureCable));
    EXPECT_EQ(FPanel.RowName(FPanel.RowIndex(mqDeviation)), QStringLiteral("Отклонение"));
}

TEST_F(GridPanel, SimpleModeRemovesTheLastFourRows)
{
    FPanel.SetExtendedMode(false);
    // 9 rows here against 13 in extended mode: the four quantities checked below are the ones
    // removed.
    EXPECT_EQ(FPanel.MonitoringStringGrid->rowCount(), 9);
    for (int q : {mqVoltage, mqPower, mqBreezeCalibrationPressure, mqZephyrCalibrationPressure})
        EXPECT_EQ(FPanel.RowIndex(q), -1) << q;
    const TZephyrData d = FlowPoll();
    FPanel.ZephyrDataRead(&d); // rows that are absent take no value and break nothing
    EXPECT_EQ(Value(mqBlockTemperature), QStringLiteral("30,0"));

    FPanel.SetExtendedMode(true);
    // ASSERT, because the row lookups below depend on the rebuilt rows being there.
    ASSERT_EQ(FPanel.MonitoringStringGrid->rowCount(), 13);
    // Rebuilt rows are grey until the next poll.
    EXPECT_EQ(Value(mqBlockTemperature), QStringLiteral("---"));
    EXPECT_EQ(FPanel.RowName(FPanel.RowIndex(mqZephyrCalibrationPressure)),
              QStringLiteral("Калибровочное давление Zephyr, гПа"));
}

TEST_F(GridPanel, ScreenshotsInBothModes)
{
    // The path of any shot gives the screenshot folder, which is created before saving.
    QDir().mkpath(QFileInfo(ScreenshotPath(QStringLiteral("x"))).absolutePath());
    TZephyrData d = FlowPoll();
    d.ControlStructure.CalculatedFlow = 10.3f;
    d.DriverStateStructure.Voltage = 9.5f;
    d.ControlStructure.ErrorWord = SetBit(SetBit(0, zeTemperatureCable), zeLowVoltage);
    ApplyInvalidationRules(d.ControlStructure, false);
    FPanel.ZephyrConnectionEstablished(d.CommonInformation);
    FPanel.show();
    for (bool extended : {true, false}) {
        FPanel.SetExtendedMode(extended);
        FPanel.ZephyrDataRead(&d);
        // Pending paint events are processed so that grab captures the current mode and values.
        PumpEvents(50);
        EXPECT_TRUE(FPanel.grab().save(ScreenshotPath(extended ? QStringLiteral("grid_extended") : QStringLiteral("grid_simple"))));
    }
}

} // namespace
