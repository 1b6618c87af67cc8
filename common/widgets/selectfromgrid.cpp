/*
 * Builds a modal table dialog of read-only rows with single-row selection. SelectionChanged runs
 * on each selection change and enables OK exactly while a row is selected; a double click accepts
 * only then. SelectFromGrid runs the dialog with exec and passes back the selected row only when
 * OK was pressed with a row selected.
 */
#include "selectfromgrid.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

TStringGridSelectionForm::TStringGridSelectionForm(const QString& aCaption, const QStringList& aHeaders,
                                                   const QList<QStringList>& aRows, int aSelectedRow,
                                                   QWidget* aParent)
    : QDialog(aParent ? aParent : QApplication::activeWindow())
{
    setObjectName(QStringLiteral("StringGridSelectionForm"));
    setWindowTitle(aCaption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(458, 260);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    tbCheckControl = new QToolBar(this);
    tbCheckControl->addAction(QStringLiteral("+"))->setToolTip(QStringLiteral("Отметить все приборы"));
    tbCheckControl->addAction(QStringLiteral("−"))->setToolTip(QStringLiteral("Снять отметку со всех приборов"));
    tbCheckControl->setVisible(false); // hidden in every use
    layout->addWidget(tbCheckControl);

    sgStringGrid = new QTableWidget(this);
    sgStringGrid->setObjectName(QStringLiteral("sgStringGrid"));
    sgStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    sgStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgStringGrid->setShowGrid(true);
    sgStringGrid->verticalHeader()->setVisible(false);
    // Columns share the grid width equally, also after a resize.
    sgStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The header list sets the column count. Cells past the end of a short row become empty items,
    // and the extra values of a long row are dropped.
    sgStringGrid->setColumnCount(int(aHeaders.size()));
    sgStringGrid->setHorizontalHeaderLabels(aHeaders);
    sgStringGrid->setRowCount(int(aRows.size()));
    for (int r = 0; r < aRows.size(); ++r)
        for (int c = 0; c < aHeaders.size(); ++c)
            sgStringGrid->setItem(r, c, new QTableWidgetItem(c < aRows[r].size() ? aRows[r][c] : QString()));
    layout->addWidget(sgStringGrid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setEnabled(false);
    btCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sgStringGrid, &QTableWidget::itemSelectionChanged, this, &TStringGridSelectionForm::SelectionChanged);
    // A double click accepts only while OK is enabled, the same rule as the button.
    connect(sgStringGrid, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
        if (btOK->isEnabled())
            accept();
    });
    // A preselection out of range, such as -1, leaves nothing selected.
    if (aSelectedRow >= 0 && aSelectedRow < aRows.size())
        sgStringGrid->selectRow(aSelectedRow);
    // Sets OK's state from the preselection whether or not a selection signal fired.
    SelectionChanged();
}

int TStringGridSelectionForm::SelectedRow() const
{
    const QList<QTableWidgetSelectionRange> ranges = sgStringGrid->selectedRanges();
    // Single selection gives at most one range, and its top row is the chosen row.
    return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void TStringGridSelectionForm::SelectionChanged()
{
    btOK->setEnabled(SelectedRow() >= 0);
}

bool SelectFromGrid(const QString& aCaption, const QStringList& aHeaders, const QList<QStringList>& aRows,
                    int& aSelectedRow)
{
    // The incoming aSelectedRow also preselects that row in the dialog.
    TStringGridSelectionForm form(aCaption, aHeaders, aRows, aSelectedRow);
    // An accept with no row selected still counts as no choice, and aSelectedRow stays as it was.
    if (form.exec() != QDialog::Accepted || form.SelectedRow() < 0)
        return false;
    aSelectedRow = form.SelectedRow();
    return true;
}
