/*
 * Holds the edited calibration together with its scheme, link settings and technological number,
 * and makes each point or parameter edit one undo step. Each such edit calls RecordUndo to push a
 * snapshot of points and parameters, changes FCalib, then calls MarkChanged to set the changed
 * flag and emit Edited. Undo and Redo move whole snapshots between FUndo and FRedo. Loading,
 * taking over and clearing reset the history, because its snapshots belong to the calibration
 * being replaced.
 */
#include "calibdocument.h"

#include "files.h"
#include "fitwellerrors.h"
#include "fitwellstartup.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {
// Past 200 snapshots the oldest is dropped, so undo reaches back at most 200 steps.
constexpr size_t kUndoDepth = 200;

QString DateTimeText(double aDays)
{
    if (!std::isfinite(aDays) || aDays == 0) // 0: no time recorded, not 1899-12-30
        return {};
    // Days are counted from midnight of this base with the fraction as time of day: 1.5 is noon of
    // the following day. The product is rounded to whole milliseconds.
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
    return base.addMSecs(qint64(std::llround(aDays * 86400000.0))).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString CsvNumber(float aValue, int aDecimals)
{
    // A NaN leaves the CSV field empty. Decimals are clamped to 0..9, and QString::number writes a
    // dot whatever the locale.
    return std::isnan(aValue) ? QString() : QString::number(double(aValue), 'f', std::clamp(aDecimals, 0, 9));
}
} // namespace

TCalibDocument::TCalibDocument(QObject* aParent) : QObject(aParent) {}

void TCalibDocument::SetTechNumber(const QString& aValue)
{
    FTechNumber = aValue;
    emit TechNumberChanged();
}

void TCalibDocument::TakeOver(const TFitwellSession& aLoaded)
{
    FScheme = aLoaded.Scheme();
    FCalib = aLoaded.Calib();
    FLink = aLoaded.Link();
    ClearUndo();
    SetTechNumber(aLoaded.TechNumber());
}

TFitwellSession TCalibDocument::Snapshot() const
{
    TFitwellSession session;
    session.Scheme() = FScheme;
    session.Calib() = FCalib;
    session.Link() = FLink;
    session.SetTechNumber(FTechNumber);
    return session;
}

void TCalibDocument::Clear()
{
    Calib().Clear(&Scheme());
    ClearUndo();
}

void TCalibDocument::Load(const QString& aFile)
{
    // Read aside first: a file without any calibration in it (junk, another program's file)
    // leaves the calibration shown and its file as they are.
    TCalib read = Calib();
    bool found = false;
    try {
        // Calib() stays untouched until one of the assignments below.
        found = read.Load(aFile, &Scheme());
    } catch (...) {
        // The history is cleared before the partial read is adopted, so no undo step can bring
        // back a calibration from before the failed load; the exception then goes on to the
        // caller.
        ClearUndo();
        Calib() = read; // what was read before the bad line, as the file's
        throw;
    }
    if (!found)
        throw EFitwellError(NothingReadMessage(aFile));
    ClearUndo();
    Calib() = read;
}

void TCalibDocument::LoadForTechNumber(const QString& aTechNumber)
{
    // Clearing first means a failed read leaves a new, empty calibration, not the previous
    // number's points. The second Clear drops whatever a read that found nothing may have set.
    Clear();
    const QString file = Scheme().GetAnyCalibFile(aTechNumber);
    if (!Calib().Load(file, &Scheme())) {
        Clear();
        throw EFitwellError(NothingReadMessage(file));
    }
}

QString TCalibDocument::NothingReadMessage(const QString& aFile)
{
    return QStringLiteral("В файле \"%1\" нет калибровки (ни точек, ни параметров): ничего не прочитано").arg(aFile);
}

void TCalibDocument::TakeRead(const TCalib& aCalib)
{
    TCalib& calib = Calib();
    // Only points and parameters are copied, so the file path and the changed flag stay as they
    // were, and no undo step is recorded. The damaged-parameter list is emptied along with the old
    // parameters.
    calib.Points = aCalib.Points;
    calib.FloatParameters = aCalib.FloatParameters;
    calib.IntegerParameters = aCalib.IntegerParameters;
    calib.FDamagedParameters.clear();
}

void TCalibDocument::Save(const QString& aFile)
{
    bool oldUnreadable = false;
    const QString backup = FCalib.Save(aFile, &FScheme, &oldUnreadable);
    const QString notice = SavedBackupNotice(aFile, backup, oldUnreadable, FCalib.ActivePointsCount());
    if (!notice.isEmpty())
        emit NoticeGiven(notice);
}

void TCalibDocument::ExportCsv(const QString& aFile) const
{
    // Rows follow table order with CRLF endings. The whole text is built in memory and handed to
    // one write call.
    QByteArray csv = "X,Y,Active,Time\r\n";
    for (const TCalibPoint& p : Calib().Points)
        csv += QStringLiteral("%1,%2,%3,%4\r\n")
                   .arg(CsvNumber(p.X, Scheme().FXDecimal), CsvNumber(p.Y, Scheme().FYDecimal),
                        p.Active ? QStringLiteral("1") : QStringLiteral("0"), DateTimeText(p.DateTime))
                   .toUtf8();
    WriteFileAtomicOrThrow(aFile, csv);
}

void TCalibDocument::AddPoint(const TCalibPoint& aPoint)
{
    // The limit is checked before RecordUndo, so a refused point leaves no empty undo step.
    if (int(Calib().Points.size()) >= Scheme().FMaxPointsCount)
        throw EFitwellError(QStringLiteral("Достигнуто максимальное количество точек калибровки!"));
    RecordUndo();
    Calib().Points.push_back(aPoint);
    // Sorting moves the new point to its X, so its row is not necessarily the last one.
    Calib().SortPoints();
    MarkChanged();
}

void TCalibDocument::SetPoint(int aRow, const TCalibPoint& aPoint)
{
    if (aRow < 0 || aRow >= int(Calib().Points.size()))
        return;
    RecordUndo();
    Calib().Points[size_t(aRow)] = aPoint;
    Calib().SortPoints();
    MarkChanged();
}

void TCalibDocument::DeletePoint(int aRow)
{
    if (aRow < 0 || aRow >= int(Calib().Points.size()))
        return;
    RecordUndo();
    Calib().Points.erase(Calib().Points.begin() + aRow);
    MarkChanged();
}

void TCalibDocument::ToggleActive(int aRow)
{
    if (aRow < 0 || aRow >= int(Calib().Points.size()))
        return;
    RecordUndo();
    TCalibPoint& point = Calib().Points[size_t(aRow)];
    point.Active = !point.Active;
    MarkChanged();
}

void TCalibDocument::SetAllActive(bool aActive)
{
    RecordUndo();
    for (TCalibPoint& p : Calib().Points)
        p.Active = aActive;
    MarkChanged();
}

void TCalibDocument::SetFloatParameter(size_t aIndex, float aValue)
{
    if (aIndex >= Calib().FloatParameters.size())
        return;
    // The key "float<index>" lets RecordUndo merge successive edits of one box: typing 1, 12, 123
    // into the first float gives one step, which returns to the value before the 1.
    RecordUndo(QStringLiteral("float%1").arg(aIndex));
    Calib().FloatParameters[aIndex] = aValue;
    if (aIndex < Scheme().FFloatCalibParameters.size())
        Calib().FDamagedParameters.removeAll(Scheme().FFloatCalibParameters[aIndex].FName);
    MarkChanged();
}

void TCalibDocument::SetIntegerParameter(size_t aIndex, int64_t aValue)
{
    if (aIndex >= Calib().IntegerParameters.size())
        return;
    RecordUndo(QStringLiteral("integer%1").arg(aIndex));
    Calib().IntegerParameters[aIndex] = aValue;
    MarkChanged();
}

void TCalibDocument::DragStarted()
{
    // The snapshot is taken before the point moves, so one undo returns it to where the drag
    // began; DragFinished records nothing.
    RecordUndo();
}

void TCalibDocument::DragFinished()
{
    Calib().SortPoints();
    MarkChanged();
}

// Undo and redo: whole snapshots of points and parameters, one per command.

TCalibDocument::TState TCalibDocument::CurrentState() const
{
    return {Calib().Points, Calib().FloatParameters, Calib().IntegerParameters};
}

void TCalibDocument::RestoreState(const TState& aState)
{
    Calib().Points = aState.Points;
    Calib().FloatParameters = aState.FloatParameters;
    Calib().IntegerParameters = aState.IntegerParameters;
    MarkChanged();
}

void TCalibDocument::RecordUndo(const QString& aMergeKey)
{
    // Typing into one box makes one step, not one per key.
    if (!aMergeKey.isEmpty() && aMergeKey == FLastUndoKey && !FUndo.empty()) {
        FRedo.clear();
        emit UndoStateChanged();
        return;
    }
    FLastUndoKey = aMergeKey;
    FUndo.push_back(CurrentState());
    if (FUndo.size() > kUndoDepth)
        FUndo.erase(FUndo.begin());
    FRedo.clear();
    emit UndoStateChanged();
}

void TCalibDocument::ClearUndo()
{
    FUndo.clear();
    FRedo.clear();
    FLastUndoKey.clear();
    emit UndoStateChanged();
}

void TCalibDocument::Undo()
{
    if (FUndo.empty())
        return;
    FRedo.push_back(CurrentState());
    const TState state = FUndo.back();
    FUndo.pop_back();
    // The key is cleared so that typing after an undo starts a new step instead of merging into
    // the state just restored.
    FLastUndoKey.clear();
    RestoreState(state);
    emit UndoStateChanged();
}

void TCalibDocument::Redo()
{
    if (FRedo.empty())
        return;
    FUndo.push_back(CurrentState());
    const TState state = FRedo.back();
    FRedo.pop_back();
    FLastUndoKey.clear();
    RestoreState(state);
    emit UndoStateChanged();
}

// ---------------------------------------------------------------------------------------------

bool TCalibDocument::HasUnsavedEdits() const
{
    // Without a file, any points at all count as unsaved edits; with a file, the changed flag
    // decides.
    return Calib().FFilePath.isEmpty() ? !Calib().Points.empty() : Calib().FChanged;
}

void TCalibDocument::KeepUnsavedCopy(const QString& aTechNumber)
{
    if (!HasUnsavedEdits())
        return;
    const QString file =
        Calib().FFilePath.isEmpty() ? Scheme().GetPrimaryCalibFilePath(aTechNumber) : Calib().FFilePath;
    if (file.isEmpty()) {
        TConsoleUi::Print(QStringLiteral("Ошибка: несохранённые изменения калибровки потеряны: в схеме не указано "
                                         "расширение файлов калибровки"));
        return;
    }
    // Beside the file, never over it: the edits were not confirmed.
    const QFileInfo info(file);
    // For example, "dir/123.clb" becomes "dir/123.unsaved." followed by the scheme's first
    // calibration extension, or by the file's own suffix when the scheme lists none.
    const QString suffix = !Scheme().FCalibExtensions.isEmpty() ? Scheme().FCalibExtensions.first() : info.suffix();
    const QString copy = info.dir().filePath(info.completeBaseName() + QStringLiteral(".unsaved.") + suffix);
    try {
        TCalib kept = Calib(); // saving marks the calibration as saved: the copy is no save
        kept.Save(copy, &Scheme());
        TConsoleUi::Print(QStringLiteral("Несохранённые изменения калибровки записаны в \"%1\"").arg(copy));
    } catch (const std::exception& e) {
        TConsoleUi::Print(QStringLiteral("Ошибка: несохранённые изменения калибровки не записаны в \"%1\": %2")
                              .arg(copy, ExceptionMessage(e)));
    }
}
