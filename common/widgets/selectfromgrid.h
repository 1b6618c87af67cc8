#pragma once
// The list selection dialog: a table of rows (found devices, schemes), the user picks one.

#include <QDialog>
#include <QList>
#include <QStringList>

class QTableWidget;
class QToolBar;
class QPushButton;

class TStringGridSelectionForm : public QDialog {
    Q_OBJECT
public:
    // Headers give the columns (equal widths); a short row leaves its other cells empty.
    // aSelectedRow below the row count is preselected.
    TStringGridSelectionForm(const QString& aCaption, const QStringList& aHeaders, const QList<QStringList>& aRows,
                             int aSelectedRow, QWidget* aParent = nullptr);
    // The selected row, -1 for none.
    int SelectedRow() const;

    QTableWidget* sgStringGrid = nullptr;
    QToolBar* tbCheckControl = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

private:
    void SelectionChanged();
};

// Shows the dialog modally. On "OK": aSelectedRow = the chosen row, true. Otherwise false and
// aSelectedRow unchanged.
bool SelectFromGrid(const QString& aCaption, const QStringList& aHeaders, const QList<QStringList>& aRows,
                    int& aSelectedRow);
