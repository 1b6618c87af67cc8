/*
 * Shows a modal progress window whose label and bar can be updated from any thread, and a modal
 * table from which one found device row is picked. The progress window refuses close requests, so
 * it goes away only when code hides or deletes it. Its cancel button and Esc set a flag that the
 * owner reads through Cancelled and then run the optional callback. The selection table preselects
 * the caller's row when that row is in range and writes the chosen index back through the same
 * reference.
 */
#include "searchdialogs.h"

#include "dialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

TDeviceSearchProgressForm::TDeviceSearchProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                                                     int aMaxProgress, std::function<void()> aCancelCallback)
    : QDialog(aOwner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FCancelCallback(std::move(aCancelCallback))
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(aCaption);
    setModal(true);
    auto* LLayout = new QVBoxLayout(this);
    lbLabel = new QLabel(aLabel, this);
    lbLabel->setAlignment(Qt::AlignCenter);
    lbLabel->setMinimumHeight(40);
    pbProgressBar = new QProgressBar(this);
    // A negative maximum is clamped to 0, giving a 0..0 range.
    pbProgressBar->setRange(0, std::max(0, aMaxProgress));
    pbProgressBar->setValue(0);
    pbProgressBar->setMinimumHeight(40);
    pbProgressBar->setTextVisible(false);
    btCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setMinimumHeight(40);
    // The cancel button is shown only when a callback was given. reject reads this visibility to
    // decide whether Esc cancels.
    btCancel->setVisible(static_cast<bool>(FCancelCallback));
    connect(btCancel, &QPushButton::clicked, this, &TDeviceSearchProgressForm::Cancel);
    LLayout->addWidget(lbLabel);
    LLayout->addWidget(pbProgressBar);
    LLayout->addWidget(btCancel);
    // The width is 320 plus the left margin counted for both sides: with 11-pixel margins the
    // window is 342 pixels wide.
    setFixedWidth(320 + 2 * LLayout->contentsMargins().left());
}

void TDeviceSearchProgressForm::UpdateProgress(const QString& aLabel, int aCurrentProgress)
{
    // The lambda holds copies of the label and value, so it does not depend on the caller's
    // references when it runs on the dialog's thread.
    auto LApply = [this, aLabel, aCurrentProgress] {
        lbLabel->setText(aLabel);
        pbProgressBar->setValue(aCurrentProgress);
    };
    // On the dialog's own thread the change is applied at once. From another thread,
    // BlockingQueuedConnection makes the caller wait until the GUI thread's event loop has run the
    // lambda, so that loop must be running.
    if (QThread::currentThread() == thread())
        LApply();
    else
        QMetaObject::invokeMethod(this, LApply, Qt::BlockingQueuedConnection);
}

void TDeviceSearchProgressForm::Cancel()
{
    // The flag is set before the callback, so the callback and anything it triggers already see
    // Cancelled() return true.
    FCancelled = true;
    if (FCancelCallback)
        FCancelCallback();
}

// Ignoring the event keeps the title-bar close button and system close shortcuts from dismissing
// the dialog.
void TDeviceSearchProgressForm::closeEvent(QCloseEvent* aEvent) { aEvent->ignore(); }

void TDeviceSearchProgressForm::reject()
{
    // Esc cancels only when a callback exists. The dialog stays open in either case, because the
    // base reject is never called.
    if (btCancel->isVisible())
        Cancel();
}

bool SelectFoundDevice(const QString& aCaption, const QStringList& aHeaders, const std::vector<QStringList>& aRows,
                       int& aSelectedRow)
{
    // aSelectedRow is both input and output: it names the row to preselect and is overwritten only
    // when true is returned.
    QDialog LForm(DialogsMainWindow(), Qt::Dialog | Qt::WindowStaysOnTopHint);
    LForm.setObjectName(QStringLiteral("StringGridSelectionForm"));
    LForm.setWindowTitle(aCaption);
    auto* LLayout = new QVBoxLayout(&LForm);
    auto* LGrid = new QTableWidget(static_cast<int>(aRows.size()), static_cast<int>(aHeaders.size()), &LForm);
    LGrid->setObjectName(QStringLiteral("sgStringGrid"));
    LGrid->setHorizontalHeaderLabels(aHeaders);
    LGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    LGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    LGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    LGrid->verticalHeader()->hide();
    // Cells past a row's own length stay empty, and values past the header count are dropped.
    for (int r = 0; r < static_cast<int>(aRows.size()); ++r)
        for (int c = 0; c < aHeaders.size() && c < aRows[r].size(); ++c)
            LGrid->setItem(r, c, new QTableWidgetItem(aRows[r].at(c)));
    LLayout->addWidget(LGrid);
    auto* LButtons = new QHBoxLayout;
    auto* LOK = new QPushButton(QStringLiteral("OK"), &LForm);
    LOK->setObjectName(QStringLiteral("btOK"));
    auto* LCancel = new QPushButton(QStringLiteral("Отмена"), &LForm);
    LCancel->setObjectName(QStringLiteral("btCancel"));
    LButtons->addWidget(LOK);
    LButtons->addWidget(LCancel);
    LLayout->addLayout(LButtons);
    QObject::connect(LOK, &QPushButton::clicked, &LForm, &QDialog::accept);
    QObject::connect(LCancel, &QPushButton::clicked, &LForm, &QDialog::reject);
    // OK starts disabled and follows the selection, so accept is reachable only with a row
    // selected. A double-click accepts under the same condition.
    LOK->setEnabled(false);
    QObject::connect(LGrid, &QTableWidget::itemSelectionChanged, &LForm,
                     [LGrid, LOK] { LOK->setEnabled(!LGrid->selectionModel()->selectedRows().isEmpty()); });
    QObject::connect(LGrid, &QTableWidget::cellDoubleClicked, &LForm, [LOK, &LForm](int, int) {
        if (LOK->isEnabled())
            LForm.accept();
    });
    // The handlers are already connected, so this selection also enables OK. An out-of-range value
    // such as -1 leaves nothing selected.
    if (aSelectedRow >= 0 && aSelectedRow < static_cast<int>(aRows.size()))
        LGrid->selectRow(aSelectedRow);
    // The client size is 458 by 260 plus 24 each way, that is 482 by 284.
    LForm.resize(458 + 24, 260 + 24);
    if (LForm.exec() != QDialog::Accepted)
        return false;
    const QModelIndexList LRows = LGrid->selectionModel()->selectedRows();
    // If the dialog is accepted with no selection, false is returned and aSelectedRow keeps its
    // old value.
    if (LRows.isEmpty())
        return false;
    aSelectedRow = LRows.constFirst().row();
    return true;
}
