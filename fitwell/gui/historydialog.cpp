/*
 * Builds a dialog listing one technological number's calibration records and issued reports in a
 * single flat list. From it the user can read one entry in full, compare two record files (or one
 * file against the record after it in FItems), and hand a single record file to OnReport. Each row
 * keeps an int in column 0 under Qt::UserRole. A value of 0 or more indexes FItems; a negative
 * value -1-r indexes FReports. The row builder, SelectedFiles, SelectionChanged and CompareClick
 * all rely on that tag. FScheme is only a reference, so the scheme must outlive the dialog.
 */
#include "historydialog.h"

#include "comparisondialog.h"
#include "laboratory.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Gives the text of the "Что" column. Write-log entries leave the switch and are labelled by their
// Ok flag, as is any kind the switch does not name.
QString KindText(const THistoryItem& aItem)
{
    switch (aItem.Kind) {
    case THistoryItem::hkAsFound:
        return QStringLiteral("Как найдено");
    case THistoryItem::hkAsLeft:
        return QStringLiteral("Как оставлено");
    case THistoryItem::hkWriteLog:
        break;
    }
    return aItem.Ok ? QStringLiteral("Запись: OK") : QStringLiteral("Запись: ошибка!");
}
} // namespace

// FItems and FReports are filled in the initializer list, before any widget that indexes them is
// built. An empty aIssuedLog falls back to the issued-reports file that belongs to the
// laboratory's counter file.
THistoryDialog::THistoryDialog(const TQScheme& aScheme, const QString& aTechNumber, QWidget* aParent,
                               const QString& aIssuedLog)
    : QDialog(aParent), FScheme(aScheme), FItems(CalibHistory(aScheme, aTechNumber)),
      FReports(IssuedReports(aIssuedLog.isEmpty() ? IssuedReportsFile(TLaboratorySettings::CounterFile()) : aIssuedLog,
                             aTechNumber))
{
    setObjectName(QStringLiteral("HistoryDialog"));
    setWindowTitle(QStringLiteral("История калибровок: %1").arg(aTechNumber));
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    lvHistory = new QTreeWidget(splitter);
    lvHistory->setObjectName(QStringLiteral("lvHistory"));
    lvHistory->setRootIsDecorated(false);
    lvHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvHistory->setHeaderLabels({QStringLiteral("Дата и время"), QStringLiteral("Что"), QStringLiteral("Файл")});
    for (size_t i = 0; i < FItems.size(); ++i) {
        const THistoryItem& h = FItems[i];
        // A record without a valid time shows the first line of its log entry as its date.
        // QStringList::value gives an empty string when LogEntry is empty.
        auto* row = new QTreeWidgetItem(lvHistory, {h.Time.isValid() ? h.Time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                                                                     : h.LogEntry.value(0),
                                                    KindText(h), QFileInfo(h.File).fileName()});
        // The tag is the record's index in FItems. It stays right even after report rows are
        // inserted between records.
        row->setData(0, Qt::UserRole, int(i));
        if (h.Kind == THistoryItem::hkWriteLog && !h.Ok)
            row->setForeground(1, QColor(200, 0, 0));
    }
    // Reports go in among the records by their time (records keep their own order).
    for (qsizetype r = 0; r < FReports.size(); ++r) {
        const TIssuedReport& report = FReports[r];
        // The scan goes down from the top and stops at the first row whose valid time is earlier
        // than the report's. The report is inserted above that row, and rows with an invalid time
        // are passed over. For example, with rows at 12:00 and 10:00, a report at 11:00 stops the
        // scan at 1 and lands between them. If no row is earlier, at ends at the row count and the
        // report is appended.
        int at = 0;
        for (; at < lvHistory->topLevelItemCount(); ++at) {
            const int index = lvHistory->topLevelItem(at)->data(0, Qt::UserRole).toInt();
            // Rows of reports inserted earlier are compared too, by decoding their negative tag.
            const QDateTime t = index >= 0 ? FItems[size_t(index)].Time : FReports[-1 - index].When;
            if (t.isValid() && t < report.When)
                break;
        }
        auto* row = new QTreeWidgetItem({report.When.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                         QStringLiteral("Отчёт № %1").arg(report.Number), QFileInfo(report.File).fileName()});
        // For example, r = 0 is tagged -1 and r = 2 is tagged -3. Readers recover r as -1 - index.
        row->setData(0, Qt::UserRole, int(-1 - r));
        row->setToolTip(2, report.File);
        lvHistory->insertTopLevelItem(at, row);
    }
    lvHistory->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    mmLogEntry = new QPlainTextEdit(splitter);
    mmLogEntry->setObjectName(QStringLiteral("mmLogEntry"));
    mmLogEntry->setReadOnly(true);
    mmLogEntry->setPlaceholderText(QStringLiteral("Выберите запись журнала, чтобы увидеть её целиком"));
    layout->addWidget(splitter, 1);
    // The hint appears only when there are neither records nor reports.
    if (FItems.empty() && FReports.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("Для этого номера нет ни сохранённых калибровок, ни записей журнала."), this));

    auto* buttons = new QDialogButtonBox(this);
    sbCompare = buttons->addButton(QStringLiteral("Было / Стало"), QDialogButtonBox::ActionRole);
    sbCompare->setObjectName(QStringLiteral("sbCompare"));
    sbCompare->setToolTip(QStringLiteral("Два выбранных файла, или выбранный файл и предыдущий"));
    sbReport = buttons->addButton(QStringLiteral("Отчёт о калибровке…"), QDialogButtonBox::ActionRole);
    sbReport->setObjectName(QStringLiteral("sbReport"));
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(lvHistory, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    connect(sbCompare, &QPushButton::clicked, this, [this] { CompareClick(); });
    connect(sbReport, &QPushButton::clicked, this, [this] {
        const QStringList files = SelectedFiles();
        // Needs exactly one record file. Report rows and write-log rows add no files, so they
        // never trigger OnReport.
        if (OnReport && files.size() == 1)
            OnReport(files.first());
    });
    // Runs once with nothing selected, so both buttons start disabled and the text box starts
    // empty.
    SelectionChanged();
    resize(720, 480);
}

// Walks the rows in list order rather than the order of selection, so the files follow the list.
// Report rows and write-log rows are skipped.
QStringList THistoryDialog::SelectedFiles() const
{
    QStringList files;
    for (int i = 0; i < lvHistory->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvHistory->topLevelItem(i);
        const int index = row->data(0, Qt::UserRole).toInt();
        if (index < 0)
            continue; // a report
        const THistoryItem& h = FItems[size_t(index)];
        if (row->isSelected() && h.Kind != THistoryItem::hkWriteLog)
            files << h.File;
    }
    return files;
}

void THistoryDialog::SelectionChanged()
{
    const QList<QTreeWidgetItem*> rows = lvHistory->selectedItems();
    const QStringList files = SelectedFiles();
    // Compare needs two record files, or one record file that is the only selected row. Report
    // needs one record row alone. For example, one record row plus one log row gives files 1 and
    // rows 2, so both buttons are disabled.
    sbCompare->setEnabled(files.size() == 2 || (files.size() == 1 && rows.size() == 1));
    sbReport->setEnabled(files.size() == 1 && rows.size() == 1);
    QString text;
    if (rows.size() == 1) {
        const int index = rows.first()->data(0, Qt::UserRole).toInt();
        if (index < 0) {
            const TIssuedReport& r = FReports[-1 - index];
            text = QStringLiteral("Отчёт о калибровке № %1\n%2").arg(r.Number, r.File);
        } else {
            const THistoryItem& h = FItems[size_t(index)];
            // A write-log entry shows all its lines. Any other record shows its file path.
            text = h.Kind == THistoryItem::hkWriteLog ? h.LogEntry.join(QLatin1Char('\n')) : h.File;
        }
    }
    mmLogEntry->setPlainText(text);
}

void THistoryDialog::CompareClick()
{
    QStringList files = SelectedFiles();
    // With one file, the file is paired with the next non-log record after it in FItems. If the
    // selected file is the last such record, nothing is added and the size check below returns
    // without comparing.
    if (files.size() == 1) {
        // The file against the record before it.
        bool found = false;
        for (const THistoryItem& h : FItems) {
            if (h.Kind == THistoryItem::hkWriteLog)
                continue;
            if (found) {
                files << h.File;
                break;
            }
            found = h.File == files.first();
        }
    }
    if (files.size() != 2)
        return;
    // The second file goes in as the earlier one. This relies on the later entry in the list and
    // in FItems being the older one.
    ShowFileComparison(this, FScheme, files[1], files[0]); // older is "before"
}
