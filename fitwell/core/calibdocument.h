#pragma once
// The calibration the window edits with what it belongs to: the scheme, the technological number
// and the link settings. Each edit is one undo step; files (own format, imports, CSV export) and
// the copy of unsaved edits kept on a terminating signal. No widgets: a view shows it and calls
// these commands; the signals tell it what to update.

#include "fitwellsession.h"

#include <QObject>

#include <vector>

class TCalibDocument : public QObject {
    Q_OBJECT
public:
    explicit TCalibDocument(QObject* aParent = nullptr);

    TCalib& Calib() { return FCalib; }
    const TCalib& Calib() const { return FCalib; }
    const TQScheme& Scheme() const { return FScheme; }
    const TExchangeInterface& Link() const { return FLink; }
    void SetLink(const TExchangeInterface& aLink) { FLink = aLink; }
    const QString& TechNumber() const { return FTechNumber; }
    // Emits TechNumberChanged.
    void SetTechNumber(const QString& aValue);
    // What start-up loaded: scheme, calibration, link and number; clears the undo history.
    void TakeOver(const TFitwellSession& aLoaded);
    // A copy for a job, a report or a check: the document's state in a session of its own.
    TFitwellSession Snapshot() const;

    // A new calibration: the scheme's defaults, no points, no file; the undo history is cleared.
    void Clear();
    // Replaces the calibration with a file's (any of the three formats); clears the undo history.
    // A file with nothing of a calibration in it throws EFitwellError and changes nothing.
    void Load(const QString& aFile);
    // The calibration file of a technological number in the scheme's folder (Load's rules); such
    // a file leaves a new calibration and throws.
    void LoadForTechNumber(const QString& aTechNumber);
    static QString NothingReadMessage(const QString& aFile);
    // Takes over what a device read brought (points and parameters; the file stays unnamed).
    void TakeRead(const TCalib& aCalib);
    // Own format; NoticeGiven when the old file was kept as a backup. Throws EFitwellError.
    void Save(const QString& aFile);
    // "X,Y,Active,Time" with the scheme's decimals (dot), UTF-8, written atomically.
    void ExportCsv(const QString& aFile) const;

    // Edits, each one undo step (a merge key makes the edits of one box one step).
    void AddPoint(const TCalibPoint& aPoint);
    void SetPoint(int aRow, const TCalibPoint& aPoint);
    void DeletePoint(int aRow);
    void ToggleActive(int aRow);
    void SetAllActive(bool aActive);
    void SetFloatParameter(size_t aIndex, float aValue);
    void SetIntegerParameter(size_t aIndex, int64_t aValue);
    // A point dragged on the chart: the step is taken when the drag starts, sorted when it ends.
    void DragStarted();
    void DragFinished();

    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    void Undo();
    void Redo();
    void ClearUndo();

    // Edits that no file holds: a changed file, or points that were never saved.
    bool HasUnsavedEdits() const;
    // Saves unsaved edits beside the calibration file ("<name>.unsaved.<ext>", never over it) and
    // tells on stderr; the scheme's file of aTechNumber when the calibration has no file.
    void KeepUnsavedCopy(const QString& aTechNumber);

signals:
    void UndoStateChanged();
    void TechNumberChanged();
    // Something the user should know that is no failure (an old file kept as a backup).
    void NoticeGiven(const QString& aText);
    // An edit changed the points or parameters (also an undo or redo).
    void Edited();

private:
    struct TState {
        std::vector<TCalibPoint> Points;
        std::vector<float> FloatParameters;
        std::vector<int64_t> IntegerParameters;
    };
    TState CurrentState() const;
    void RestoreState(const TState& aState);
    void RecordUndo(const QString& aMergeKey = QString());
    void MarkChanged()
    {
        Calib().FChanged = true;
        emit Edited();
    }

    TQScheme FScheme;
    TCalib FCalib;
    TExchangeInterface FLink;
    QString FTechNumber = QStringLiteral("10000000");
    std::vector<TState> FUndo, FRedo;
    QString FLastUndoKey;
};
