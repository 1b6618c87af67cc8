/*
 * Builds a dial board: three rows of four fixed-size cells (dials plus a two-value pressure
 * column) and a strip of blinking status icons, all laid out at a design size. The design size is
 * measured from the cells that are currently visible. FitScale shrinks it to the widget, down to
 * MinScale, and ApplyScale resizes every cell, gap, font and icon from the arrays filled during
 * construction. Each poll goes through ZephyrDataRead, which updates the dials, the value texts,
 * the deviation scale and the icons' visibility, then starts or stops the blink animation.
 * Clicking a status icon passes its tooltip to ShowMessage.
 */
#include "graphicmonitoringpanel.h"

#include "arrowmonitoringelement.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// Pixel sizes at scale 1. ApplyScale multiplies each of them by the current scale and rounds the
// result.
constexpr int CellWidth = 192, CellHeight = 142, Gap = 4, StripHeight = 32, ValuePointSize = 22;
// NaN, passed to the dials for limits the cells leave unset and for readings that are absent.
constexpr double None = std::numeric_limits<double>::quiet_NaN();

// Status icons drawn in code: a warning sign with the condition's letter, in the dials' own alarm
// colours at full strength (red for the first condition, yellow for the others), filling the
// strip's height, with a black rim and a large letter, so they read at a glance from the rig.
QPixmap StatusPixmap(int aCondition)
{
    // One letter per condition, indexed by condition number. The array size must equal
    // StatusConditionCount.
    static const char16_t* letters[StatusConditionCount] = {u"С", u"Т", u"U", u"П", u"Б", u"Д", u"B", u"М"};
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath triangle;
    triangle.moveTo(16, 1);
    triangle.lineTo(31, 30.5);
    triangle.lineTo(1, 30.5);
    triangle.closeSubpath();
    p.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Condition 0 gets the red fill with a white letter, and every other condition gets yellow
    // with a black letter, so each letter contrasts with its fill.
    p.setBrush(QColor::fromRgba(aCondition == 0 ? monitoringcolors::RedStart : monitoringcolors::YellowStart));
    p.drawPath(triangle);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(17);
    p.setFont(font);
    p.setPen(aCondition == 0 ? Qt::white : Qt::black);
    // The text box covers the lower part of the 32-pixel triangle, where it is widest, so the
    // letter sits inside the shape.
    p.drawText(QRect(1, 10, 30, 20), Qt::AlignCenter, QString::fromUtf16(letters[aCondition]));
    return pixmap;
}

QLabel* ValueText(QWidget* aParent)
{
    // "---" is shown until the first value arrives.
    auto* label = new QLabel(QStringLiteral("---"), aParent);
    QFont font = label->font();
    font.setPointSize(ValuePointSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

TGraphicMonitoringPanel::TGraphicMonitoringPanel(QWidget* aParent) : QWidget(aParent)
{
    setObjectName(QStringLiteral("GraphicMonitoringPanel"));
    // The content keeps its design size and sits in the middle of whatever room it gets.
    // With less room it shrinks as a whole (FitScale); the content's size never holds the panel up.
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // With no constraint the panel may be made smaller than its content, which FitScale then
    // shrinks to fit.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    // The unscaled point size is kept once, so each rescale starts from it and scaling never
    // compounds.
    FBaseFontPointSize = font().pointSizeF();
    FContent = new QWidget(this);
    outer->addWidget(FContent, 0, 0, Qt::AlignCenter);
    auto* rows = new QVBoxLayout(FContent);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Gap);
    // A fixed-size layout pins FContent to its size hint, so the fixed cell sizes that ApplyScale
    // sets decide the content's size.
    rows->setSizeConstraint(QLayout::SetFixedSize);
    // FLines collects every box layout so that ApplyScale can rescale the gaps of all of them.
    FLines.push_back(rows);

    // Each row is left-aligned by its trailing stretch. The cells are returned so FRows can keep
    // them for measuring and scaling.
    const auto row = [&](std::array<QWidget*, 4> aCells) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(Gap);
        for (QWidget* cell : aCells)
            line->addWidget(cell);
        line->addStretch(1);
        rows->addLayout(line);
        FLines.push_back(line);
        return aCells;
    };
    PressureColumn = new QWidget(FContent);
    PressureColumn->setObjectName(QStringLiteral("PressureColumn"));
    PressureColumn->setFixedSize(CellWidth, CellHeight);
    auto* pressures = new QVBoxLayout(PressureColumn);
    pressures->setContentsMargins(0, 0, 0, 0);
    pressures->setSpacing(0);
    pressures->addWidget(CreatePressureCell(PressureColumn, mqBreezeCalibrationPressure,
                                            QStringLiteral("Калбировочное давление"), QStringLiteral("Breeze, гПа")));
    pressures->addWidget(CreatePressureCell(PressureColumn, mqZephyrCalibrationPressure,
                                            QStringLiteral("Калибровочное давление"), QStringLiteral("Zephyr, гПа")));
    FCells[mqBreezeCalibrationPressure] = PressureColumn;

    // The arguments after the quantity are the maximum, low red, high yellow, high red, major tick
    // count and marks. For example, the flow dials run 0..35 and turn yellow from 25 and red from
    // 30.
    FRows[0] = row({CreateDialCell(FContent, mqTargetFlow, 35, None, 25, 30, 8, true),
                    CreateDialCell(FContent, mqCalculatedFlow, 35, None, 25, 30, 8, true),
                    CreateDialCell(FContent, mqMeasuredFlow, 35, None, 25, 30, 8, true), PressureColumn});
    FRows[1] = row({CreateDialCell(FContent, mqTargetRPS, 55, None, 40, 52, 12, true),
                    CreateDialCell(FContent, mqCurrentRPS, 55, None, 40, 52, 12, true),
                    CreateDialCell(FContent, mqDeviation, 0, None, None, None, 4, false),
                    CreateDialCell(FContent, mqVoltage, 15, 10, None, None, 16, true)});
    FRows[2] = row({CreateDialCell(FContent, mqBlockTemperature, 50, None, 35, 40, 11, true),
                    CreateDialCell(FContent, mqTubeTemperature, 40, None, 25, 30, 9, true),
                    CreateDialCell(FContent, mqMeasuredTemperature, 45, None, 30, 40, 10, true),
                    CreateDialCell(FContent, mqPower, 100, None, 70, 85, 11, true)});
    FDials[mqVoltage]->SetMinorTicksCount(3);

    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(Gap);
    for (int c = 0; c < StatusConditionCount; ++c) {
        auto* icon = new QLabel(FContent);
        icon->setObjectName(QStringLiteral("StatusIcon%1").arg(c));
        icon->setFixedSize(StripHeight, StripHeight);
        icon->setPixmap(StatusPixmap(c));
        icon->setToolTip(StatusConditionText(c));
        // Each icon gets its own opacity effect so the blink animation can fade it. The event
        // filter turns a click on the icon into a message.
        icon->setGraphicsEffect(new QGraphicsOpacityEffect(icon));
        icon->installEventFilter(this);
        // Icons stay hidden until a poll's conditions show them.
        icon->hide();
        StatusIcons[size_t(c)] = icon;
        strip->addWidget(icon);
    }
    strip->addStretch(1);
    FStrip = new QWidget(FContent);
    FStrip->setFixedHeight(StripHeight);
    FStrip->setLayout(strip);
    rows->addWidget(FStrip);
    FLines.push_back(strip);

    // Opacity 1 -> 0.45 -> 1, 0.5 s each way, while some icon is shown.
    FBlink = new QVariantAnimation(this);
    // Never fully gone: at its faintest an icon is still plain to see.
    FBlink->setStartValue(1.0);
    FBlink->setKeyValueAt(0.5, 0.45);
    FBlink->setEndValue(1.0);
    FBlink->setDuration(1000);
    FBlink->setLoopCount(-1);
    connect(FBlink, &QVariantAnimation::valueChanged, this, [this](const QVariant& aValue) {
        // Only the icons currently shown are faded. A hidden icon keeps the opacity it last had.
        for (QLabel* icon : StatusIcons)
            if (icon->isVisibleTo(this))
                static_cast<QGraphicsOpacityEffect*>(icon->graphicsEffect())->setOpacity(aValue.toDouble());
    });

    // Sets the deviation dial's initial scale from the tolerance at target 0, with no reading.
    ShowDeviation(None, 0, FlowTolerance(0));
    const QSize design = ContentDesignSize();
    // The minimum size is the design size at MinScale, rounded up, so FitScale is never asked to
    // go below MinScale.
    setMinimumSize(int(std::ceil(design.width() * MinScale)), int(std::ceil(design.height() * MinScale)));
}

QWidget* TGraphicMonitoringPanel::CreateDialCell(QWidget* aParent, int aQuantity, double aMaximum, double aLowRed,
                                                 double aHighYellow, double aHighRed, int aMajor, bool aMarks)
{
    auto* cell = new QWidget(aParent);
    cell->setFixedSize(CellWidth, CellHeight);
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* caption = new QLabel(MonitoringQuantityInfo(aQuantity).Caption, cell);
    caption->setFixedHeight(16);
    // Only dial captions go into FCellCaptions. The pressure column's two-line captions are
    // rescaled through FCaptions instead.
    FCellCaptions.push_back(caption);
    caption->setAlignment(Qt::AlignCenter);
    auto* dial = new TArrowMonitoringElement(cell);
    dial->setObjectName(QStringLiteral("Dial%1").arg(aQuantity));
    dial->SetMinimum(0);
    dial->SetMaximum(aMaximum);
    dial->SetLowRed(aLowRed);
    dial->SetHighYellow(aHighYellow);
    dial->SetHighRed(aHighRed);
    dial->SetMajorTicksCount(aMajor);
    dial->SetMinorTicksCount(6);
    dial->SetShowMarks(aMarks);
    auto* value = ValueText(cell);
    value->setFixedHeight(30);
    layout->addWidget(caption);
    layout->addWidget(dial, 1);
    layout->addWidget(value);
    // Every cell is registered by quantity. ApplyScale, ShowArrowValue and the extended-mode
    // switch all index these arrays.
    FDials[size_t(aQuantity)] = dial;
    FValues[size_t(aQuantity)] = value;
    FCaptions[size_t(aQuantity)] = caption;
    FCells[size_t(aQuantity)] = cell;
    return cell;
}

QWidget* TGraphicMonitoringPanel::CreatePressureCell(QWidget* aParent, int aQuantity, const QString& aFirstLine,
                                                     const QString& aSecondLine)
{
    auto* cell = new QWidget(aParent);
    cell->setObjectName(QStringLiteral("PressureCell%1").arg(aQuantity));
    auto* layout = new QVBoxLayout(cell);
    // Pressure cells are not fixed-size. The two share the fixed height of the column that holds
    // them.
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    auto* caption = new QLabel(aFirstLine + QLatin1Char('\n') + aSecondLine, cell);
    caption->setAlignment(Qt::AlignCenter);
    auto* value = ValueText(cell);
    layout->addWidget(caption);
    layout->addWidget(value, 1);
    // No FDials entry is set for a pressure cell, and ApplyScale uses that missing dial to
    // recognise the pressure captions and values.
    FValues[size_t(aQuantity)] = value;
    FCaptions[size_t(aQuantity)] = caption;
    return cell;
}

int TGraphicMonitoringPanel::NeededWidth() const { return ContentDesignSize().width() + 8; }

QSize TGraphicMonitoringPanel::ContentDesignSize() const
{
    // Each shown cell adds CellWidth + Gap and the last gap is taken off: four cells give 4 * 196
    // - 4 = 780. A row with every cell hidden gives -4, which max ignores. The height with three
    // rows is 3 * 146 + 32 = 470.
    int widest = 0;
    for (const auto& row : FRows) {
        int sum = 0;
        for (QWidget* cell : row)
            if (!cell->isHidden())
                sum += CellWidth + Gap;
        widest = std::max(widest, sum - Gap);
    }
    return {widest, int(FRows.size()) * (CellHeight + Gap) + StripHeight};
}

int TGraphicMonitoringPanel::SetExtendedMode(bool aExtended)
{
    // Extended mode shows the pressure column, voltage and power. The board is then refitted, and
    // the width it needs at full size is returned.
    PressureColumn->setVisible(aExtended);
    FCells[mqVoltage]->setVisible(aExtended);
    FCells[mqPower]->setVisible(aExtended);
    FitScale();
    return NeededWidth();
}

void TGraphicMonitoringPanel::resizeEvent(QResizeEvent* aEvent)
{
    QWidget::resizeEvent(aEvent);
    FitScale();
}

void TGraphicMonitoringPanel::FitScale()
{
    const QSize design = ContentDesignSize();
    // An empty design size would divide by zero below.
    if (design.isEmpty())
        return;
    // The scale never enlarges the board. For example, a panel 600x500 with design 780x470 gives
    // min(0.769, 1.064) = 0.769.
    double scale =
        std::clamp(std::min(double(width()) / design.width(), double(height()) / design.height()), MinScale, 1.0);
    // Cells and gaps are rounded to whole pixels each: step down until their sum fits too.
    const auto fits = [&](double aScale) {
        const auto px = [aScale](double aPixels) { return std::max(1, int(std::lround(aPixels * aScale))); };
        // The widest row's cell count comes from the design width: (780 + 4) / 196 = 4.
        const int cells = (design.width() + Gap) / (CellWidth + Gap);
        const int rows = int(FRows.size());
        return cells * px(CellWidth) + (cells - 1) * px(Gap) <= width() &&
               rows * (px(CellHeight) + px(Gap)) + px(StripHeight) <= height();
    };
    // Each step lowers the scale by one pixel's worth of the design width, stopping at MinScale
    // even if the board still does not fit.
    while (scale > MinScale && !fits(scale))
        scale = std::max(MinScale, scale - 1.0 / design.width());
    // Whole pixels: a change below one pixel of the widest row is no change.
    if (std::abs(scale - FScale) * design.width() >= 1)
        ApplyScale(scale);
}

void TGraphicMonitoringPanel::ApplyScale(double aScale)
{
    FScale = aScale;
    // Rounds to the nearest pixel and never gives less than 1, so no gap or cell collapses to
    // zero.
    const auto px = [aScale](double aPixels) { return std::max(1, int(std::lround(aPixels * aScale))); };
    const auto scaledFont = [&](QWidget* aWidget, double aPointSize) {
        QFont font = aWidget->font();
        // Fonts are kept at 5 pt or more, however small the scale.
        font.setPointSizeF(std::max(5.0, aPointSize * aScale));
        aWidget->setFont(font);
    };
    for (QBoxLayout* line : FLines)
        line->setSpacing(px(Gap));
    for (const auto& row : FRows)
        for (QWidget* cell : row)
            cell->setFixedSize(px(CellWidth), px(CellHeight));
    for (QLabel* caption : FCellCaptions) {
        caption->setFixedHeight(px(16));
        scaledFont(caption, FBaseFontPointSize);
    }
    for (int q = 0; q < MonitoringQuantityCount; ++q) {
        if (FValues[size_t(q)]) {
            scaledFont(FValues[size_t(q)], ValuePointSize);
            // Only dial cells' value labels get a fixed height. A pressure value label takes
            // whatever height its cell leaves.
            if (FDials[size_t(q)])
                FValues[size_t(q)]->setFixedHeight(px(30));
        }
        if (FDials[size_t(q)] == nullptr && FCaptions[size_t(q)])
            scaledFont(FCaptions[size_t(q)], FBaseFontPointSize); // the pressures' two-line captions
    }
    FStrip->setFixedHeight(px(StripHeight));
    for (int c = 0; c < StatusConditionCount; ++c) {
        QLabel* icon = StatusIcons[size_t(c)];
        icon->setFixedSize(px(StripHeight), px(StripHeight));
        // The icon is redrawn at 32 px and then scaled smoothly, instead of rescaling the pixmap
        // it already has, so repeated rescales do not lose quality.
        icon->setPixmap(StatusPixmap(c).scaled(icon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

void TGraphicMonitoringPanel::ShowArrowValue(int aQuantity, double aValue)
{
    FDials[size_t(aQuantity)]->SetValue(aValue);
    // The text uses the quantity's own number of decimals, while the dial gets the raw value.
    FValues[size_t(aQuantity)]->setText(FormatMonitoringValue(aValue, MonitoringQuantityInfo(aQuantity).Decimals));
}

void TGraphicMonitoringPanel::ShowDeviation(double aActual, double aTarget, double aTolerance)
{
    TArrowMonitoringElement* dial = FDials[mqDeviation];
    // Three tolerances each way, red beyond one; a NaN target keeps the previous scale.
    if (!std::isnan(aTarget) && !std::isnan(aTolerance)) {
        dial->SetMinimum(-3 * aTolerance);
        dial->SetMaximum(3 * aTolerance);
        dial->SetLowRed(-aTolerance);
        dial->SetHighRed(aTolerance);
        dial->update();
    }
    // The deviation is NaN when either side is missing, so the needle and the text get no
    // fabricated difference.
    const double value = std::isnan(aActual) || std::isnan(aTarget) ? None : aActual - aTarget;
    dial->SetValue(value);
    FValues[mqDeviation]->setText(FormatMonitoringValue(value, 2));
}

void TGraphicMonitoringPanel::ZephyrDataRead(PZephyrData aPZephyrData)
{
    for (int q : {mqTargetFlow, mqCalculatedFlow, mqMeasuredFlow, mqTargetRPS, mqCurrentRPS, mqVoltage,
                  mqBlockTemperature, mqTubeTemperature, mqMeasuredTemperature, mqPower})
        ShowArrowValue(q, aPZephyrData ? MonitoringValue(*aPZephyrData, q) : None);
    for (int q : {mqBreezeCalibrationPressure, mqZephyrCalibrationPressure})
        FValues[size_t(q)]->setText(FormatMonitoringValue(aPZephyrData ? MonitoringValue(*aPZephyrData, q) : None, 1));
    if (aPZephyrData) {
        const TControlStructure& c = aPZephyrData->ControlStructure;
        // In RPS mode the current RPS is compared with the target RPS, and otherwise the
        // calculated flow with the target flow. A NaN target gives a NaN tolerance, which keeps
        // the previous scale.
        if (aPZephyrData->CommonInformation.RPSMode())
            ShowDeviation(c.CurrentRPS, c.TargetRPS, std::isnan(c.TargetRPS) ? None : RPSTolerance(c.TargetRPS));
        else
            ShowDeviation(c.CalculatedFlow, c.TargetFlow, std::isnan(c.TargetFlow) ? None : FlowTolerance(c.TargetFlow));
    } else {
        ShowDeviation(None, None, None);
    }
    for (int c = 0; c < StatusConditionCount; ++c)
        StatusIcons[size_t(c)]->setVisible(StatusConditionHolds(aPZephyrData, c));
    UpdateBlinking();
}

void TGraphicMonitoringPanel::ZephyrConnectionEstablished(const TCommonInformation& aCommonInformation)
{
    FCaptions[mqDeviation]->setText(DeviationCaption(true, aCommonInformation.RPSMode()));
    // The pressure column is greyed out when the connection reports no Breeze calibration
    // pressure.
    PressureColumn->setEnabled(!std::isnan(aCommonInformation.BreezeCalibrationPressureHPa));
    const QString date = CalibrationDateText(aCommonInformation.BreezeCalibrationDate);
    FValues[mqBreezeCalibrationPressure]->parentWidget()->setToolTip(
        date.isEmpty() ? QString() : QStringLiteral("Дата калибровки: %1").arg(date));
}

void TGraphicMonitoringPanel::ZephyrConnectionClosed()
{
    // The null-data pass clears every value, and its icon visibility comes from
    // StatusConditionHolds. The connection-lost icon is hidden after it, and blinking is checked
    // again in case that icon was the only one shown.
    ZephyrDataRead(nullptr);
    StatusIcons[scConnectionLost]->hide(); // ended on purpose, not lost
    UpdateBlinking();
    // The column is enabled again so the next connection starts from the enabled state.
    PressureColumn->setEnabled(true);
    FCaptions[mqDeviation]->setText(DeviationCaption(false, false));
}

void TGraphicMonitoringPanel::UpdateBlinking()
{
    bool any = false;
    // isVisibleTo(this) gives the answer even while the panel itself is hidden.
    for (QLabel* icon : StatusIcons)
        any = any || icon->isVisibleTo(this);
    // Starting only when not running keeps each poll from restarting the blink cycle.
    if (any && FBlink->state() != QAbstractAnimation::Running)
        FBlink->start();
    else if (!any && FBlink->state() == QAbstractAnimation::Running)
        FBlink->stop();
}

bool TGraphicMonitoringPanel::StatusShown(int aCondition) const
{
    return StatusIcons[size_t(aCondition)]->isVisibleTo(this);
}

bool TGraphicMonitoringPanel::eventFilter(QObject* aObject, QEvent* aEvent)
{
    if (aEvent->type() == QEvent::MouseButtonRelease)
        for (QLabel* icon : StatusIcons)
            if (aObject == icon && ShowMessage) {
                ShowMessage(icon->toolTip());
                return true;
            }
    return QWidget::eventFilter(aObject, aEvent);
}
