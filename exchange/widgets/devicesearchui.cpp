/*
 * Runs one device search at a time on FTask and shows it. Each Find method refuses while FTask is
 * busy, opens a progress form over the dialog's top-level window, and starts FTask with four
 * callables. They are the search itself, a handler for its result, a handler for an error, and a
 * cancel action that sets the shared TExchangeCancel the search reads. Both handlers close the
 * progress form first. The result goes through OfferRows to the grid and the error to a message
 * box, and each then emits Ended unless the object was destroyed while its window was open.
 */
#include "devicesearchui.h"

#include "backgroundtask.h"
#include "identification.h"
#include "progressform.h"
#include "selectfromgrid.h"

#include <QMessageBox>
#include <QWidget>

namespace {
const QString SearchCaption = QStringLiteral("Поиск приборов");
const QString ListCaption = QStringLiteral("Обнаруженные приборы");
} // namespace

TDeviceSearchUi::TDeviceSearchUi(QWidget* aWindow)
    : QObject(aWindow), FWindow(aWindow), FTask(new TBackgroundTask(this))
{
}

TDeviceSearchUi::~TDeviceSearchUi()
{
    delete FTask; // cancels and joins before the progress window goes
    CloseProgress();
}

bool TDeviceSearchUi::Busy() const
{
    return FTask->Busy();
}

QString TDeviceSearchUi::FoundSerialLine(const TFoundSerialDevice& aDevice)
{
    QString line = QStringLiteral("%1 бод, адрес %2: %3")
                       .arg(aDevice.Speed)
                       .arg(aDevice.Address)
                       .arg(FoundDeviceName(aDevice.ID));
    // The number part is added only when the ID yields one.
    const QString tech = IDTechNumber(aDevice.ID);
    if (!tech.isEmpty())
        line += QStringLiteral(", № ") + tech;
    return line;
}

void TDeviceSearchUi::CloseProgress()
{
    delete FProgress.data(); // gives the other windows back
}

bool TDeviceSearchUi::FindSerial(const TSerialSearchPlan& aPlan, TSerialPicked aPicked)
{
    if (Busy())
        return false;
    // The cancel object is shared by the search callable and the cancel action, so it lives as
    // long as either holds it.
    const PExchangeCancel cancel = std::make_shared<TExchangeCancel>();
    // The bar's range is the plan's step count; the form's cancel asks FTask to cancel.
    FProgress = new TProgressForm(FWindow->window(), SearchCaption, QString(), float(aPlan.StepCount()),
                                  [task = FTask] { task->Cancel(); });
    // The form is the connection's context, so the connection ends with the form and a late
    // progress report reaches nothing.
    connect(FTask, &TBackgroundTask::ProgressChanged, FProgress.data(),
            [progress = FProgress.data()](const QString& aLabel, double aPosition) {
                progress->UpdateProgress(aLabel, float(aPosition));
            });
    connect(FTask, &TBackgroundTask::DetailAdded, FProgress.data(), &TProgressForm::AddDetail);
    using TFound = std::vector<TFoundSerialDevice>;
    FTask->Start<TFound>(
        [aPlan, cancel](const TBackgroundTask::TReport& aReport) {
            // Each device found becomes a detail line of the progress form through
            // FoundSerialLine.
            return RunSerialSearch(
                aPlan, [aReport](const QString& aLabel, int aPosition) { aReport.Progress(aLabel, aPosition); },
                cancel, [aReport](const TFoundSerialDevice& aDevice) { aReport.Detail(FoundSerialLine(aDevice)); });
        },
        [this, aPicked](TFound aFound) {
            // Cancelled or not, what was found is offered.
            const std::vector<QStringList> rows = SerialSearchRows(aFound);
            // Rows are built from aFound in order, so the picked index selects the matching
            // device.
            OfferRows(SerialSearchHeaders(), rows, [&](int aIndex) {
                if (aPicked)
                    aPicked(aFound[size_t(aIndex)], rows[size_t(aIndex)]);
            });
        },
        [this](const QString& aError) { Failed(aError); }, [cancel] { cancel->Cancel(); });
    return true;
}

bool TDeviceSearchUi::FindUSB(TUSBForm aForm, TRowPicked aPicked)
{
    if (Busy())
        return false;
    const PExchangeCancel cancel = std::make_shared<TExchangeCancel>();
    FProgress = new TProgressForm(FWindow->window(), SearchCaption, QStringLiteral("Поиск приборов USB..."),
                                  [task = FTask] { task->Cancel(); });
    using TFound = std::vector<TFoundUSBDevice>;
    // No progress is reported: the form keeps its fixed text.
    FTask->Start<TFound>([aForm, cancel](const TBackgroundTask::TReport&) { return RunUSBSearch(aForm, cancel); },
                         [this, aPicked](TFound aFound) {
                             const std::vector<QStringList> rows = USBSearchRows(aFound);
                             OfferRows(USBSearchHeaders(), rows, [&](int aIndex) {
                                 if (aPicked)
                                     aPicked(rows[size_t(aIndex)]);
                             });
                         },
                         [this](const QString& aError) { Failed(aError); }, [cancel] { cancel->Cancel(); });
    return true;
}

bool TDeviceSearchUi::FindUDP(const TDiscoveryOptions& aOptions, TRowPicked aPicked)
{
    if (Busy())
        return false;
    // The discovery listens a few seconds and ends on its own: no "Отмена". Closing the dialog
    // still cuts it short.
    const PExchangeCancel cancel = std::make_shared<TExchangeCancel>();
    FProgress = new TProgressForm(FWindow->window(), SearchCaption, QStringLiteral("Широковещательный UDP-запрос..."),
                                  false);
    FTask->Start<TUDPDiscoveryReports>(
        [aOptions, cancel](const TBackgroundTask::TReport&) { return RunUDPSearch(aOptions, cancel); },
        [this, aPicked](TUDPDiscoveryReports aReports) {
            const std::vector<QStringList> rows = UDPSearchRows(aReports);
            OfferRows(UDPSearchHeaders(), rows, [&](int aIndex) {
                if (aPicked)
                    aPicked(rows[size_t(aIndex)]);
            });
        },
        [this](const QString& aError) { Failed(aError); }, [cancel] { cancel->Cancel(); });
    return true;
}

void TDeviceSearchUi::OfferRows(const QStringList& aHeaders, const std::vector<QStringList>& aRows,
                                const std::function<void(int aIndex)>& aPicked)
{
    CloseProgress();
    const QList<QStringList> rows(aRows.begin(), aRows.end());
    // The selection starts at the row count, outside the list, so only a valid index set by
    // SelectFromGrid counts as a pick.
    int selected = int(rows.size());
    // This object may be destroyed while the list is open; the QPointer tells OfferRows not to
    // touch it afterwards.
    const QPointer<TDeviceSearchUi> alive(this);
    const bool chosen = SelectFromGrid(ListCaption, aHeaders, rows, selected);
    if (!alive)
        return; // the dialog went while the list was open
    // An empty list or no choice calls nothing, but Ended is still emitted.
    if (chosen && selected >= 0 && selected < int(rows.size()))
        aPicked(selected);
    emit Ended();
}

void TDeviceSearchUi::Failed(const QString& aError)
{
    CloseProgress();
    const QPointer<TDeviceSearchUi> alive(this);
    // The message box stays open like the list, so the same check guards Ended.
    QMessageBox::critical(FWindow->window(), SearchCaption, aError);
    if (alive)
        emit Ended();
}
