#pragma once
// Start-up of the program without windows: switches, scheme selection (switch or attached blocks),
// connection settings, technological number, calibration, the terminate modes with their exit
// codes, and stand-alone versions. The window (later) runs the same steps and adds its dialogs.

#include "calibreportdata.h"
#include "commandline.h"
#include "fitwellsession.h"

#include <functional>
#include <optional>
#include <vector>

enum TFitwellExitCode : int {
    ecSchemeNotFound = 128,
    ecExchangeNotFound = 129,
    ecCalibNotFound = 130,
    ecWriteFailed = 131,
    ecReadFailed = 132,       // "readandterminate"
    ecPortableFailed = 133,   // "createportableversion"
    ecSaveFailed = 65535,     // arrives as 255 on POSIX
};

struct TWriteSteps;

class TFitwellStartup {
public:
    TFitwellStartup(const QStringList& aParameters, IFitwellUi* aUi);

    TCommandLine FCommandLine;
    TFitwellSession FSession;
    int FExitCode = 0;

    bool FTerminateMode = false;
    bool FSaveAndTerminateMode = false;
    bool FWriteAndTerminateMode = false;
    bool FReadAndTerminateMode = false;
    bool FIgnoreRequirements = false;
    bool FCreatePortableVersion = false;            // the flag
    std::optional<QString> FCreatePortableVersionPath; // the value switch
    bool FAsFound = false;                 // "/asfound": keep the instrument's calibration before a write
    bool FVerify = false;                  // "/verify": read the write back and compare
    std::optional<QString> FReportFile;    // "/report:FILE.pdf"
    // Draws the report (the program sets it; the core has no fonts or PDF).
    TCalibReportWriter FWriteReport;
    // Asked before anything is sent or saved: a missing font is no reason to learn of it after a write.
    TCalibReportCheck FReportRefusal;

    // With several attached schemes and no matching "guid": returns the chosen index, or -1 to
    // end the program. Unset: the choice fails with "Не найден файл схемы!".
    std::function<int(const std::vector<TQScheme>&)> FChooseScheme;
    // No scheme given and none attached: returns a scheme file chosen by the user, or empty.
    std::function<QString()> FChooseSchemeFile;

    // True when the program runs without a window.
    bool Headless() const { return FTerminateMode || FCreatePortableVersionPath.has_value(); }

    void ParseCommandLineSwitches();
    void SelectScheme();
    // Loads a scheme file the user named; one that is no scheme sets 128 and throws what is missing.
    void LoadSchemeFile(const QString& aFile);
    void AdjustToScheme();
    void LoadConnectionSettings();
    void ApplyTechNumberSwitch();
    void LoadCalibFromCommandLine();
    QString GetExchangeInterfaceFile() const;
    // The scheme file: "scheme", else a file argument ending in ".otp".
    std::optional<QString> SchemeFileArgument() const;
    // The calibration file: "calib", else the first other file argument.
    std::optional<QString> CalibFileArgument() const;
    // Returns the path of the new stand-alone executable.
    QString CreateStandaloneVersion(const QString& aTarget);

    // Every scheme block attached to an executable, last attached first.
    static std::vector<TQScheme> LoadAttachedSchemes(const QString& aExecutable);

    // The whole windowless run: start-up, then the terminate mode or the stand-alone version.
    // Returns the exit code. Errors go to the UI's ReportException.
    int RunHeadless();

private:
    IFitwellUi* FUi;
    int FailureCode() const;
    void Report(const std::exception& aError);
    // The terminate modes' report (calibreport.cpp); the file the run saved, if any.
    int WriteRunReport(const QString& aSavedFile, const TWriteSteps* aWrite);
};

// What a run's report holds: the session's calibration, scheme and number, the file it vouches for
// (the as-left file after a verified write, else aFile), and after a write (aWrite) the values the
// instrument holds, the as-found calibration and the read-back's result. The command line's
// "/report:" and scripts that write the same way take it from here.
TCalibReportData RunReportData(const TFitwellSession& aSession, const QString& aFile, const TWriteSteps* aWrite);

// Command-line UI: status texts and errors on stderr.
class TConsoleUi : public IFitwellUi {
public:
    void BeginOperation(const QString& aText) override;
    void SetOperationStatus(const QString& aText) override;
    void EndOperation(bool aSuccess, const QString& aText, const QString& aReason) override;
    void Notice(const QString& aText) override;
    void ReportException(const std::exception& aError) override;
    static void Print(const QString& aText);
};

// Entry of the executable while it has no window: a headless run, or the usage text.
int RunFitwellCommandLine(const QStringList& aParameters, const TCalibReportWriter& aWriteReport = {},
                          const TCalibReportCheck& aReportRefusal = {});
