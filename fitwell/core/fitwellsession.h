#pragma once
// What the command line, a script or the device worker works on: a scheme, a calibration, a
// connection record and a technological number, with the options of a run. Each device step opens
// one operation and runs the transfer (calibtransfer.h) over it; nothing of an earlier step is
// kept: a step's result says how it went.

#include "calibtransfer.h"
#include "exchangeinterface.h"

#include <QString>

#include <functional>
#include <optional>

class TFitwellSession {
public:
    explicit TFitwellSession(IFitwellUi* aUi = nullptr) : FUi(aUi) {}

    TQScheme& Scheme() { return FScheme; }
    const TQScheme& Scheme() const { return FScheme; }
    TCalib& Calib() { return FCalib; }
    const TCalib& Calib() const { return FCalib; }
    TExchangeInterface& Link() { return FLink; }
    const TExchangeInterface& Link() const { return FLink; }

    IFitwellUi* Ui() const { return FUi; }
    void SetUi(IFitwellUi* aUi) { FUi = aUi; }
    // Unattended: a write does not ask the instrument's identification first.
    bool TerminateMode() const { return FTerminateMode; }
    void SetTerminateMode(bool aValue) { FTerminateMode = aValue; }
    bool IgnoreRequirements() const { return FIgnoreRequirements; }
    void SetIgnoreRequirements(bool aValue) { FIgnoreRequirements = aValue; }
    // Asked between the frames of a read or write: true stops it there (a terminating signal).
    void SetCancelRequested(std::function<bool()> aAsk) { FCancelRequested = std::move(aAsk); }

    const QString& TechNumber() const { return FTechNumber; }
    // Tells the UI (TechNumberChanged).
    void SetTechNumber(const QString& aValue);

    // The transfer's context: the scheme, the UI, the stop.
    TTransferContext Context() const { return {FScheme, FUi, FCancelRequested}; }

    // Throws EAbort when the identification query fails (already reported), EFitwellError when the
    // instrument is refused.
    void AssertRequirementsMet();
    // False without any exchange when the scheme gives no address; EAbort when a read fails.
    bool ReadTechNumber();
    // The calling command clears the calibration first. False (nothing read) when the scheme gives
    // no number address; EAbort when a read fails.
    bool ReadFromDevice();
    // What the write did; a failed write was reported and its log saved. EFitwellError, before
    // anything is sent, when CalibWriteRefusal refuses the calibration or the write log cannot be
    // opened. aNote goes into the log entry; aRestoreStamp writes the calibration's own time stamp.
    TCalibWriteResult WriteToDevice(const QString& aNote = QString(), bool aRestoreStamp = false);
    // The identification text; EAbort when the query fails.
    QString ReadIdentification();
    // FCalib.Save, and a notice when the old file was kept as a backup. Throws EFitwellError.
    void SaveCalib(const QString& aFile);

    // "OK" / "ошибка!"
    static QString ResultText(bool aSuccess) { return TransferResultText(aSuccess); }

private:
    TQScheme FScheme;
    TCalib FCalib;
    TExchangeInterface FLink;
    QString FTechNumber = QStringLiteral("10000000");
    IFitwellUi* FUi = nullptr;
    bool FTerminateMode = false;
    bool FIgnoreRequirements = false;
    std::function<bool()> FCancelRequested;
};

// "Файл … не читался как калибровка; прежний файл сохранён как …" for a save that kept the old
// file as a backup (empty when it kept none).
QString SavedBackupNotice(const QString& aFile, const QString& aBackup, bool aOldUnreadable, int aActivePoints);
