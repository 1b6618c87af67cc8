/*
 * Fills a three-column table (bullet, name, value) with one row per quantity and shows a warning
 * line under it for each status condition that holds. BuildRows creates the rows for the current
 * mode and records each quantity's row in FRowIndex. Every poll passes through ZephyrDataRead,
 * which rewrites each row's bullet and text through SetRowValue or SetRow and toggles the warning
 * lines; UpdateBlinking then starts or stops the shared colour animation. Column widths come from
 * FitColumns, which reruns on resize, when the user drags the first column, and whenever a value's
 * text grows. Connection events change only the deviation row's caption and the state that caption
 * is built from.
 */
#include "gridmonitoringpanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// NaN serves both as "no threshold" for GridBullet and as "no value" for a missing reading.
constexpr double NoThreshold = std::numeric_limits<double>::quiet_NaN();

struct TRowThresholds {
    double LowRed, HighYellow, HighRed;
};

// The grid's own thresholds (they differ from the dials').
TRowThresholds Thresholds(int aQuantity)
{
    // For the flow rows, 25 gives yellow (above 20), 31 gives red (above 30) and 15 gives green.
    // Voltage is the only row with a lower limit, so 9 gives red.
    switch (aQuantity) {
    case mqTargetFlow:
    case mqCalculatedFlow:
    case mqMeasuredFlow: return {NoThreshold, 20, 30};
    case mqTargetRPS:
    case mqCurrentRPS: return {NoThreshold, 30, 50};
    case mqBlockTemperature: return {NoThreshold, 35, 40};
    case mqTubeTemperature: return {NoThreshold, 25, 30};
    case mqMeasuredTemperature: return {NoThreshold, 30, 40};
    case mqVoltage: return {10, NoThreshold, NoThreshold};
    case mqPower: return {NoThreshold, 70, 85};
    default: return {NoThreshold, NoThreshold, NoThreshold};
    }
}

// Rows in table order; the last four only in extended mode.
constexpr std::array<int, MonitoringQuantityCount> RowOrder{
    mqTargetFlow,       mqCalculatedFlow,  mqMeasuredFlow,        mqTargetRPS, mqCurrentRPS,
    mqDeviation,        mqBlockTemperature, mqTubeTemperature,    mqMeasuredTemperature,
    mqVoltage,          mqPower,           mqBreezeCalibrationPressure, mqZephyrCalibrationPressure};
// Simple mode shows this many leading entries of RowOrder, so the first nine entries must be
// exactly the simple-mode quantities.
constexpr int SimpleRowCount = 9;

// Warning lines from top to bottom.
constexpr std::array<int, StatusConditionCount> WarningOrder{scConnectionLost, scMotorFailure, scBreezeLink,
                                                            scMotorOverheat,  scBlockOverheat, scInformationMemory,
                                                            scLowVoltage,     scTemperatureCable};

// Each of the four images is painted on its first request and then served from the static cache.
// An index outside 0 ... 3 is clamped, so it gets the red or the grey bullet.
QIcon BulletIcon(int aBullet)
{
    static const std::array<QColor, 4> colors{QColor(220, 30, 30), QColor(240, 200, 0), QColor(30, 170, 50),
                                              QColor(160, 160, 160)};
    static std::array<QIcon, 4> icons;
    QIcon& icon = icons[size_t(std::clamp(aBullet, 0, 3))];
    if (icon.isNull()) {
        QPixmap pixmap(14, 14);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = colors[size_t(std::clamp(aBullet, 0, 3))];
        // The gradient's centre sits above and left of the circle's centre, which gives the bullet
        // a lit highlight.
        QRadialGradient g(QPointF(5, 5), 8);
        g.setColorAt(0, c.lighter(160));
        g.setColorAt(1, c);
        p.setBrush(g);
        p.setPen(QPen(c.darker(140), 1));
        p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
        icon = QIcon(pixmap);
    }
    return icon;
}

} // namespace

// Each later test overrides the earlier one. With low yellow 5, low red 2, high yellow 20 and high
// red 30, the value 1 first gets yellow and then red; 25 gets yellow; 35 passes the high yellow
// test and ends red. A value that is below a low threshold and above a high one at once takes the
// high result.
int GridBullet(double aValue, double aLowYellow, double aLowRed, double aHighYellow, double aHighRed)
{
    if (std::isnan(aValue))
        return gbGrey;
    int bullet = std::isnan(aLowYellow) || aValue >= aLowYellow ? gbGreen : gbYellow;
    if (!std::isnan(aLowRed) && aValue < aLowRed)
        bullet = gbRed;
    if (!std::isnan(aHighYellow) && aValue > aHighYellow)
        bullet = gbYellow;
    if (!std::isnan(aHighRed) && aValue > aHighRed)
        bullet = gbRed;
    return bullet;
}

TGridMonitoringPanel::TGridMonitoringPanel(QWidget* aParent) : QWidget(aParent)
{
    setObjectName(QStringLiteral("GridMonitoringPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MonitoringStringGrid = new QTableWidget(this);
    MonitoringStringGrid->setObjectName(QStringLiteral("MonitoringStringGrid"));
    MonitoringStringGrid->setColumnCount(3);
    MonitoringStringGrid->horizontalHeader()->hide();
    MonitoringStringGrid->verticalHeader()->hide();
    MonitoringStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    MonitoringStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    MonitoringStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MonitoringStringGrid->setShowGrid(true);
    MonitoringStringGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MonitoringStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    MonitoringStringGrid->setIconSize(QSize(14, 14));
    MonitoringStringGrid->setWordWrap(false);
    MonitoringStringGrid->setTextElideMode(Qt::ElideMiddle);
    MonitoringStringGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of the text height plus eight pixels and cannot be resized by the
    // user.
    MonitoringStringGrid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    // A drag on the first column makes FitColumns put all widths back. FitColumns blocks this
    // signal while it sets widths, so the handler does not recurse.
    connect(MonitoringStringGrid->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int aColumn, int, int) {
                if (aColumn == 0)
                    FitColumns();
            });
    layout->addWidget(MonitoringStringGrid, 1);
    // Labels are created in WarningOrder, which fixes their top-to-bottom order in the layout, but
    // they are stored by condition number, which is how the rest of the code indexes them.
    for (int condition : WarningOrder) {
        auto* label = new QLabel(StatusConditionText(condition), this);
        label->setObjectName(QStringLiteral("WarningLabel%1").arg(condition));
        label->setAlignment(Qt::AlignCenter);
        label->setFixedHeight(16);
        label->hide();
        WarningLabels[size_t(condition)] = label;
        layout->addWidget(label);
    }
    // Black to red and back, 0.5 s each way, while some line is shown.
    FBlink = new QVariantAnimation(this);
    FBlink->setStartValue(QColor(Qt::black));
    FBlink->setKeyValueAt(0.5, QColor(Qt::red));
    FBlink->setEndValue(QColor(Qt::black));
    FBlink->setDuration(1000);
    FBlink->setLoopCount(-1);
    // Only labels visible at that moment get the new style. A hidden label keeps its last colour
    // until it is shown and the next frame restyles it.
    connect(FBlink, &QVariantAnimation::valueChanged, this, [this](const QVariant& aValue) {
        const QString style = QStringLiteral("color: %1;").arg(aValue.value<QColor>().name());
        for (QLabel* label : WarningLabels)
            if (label->isVisibleTo(this))
                label->setStyleSheet(style);
    });
    // Starts in extended mode, so every quantity has a row until SetExtendedMode says otherwise.
    BuildRows(true);
}

void TGridMonitoringPanel::BuildRows(bool aExtended)
{
    // Quantities left out in simple mode keep -1, which SetRow, SetRowValue and the Row* accessors
    // treat as "no row" and ignore.
    FRowIndex.fill(-1);
    const int count = aExtended ? MonitoringQuantityCount : SimpleRowCount;
    // clearContents deletes the previous items; the loop below creates fresh ones for every row.
    MonitoringStringGrid->clearContents();
    MonitoringStringGrid->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const int q = RowOrder[size_t(row)];
        FRowIndex[size_t(q)] = row;
        QString name = MonitoringQuantityInfo(q).Caption;
        // The deviation caption is rebuilt from the stored connection state, so a mode switch
        // while connected keeps the right wording.
        if (q == mqDeviation)
            name = DeviationCaption(FConnected, FRPSMode);
        auto* bullet = new QTableWidgetItem;
        auto* nameItem = new QTableWidgetItem(name);
        nameItem->setToolTip(name); // the whole name where the column is too narrow
        auto* value = new QTableWidgetItem;
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        MonitoringStringGrid->setItem(row, 0, bullet);
        MonitoringStringGrid->setItem(row, 1, nameItem);
        MonitoringStringGrid->setItem(row, 2, value);
        // Every row starts grey with "---" until the next poll.
        SetRow(row, gbGrey, QStringLiteral("---"));
    }
    FitColumns();
}

void TGridMonitoringPanel::SetRow(int aRow, int aBullet, const QString& aText)
{
    if (aRow < 0)
        return;
    QTableWidgetItem* bullet = MonitoringStringGrid->item(aRow, 0);
    bullet->setIcon(BulletIcon(aBullet));
    // The bullet index is also kept in the item's data, so RowBullet can read it back.
    bullet->setData(Qt::UserRole, aBullet);
    QTableWidgetItem* value = MonitoringStringGrid->item(aRow, 2);
    // This is measured before the text is replaced. Only a value that grows wider refits the
    // columns; a shrinking one leaves the widths as they are.
    const bool wider = MonitoringStringGrid->fontMetrics().horizontalAdvance(aText) >
                       MonitoringStringGrid->fontMetrics().horizontalAdvance(value->text());
    value->setText(aText);
    value->setToolTip(aText); // the whole text where the column is too narrow
    if (wider)
        FitColumns();
}

int TGridMonitoringPanel::NeededWidth() const
{
    int names = 0, values = 0;
    TextWidths(names, values);
    // 22 is the bullet column; the grid's frame on both sides and 4 spare pixels are added.
    return 22 + names + values + 2 * MonitoringStringGrid->frameWidth() + 4;
}

void TGridMonitoringPanel::TextWidths(int& aNames, int& aValues) const
{
    // The widest name and value, with the cell's padding; a calibration value with its date is
    // the widest a value gets, so room is kept for one.
    const QFontMetrics metrics = MonitoringStringGrid->fontMetrics();
    constexpr int Padding = 14;
    aNames = 0;
    // The value column's need starts at the width of this sample text, so a date appearing later
    // does not make the columns jump.
    aValues = metrics.horizontalAdvance(QStringLiteral("1000,0 (дата калибровки: 00.00.0000)")) + Padding;
    for (int row = 0; row < MonitoringStringGrid->rowCount(); ++row) {
        if (const QTableWidgetItem* L = MonitoringStringGrid->item(row, 1))
            aNames = std::max(aNames, metrics.horizontalAdvance(L->text()) + Padding);
        if (const QTableWidgetItem* L = MonitoringStringGrid->item(row, 2))
            aValues = std::max(aValues, metrics.horizontalAdvance(L->text()) + Padding);
    }
}

void TGridMonitoringPanel::SetRowValue(int aRow, int aDecimals, double aValue, double aLowYellow, double aLowRed,
                                       double aHighYellow, double aHighRed)
{
    if (aRow < 0)
        return;
    SetRow(aRow, GridBullet(aValue, aLowYellow, aLowRed, aHighYellow, aHighRed),
           FormatMonitoringValue(aValue, aDecimals));
}

void TGridMonitoringPanel::FitColumns()
{
    // Names and values whole when the width allows (the spare room shared), else each column
    // shortened in proportion to what it needs; a cut text keeps its whole self as the hint.
    const int width = MonitoringStringGrid->viewport()->width();
    // The bullet column always takes 22 pixels and the rest is shared. The shared room is never
    // less than 40, which keeps the clamp below valid.
    const int room = std::max(40, width - 22);
    int names = 0, values = 0;
    TextWidths(names, values);
    int name = 0;
    // A viewport of 322 gives a room of 300. Needs of 120 and 150 fit, so the names get 120 + 15 =
    // 135 and the values 165. Needs of 200 and 200 do not fit, so each column gets 150.
    if (names + values <= room)
        name = names + (room - names - values) / 2;
    else
        name = int(std::lround(double(room) * names / (names + values)));
    // Each text column keeps at least 20 pixels.
    name = std::clamp(name, 20, room - 20);
    // Blocks sectionResized so that setting the widths does not call back into this method.
    const QSignalBlocker block(MonitoringStringGrid->horizontalHeader());
    MonitoringStringGrid->setColumnWidth(0, 22);
    MonitoringStringGrid->setColumnWidth(1, name);
    MonitoringStringGrid->setColumnWidth(2, room - name);
}

void TGridMonitoringPanel::resizeEvent(QResizeEvent* aEvent)
{
    QWidget::resizeEvent(aEvent);
    // The viewport width follows the panel's, so the shares are recomputed.
    FitColumns();
}

// Rebuilding drops every shown value; the values reappear on the next poll.
void TGridMonitoringPanel::SetExtendedMode(bool aExtended) { BuildRows(aExtended); }

void TGridMonitoringPanel::ZephyrConnectionEstablished(const TCommonInformation& aCommonInformation)
{
    FConnected = true;
    FRPSMode = aCommonInformation.RPSMode();
    const int row = RowIndex(mqDeviation);
    // In a mode without a deviation row nothing needs renaming; BuildRows uses FRPSMode when the
    // row comes back.
    if (row >= 0)
        MonitoringStringGrid->item(row, 1)->setText(DeviationCaption(true, FRPSMode));
}

void TGridMonitoringPanel::ZephyrConnectionClosed()
{
    // A poll without data greys every row and sets the warning lines. The connection-lost line is
    // then hidden explicitly, and UpdateBlinking runs again because that hide may leave no line
    // shown.
    ZephyrDataRead(nullptr);
    WarningLabels[scConnectionLost]->hide();
    FConnected = false;
    const int row = RowIndex(mqDeviation);
    if (row >= 0)
        MonitoringStringGrid->item(row, 1)->setText(DeviationCaption(false, false));
    UpdateBlinking();
}

void TGridMonitoringPanel::ZephyrDataRead(PZephyrData aPZephyrData)
{
    // These rows use the grid's own thresholds and no low yellow. A missing reading passes NaN,
    // which GridBullet turns grey.
    for (int q : {mqTargetFlow, mqCalculatedFlow, mqMeasuredFlow, mqTargetRPS, mqCurrentRPS, mqBlockTemperature,
                  mqTubeTemperature, mqMeasuredTemperature, mqVoltage, mqPower}) {
        const TRowThresholds t = Thresholds(q);
        SetRowValue(RowIndex(q), MonitoringQuantityInfo(q).Decimals,
                    aPZephyrData ? MonitoringValue(*aPZephyrData, q) : NoThreshold, NoThreshold, t.LowRed,
                    t.HighYellow, t.HighRed);
    }
    if (aPZephyrData) {
        const TDeviation d = MonitoringDeviation(*aPZephyrData);
        // Deviation is red outside plus or minus the tolerance and green inside, shown with two
        // decimals: with a tolerance of 0.5, -0.7 is red and 0.3 is green.
        SetRowValue(RowIndex(mqDeviation), 2, d.Value, NoThreshold, -d.Tolerance, NoThreshold, d.Tolerance);
    } else {
        SetRow(RowIndex(mqDeviation), gbGrey, QStringLiteral("---"));
    }
    const double breeze = aPZephyrData ? aPZephyrData->CommonInformation.BreezeCalibrationPressureHPa : NoThreshold;
    // The Breeze pressure has no thresholds: it is green whenever a value is present and grey
    // otherwise.
    SetRow(RowIndex(mqBreezeCalibrationPressure), std::isnan(breeze) ? gbGrey : gbGreen, FormatMonitoringValue(breeze, 1));
    const double zephyr = aPZephyrData ? aPZephyrData->CommonInformation.ZephyrCalibrationPressureHPa : NoThreshold;
    if (std::isnan(zephyr)) {
        SetRow(RowIndex(mqZephyrCalibrationPressure), gbGrey, QStringLiteral("---"));
    } else {
        QString text = FormatMonitoringValue(zephyr, 1);
        const QString date = CalibrationDateText(aPZephyrData->CommonInformation.BreezeCalibrationDate);
        // The date is appended only when CalibrationDateText returns one. This is the widest text,
        // and TextWidths reserves room for it.
        if (!date.isEmpty())
            text = QStringLiteral("%1 (%2: %3)").arg(text, QStringLiteral("дата калибровки"), date);
        SetRow(RowIndex(mqZephyrCalibrationPressure), std::isnan(breeze) ? gbGrey : gbGreen, text);
    }
    // Every line is shown or hidden on each poll, so a condition that stops holding hides its line
    // at once.
    for (int c = 0; c < StatusConditionCount; ++c)
        WarningLabels[size_t(c)]->setVisible(StatusConditionHolds(aPZephyrData, c));
    UpdateBlinking();
}

void TGridMonitoringPanel::UpdateBlinking()
{
    bool any = false;
    for (QLabel* label : WarningLabels)
        any = any || label->isVisibleTo(this);
    // Starting only when the animation is not already running keeps the blink phase steady across
    // polls instead of restarting it each second.
    if (any && FBlink->state() != QAbstractAnimation::Running)
        FBlink->start();
    else if (!any && FBlink->state() == QAbstractAnimation::Running)
        FBlink->stop();
}

int TGridMonitoringPanel::RowBullet(int aRow) const
{
    // Returns -1 for an absent row, else the index SetRow stored.
    return aRow < 0 ? -1 : MonitoringStringGrid->item(aRow, 0)->data(Qt::UserRole).toInt();
}

QString TGridMonitoringPanel::RowName(int aRow) const
{
    return aRow < 0 ? QString() : MonitoringStringGrid->item(aRow, 1)->text();
}

QString TGridMonitoringPanel::RowValue(int aRow) const
{
    return aRow < 0 ? QString() : MonitoringStringGrid->item(aRow, 2)->text();
}

bool TGridMonitoringPanel::WarningShown(int aCondition) const
{
    // isVisibleTo reports the label's own state even while the panel itself is hidden.
    return WarningLabels[size_t(aCondition)]->isVisibleTo(this);
}
