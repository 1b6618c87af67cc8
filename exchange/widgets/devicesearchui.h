#pragma once
// One device search of a connection settings dialog, as both programs show it: the progress window
// ("Поиск приборов"; the serial search with its bar and the devices found so far listed under it,
// the others with the activity indicator; "Отмена" except for the UDP discovery, which ends on its
// own), the search on a thread of its own (backgroundtask.h), then "Обнаруженные приборы", also
// empty and also after "Отмена" (what was found until then). The call returns at once; the pick
// reaches the callback, then Ended is emitted, whatever happened. An error of the search is shown
// in a message box. Destroying the object cancels a running search and waits for its thread.

#include "devicesearch.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class TBackgroundTask;
class TProgressForm;

class TDeviceSearchUi : public QObject {
    Q_OBJECT
public:
    // aWindow: the dialog whose button started it; the windows open over its top-level window.
    explicit TDeviceSearchUi(QWidget* aWindow);
    ~TDeviceSearchUi() override;

    using TRowPicked = std::function<void(const QStringList& aRow)>;
    using TSerialPicked = std::function<void(const TFoundSerialDevice& aDevice, const QStringList& aRow)>;

    // False (nothing done) while a search runs.
    bool FindSerial(const TSerialSearchPlan& aPlan, TSerialPicked aPicked);
    bool FindUSB(TUSBForm aForm, TRowPicked aPicked);
    bool FindUDP(const TDiscoveryOptions& aOptions, TRowPicked aPicked);
    bool Busy() const;

    // The progress window's line for a device the serial search found: speed and address first,
    // they are what the search is for (the name may be cut off).
    static QString FoundSerialLine(const TFoundSerialDevice& aDevice);

signals:
    void Ended();

private:
    // The list of aRows; aPicked gets the index chosen. Then Ended.
    void OfferRows(const QStringList& aHeaders, const std::vector<QStringList>& aRows,
                   const std::function<void(int aIndex)>& aPicked);
    void Failed(const QString& aError);
    void CloseProgress();

    QWidget* FWindow;
    TBackgroundTask* FTask;
    QPointer<TProgressForm> FProgress;
};
