#pragma once
// The calibration the window edits: its points and parameters, each edit one undo step, files
// (own format, imports, CSV export) and the copy of unsaved edits kept on a terminating signal.
// No widgets: a view shows it and calls these commands; UndoStateChanged tells it when to update
// its undo and redo commands.

#include "fitwellsession.h"

#include <QObject>

#include <vector>

class TCalibDocument : public QObject {
    Q_OBJECT
public:
    // The session's scheme and calibration are the document's; saving goes through the session
    // (its notice of a kept backup).
    explicit TCalibDocument(TFitwellSession& aSession, QObject* aParent = nullptr);

    TCalib& Calib() { return FSession.FCalib; }
    const TCalib& Calib() const { return FSession.FCalib; }
    const TQScheme& Scheme() const { return FSession.FQScheme; }

    // A new calibration: the scheme's defaults, no points, no file; the undo history is cleared.
    void Clear();
    // Replaces the calibration with a file's (any of the three formats); clears the undo history.
    void Load(const QString& aFile);
    // The calibration file of a technological number in the scheme's folder (Load's rules).
    void LoadForTechNumber(const QString& aTechNumber);
    // Takes over what a device read brought (points and parameters; the file stays unnamed).
    void TakeRead(const TCalib& aCalib);
    // Own format; a notice when the old file was kept as a backup. Throws EFitwellError.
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

private:
    struct TState {
        std::vector<TCalibPoint> Points;
        std::vector<float> FloatParameters;
        std::vector<int64_t> IntegerParameters;
    };
    TState CurrentState() const;
    void RestoreState(const TState& aState);
    void RecordUndo(const QString& aMergeKey = QString());
    void MarkChanged() { Calib().FChanged = true; }

    TFitwellSession& FSession;
    std::vector<TState> FUndo, FRedo;
    QString FLastUndoKey;
};
