// The report of a terminate mode ("/report:FILE").
#include "calibcheck.h"
#include "calibverify.h"
#include "fitwellerrors.h"
#include "fitwellstartup.h"

int TFitwellStartup::WriteRunReport(const QString& aSavedFile, const TWriteSteps* aWrite)
{
    const int failure = FailureCode();
    // A report that fails after the run's work says that the work itself was done.
    auto done = [this]() {
        return FWriteAndTerminateMode  ? QStringLiteral("Калибровка записана в прибор. ")
               : FSaveAndTerminateMode ? QStringLiteral("Калибровка сохранена. ")
                                       : QStringLiteral("Калибровка прочитана и сохранена. ");
    };
    // The file the report vouches for: what the instrument was verified to hold, else the file
    // the run saved or loaded.
    QString file = aSavedFile;
    if (aWrite && !aWrite->Verified.AsLeftFile.isEmpty())
        file = aWrite->Verified.AsLeftFile;
    else if (file.isEmpty())
        file = CalibFileArgument().value_or(QString());
    TCalibReportData data = ReportDataFromSession(FSession, file, aWrite != nullptr);
    if (aWrite) {
        // What the instrument holds: each parameter as its stored bytes give it.
        if (aWrite->Written)
            data.Calib = CalibAsStored(FSession.FQScheme, FSession.FCalib);
        if (aWrite->FoundCalib)
            data.AsFound = aWrite->FoundCalib;
        if (aWrite->Verify)
            data.VerifyText = aWrite->Verified.Text();
    }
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
