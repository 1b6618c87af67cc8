// The report of a terminate mode ("/report:FILE").
#include "calibcheck.h"
#include "calibverify.h"
#include "fitwellerrors.h"
#include "fitwellstartup.h"

TCalibReportData RunReportData(const TFitwellSession& aSession, const QString& aFile, const TWriteSteps* aWrite)
{
    // The file the report vouches for: what the instrument was verified to hold, else the file
    // the run saved or loaded.
    QString file = aFile;
    if (aWrite && !aWrite->Verified.AsLeftFile.isEmpty())
        file = aWrite->Verified.AsLeftFile;
    TCalibReportData data = ReportDataFromSession(aSession, file, aWrite != nullptr);
    if (aWrite) {
        // What the instrument holds: each parameter as its stored bytes give it.
        if (aWrite->Written)
            data.Calib = CalibAsStored(aSession.Scheme(), aSession.Calib());
        if (aWrite->FoundCalib)
            data.AsFound = aWrite->FoundCalib;
        if (aWrite->Verify)
            data.VerifyText = aWrite->Verified.Text();
    }
    return data;
}

int TFitwellStartup::WriteRunReport(const QString& aSavedFile, const TWriteSteps* aWrite)
{
    const int failure = FailureCode();
    // A report that fails after the run's work says that the work itself was done.
    auto done = [this]() {
        return FWriteAndTerminateMode  ? QStringLiteral("Калибровка записана в прибор. ")
               : FSaveAndTerminateMode ? QStringLiteral("Калибровка сохранена. ")
                                       : QStringLiteral("Калибровка прочитана и сохранена. ");
    };
    TCalibReportData data = RunReportData(
        FSession, aSavedFile.isEmpty() ? CalibFileArgument().value_or(QString()) : aSavedFile, aWrite);
    if (FWriteAndTerminateMode || FReadAndTerminateMode) {
        try {
            SetReportIdentification(data, FSession.ReadIdentification());
        } catch (const std::exception& e) {
            Report(e);
            TConsoleUi::Print(done() + QStringLiteral("Отчёт не создан: прибор не ответил на запрос ID."));
            return failure;
        }
    }
    const QString error = FWriteReport(data, *FReportFile);
    if (!error.isEmpty()) {
        TConsoleUi::Print(QStringLiteral("Ошибка: %1").arg(error));
        TConsoleUi::Print(done() + QStringLiteral("Отчёт не создан."));
        return failure;
    }
    TConsoleUi::Print(QStringLiteral("Отчёт о калибровке сохранён в \"%1\"").arg(*FReportFile));
    return FExitCode;
}
