/*
 * Carries out the session's device steps and its save. Each device method opens a fresh
 * TExchangeOperation over FLink and passes Context(), so every step sees the current scheme, UI
 * and stop check, and nothing carries over between steps. Any technological number that is read
 * goes through SetTechNumber, which tells the UI.
 */
#include "fitwellsession.h"

#include "operation.h"

void TFitwellSession::SetTechNumber(const QString& aValue)
{
    // The value is stored before the UI is notified, so a UI that reads TechNumber() inside
    // TechNumberChanged sees the new number. Without a UI, the value is only stored.
    FTechNumber = aValue;
    if (FUi)
        FUi->TechNumberChanged();
}

void TFitwellSession::AssertRequirementsMet()
{
    TExchangeOperation operation(FLink);
    CheckRequirements(operation, Context(), FIgnoreRequirements);
}

bool TFitwellSession::ReadTechNumber()
{
    TExchangeOperation operation(FLink);
    // The requirement check comes before the number read, so a refused instrument throws before
    // any number is taken.
    CheckRequirements(operation, Context(), FIgnoreRequirements);
    const std::optional<QString> number = ReadDeviceTechNumber(operation, Context());
    if (number)
        SetTechNumber(*number);
    return number.has_value();
}

bool TFitwellSession::ReadFromDevice()
{
    CheckCalibLayout(FScheme);
    TExchangeOperation operation(FLink);
    CheckRequirements(operation, Context(), FIgnoreRequirements);
    const std::optional<QString> number = ReadDeviceTechNumber(operation, Context());
    // Returning false here leaves both FTechNumber and FCalib untouched.
    if (!number)
        return false;
    SetTechNumber(*number); // shown while the calibration is read
    ReadCalibData(operation, Context(), FCalib);
    return true;
}

TCalibWriteResult TFitwellSession::WriteToDevice(const QString& aNote, bool aRestoreStamp)
{
    TExchangeOperation operation(FLink);
    TCalibWriteRequest request;
    request.TechNumber = FTechNumber;
    request.LinkDescription = FLink.CreateDescription();
    request.Note = aNote;
    request.RestoreStamp = aRestoreStamp;
    // Unattended runs skip the identification query before the write.
    request.SkipRequirements = FTerminateMode;
    request.IgnoreRequirements = FIgnoreRequirements;
    return WriteCalibToDevice(operation, Context(), FCalib, request);
}

QString TFitwellSession::ReadIdentification()
{
    TExchangeOperation operation(FLink);
    return ReadDeviceIdentification(operation, Context());
}

QString SavedBackupNotice(const QString& aFile, const QString& aBackup, bool aOldUnreadable, int aActivePoints)
{
    // An empty backup name means the save kept no old file, and the empty notice makes SaveCalib
    // show nothing.
    if (aBackup.isEmpty())
        return {};
    if (aOldUnreadable)
        return QStringLiteral("Файл \"%1\" не читался как калибровка; прежний файл сохранён как \"%2\".").arg(aFile, aBackup);
    // The count is chained as a separate arg because it is an int. For example, with 5 active
    // points the text reads "…(5)…".
    return QStringLiteral("В файле \"%1\" было больше активных точек, чем в сохранённой калибровке (%2); "
                          "прежний файл сохранён как \"%3\".")
        .arg(aFile)
        .arg(aActivePoints)
        .arg(aBackup);
}

void TFitwellSession::SaveCalib(const QString& aFile)
{
    bool oldUnreadable = false;
    const QString backup = FCalib.Save(aFile, &FScheme, &oldUnreadable);
    const QString notice = SavedBackupNotice(aFile, backup, oldUnreadable, FCalib.ActivePointsCount());
    // The notice is dropped when no UI is set.
    if (!notice.isEmpty() && FUi)
        FUi->Notice(notice);
}
