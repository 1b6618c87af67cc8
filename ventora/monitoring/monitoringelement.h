#pragma once
// What the dial and the bar share: one number against a scale with warning zones, and the alarm
// rule that makes the value's colour flash yellow or red when it leaves the normal range.
// The owner sets the scale, the thresholds and the value; the element knows nothing of the rig.

#include <QColor>
#include <QWidget>

#include <cmath>
#include <limits>
#include <functional>
#include <vector>

class QPainter;
class QTimer;
class QVariantAnimation;

enum class TAlarmState { None, Yellow, Red };

// ARGB colours of the indicators.
namespace monitoringcolors {
inline constexpr QRgb Normal = 0xFF008000;      // the value when nothing is wrong
inline constexpr QRgb RedStart = 0xFFFF0000;    // red alarm sweeps from ...
inline constexpr QRgb RedStop = 0xFFF78484;     // ... to
inline constexpr QRgb YellowStart = 0xFFFFFF00;
inline constexpr QRgb YellowStop = 0xFFF7F784;
inline constexpr QRgb NormalZone = 0xFF84BE84;
inline constexpr QRgb YellowZone = 0xFFF7F784;  // a yellow zone not holding the value
inline constexpr QRgb RedZone = 0xFFF78484;     // a red zone not holding the value
inline constexpr QRgb DialBackground = 0xFFF0F0F0;
inline constexpr QRgb Needle = 0xFF808080;
inline constexpr QRgb Ticks = 0xFF000000;
} // namespace monitoringcolors

class TMonitoringElement : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
public:
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    // Writing the value runs the alarm rule and repaints; NaN means no value.
    double Value() const { return FValue; }
    void SetValue(double aValue);

    // The colour of the value (the alarm animation drives it); a change repaints.
    QColor Color() const { return FColor; }
    void SetColor(const QColor& aColor);

    // Scale and zones. These setters do not repaint: call update() after changing them.
    // Equal Minimum and Maximum (the default 0, 0) draw only the background. A NaN threshold
    // means no such zone; one equal to Minimum or Maximum draws no zone but still raises alarms.
    double Minimum() const { return FMinimum; }
    double Maximum() const { return FMaximum; }
    void SetMinimum(double aValue) { FMinimum = aValue; }
    void SetMaximum(double aValue) { FMaximum = aValue; }
    double LowYellow() const { return FLowYellow; }
    double LowRed() const { return FLowRed; }
    double HighYellow() const { return FHighYellow; }
    double HighRed() const { return FHighRed; }
    void SetLowYellow(double aValue) { FLowYellow = aValue; }
    void SetLowRed(double aValue) { FLowRed = aValue; }
    void SetHighYellow(double aValue) { FHighYellow = aValue; }
    void SetHighRed(double aValue) { FHighRed = aValue; }
    // Labelled ticks including both ends (default 11); MinorTicksCount - 1 parts between two of
    // them (default 6, i.e. 4 minor ticks).
    int MajorTicksCount() const { return FMajorTicksCount; }
    int MinorTicksCount() const { return FMinorTicksCount; }
    void SetMajorTicksCount(int aCount) { FMajorTicksCount = aCount; }
    void SetMinorTicksCount(int aCount) { FMinorTicksCount = aCount; }

    bool IsBelowLowRed() const { return !std::isnan(FLowRed) && !std::isnan(FValue) && FValue < FLowRed; }
    bool IsAboveHighRed() const { return !std::isnan(FHighRed) && !std::isnan(FValue) && FValue > FHighRed; }
    TAlarmState AlarmState() const { return FAlarmState; }

    // The colour animation; tests and benchmarks step it with setCurrentTime. While it runs the
    // element repaints every AlarmRepaintMs (the colour itself follows every frame).
    static constexpr int AlarmRepaintMs = 125;
    QVariantAnimation* AlarmColorAnimation() const { return FAlarmColorAnimation; }

    // The numbers at the major ticks ("%.0f" of each tick's value); empty for fewer than 2 ticks.
    static QStringList MajorTickLabels(double aMinimum, double aMaximum, int aMajorTicksCount);
    // Which numbers to draw, given where each would stand, so that no two touch: every k-th from the
    // first with k as small as the room allows, and the last one too when it finds room.
    static std::vector<int> FittingLabels(const std::vector<QRectF>& aBoxes);
    // The numbers the last paint drew, with the boxes the fitting judged (paint area coordinates).
    struct TDrawnLabel {
        QString Text;
        QRectF Box;
    };
    const std::vector<TDrawnLabel>& DrawnLabels() const { return FDrawnLabels; }
    // The numbers of a scale that keep apart, both ends labelled and evenly spaced: the tick
    // numbers when they all find room, else the most whole numbers dividing the scale evenly
    // (0, 11, ... 55), else the two ends, else the first alone. aBox says where the text of a
    // number at aFraction (0 ... 1 along the scale) would stand.
    static std::vector<TDrawnLabel> ScaleLabels(double aMinimum, double aMaximum, int aMajorTicksCount,
                                                const std::function<QRectF(double aFraction, const QString& aText)>& aBox);

protected:
    // aSweepMs: one sweep of the alarm colour; aBackAndForth: sweep back too, or jump back.
    TMonitoringElement(QWidget* aOwner, int aSweepMs, bool aBackAndForth);
    // Draws into the paint area (the element less a 1-pixel margin), origin at its top left.
    virtual void PaintArea(QPainter& aPainter, double aWidth, double aHeight) = 0;
    void paintEvent(QPaintEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;
    // Ticks and numbers at full opacity when enabled, half when disabled.
    double TickOpacity() const { return isEnabled() ? 1.0 : 0.5; }
    static QFont MarksFont();
    std::vector<TDrawnLabel> FDrawnLabels;

private:
    void StartAlarm(QRgb aStart, QRgb aStop, TAlarmState aState);
    void StopAlarm();

    double FValue = NaN;
    QColor FColor = QColor::fromRgba(monitoringcolors::Normal);
    double FMinimum = 0;
    double FMaximum = 0;
    double FLowYellow = NaN;
    double FLowRed = NaN;
    double FHighYellow = NaN;
    double FHighRed = NaN;
    int FMajorTicksCount = 11;
    int FMinorTicksCount = 6;
    bool FBackAndForth;
    TAlarmState FAlarmState = TAlarmState::None;
    QVariantAnimation* FAlarmColorAnimation;
    QTimer* FAlarmRepaintTimer; // repaints a flashing element a few times a second, not every frame
};
