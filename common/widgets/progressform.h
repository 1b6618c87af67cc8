#pragma once
// The progress window shown while a long exchange or search runs.
//
// Life: the constructor shows the window (not modal) over aOwner and disables every other visible
// top-level window of the program; the destructor enables them again. The user cannot close it;
// "Отмена" (or Escape) sets Cancelled() and calls the cancel callback, and the window stays until
// its owner deletes it. Create and delete it on the GUI thread.
//
// The work behind it runs on a worker (common/backgroundtask.h, Fitwell's device worker) whose
// signals drive the update operations on the GUI thread. They may also be called from another
// thread: the change then runs on the GUI thread and the caller waits until it is done, so the
// GUI thread must never block waiting for such a caller.

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    using TCancelCallback = std::function<void()>;

    // Progress bar 0..aMaxProgress, no activity indicator; "Отмена" shown when aCancellable.
    TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, float aMaxProgress,
                  bool aCancellable);
    // Activity indicator, no progress bar.
    TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, bool aCancellable);
    // As above; "Отмена" is shown exactly when a callback is given (non-empty).
    TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, float aMaxProgress,
                  TCancelCallback aCancelCallback);
    TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, TCancelCallback aCancelCallback);
    ~TProgressForm() override;

    // Any thread.
    void ReinitializeIndicator(const QString& aLabel, float aMaxProgress);
    void UpdateProgress(const QString& aLabel, float aCurrentProgress);
    void UpdateIndicator(const QString& aLabel);
    void IncrementProgress(float aIncrement);
    // The bar (0..aMaxProgress, at 0) takes the activity indicator's place, once the size of the
    // work becomes known (a download whose size the server announced).
    void ShowProgressBar(float aMaxProgress);
    // Adds a line to the list under the label (a device found so far); the list shows from the first line on.
    void AddDetail(const QString& aText);

    // True once "Отмена" was pressed (any thread).
    bool Cancelled() const { return FCancelled.load(); }

    // For tests: the parts of the window.
    QLabel* lbLabel = nullptr;
    QProgressBar* aiAniIndicator = nullptr;
    QProgressBar* pbProgressBar = nullptr;
    QPushButton* btCancel = nullptr;
    QListWidget* lwDetails = nullptr;
    // The whole text of the label; the label itself loses the middle of a text too long for it.
    QString LabelText() const { return FLabel; }

    static constexpr int PartHeight = 40;
    static constexpr int DetailsHeight = 100;
    static constexpr int ClientWidth = 320;

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    void reject() override;

private:
    void Init(QWidget* aOwner, const QString& aCaption, const QString& aLabel, bool aBar, float aMaxProgress,
              bool aCancellable);
    void OnGuiThread(const std::function<void()>& aChange);
    void ShowBar();
    void FitHeight();
    void SetLabel(const QString& aText);
    void CancelClick();

    std::atomic<bool> FCancelled{false};
    TCancelCallback FCancelCallback;
    QList<QPointer<QWidget>> FDisabledWindowList;
    QPointer<QWidget> FOwner;
    float FMaxProgress = 0;
    float FProgress = 0;
    QString FLabel;
};
