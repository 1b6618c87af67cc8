#pragma once
// "История калибровок": per technological number, the as-found and as-left files, the write-log
// entries and the reports issued with a number, newest first; from it the comparison (two files, or a file against the one before it)
// and the report of a file open.

#include "calibrecords.h"
#include "reportnumber.h"

#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class THistoryDialog : public QDialog {
    Q_OBJECT
public:
    // aIssuedLog: the list of issued reports (empty: the laboratory's own).
    THistoryDialog(const TQScheme& aScheme, const QString& aTechNumber, QWidget* aParent = nullptr,
                   const QString& aIssuedLog = QString());

    QTreeWidget* lvHistory = nullptr;
    QPlainTextEdit* mmLogEntry = nullptr;
    QPushButton* sbCompare = nullptr;
    QPushButton* sbReport = nullptr;

    // The files of the selected rows (records only), newest first.
    QStringList SelectedFiles() const;
    // Opens the report dialog for a record (the window sets it; unset: the button does nothing).
    std::function<void(const QString& aFile)> OnReport;

private:
    void SelectionChanged();
    void CompareClick();

    const TQScheme& FScheme;
    std::vector<THistoryItem> FItems;
    QList<TIssuedReport> FReports;
};
