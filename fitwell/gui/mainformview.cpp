// How the window shows the calibration document: the point table (limits marked), the chart, the
// parameter panel built from the scheme, the caption's undo and redo commands, the selection.
#include "mainform.h"

#include "calibchart.h"
#include "calibcheck.h"
#include "calibdocument.h"
#include "checkpoints.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The upper bound for float boxes is the largest finite float. With a range of ±this value, a box
// can show any finite value that a float parameter holds.
constexpr double kFloatBoxMax = 3.4028234663852886e38;
// Integer boxes hold doubles: beyond 2^53 they could not keep every integer.
constexpr double kIntegerBoxMax = 9007199254740992.0;
} // namespace

// Rebuilds the panel from the scheme. It removes every old row, then adds one labelled box per
// float parameter and one per integer parameter, in scheme order, so box i in
// sbxFloatCalibParameters or sbxIntegerCalibParameters stands for parameter i. The boxes start at
// the scheme defaults, and ShowCalibParameters puts the document's values into them afterwards.
void TMainForm::BuildParameterPanel()
{
    auto* form = static_cast<QFormLayout*>(CalibParametersLayout->layout());
    // removeRow deletes the row's label and box, so the pointers kept in the two vectors would
    // dangle if they were not cleared next.
    while (form->rowCount() > 0)
        form->removeRow(0);
    sbxFloatCalibParameters.clear();
    sbxIntegerCalibParameters.clear();
    auto box = [this](const QString& aName, int aDecimals, double aMax) {
        auto* b = new QDoubleSpinBox(CalibParametersLayout);
        b->setObjectName(aName);
        // Whatever the scheme asks, a box shows between 0 and 9 decimals.
        b->setDecimals(std::clamp(aDecimals, 0, 9));
        // Parameters may be negative (signed integers, K and B scaling): the range is symmetric.
        b->setRange(-aMax, aMax);
        // One step is one unit of the last shown decimal: 2 decimals give a step of 0.01, and 0
        // decimals give a step of 1.
        b->setSingleStep(1.0 / std::pow(10.0, b->decimals()));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumWidth(90);
        b->setMaximumWidth(400);
        b->setGroupSeparatorShown(false);
        return b;
    };
    for (size_t i = 0; i < Scheme().FFloatCalibParameters.size(); ++i) {
        const TFloatCalibParameter& p = Scheme().FFloatCalibParameters[i];
        auto* label = new QLabel(p.FCaption, CalibParametersLayout);
        label->setObjectName(QStringLiteral("lbFloatCalibParameter%1").arg(i));
        auto* b = box(QStringLiteral("sbxFloatCalibParameter%1").arg(i), p.FDecimal, kFloatBoxMax);
        b->setValue(p.FDefault);
        // Factory-only parameters are locked only when the scheme is decrypted.
        b->setEnabled(!(Scheme().FDecrypted && p.FFactoryOnly));
        // The slot holds the index i, not a reference to the parameter. It does nothing while
        // FShowingParameters is set, for an index the current calibration lacks, and for a
        // non-finite value. Otherwise it stores the value, marks the box with its refusal text,
        // and redraws.
        connect(b, &QDoubleSpinBox::valueChanged, this, [this, i](double aValue) {
            if (FShowingParameters || i >= Calib().FloatParameters.size() || !std::isfinite(aValue))
                return;
            // The value is narrowed to float because the box holds a double.
            FDocument->SetFloatParameter(i, float(aValue));
            ShowParameterRefusal(sbxFloatCalibParameters[i],
                                 FloatParameterRefusal(Scheme().FFloatCalibParameters[i], float(aValue)));
            ShowTable(); // deviations follow the curve
            ShowGraphic();
            UpdateCaption();
        });
        form->addRow(label, b);
        sbxFloatCalibParameters.push_back(b);
    }
    for (size_t i = 0; i < Scheme().FIntegerCalibParameters.size(); ++i) {
        const TIntegerCalibParameter& p = Scheme().FIntegerCalibParameters[i];
        auto* label = new QLabel(p.FCaption, CalibParametersLayout);
        label->setObjectName(QStringLiteral("lbIntegerCalibParameter%1").arg(i));
        // Integer boxes have 0 decimals, so they step by 1.
        auto* b = box(QStringLiteral("sbxIntegerCalibParameter%1").arg(i), 0, kIntegerBoxMax);
        if (p.FUnsigned)
            b->setMinimum(0);
        b->setValue(double(p.FDefault));
        b->setEnabled(!(Scheme().FDecrypted && p.FFactoryOnly));
        connect(b, &QDoubleSpinBox::valueChanged, this, [this, i](double aValue) {
            if (FShowingParameters || i >= Calib().IntegerParameters.size() || !std::isfinite(aValue))
                return;
            FDocument->SetIntegerParameter(i, int64_t(std::nearbyint(aValue))); // halves to even
            // The refusal is judged on the value the document kept after rounding, e.g. 2.5 is
            // stored as 2 and 3.5 as 4, not on the box's value.
            ShowParameterRefusal(sbxIntegerCalibParameters[i],
                                 IntegerParameterRefusal(Scheme().FIntegerCalibParameters[i], Calib().IntegerParameters[i]));
            // Only the caption follows an integer change; the table and the chart are not redrawn
            // here.
            UpdateCaption();
        });
        form->addRow(label, b);
        sbxIntegerCalibParameters.push_back(b);
    }
    // Hidden whole, scroll area and all: a scheme without parameters leaves no grey panel.
    QWidget* area = CalibParametersLayout;
    // Walks up the parents to the enclosing QScrollArea. If there is none, the panel itself is
    // shown or hidden.
    while (area && !qobject_cast<QScrollArea*>(area))
        area = area->parentWidget();
    (area ? area : CalibParametersLayout)->setVisible(form->rowCount() > 0);
}


// Redraws everything from the document: table, chart, parameter boxes and caption.
void TMainForm::Refresh()
{
    ShowTable();
    ShowGraphic();
    ShowCalibParameters();
    UpdateCaption();
}

// Refills the point table in place. The row count follows the document, existing items are reused,
// and the current row is restored afterwards. Updates stay off while filling so the table repaints
// once.
void TMainForm::ShowTable()
{
    const int selected = sgCalibPoints->currentRow();
    const int count = int(Calib().Points.size());
    sgCalibPoints->setUpdatesEnabled(false);
    sgCalibPoints->setRowCount(count);
    // Below 3 active points there is no curve, and active points show no deviation.
    const bool curve = Calib().ActivePointsCount() >= 3;
    const std::optional<TCheckTolerance> tolerance = CheckTolerance();
    // Entry r of the result belongs to row r. Only inactive (check) points use it here.
    const std::vector<TPointDeviation> checks = PointDeviations(Calib(), tolerance, Scheme().FYDecimal);
    // Items are created on first use with only the enabled and selectable flags, so cells cannot
    // be edited in place. Every column except the active one is right-aligned.
    auto cell = [this](int aRow, int aColumn) {
        QTableWidgetItem* item = sgCalibPoints->item(aRow, aColumn);
        if (!item) {
            item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (aColumn != ColActive)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            sgCalibPoints->setItem(aRow, aColumn, item);
        }
        return item;
    };
    // NaN shows as "---". With 2 decimals the threshold is 0.005, so -0.004 shows as 0.00.
    auto number = [](float aValue, int aDecimals) {
        if (std::isnan(aValue))
            return QStringLiteral("---");
        // No "-0.00": a value that rounds to zero shows as zero.
        if (std::fabs(double(aValue)) < 0.5 / std::pow(10.0, std::clamp(aDecimals, 0, 9)))
            aValue = 0;
        return LocaleFixed(aValue, aDecimals);
    };
    for (int r = 0; r < count; ++r) {
        const TCalibPoint& p = Calib().Points[size_t(r)];
        cell(r, ColActive)->setCheckState(p.Active ? Qt::Checked : Qt::Unchecked);
        cell(r, ColX)->setText(number(p.X, Scheme().FXDecimal));
        cell(r, ColY)->setText(number(p.Y, Scheme().FYDecimal));
        QString deviation, checkHint;
        std::optional<bool> pass;
        // The size check guards against a deviation list shorter than the point list.
        if (!p.Active && size_t(r) < checks.size() && checks[size_t(r)].HasCurve) {
            // A check point: its deviation from the curve, judged against the tolerance.
            const TPointDeviation& d = checks[size_t(r)];
            pass = d.Pass;
            deviation = DeviationText(d.Deviation, Scheme().FYDecimal);
            // The tick or cross is added only when the deviation carries a verdict.
            if (pass)
                deviation += *pass ? QStringLiteral(" \u2713") : QStringLiteral(" \u2717");
            // The hint names the tolerance in force, or tells where to set one.
            checkHint = tolerance ? QStringLiteral("Контрольная точка: допуск %1").arg(tolerance->Text(Scheme()))
                                  : QStringLiteral("Контрольная точка: допуск не задан (Настройки → Допуск контрольных точек)");
        } else if (p.Active && curve && !std::isnan(p.X) && !std::isnan(p.Y)) {
            float calc = std::numeric_limits<float>::quiet_NaN();
            try {
                calc = Calib().CCalc(p.X);
            } catch (...) {
            }
            deviation = number(p.Y - calc, Scheme().FYDecimal);
        }
        cell(r, ColDeviation)->setText(deviation);
        // Inactive points are drawn in their own colour; active ones use the palette's text
        // colour.
        const QColor color = QColor::fromRgba(p.GetAlphaColor());
        // A point outside the scheme's limits (a damaged or foreign file) is shown, marked; the
        // checks before a write refuse it.
        const bool inside = PointWithinLimits(Scheme(), p.X, p.Y);
        const QString limits =
            inside ? QString()
                   : QStringLiteral("Точка вне пределов схемы: X от %1 до %2, Y от %3 до %4")
                         .arg(LocaleFixed(Scheme().FXMin, Scheme().FXDecimal), LocaleFixed(Scheme().FXMax, Scheme().FXDecimal),
                              LocaleFixed(Scheme().FYMin, Scheme().FYDecimal), LocaleFixed(Scheme().FYMax, Scheme().FYDecimal));
        // Each column from ColX to ColDeviation gets the colours and the limits tooltip.
        for (int c = ColX; c <= ColDeviation; ++c) {
            cell(r, c)->setForeground(p.Active ? QBrush(palette().text()) : QBrush(color));
            cell(r, c)->setBackground(inside ? QBrush() : QBrush(QColor(255, 214, 214)));
            cell(r, c)->setToolTip(limits);
        }
        // A check point's tooltip joins the limits warning and the tolerance hint. The cell is
        // coloured only when there is a verdict.
        if (!checkHint.isEmpty()) {
            cell(r, ColDeviation)->setToolTip(limits.isEmpty() ? checkHint : limits + QLatin1Char('\n') + checkHint);
            if (pass)
                cell(r, ColDeviation)->setForeground(*pass ? QColor(0, 130, 40) : QColor(200, 0, 0));
        }
    }
    // The old current row is restored only if it still exists. For example, row 5 is not restored
    // after the list shrinks to 3 points. If no column was current, column 0 is used.
    if (selected >= 0 && selected < count)
        sgCalibPoints->setCurrentCell(selected, std::max(sgCalibPoints->currentColumn(), 0));
    sgCalibPoints->setUpdatesEnabled(true);
}

void TMainForm::ShowGraphic()
{
    CalibChart->ShowGraphic();
}

// Fills the boxes under FShowingParameters so their slots do not write the values back into the
// document. Only indices present in both the boxes and the calibration are filled. A damaged float
// parameter shows the damage refusal in place of its range check. Any non-empty refusal turns the
// text red and becomes the tooltip.
void TMainForm::ShowCalibParameters()
{
    FShowingParameters = true;
    for (size_t i = 0; i < sbxFloatCalibParameters.size() && i < Calib().FloatParameters.size(); ++i) {
        sbxFloatCalibParameters[i]->setValue(Calib().FloatParameters[i]);
        QString refusal = FloatParameterRefusal(Scheme().FFloatCalibParameters[i], Calib().FloatParameters[i]);
        if (Calib().FDamagedParameters.contains(Scheme().FFloatCalibParameters[i].FName))
            refusal = DamagedParameterRefusal(Scheme().FFloatCalibParameters[i]);
        sbxFloatCalibParameters[i]->setStyleSheet(refusal.isEmpty() ? QString() : QStringLiteral("QDoubleSpinBox { color: red; }"));
        sbxFloatCalibParameters[i]->setToolTip(refusal);
    }
    for (size_t i = 0; i < sbxIntegerCalibParameters.size() && i < Calib().IntegerParameters.size(); ++i) {
        sbxIntegerCalibParameters[i]->setValue(double(Calib().IntegerParameters[i]));
        const QString refusal = IntegerParameterRefusal(Scheme().FIntegerCalibParameters[i], Calib().IntegerParameters[i]);
        sbxIntegerCalibParameters[i]->setStyleSheet(refusal.isEmpty() ? QString() : QStringLiteral("QDoubleSpinBox { color: red; }"));
        sbxIntegerCalibParameters[i]->setToolTip(refusal);
    }
    FShowingParameters = false;
}

// Enables or disables the layout, the menu bar and the toolbar together.
void TMainForm::SetContentEnabled(bool aEnabled)
{
    MainLayout->setEnabled(aEnabled);
    menuBar()->setEnabled(aEnabled);
    tbMain->setEnabled(aEnabled);
}

// Used after point edits: redraws the table, chart and caption, but not the parameter boxes.
void TMainForm::ShowPointsChanged()
{
    ShowTable();
    ShowGraphic();
    UpdateCaption();
}

void TMainForm::UpdateUndoActions()
{
    miUndo->setEnabled(FDocument->CanUndo());
    miRedo->setEnabled(FDocument->CanRedo());
}

// Returns the top row of the first selected range, or -1 when nothing is selected or the row lies
// beyond the document's points.
int TMainForm::SelectedPoint() const
{
    const QList<QTableWidgetSelectionRange> ranges = sgCalibPoints->selectedRanges();
    const int row = ranges.isEmpty() ? -1 : ranges.first().topRow();
    return row >= 0 && row < int(FDocument->Calib().Points.size()) ? row : -1;
}

// A double-click on the active column toggles the point. Elsewhere it selects the row and opens
// the point editor through sbEditPointClick. Rows out of range, such as -1, are ignored.
void TMainForm::PointsTableDoubleClick(int aRow, int aColumn)
{
    if (aRow < 0 || aRow >= int(Calib().Points.size()))
        return;
    if (aColumn == ColActive) {
        FDocument->ToggleActive(aRow);
        ShowPointsChanged();
    } else {
        sgCalibPoints->selectRow(aRow);
        sbEditPointClick();
    }
}
