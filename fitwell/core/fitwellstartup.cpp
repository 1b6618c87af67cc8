#include "fitwellstartup.h"

#include "attacheddata.h"
#include "calibdocument.h"
#include "calibverify.h"
#include "exchangestatus.h"
#include "files.h"
#include "fitwellerrors.h"
#include "fitwellhelp.h"
#include "plainmeminifile.h"
#include "programinfo.h"
#include "schemecodec.h"
#include "schemememory.h"
#include "stopsignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

namespace {
const QString kDefaultTechNumber = QStringLiteral("10000000");
const QString kSchemeNotFound = QStringLiteral("Не найден файл схемы!");

// Why a file the user named exists and still cannot be read as a file (a FIFO, a device, a
// folder), after the links the user made; empty for a regular file or no file at all.
QString NotAFileReason(const QString& aFile)
{
    const QFileInfo info(aFile);
    if (!info.exists() || info.isFile())
        return {};
    const QString target = info.canonicalFilePath();
    const QString reason = NonRegularFileReason(target.isEmpty() ? aFile : target, true);
    return reason.isEmpty() ? QStringLiteral("это не обычный файл") : reason;
}

// A file named on the command line: missing, or there but no regular file, each said as it is.
void CheckNamedFile(const QString& aFile, const QString& aWhat, int aExitCode, int& aExitCodeOut)
{
    const QString reason = NotAFileReason(aFile);
    if (!reason.isEmpty()) {
        aExitCodeOut = aExitCode;
        throw EFitwellError(QStringLiteral("Указанный файл %1 \"%2\" не может быть прочитан: %3!").arg(aWhat, aFile, reason));
    }
    if (!QFileInfo(aFile).isFile()) {
        aExitCodeOut = aExitCode;
        throw EFitwellError(QStringLiteral("Не найден указанный файл %1 \"%2\"!").arg(aWhat, aFile));
    }
}
} // namespace

TFitwellStartup::TFitwellStartup(const QStringList& aParameters, IFitwellUi* aUi)
    : FCommandLine(aParameters), FSession(aUi), FUi(aUi)
{
    ParseCommandLineSwitches();
}

void TFitwellStartup::ParseCommandLineSwitches()
{
    FSaveAndTerminateMode = FCommandLine.FindFlag(QStringLiteral("saveandterminate"));
    FWriteAndTerminateMode = FCommandLine.FindFlag(QStringLiteral("writeandterminate"));
    FReadAndTerminateMode = FCommandLine.FindFlag(QStringLiteral("readandterminate"));
    FIgnoreRequirements = FCommandLine.FindFlag(QStringLiteral("ignorerequirements"));
    FCreatePortableVersion = FCommandLine.FindFlag(QStringLiteral("createportableversion"));
    FCreatePortableVersionPath = FCommandLine.FindValue(QStringLiteral("createportableversion"));
    FAsFound = FCommandLine.FindFlag(QStringLiteral("asfound"));
    FVerify = FCommandLine.FindFlag(QStringLiteral("verify"));
    FReportFile = FCommandLine.FindValue(QStringLiteral("report"));
    FTerminateMode = FSaveAndTerminateMode || FWriteAndTerminateMode || FReadAndTerminateMode;
    FSession.SetTerminateMode(FTerminateMode);
    FSession.SetIgnoreRequirements(FIgnoreRequirements);
}

std::vector<TQScheme> TFitwellStartup::LoadAttachedSchemes(const QString& aExecutable)
{
    std::vector<TQScheme> schemes;
    for (const auto& block : ReadAttachedDataFromFile(aExecutable)) {
        if (block->FSignature != kSchemeSignature)
            continue;
        TQScheme scheme;
        scheme.LoadScheme(block->FData);
        schemes.push_back(std::move(scheme));
    }
    return schemes;
}

std::optional<QString> TFitwellStartup::SchemeFileArgument() const
{
    if (auto file = FCommandLine.FindValue(QStringLiteral("scheme")))
        return file;
    for (const QString& file : FCommandLine.FileArguments())
        if (file.endsWith(QLatin1String(".otp")))
            return file;
    return std::nullopt;
}

std::optional<QString> TFitwellStartup::CalibFileArgument() const
{
    if (auto file = FCommandLine.FindValue(QStringLiteral("calib")))
        return file;
    for (const QString& file : FCommandLine.FileArguments())
        if (!file.endsWith(QLatin1String(".otp")))
            return file;
    return std::nullopt;
}

void TFitwellStartup::LoadSchemeFile(const QString& aFile)
{
    // Something that is no scheme (junk, an empty file) would give a scheme of defaults: no
    // parameters, and the program's folder for its files.
    const QString refusal = SchemeFileRefusal(aFile);
    if (!refusal.isEmpty()) {
        FExitCode = ecSchemeNotFound;
        throw EFitwellError(refusal);
    }
    FSession.Scheme().LoadScheme(aFile); // a scheme with a wrong value ends with the mode's code
}

void TFitwellStartup::SelectScheme()
{
    if (auto file = SchemeFileArgument()) {
        CheckNamedFile(*file, QStringLiteral("схемы"), ecSchemeNotFound, FExitCode);
        LoadSchemeFile(*file);
        return;
    }
    std::vector<TQScheme> schemes = LoadAttachedSchemes(ProgramFilePath());
    if (schemes.empty()) {
        // The installed program carries no scheme: the window asks for a scheme file.
        const QString file = FTerminateMode || FCreatePortableVersion || !FChooseSchemeFile ? QString()
                                                                                            : FChooseSchemeFile();
        if (file.isEmpty())
            throw EFitwellError(kSchemeNotFound);
        CheckNamedFile(file, QStringLiteral("схемы"), ecSchemeNotFound, FExitCode);
        LoadSchemeFile(file);
        return;
    }
    if (schemes.size() == 1) {
        FSession.Scheme() = schemes.front();
        return;
    }
    if (auto guid = FCommandLine.FindValue(QStringLiteral("guid"))) {
        for (const TQScheme& s : schemes)
            if (s.GUIDText() == *guid) {
                FSession.Scheme() = s;
                return;
            }
    }
    if (FTerminateMode || FCreatePortableVersion || !FChooseScheme)
        throw EFitwellError(kSchemeNotFound);
    const int index = FChooseScheme(schemes);
    if (index < 0 || index >= int(schemes.size()))
        throw EAbort(); // the caller ends the program
    FSession.Scheme() = schemes[size_t(index)];
}

void TFitwellStartup::AdjustToScheme()
{
    FSession.Calib().SizeToScheme(FSession.Scheme());
}

QString TFitwellStartup::GetExchangeInterfaceFile() const
{
    const QString folder = AppDataFolder() + ProgramName() + QLatin1Char('/');
    QDir().mkpath(folder);
    const QString common = folder + QStringLiteral("exchange.ini");
    if (QFileInfo::exists(common) || FSession.Scheme().FDecrypted)
        return common;
    return folder + FSession.Scheme().FSchemeFileName + QStringLiteral(".ini");
}

void TFitwellStartup::LoadConnectionSettings()
{
    QString file;
    if (auto value = FCommandLine.FindValue(QStringLiteral("exchange"))) {
        CheckNamedFile(*value, QStringLiteral("настроек связи с прибором"), ecExchangeNotFound, FExitCode);
        file = *value;
    } else {
        file = GetExchangeInterfaceFile();
    }
    if (QFileInfo::exists(file))
        FSession.Link().LoadExchangeInterface(file, QStringLiteral("ExchangeInterface"));
    else
        FSession.Link().CheckDefault(FSession.Scheme().FExchangeInterfaces);
}

void TFitwellStartup::ApplyTechNumberSwitch()
{
    FSession.SetTechNumber(FCommandLine.FindValue(QStringLiteral("tn")).value_or(kDefaultTechNumber));
}

void TFitwellStartup::LoadCalibFromCommandLine()
{
    QString file;
    if (auto value = CalibFileArgument()) {
        CheckNamedFile(*value, QStringLiteral("калибровки"), ecCalibNotFound, FExitCode);
        file = *value;
    }
    // A junk file would read as an empty table, and a write would then empty the instrument.
    if (!FSession.Calib().Load(file, &FSession.Scheme())) {
        FExitCode = ecCalibNotFound;
        throw EFitwellError(TCalibDocument::NothingReadMessage(file));
    }
    // The window offers this scheme when the calibration (its number, its folder) comes again
    // without one. A memory that cannot be written only loses that offer.
    if (!FTerminateMode && !FCreatePortableVersion && !file.isEmpty())
        TSchemeMemory().Remember(file, FSession.Scheme().FSchemeFilePath);
}

QString TFitwellStartup::CreateStandaloneVersion(const QString& aTarget)
{
    QString target = aTarget;
    if (target.isEmpty()) {
        QTemporaryFile temp(QDir::tempPath() + QLatin1Char('/') + ProgramName() + QStringLiteral("-XXXXXX"));
        temp.setAutoRemove(false);
        if (!temp.open())
            throw EFitwellError(QStringLiteral("Не удалось создать временный файл"));
        target = temp.fileName();
    }
    QByteArray image;
    if (!ReadWholeFile(ProgramFilePath(), image))
        throw EFitwellError(QStringLiteral("Не удалось прочитать файл программы \"%1\"").arg(ProgramFilePath()));
    // The copy carries exactly one scheme: blocks of a stand-alone original are left behind.
    for (;;) {
        QByteArray rest = image;
        auto block = ReadLastAttachedData(rest);
        if (!block || block->FSignature != kSchemeSignature)
            break;
        image = rest;
    }
    const TQScheme& scheme = FSession.Scheme();
    auto readText = [&scheme]() {
        if (!scheme.FDecrypted && !scheme.FSchemeFilePath.isEmpty() && QFileInfo(scheme.FSchemeFilePath).isFile())
            return TPlainMemIniFile(scheme.FSchemeFilePath);
        // A scrambled scheme: the text it was loaded from.
        return TPlainMemIniFile::FromBytes(
            EncodeText(scheme.FSourceLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), scheme.FSourceEncoding));
    };
    const TPlainMemIniFile text = readText();
    WriteAttachedData(image, TAttachedData(EncodeSchemeText(text), kSchemeSignature));
    WriteFileAtomicOrThrow(target, image);
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                      | QFileDevice::ExeOther | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

int TFitwellStartup::FailureCode() const
{
    if (FExitCode != 0)
        return FExitCode;
    if (FCreatePortableVersionPath && !FTerminateMode)
        return ecPortableFailed;
    if (FWriteAndTerminateMode)
        return ecWriteFailed;
    if (FSaveAndTerminateMode)
        return ecSaveFailed;
    return ecReadFailed;
}

void TFitwellStartup::Report(const std::exception& aError)
{
    if (FUi)
        FUi->ReportException(aError);
}

int TFitwellStartup::RunHeadless()
{
    // Ctrl+C, kill or a closed terminal stop a write between frames, recorded, instead of at once.
    const TStopSignals stopSignals;
    FSession.SetCancelRequested([] { return TStopSignals::Requested(); });
    try {
        SelectScheme();
        AdjustToScheme();
    } catch (const std::exception& e) {
        Report(e);
        return FailureCode();
    }
    if (FCreatePortableVersionPath) {
        try {
            const QString path = CreateStandaloneVersion(*FCreatePortableVersionPath);
            TConsoleUi::Print(QStringLiteral("Портативная версия программы успешно создана: %1").arg(path));
            return FExitCode;
        } catch (const std::exception& e) {
            Report(e);
            return FExitCode != 0 ? FExitCode : ecPortableFailed;
        }
    }
    try {
        LoadConnectionSettings();
        TConsoleUi::Print(FSession.Link().CreateDescription());
        ApplyTechNumberSwitch();
        LoadCalibFromCommandLine();
        // A report that could not be written is known before anything is sent.
        if (FReportFile) {
            QString refusal = ReportPathRefusal(*FReportFile);
            if (refusal.isEmpty() && !FWriteReport)
                refusal = QStringLiteral("Отчёт в этом режиме не создаётся!");
            if (refusal.isEmpty() && FReportRefusal)
                refusal = FReportRefusal();
            // The calibration a write or a save reports on is known now: one without active points
            // gives no report, and that is no reason to learn of it after the instrument is written.
            if (refusal.isEmpty() && (FWriteAndTerminateMode || FSaveAndTerminateMode)
                && FSession.Calib().ActivePointsCount() == 0)
                refusal = QStringLiteral("В калибровке нет активных точек: отчёт о калибровке не создан, %1.")
                              .arg(FWriteAndTerminateMode ? QStringLiteral("в прибор ничего не записано")
                                                          : QStringLiteral("калибровка не сохранена"));
            if (!refusal.isEmpty())
                throw EFitwellError(refusal);
        }
    } catch (const std::exception& e) {
        Report(e);
        return FailureCode();
    }
    QString savedFile;
    if (FReadAndTerminateMode) {
        try {
            FSession.Calib().Clear(&FSession.Scheme());
            if (!FSession.ReadFromDevice())
                return ecReadFailed;
            const QString file = FSession.Scheme().GetPrimaryCalibFilePath(FSession.TechNumber());
            savedFile = file;
            FSession.SaveCalib(file);
            TConsoleUi::Print(QStringLiteral("Калибровка сохранена в \"%1\"").arg(file));
        } catch (const std::exception& e) {
            Report(e);
            return ecReadFailed;
        }
    }
    if (FSaveAndTerminateMode) {
        try {
            // The saved file would not say what the user's file says.
            if (!FSession.Calib().FUnkeptValues.isEmpty())
                throw EFitwellError(UnkeptValuesText(FSession.Calib()) + QStringLiteral(" Калибровка не сохранена."));
            const QString file = FSession.Scheme().GetPrimaryCalibFilePath(FSession.TechNumber());
            FSession.SaveCalib(file);
            savedFile = file;
            TConsoleUi::Print(QStringLiteral("Калибровка сохранена в \"%1\"").arg(file));
        } catch (const std::exception& e) {
            Report(e);
            FExitCode = ecSaveFailed;
        }
    }
    TWriteSteps write;
    if (FWriteAndTerminateMode) {
        write.AsFound = FAsFound;
        write.Verify = FVerify;
        // A run that reads the instrument anyway files its records under the number it holds:
        // without "tn" that number is taken, a different "tn" refuses the write.
        write.CheckTechNumber = FAsFound || FVerify || FReportFile.has_value();
        write.AdoptTechNumber = !FCommandLine.FindValue(QStringLiteral("tn")).has_value();
        try {
            if (RunCommandLineWrite(FSession, write, ecWriteFailed) != 0)
                FExitCode = ecWriteFailed;
        } catch (const std::exception& e) {
            Report(e);
            FExitCode = ecWriteFailed;
        }
    }
    if (FReportFile && FExitCode == 0)
        return WriteRunReport(savedFile, FWriteAndTerminateMode ? &write : nullptr);
    if (FReportFile) {
        // Says what did not happen, never that a write that took place failed.
        QString why;
        if (FWriteAndTerminateMode && write.Written)
            why = write.Verify && !write.Verified.Ok() ? QStringLiteral("запись не прошла проверку чтением")
                                                       : QStringLiteral("записи калибровки не сохранены");
        else if (FWriteAndTerminateMode)
            why = QStringLiteral("калибровка не записана в прибор");
        else if (FSaveAndTerminateMode)
            why = QStringLiteral("калибровка не сохранена");
        else
            why = QStringLiteral("калибровка не прочитана из прибора");
        TConsoleUi::Print(QStringLiteral("Отчёт не создан: %1.").arg(why));
    }
    return FExitCode;
}

// ---------------------------------------------------------------------------------------------

void TConsoleUi::Print(const QString& aText)
{
    const QByteArray bytes = aText.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void TConsoleUi::BeginOperation(const QString& aText)
{
    if (!aText.isEmpty())
        Print(aText);
}

void TConsoleUi::SetOperationStatus(const QString& aText)
{
    Print(aText);
}

void TConsoleUi::EndOperation(bool, const QString& aText, const QString& aReason)
{
    // As the window does: a failed exchange adds its reason (a port without rights says what to do).
    Print(aReason.isEmpty() ? aText : aText + QStringLiteral(": ") + aReason);
}

void TConsoleUi::Notice(const QString& aText)
{
    Print(aText);
}

void TConsoleUi::ReportException(const std::exception& aError)
{
    const QString message = ExceptionMessage(aError);
    if (!message.isEmpty())
        Print(QStringLiteral("Ошибка: %1").arg(message));
}

int RunFitwellCommandLine(const QStringList& aParameters, const TCalibReportWriter& aWriteReport,
                          const TCalibReportCheck& aReportRefusal)
{
    TConsoleUi ui;
    TFitwellStartup startup(aParameters, &ui);
    startup.FWriteReport = aWriteReport;
    startup.FReportRefusal = aReportRefusal;
    if (startup.Headless())
        return startup.RunHeadless();

    TConsoleUi::Print(FitwellHelpText().trimmed());
    try {
        startup.SelectScheme();
        TConsoleUi::Print(QStringLiteral("Схема: %1").arg(startup.FSession.Scheme().GetTitle()));
    } catch (const std::exception& e) {
        // Several attached schemes: list them for "guid".
        if (!startup.SchemeFileArgument()) {
            const auto schemes = TFitwellStartup::LoadAttachedSchemes(ProgramFilePath());
            if (schemes.size() > 1) {
                for (const TQScheme& s : schemes)
                    TConsoleUi::Print(QStringLiteral("Схема: %1 %2").arg(s.GUIDText(), s.GetTitle()));
                return startup.FExitCode;
            }
        }
        ui.ReportException(e);
    }
    return startup.FExitCode;
}
