/*
 * Builds the "Было / Стало" comparison window and the two functions that open it for files. The
 * dialog calls CompareCalibs once and fills two tables from the result. The point table pairs each
 * before point with an after point. The parameter table lists the calibrations' parameters. Rows
 * marked Changed are tinted with ChangedColor, and ChangedCount supplies the summary line.
 * CompareCalibFiles asks for two paths and passes them to ShowFileComparison, which loads both
 * calibrations against the scheme, reads the check tolerance of the "after" file and runs the
 * dialog modally.
 */
#include "comparisondialog.h"

#include "calibcompare.h"
#include "fitwellerrors.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Makes a read-only cell: the flags leave out editing, so values can be selected and copied but
// not changed. Numbers are right-aligned unless aRight is false.
QTableWidgetItem* Cell(const QString& aText, bool aRight = true)
{
    auto* item = new QTableWidgetItem(aText);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (aRight)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Gives the text of one coordinate of a point that may be absent. It is a dash when the row has no
// point on that side and "---" for a non-finite value. Otherwise it is the value with the scheme's
// decimals for that axis, put in parentheses when the point is inactive.
QString Value(const std::optional<TCalibPoint>& aPoint, bool aX, const TQScheme& aScheme)
{
    if (!aPoint)
        return QStringLiteral("—");
    const float v = aX ? aPoint->X : aPoint->Y;
    if (!std::isfinite(v))
        return QStringLiteral("---");
    const QString text = LocaleFixed(v, aX ? aScheme.FXDecimal : aScheme.FYDecimal);
    return aPoint->Active ? text : QStringLiteral("(%1)").arg(text);
}

// The column caption is the name alone when there is no symbol, and "name, symbol" otherwise.
QString Unit(const QString& aName, const QString& aSymbol)
{
    return aSymbol.isEmpty() ? aName : QStringLiteral("%1, %2").arg(aName, aSymbol);
}
} // namespace

TComparisonDialog::TComparisonDialog(const TQScheme& aScheme, const TCalib& aBefore, const QString& aBeforeTitle,
                                     const TCalib& aAfter, const QString& aAfterTitle,
                                     const std::optional<TCheckTolerance>& aTolerance, QWidget* aParent)
    : QDialog(aParent)
{
    setObjectName(QStringLiteral("ComparisonDialog"));
    setWindowTitle(QStringLiteral("Было / Стало"));
    const TCalibComparison c = CompareCalibs(aScheme, aBefore, aAfter, aTolerance);
    auto* layout = new QVBoxLayout(this);
    auto* titles = new QLabel(QStringLiteral("<b>Было:</b> %1<br><b>Стало:</b> %2")
                                  .arg(aBeforeTitle.toHtmlEscaped(), aAfterTitle.toHtmlEscaped()),
                              this);
    titles->setObjectName(QStringLiteral("lbTitles"));
    titles->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(titles);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    // Each row has six columns: before X, before Y, after X, after Y, the before point's deviation
    // from the after curve, and the change text.
    tblPoints = new QTableWidget(int(c.Rows.size()), 6, splitter);
    tblPoints->setObjectName(QStringLiteral("tblPoints"));
    const QString x = Unit(aScheme.FXName.isEmpty() ? QStringLiteral("X") : aScheme.FXName, aScheme.FXSymbol);
    const QString y = Unit(aScheme.FYName.isEmpty() ? QStringLiteral("Y") : aScheme.FYName, aScheme.FYSymbol);
    tblPoints->setHorizontalHeaderLabels({QStringLiteral("Было\n%1").arg(x), QStringLiteral("Было\n%1").arg(y),
                                          QStringLiteral("Стало\n%1").arg(x), QStringLiteral("Стало\n%1").arg(y),
                                          QStringLiteral("Было − кривая\n«стало»"), QStringLiteral("Изменение")});
    for (int i = 0; i < int(c.Rows.size()); ++i) {
        const TCompareRow& r = c.Rows[size_t(i)];
        const TPointDeviation& d = r.BeforeFromAfter;
        QString deviation = QStringLiteral("—");
        // A deviation needs both a before point and an after curve to measure it against; without
        // either, the cell keeps the dash.
        if (r.Before && d.HasCurve)
            deviation = DeviationText(d.Deviation, aScheme.FYDecimal);
        const QString change = ChangeText(r);
        QTableWidgetItem* items[] = {Cell(Value(r.Before, true, aScheme)), Cell(Value(r.Before, false, aScheme)),
                                     Cell(Value(r.After, true, aScheme)), Cell(Value(r.After, false, aScheme)),
                                     Cell(deviation), Cell(change, false)};
        // A changed row is tinted in all six cells, so it stands out whichever column is being
        // read.
        for (int col = 0; col < 6; ++col) {
            if (r.Changed)
                items[col]->setBackground(ChangedColor());
            tblPoints->setItem(i, col, items[col]);
        }
    }
    tblPoints->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tblPoints->horizontalHeader()->setStretchLastSection(true);

    tblParameters = new QTableWidget(int(c.Parameters.size()), 3, splitter);
    tblParameters->setObjectName(QStringLiteral("tblParameters"));
    tblParameters->setHorizontalHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Было"), QStringLiteral("Стало")});
    for (int i = 0; i < int(c.Parameters.size()); ++i) {
        const TCompareParameter& p = c.Parameters[size_t(i)];
        QTableWidgetItem* items[] = {Cell(p.Caption, false), Cell(p.Before), Cell(p.After)};
        for (int col = 0; col < 3; ++col) {
            if (p.Changed)
                items[col]->setBackground(ChangedColor());
            tblParameters->setItem(i, col, items[col]);
        }
    }
    // The caption takes the room, so "Было" and "Стало" stand side by side.
    tblParameters->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tblParameters->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    splitter->addWidget(tblPoints);
    splitter->addWidget(tblParameters);
    // The minimum height fits the header and at most five parameter rows plus 4 px, so the
    // splitter cannot squeeze the table to nothing. With a 25 px header, 30 px rows and eight
    // parameters, that is 25 + 5×30 + 4 = 179 px.
    tblParameters->setMinimumHeight(tblParameters->horizontalHeader()->sizeHint().height()
                                    + tblParameters->verticalHeader()->defaultSectionSize() * std::min(int(c.Parameters.size()), 5) + 4);
    // Extra height is shared between points and parameters in a 3 to 2 ratio.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    const int changed = c.ChangedCount();
    lbSummary = new QLabel(changed == 0 ? QStringLiteral("Различий нет.")
                                        : QStringLiteral("Изменений: %1 (выделены). В скобках — неактивные точки.").arg(changed),
                           this);
    lbSummary->setObjectName(QStringLiteral("lbSummary"));
    layout->addWidget(lbSummary);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(860, 600);
}

bool ShowFileComparison(QWidget* aParent, const TQScheme& aScheme, const QString& aBefore, const QString& aAfter)
{
    TCalib before, after;
    // Both files go through the same steps. The first one that fails shows its message and ends
    // the call with false, so the second file is not tried and no dialog opens. Each pair holds a
    // pointer, so loading through the copied pair fills before and after.
    for (auto [file, calib] : {std::pair{aBefore, &before}, std::pair{aAfter, &after}}) {
        try {
            if (!QFileInfo(file).isFile())
                throw EFitwellError(QStringLiteral("Не найден файл калибровки \"%1\"!").arg(file));
            calib->SizeToScheme(aScheme);
            calib->Load(file, &aScheme);
        } catch (const std::exception& e) {
            QMessageBox::warning(aParent, QStringLiteral("Было / Стало"), ExceptionMessage(e));
            return false;
        }
    }
    // The two sides are titled with file names only, not full paths. The tolerance is read from
    // the "after" file.
    TComparisonDialog dialog(aScheme, before, QFileInfo(aBefore).fileName(), after, QFileInfo(aAfter).fileName(),
                             ReadCheckTolerance(aScheme, aAfter), aParent);
    dialog.exec();
    return true;
}

void CompareCalibFiles(QWidget* aParent, const TQScheme& aScheme, const QString& aStartFolder)
{
    QStringList patterns;
    for (const QString& ext : aScheme.FCalibExtensions)
        patterns << QStringLiteral("*.") + ext;
    // The filter is built from the scheme's calibration extensions, followed by a catch-all entry.
    // For example, extensions "abc" and "xyz" give "*.abc *.xyz".
    const QString filter = QStringLiteral("Калибровки (%1);;Все файлы (*)").arg(patterns.join(QLatin1Char(' ')));
    const QString before =
        QFileDialog::getOpenFileName(aParent, QStringLiteral("Было: файл калибровки"), aStartFolder, filter);
    // Cancelling either file dialog gives an empty name and ends the call without a message.
    if (before.isEmpty())
        return;
    // The second dialog opens in the folder of the first file.
    const QString after = QFileDialog::getOpenFileName(aParent, QStringLiteral("Стало: файл калибровки"),
                                                       QFileInfo(before).path(), filter);
    if (after.isEmpty())
        return;
    ShowFileComparison(aParent, aScheme, before, after);
}
