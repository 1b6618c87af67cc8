#pragma once
// The progress window of a device search (updated from the searching thread, with a cancel
// button) and the selection of one found device from a table.

#include <QDialog>
#include <QStringList>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class TDeviceSearchProgressForm : public QDialog {
    Q_OBJECT
public:
    TDeviceSearchProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, int aMaxProgress,
                              std::function<void()> aCancelCallback);
    // Any thread; waits until the window shows the change.
    void UpdateProgress(const QString& aLabel, int aCurrentProgress);
    bool Cancelled() const { return FCancelled; }

    QLabel* lbLabel = nullptr;
    QProgressBar* pbProgressBar = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* aEvent) override; // refused: only the search closes it
    void reject() override;                        // Esc acts as the cancel button

private:
    void Cancel();
    bool FCancelled = false;
    std::function<void()> FCancelCallback;
};

// Modal table with one row selectable; true and the row's index on OK. An empty list still shows.
bool SelectFoundDevice(const QString& aCaption, const QStringList& aHeaders, const std::vector<QStringList>& aRows,
                       int& aSelectedRow);
