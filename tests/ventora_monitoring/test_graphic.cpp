/*
 * Tests the graphic monitoring panel. The panel is fed a connection's common information, then
 * polls through ZephyrDataRead; a null poll means a lost link, and ZephyrConnectionClosed resets
 * the panel. The tests check dial ranges, value texts in the Russian locale, alarm states,
 * captions, status icons and the width returned for each mode. A last test saves a screenshot of
 * each mode.
 */
#include "arrowmonitoringelement.h"
#include "graphicmonitoringpanel.h"
#include "monitoringtestutil.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

TEST(GraphicPanel, DeviationDialFollowsTheTargetAndFlashesRed)
{
    TRussianLocale locale;
    TGraphicMonitoringPanel panel;
    TArrowMonitoringElement* deviation = panel.Dial(mqDeviation);
    EXPECT_NEAR(deviation->Maximum(), 0.06, 1e-6); // at creation: the tolerance of 0
    EXPECT_EQ(panel.ValueLabel(mqDeviation)->text(), QStringLiteral("---"));
    TZephyrData d = FlowPoll();
    // A calculated flow of 10.3 yields the deviation label "0,30": two decimals with a comma.
    d.ControlStructure.CalculatedFlow = 10.3f;
    d.DriverStateStructure.Voltage = 9.5f;
    panel.ZephyrConnectionEstablished(d.CommonInformation);
    panel.ZephyrDataRead(&d);
    // Once flow data arrives, the dial widens from ±0.06 to a symmetric ±0.66.
    EXPECT_NEAR(deviation->Minimum(), -0.66, 1e-5);
    EXPECT_NEAR(deviation->Maximum(), 0.66, 1e-5);
    EXPECT_EQ(panel.ValueLabel(mqDeviation)->text(), QStringLiteral("0,30"));
    EXPECT_EQ(deviation->AlarmState(), TAlarmState::Red);
    // A voltage of 9.5 puts the voltage dial into red alarm.
    EXPECT_EQ(panel.Dial(mqVoltage)->AlarmState(), TAlarmState::Red);
    // After connecting, the caption gains its unit; once the connection is closed, it loses it
    // again.
    EXPECT_EQ(panel.CaptionLabel(mqDeviation)->text(), QStringLiteral("Отклонение, м/с"));
    EXPECT_EQ(panel.ValueLabel(mqZephyrCalibrationPressure)->text(), QStringLiteral("1000,0"));

    // Revolutions mode: no flow values, no needle.
    const TZephyrData rps = RPSPoll();
    // In revolutions mode, flow texts show "---", the calculated flow dial holds NaN, and the
    // deviation range becomes 3 * RPSTolerance(20).
    panel.ZephyrDataRead(&rps);
    EXPECT_EQ(panel.ValueLabel(mqTargetFlow)->text(), QStringLiteral("---"));
    EXPECT_TRUE(std::isnan(panel.Dial(mqCalculatedFlow)->Value()));
    EXPECT_NEAR(deviation->Maximum(), 3 * RPSTolerance(20), 1e-5);
}

TEST(GraphicPanel, StatusIconsAndModes)
{
    TGraphicMonitoringPanel panel;
    EXPECT_EQ(panel.SetExtendedMode(true), 788);
    // Simple mode returns 3 * 192 + 2 * 4 + 8 = 592 and hides the pressure column.
    EXPECT_EQ(panel.SetExtendedMode(false), 3 * 192 + 2 * 4 + 8);
    EXPECT_TRUE(panel.PressureColumn->isHidden());
    TZephyrData d = FlowPoll();
    d.ControlStructure.ErrorWord = SetBit(0, zeTemperatureCable);
    // Invalidation turns the tube temperature invalid because of the cable error bit, so its label
    // shows "---".
    ApplyInvalidationRules(d.ControlStructure, false);
    panel.ZephyrDataRead(&d);
    EXPECT_TRUE(panel.StatusShown(scTemperatureCable));
    EXPECT_EQ(panel.ValueLabel(mqTubeTemperature)->text(), QStringLiteral("---"));
    // A lost link shows its own icon and clears the cable icon; closing the connection clears the
    // lost-link icon too.
    panel.ZephyrDataRead(nullptr);
    EXPECT_TRUE(panel.StatusShown(scConnectionLost));
    EXPECT_FALSE(panel.StatusShown(scTemperatureCable));
    panel.ZephyrConnectionClosed();
    EXPECT_FALSE(panel.StatusShown(scConnectionLost));
    EXPECT_EQ(panel.CaptionLabel(mqDeviation)->text(), QStringLiteral("Отклонение"));
}

TEST(GraphicPanel, ScreenshotsInBothModes)
{
    TRussianLocale locale;
    // Creates the screenshot folder before any save, since saving into a missing folder would
    // fail.
    QDir().mkpath(QFileInfo(ScreenshotPath(QStringLiteral("x"))).absolutePath());
    TGraphicMonitoringPanel panel;
    panel.resize(TGraphicMonitoringPanel::DesignWidth, TGraphicMonitoringPanel::DesignHeight);
    TZephyrData d = FlowPoll();
    d.ControlStructure.CalculatedFlow = 10.3f;
    d.DriverStateStructure.Voltage = 9.5f;
    d.ControlStructure.ErrorWord = SetBit(SetBit(0, zeTemperatureCable), zeLowVoltage);
    ApplyInvalidationRules(d.ControlStructure, false);
    panel.ZephyrConnectionEstablished(d.CommonInformation);
    panel.show();
    for (bool extended : {true, false}) {
        panel.SetExtendedMode(extended);
        panel.ZephyrDataRead(&d);
        // Lets queued layout and paint events run before the grab.
        PumpEvents(50);
        EXPECT_TRUE(panel.grab().save(
            ScreenshotPath(extended ? QStringLiteral("graphic_extended") : QStringLiteral("graphic_simple"))));
    }
}

} // namespace
