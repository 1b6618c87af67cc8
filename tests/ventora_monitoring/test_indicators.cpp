// The dial and the bar drawn into images and checked at known pixels: zones, the value's
// colour and its alarm animation, the needle, the fill from zero, ticks when disabled.

#include "arrowmonitoringelement.h"
#include "barmonitoringelement.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace monitoringcolors;
constexpr double NaN = TMonitoringElement::NaN;
constexpr int Side = 200;
constexpr double Area = Side - 2; // the paint area leaves a 1-pixel margin

QImage Render(QWidget& aWidget, const char* aShotName = nullptr)
{
    QImage image = aWidget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (aShotName) {
        QDir().mkpath(QStringLiteral(QRM_BINARY_DIR "/screenshots"));
        image.save(QStringLiteral(QRM_BINARY_DIR "/screenshots/%1.png").arg(QLatin1String(aShotName)));
    }
    return image;
}

// A pixel given in the paint area's coordinates.
QRgb At(const QImage& aImage, QPointF aAreaPoint)
{
    return aImage.pixel(int(std::floor(aAreaPoint.x())) + 1, int(std::floor(aAreaPoint.y())) + 1) | 0xFF000000;
}

std::string Hex(QRgb aColor) { return QString::number(aColor, 16).toStdString(); }

bool Near(QRgb aA, QRgb aB, int aTolerance = 3)
{
    return std::abs(qRed(aA) - qRed(aB)) <= aTolerance && std::abs(qGreen(aA) - qGreen(aB)) <= aTolerance &&
           std::abs(qBlue(aA) - qBlue(aB)) <= aTolerance;
}
#define EXPECT_COLOR(actual, expected) EXPECT_TRUE(Near(actual, expected)) << Hex(actual) << " != " << Hex(expected)

// Dial geometry of a 200 x 200 element: a point in the middle of the coloured band at the angle
// of aValue on a 0 ... 35 scale, or at aFraction of the outer radius.
QPointF DialPoint(double aValue, double aFraction = 0.875, double aMaximum = 35)
{
    const QPointF centre(Area / 2, 0.95 * Area);
    const double rx = Area / 2 - 0.025 * Area, ry = 0.9 * Area;
    const double rad = (180.0 + aValue * 180.0 / aMaximum) * std::numbers::pi / 180.0;
    return {centre.x() + aFraction * rx * std::cos(rad), centre.y() + aFraction * ry * std::sin(rad)};
}

struct TDial {
    TArrowMonitoringElement Dial;
    explicit TDial(double aHighYellow = 25, double aHighRed = 30)
    {
        Dial.resize(Side, Side);
        Dial.SetMinimum(0);
        Dial.SetMaximum(35);
        Dial.SetHighYellow(aHighYellow);
        Dial.SetHighRed(aHighRed);
        Dial.SetMajorTicksCount(8);
    }
};

int CountColor(const QImage& aImage, QRgb aColor)
{
    int count = 0;
    for (int y = 0; y < aImage.height(); ++y)
        for (int x = 0; x < aImage.width(); ++x)
            count += (aImage.pixel(x, y) | 0xFF000000) == aColor;
    return count;
}

} // namespace

TEST(Dial, DefaultScaleDrawsOnlyTheBackground)
{
    TArrowMonitoringElement dial;
    dial.resize(Side, Side);
    dial.SetValue(5);
    const QImage image = Render(dial);
    for (int y = 1; y < Side - 1; ++y)
        for (int x = 1; x < Side - 1; ++x)
            ASSERT_EQ(image.pixel(x, y) | 0xFF000000, DialBackground) << x << "," << y;
}

// 0 ... 35, yellow from 25, red from 30: the zone holding the value takes its colour (the alarm's
// start colour at the animation's start), the others keep their fixed colours.
TEST(Dial, ZoneHoldingTheValueTakesItsColour)
{
    struct TCase {
        double Value;
        TAlarmState Alarm;
        QRgb HighYellowZone, HighRedZone;
    };
    const TCase cases[] = {
        {10, TAlarmState::None, YellowZone, RedZone},
        {26, TAlarmState::Yellow, YellowStart, RedZone},
        {31, TAlarmState::Red, YellowZone, RedStart},
        {40, TAlarmState::Red, YellowZone, RedStart},
        {NaN, TAlarmState::None, YellowZone, RedZone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        TDial fixture;
        fixture.Dial.SetValue(c.Value);
        EXPECT_EQ(fixture.Dial.AlarmState(), c.Alarm);
        const QImage image = Render(fixture.Dial, c.Value == 26 ? "dial_yellow" : nullptr);
        EXPECT_COLOR(At(image, DialPoint(27.5)), c.HighYellowZone);
        EXPECT_COLOR(At(image, DialPoint(33)), c.HighRedZone);
        EXPECT_COLOR(At(image, DialPoint(5)), NormalZone);
        EXPECT_COLOR(At(image, DialPoint(17.5, 0.5)), DialBackground); // inside the band
        EXPECT_EQ(CountColor(image, Needle) > 0, !std::isnan(c.Value));
    }
}

TEST(Dial, NeedleFollowsTheValueAndStopsAtTheEnds)
{
    TDial fixture;
    struct TCase {
        double Value;
        QPointF Probe; // a point on the needle's axis, a third of the way out
    };
    const QPointF centre(Area / 2, 0.95 * Area);
    const TCase cases[] = {{0, centre + QPointF(-30, -0.5)},
                           {17.5, centre + QPointF(0.5, -55)},
                           {35, centre + QPointF(30, -0.5)},
                           {-10, centre + QPointF(-30, -0.5)}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        fixture.Dial.SetValue(c.Value);
        EXPECT_COLOR(At(Render(fixture.Dial), c.Probe), Needle);
    }
    // Beyond the scale the needle lies at the end, as for the maximum itself; the alarm judged 40.
    fixture.Dial.SetValue(35);
    const QImage atMaximum = Render(fixture.Dial);
    fixture.Dial.SetValue(40);
    EXPECT_EQ(Render(fixture.Dial), atMaximum);
    EXPECT_EQ(fixture.Dial.Value(), 40);
}

TEST(Dial, YellowAlarmSweepsInHalfASecondAndJumpsBack)
{
    TDial fixture;
    fixture.Dial.SetValue(26);
    QVariantAnimation* animation = fixture.Dial.AlarmColorAnimation();
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
    animation->setCurrentTime(250);
    const QRgb middle = qRgb((0xFF + 0xF7) / 2, (0xFF + 0xF7) / 2, 0x84 / 2);
    EXPECT_COLOR(fixture.Dial.Color().rgba(), middle);
    EXPECT_COLOR(At(Render(fixture.Dial), DialPoint(27.5)), middle);
    animation->setCurrentTime(495);
    EXPECT_COLOR(fixture.Dial.Color().rgba(), YellowStop);
    animation->setCurrentTime(500); // the next loop starts at the start colour again
    EXPECT_COLOR(fixture.Dial.Color().rgba(), YellowStart);
    // A new reading in the same alarm keeps the flashing where it is.
    animation->setCurrentTime(700);
    const QRgb before = fixture.Dial.Color().rgba();
    fixture.Dial.SetValue(27);
    EXPECT_EQ(fixture.Dial.Color().rgba(), before);
    // NaN ends every alarm.
    fixture.Dial.SetValue(NaN);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(fixture.Dial.Color().rgba(), Normal);
}

TEST(Indicators, AlarmRule)
{
    struct TCase {
        double LowRed, LowYellow, HighYellow, HighRed, Value;
        TAlarmState Expected;
    };
    const TCase cases[] = {
        {5, 10, 25, 30, 4, TAlarmState::Red},
        {5, 10, 25, 30, 5, TAlarmState::Yellow}, // not below low red, below low yellow
        {5, 10, 25, 30, 10, TAlarmState::None},
        {5, 10, 25, 30, 25, TAlarmState::None}, // at high yellow is still normal
        {5, 10, 25, 30, 25.01, TAlarmState::Yellow},
        {5, 10, 25, 30, 30, TAlarmState::Yellow},
        {5, 10, 25, 30, 30.5, TAlarmState::Red},
        {5, 10, 25, 30, NaN, TAlarmState::None},
        {NaN, NaN, NaN, NaN, -1e9, TAlarmState::None},
        {NaN, 10, NaN, NaN, 9, TAlarmState::Yellow},
        {NaN, NaN, NaN, 30, 31, TAlarmState::Red},
        {NaN, NaN, 25, NaN, 1e9, TAlarmState::Yellow},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.LowRed << " " << c.LowYellow << " " << c.HighYellow << " "
                                          << c.HighRed << " value " << c.Value);
        TBarMonitoringElement bar;
        bar.SetLowRed(c.LowRed);
        bar.SetLowYellow(c.LowYellow);
        bar.SetHighYellow(c.HighYellow);
        bar.SetHighRed(c.HighRed);
        bar.SetValue(c.Value);
        EXPECT_EQ(bar.AlarmState(), c.Expected);
        const QRgb start = c.Expected == TAlarmState::Red ? RedStart
                         : c.Expected == TAlarmState::Yellow ? YellowStart
                                                             : Normal;
        EXPECT_EQ(bar.Color().rgba(), start);
    }
}

TEST(Indicators, ThresholdAtTheScaleEndDrawsNoZoneButAlarms)
{
    TDial fixture(/*aHighYellow=*/NaN, /*aHighRed=*/35);
    fixture.Dial.SetLowRed(0);
    fixture.Dial.SetValue(36);
    EXPECT_EQ(fixture.Dial.AlarmState(), TAlarmState::Red);
    QImage image = Render(fixture.Dial);
    EXPECT_COLOR(At(image, DialPoint(34)), NormalZone);
    fixture.Dial.SetValue(-1);
    EXPECT_EQ(fixture.Dial.AlarmState(), TAlarmState::Red);
    image = Render(fixture.Dial);
    EXPECT_COLOR(At(image, DialPoint(1)), NormalZone);
}

TEST(Indicators, MajorTickLabels)
{
    EXPECT_EQ(TMonitoringElement::MajorTickLabels(0, 35, 8),
              QStringList({"0", "5", "10", "15", "20", "25", "30", "35"}));
    EXPECT_EQ(TMonitoringElement::MajorTickLabels(0, 55, 12),
              QStringList({"0", "5", "10", "15", "20", "25", "30", "35", "40", "45", "50", "55"}));
    EXPECT_EQ(TMonitoringElement::MajorTickLabels(-5, 5, 3), QStringList({"-5", "0", "5"}));
    EXPECT_TRUE(TMonitoringElement::MajorTickLabels(0, 10, 1).isEmpty());
}

// At any size the numbers of a dial or a bar never run into each other: a small one shows every
// second (third...) number from zero; with room, all of them.
TEST(Indicators, TickNumbersNeverOverlap)
{
    struct TScale {
        double Maximum;
        int Majors;
    };
    const TScale scales[] = {{55, 12}, {35, 8}, {15, 16}, {100, 11}, {50, 11}};
    const QSize sizes[] = {{60, 40}, {120, 70}, {188, 96}, {300, 170}, {700, 400}};
    const auto check = [](const TMonitoringElement& aElement, double aMaximum, const std::string& aWhat) {
        const auto& labels = aElement.DrawnLabels();
        ASSERT_FALSE(labels.empty()) << aWhat;
        EXPECT_EQ(labels.front().Text, QStringLiteral("0")) << aWhat;
        // The scale's end is labelled whenever two numbers fit, and the numbers are evenly spaced.
        if (labels.size() >= 2) {
            EXPECT_EQ(labels.back().Text.toDouble(), aMaximum) << aWhat;
            const double step = labels[1].Text.toDouble() - labels[0].Text.toDouble();
            for (size_t i = 1; i < labels.size(); ++i)
                EXPECT_EQ(labels[i].Text.toDouble() - labels[i - 1].Text.toDouble(), step) << aWhat;
        }
        for (size_t i = 0; i < labels.size(); ++i)
            for (size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE(labels[i].Box.intersects(labels[j].Box))
                    << aWhat << ": " << labels[i].Text.toStdString() << " and " << labels[j].Text.toStdString();
    };
    for (const TScale& scale : scales)
        for (const QSize& size : sizes) {
            const std::string what = std::to_string(int(scale.Maximum)) + " at " + std::to_string(size.width()) +
                                     "x" + std::to_string(size.height());
            TArrowMonitoringElement dial;
            dial.resize(size);
            dial.SetMaximum(scale.Maximum);
            dial.SetMajorTicksCount(scale.Majors);
            dial.grab();
            check(dial, scale.Maximum, "dial " + what);
            if (size.width() >= 700) { // room for every number
                EXPECT_EQ(int(dial.DrawnLabels().size()), scale.Majors) << what;
            }
            for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
                TBarMonitoringElement bar;
                bar.SetOrientation(orientation);
                bar.resize(orientation == Qt::Horizontal ? size : size.transposed());
                bar.SetMaximum(scale.Maximum);
                bar.SetMajorTicksCount(scale.Majors);
                bar.grab();
                check(bar, scale.Maximum, "bar " + what);
            }
        }
    // The revolutions dial of the monitoring panel (0 ... 55, 12 numbers) in its cell, smaller and larger.
    QImage sheet(120 + 188 + 400 + 40, 2 * 250, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int row = 0;
    for (const TScale& scale : {scales[0], scales[1]}) {
        int x = 0;
        for (const QSize size : {QSize(120, 70), QSize(188, 96), QSize(400, 240)}) {
            TArrowMonitoringElement dial;
            dial.resize(size);
            dial.SetMaximum(scale.Maximum);
            dial.SetMajorTicksCount(scale.Majors);
            dial.SetHighYellow(scale.Maximum * 0.7);
            dial.SetHighRed(scale.Maximum * 0.9);
            dial.SetValue(scale.Maximum / 2);
            painter.drawImage(x, row * 250, dial.grab().toImage());
            x += size.width() + 20;
        }
        ++row;
    }
    painter.end();
    QDir().mkpath(QStringLiteral(QRM_BINARY_DIR "/screenshots"));
    EXPECT_TRUE(sheet.save(QStringLiteral(QRM_BINARY_DIR "/screenshots/ventora_monitoring_dial_numbers.png")));
}

// Horizontal bar: x(v) = (v - minimum) * width / range; the fill runs between zero and the value.
TEST(Bar, FillsFromZeroToTheValueOverItsZones)
{
    struct TCase {
        double Minimum, Maximum, HighYellow, HighRed, Value;
        std::vector<std::pair<double, QRgb>> Probes; // scale value -> colour in the upper half
    };
    const TCase cases[] = {
        {-5, 5, NaN, NaN, -3, {{-4, NormalZone}, {-1.5, Normal}, {1.5, NormalZone}}},
        {-5, 5, NaN, NaN, 3, {{-1.5, NormalZone}, {1.5, Normal}, {4, NormalZone}}},
        {0, 35, 25, 30, 10, {{5, Normal}, {15, NormalZone}, {27, YellowZone}, {32, RedZone}}},
        {0, 35, 25, 30, 27, {{15, YellowStart}, {26, YellowStart}, {28, YellowZone}, {32, RedZone}}},
        {0, 35, 25, 30, NaN, {{5, NormalZone}, {27, YellowZone}, {32, RedZone}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        TBarMonitoringElement bar;
        bar.resize(Side, 60);
        bar.SetMinimum(c.Minimum);
        bar.SetMaximum(c.Maximum);
        bar.SetHighYellow(c.HighYellow);
        bar.SetHighRed(c.HighRed);
        bar.SetValue(c.Value);
        const QImage image = Render(bar, c.Value == 27 ? "bar_yellow" : nullptr);
        for (const auto& [at, color] : c.Probes) {
            SCOPED_TRACE(at);
            EXPECT_COLOR(At(image, {(at - c.Minimum) * Area / (c.Maximum - c.Minimum), 10}), color);
        }
        // The dashed value line: dark pixels in the top row exactly when there is a value.
        bool dark = false;
        for (int x = 1; x < Side - 1; ++x)
            dark = dark || qGray(image.pixel(x, 1)) < 64;
        EXPECT_EQ(dark, !std::isnan(c.Value));
    }
}

TEST(Bar, VerticalGrowsUpwards)
{
    TBarMonitoringElement bar;
    bar.SetOrientation(Qt::Vertical);
    bar.resize(60, Side);
    bar.SetMinimum(0);
    bar.SetMaximum(10);
    bar.SetHighYellow(8);
    bar.SetValue(5);
    const QImage image = Render(bar, "bar_vertical");
    auto y = [](double aValue) { return Area - aValue * Area / 10; };
    EXPECT_COLOR(At(image, {50, y(2.5)}), Normal);
    EXPECT_COLOR(At(image, {50, y(7)}), NormalZone);
    EXPECT_COLOR(At(image, {50, y(9)}), YellowZone);
    EXPECT_LT(qGray(At(image, {0, y(10) + 0.5})), 32) << "the top major tick at the left edge";
}

TEST(Bar, BackAndForthAlarmTakesOneSecondEachWay)
{
    TBarMonitoringElement bar;
    bar.SetMaximum(35);
    bar.SetHighYellow(25);
    bar.SetHighRed(30);
    bar.SetValue(31);
    QVariantAnimation* animation = bar.AlarmColorAnimation();
    animation->setCurrentTime(1000);
    EXPECT_COLOR(bar.Color().rgba(), RedStop);
    animation->setCurrentTime(1500);
    EXPECT_COLOR(bar.Color().rgba(), qRgb(0xFB, 0x42, 0x42));
    animation->setCurrentTime(2000);
    EXPECT_COLOR(bar.Color().rgba(), RedStart);
}

// Disabled elements draw ticks and numbers at half opacity: no pixel is darker than half black.
TEST(Indicators, DisabledDrawsTicksAtHalfOpacity)
{
    TDial fixture;
    TBarMonitoringElement bar;
    bar.resize(Side, 60);
    bar.SetMaximum(10);
    const double tickX = 1 * Area / 10; // the second major tick
    for (QWidget* element : {static_cast<QWidget*>(&fixture.Dial), static_cast<QWidget*>(&bar)}) {
        SCOPED_TRACE(element->metaObject()->className());
        auto darkest = [](const QImage& aImage) {
            int result = 255;
            for (int y = 0; y < aImage.height(); ++y)
                for (int x = 0; x < aImage.width(); ++x)
                    result = std::min(result, qGray(aImage.pixel(x, y)));
            return result;
        };
        element->setEnabled(true);
        EXPECT_LT(darkest(Render(*element)), 40);
        element->setEnabled(false);
        const QImage disabled = Render(*element, element == &bar ? "bar_disabled" : "dial_disabled");
        EXPECT_GT(darkest(disabled), 40);
        if (element == &bar) {
            EXPECT_COLOR(At(disabled, {tickX, 60 - 2 - 2}), qRgb(0x42, 0x5F, 0x42));
        }
    }
}
