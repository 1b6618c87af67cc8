#include "fitwellsession.h"

#include "calibcheck.h"
#include "calibverify.h"
#include "exchange.h"
#include "files.h"
#include "fitwellerrors.h"
#include "identification.h"
#include "operation.h"
#include "pointtime.h"
#include "sessionoperation.h"
#include "singles.h"
#include "textcodec.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSysInfo>
#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {
const QString kPoints = QStringLiteral("Точки калибровки");
const QString kCount = QStringLiteral("Количество точек");
const QString kParams = QStringLiteral("Параметры калибровки");

QString Hex(uint32_t aValue)
{
    return QString::number(aValue, 16).toUpper();
}

QString UserName()
{
    for (const char* name : {"USERNAME", "USER", "LOGNAME"}) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty())
            return v;
    }
#ifdef Q_OS_UNIX
    if (const passwd* pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    return QStringLiteral("?");
}

QString EnvOr(const char* aName, const char* aFallbackName, const QString& aFallback)
{
    QString v = qEnvironmentVariable(aName);
    if (v.isEmpty() && aFallbackName)
        v = qEnvironmentVariable(aFallbackName);
    return v.isEmpty() ? aFallback : v;
}
} // namespace

TCalibPoint DecodePointEntry(const TQScheme& aScheme, const unsigned char* aEntry)
{
    TCalibPoint p;
    p.Active = true;
    p.X = SingleAt(aScheme.FPointsInverted ? aEntry + 4 : aEntry);
    p.Y = SingleAt(aScheme.FPointsInverted ? aEntry : aEntry + 4);
    return p;
}

float DecodeFloatParameter(const TFloatCalibParameter& aParameter, const unsigned char* aData)
{
    return float((long double)aParameter.FKCoefficient * SingleAt(aData) + (long double)aParameter.FBCoefficient);
}

int IntegerParameterSize(const TIntegerCalibParameter& aParameter)
{
    return std::clamp(aParameter.FSize, 1, 4);
}

int64_t DecodeIntegerParameter(const TIntegerCalibParameter& aParameter, const unsigned char* aData)
{
    const int size = IntegerParameterSize(aParameter);
    uint64_t raw = 0;
    for (int b = 0; b < size; ++b)
        raw |= uint64_t(aData[b]) << (8 * b);
    if (!aParameter.FUnsigned && (aData[size - 1] & 0x80))
        raw |= ~uint64_t(0) << (8 * size);
    // 64-bit arithmetic that wraps instead of overflowing
    return int64_t(uint64_t(aParameter.FKCoefficient) * raw + uint64_t(aParameter.FBCoefficient));
}

QString BytesToHexText(const QByteArray& aData)
{
    QStringList parts;
    for (char c : aData)
        parts << QStringLiteral("%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

QString TFitwellSession::ResultText(bool aSuccess)
{
    return aSuccess ? QStringLiteral("OK") : QStringLiteral("ошибка!");
}

void TFitwellSession::SetTechNumber(const QString& aValue)
{
    FTechNumber = aValue;
    if (FUi)
        FUi->TechNumberChanged();
}

void TFitwellSession::Begin(const QString& aText)
{
    FLastExchange = TExchangeResult(); // an earlier operation's failure is not this one's reason
    if (FUi)
        FUi->BeginOperation(aText);
}

void TFitwellSession::Status(const QString& aText)
{
    if (FUi)
        FUi->SetOperationStatus(aText);
}

void TFitwellSession::End(bool aSuccess, const QString& aText)
{
    // A failure's message waits on a person: the link is not held meanwhile.
    if (!aSuccess && FOperation)
        FOperation->Release();
    if (FUi)
        FUi->EndOperation(aSuccess, aText, aSuccess ? QString() : FLastExchange.Text());
}

char TFitwellSession::Area(const QByteArray& aMemory) const
{
    return aMemory.isEmpty() ? '\0' : aMemory.at(0);
}

bool TFitwellSession::Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
{
    const TOperationScope operation(*this); // a call outside an operation is one of its own
    FLastExchange = FOperation->Read(aMem, aAddr, aData, aCount, FQScheme.FCOMChunk);
    return FLastExchange.Ok();
}

bool TFitwellSession::Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
{
    const TOperationScope operation(*this);
    FLastExchange = FOperation->Write(aMem, aAddr, aData, aCount, FQScheme.FCOMChunk);
    const QByteArray bytes(static_cast<const char*>(aData), aCount);
    if (FLastExchange.Ok())
        FLastWritten.push_back({aMem, aAddr, bytes});
    else
        FLastUnfinished = TWrittenBlock{aMem, aAddr, bytes, std::clamp(FLastExchange.Completed, 0, int(aCount))};
    return FLastExchange.Ok();
}

void TFitwellSession::SendDWIfHigh(int64_t aAddr)
{
    if (aAddr <= 6399)
        return;
    // The instrument answers or not; the write that follows tells.
    const TOperationScope operation(*this);
    FOperation->SendDW();
}

bool TFitwellSession::ReadAddressWord(char aMem, int32_t aAddr, uint32_t& aResult)
{
    unsigned char word[2] = {0, 0};
    if (!Read(aMem, uint32_t(aAddr), word, 2))
        return false;
    aResult = qFromLittleEndian<uint16_t>(word);
    return true;
}

void TFitwellSession::LogPartial(QStringList& aLog, const QString& aName) const
{
    if (FLastUnfinished && FLastUnfinished->Acknowledged > 0)
        aLog << QStringLiteral("%1: повреждена (записана частично: %2 из %3 байт)")
                    .arg(aName)
                    .arg(FLastUnfinished->Acknowledged)
                    .arg(FLastUnfinished->Bytes.size());
}

void TFitwellSession::CheckLayout() const
{
    const QString refusal = CalibLayoutRefusal(FQScheme);
    if (!refusal.isEmpty())
        throw EFitwellError(refusal);
}

void TFitwellSession::SaveCalib(const QString& aFile)
{
    bool oldUnreadable = false;
    const QString backup = FCalib.Save(aFile, &FQScheme, &oldUnreadable);
    if (!backup.isEmpty() && FUi && oldUnreadable)
        FUi->Notice(QStringLiteral("Файл \"%1\" не читался как калибровка; прежний файл сохранён как \"%2\".")
                        .arg(aFile, backup));
    else if (!backup.isEmpty() && FUi)
        FUi->Notice(QStringLiteral("В файле \"%1\" было больше активных точек, чем в сохранённой калибровке (%2); "
                                   "прежний файл сохранён как \"%3\".")
                        .arg(aFile)
                        .arg(FCalib.ActivePointsCount())
                        .arg(backup));
}

// ---------------------------------------------------------------------------------------------

void TFitwellSession::AssertRequirementsMet()
{
    const TOperationScope operation(*this);
    if (FIgnoreRequirements || (FQScheme.FAllowedPIDs.empty() && FQScheme.FAllowedMajorVersions.empty()))
        return;
    Begin(QStringLiteral("Чтение ID прибора"));
    QString id;
    FLastExchange = FOperation->IDRead(id);
    if (!FLastExchange) {
        End(false, QStringLiteral("Чтение ID прибора: %1").arg(ResultText(false)));
        throw EAbort();
    }
    const int pid = IDPID(id);
    const auto& pids = FQScheme.FAllowedPIDs;
    if (!pids.empty() && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
        End(false, QStringLiteral("Чтение ID прибора: %1").arg(ResultText(false)));
        throw EFitwellError(QStringLiteral("Программа не предназначена для работы с приборами с Product ID 0x%1!")
                                .arg(Hex(uint32_t(pid)).rightJustified(4, QLatin1Char('0'))));
    }
    const int major = IDMajorVersion(id);
    const auto& versions = FQScheme.FAllowedMajorVersions;
    if (!versions.empty() && std::find(versions.begin(), versions.end(), major) == versions.end()) {
        End(false, QStringLiteral("Чтение ID прибора: %1").arg(ResultText(false)));
        throw EFitwellError(
            QStringLiteral("Программа не предназначена для работы с приборами с версией прошивки %1!").arg(major));
    }
    End(true, QStringLiteral("Чтение ID прибора: %1").arg(ResultText(true)));
}

bool TFitwellSession::ReadTechNumber()
{
    const TOperationScope operation(*this);
    AssertRequirementsMet();
    const std::optional<QString> number = ReadNumberFromDevice();
    if (number)
        SetTechNumber(*number);
    return number.has_value();
}

std::optional<QString> TFitwellSession::ReadNumberFromDevice()
{
    const TOperationScope operation(*this);
    Begin(QStringLiteral("Чтение технологического номера"));
    std::optional<QString> number;
    auto fail = [this]() {
        End(false, QStringLiteral("Чтение технологического номера: %1").arg(ResultText(false)));
        throw EAbort();
    };
    if (FQScheme.FAnsiTechNumberAddr != -1) {
        char data[8];
        if (!Read('I', uint32_t(FQScheme.FAnsiTechNumberAddr), data, 8))
            fail();
        number = FromCp1251(QByteArray(data, 8));
    }
    if (FQScheme.FUTFTechNumberAddr != -1) {
        unsigned char data[16];
        if (!Read('I', uint32_t(FQScheme.FUTFTechNumberAddr), data, 16))
            fail();
        QString text;
        for (int i = 0; i < 8; ++i)
            text += QChar(qFromLittleEndian<uint16_t>(data + 2 * i));
        number = text;
    }
    End(number.has_value(), QStringLiteral("Чтение технологического номера: %1").arg(ResultText(number.has_value())));
    return number;
}

bool TFitwellSession::ReadFromDevice()
{
    const TOperationScope operation(*this);
    CheckLayout();
    if (!ReadTechNumber())
        return false;
    Begin(QString());
    auto fail = [this]() {
        End(false, QStringLiteral("Чтение: %1").arg(ResultText(false)));
        throw EAbort();
    };
    // A stop request ends the read between frames; nothing read so far is kept.
    auto Read = [this, &fail](char aMem, uint32_t aAddr, void* aData, uint16_t aCount) {
        if (FCancelRequested && FCancelRequested())
            fail();
        return TFitwellSession::Read(aMem, aAddr, aData, aCount);
    };
    const auto& s = FQScheme;

    Status(QStringLiteral("Чтение (%1)").arg(kCount));
    uint32_t countAddr = uint16_t(s.FPointsCountAddr);
    if (s.FPointsCountDynamicAddr != -1 && !ReadAddressWord('I', s.FPointsCountDynamicAddr, countAddr))
        fail();
    unsigned char countBytes[4] = {0, 0, 0, 0};
    if (!Read('I', countAddr, countBytes, uint16_t(s.FPointsCountSize)))
        fail();
    const uint32_t count = qFromLittleEndian<uint32_t>(countBytes);

    Status(QStringLiteral("Чтение (%1)").arg(kPoints));
    uint32_t tableAddr = uint16_t(s.FPointsAddr);
    if (s.FPointsDynamicAddr != -1 && !ReadAddressWord(Area(s.FPointsAddrMemory), s.FPointsDynamicAddr, tableAddr))
        fail();

    // The table never holds more than the scheme allows; a count from the device cannot make more.
    constexpr uint32_t kTableLimit = uint32_t(MaxCalibPoints);
    const uint32_t n = std::min({uint32_t(std::max(s.FMaxPointsCount, 0)), count, kTableLimit});
    const TPointTimeScope now; // every point read takes this time
    FCalib.Points.assign(n, TCalibPoint());
    for (uint32_t i = 0; i < n; ++i) {
        Status(QStringLiteral("Чтение (%1)").arg(QStringLiteral("%1: %2/%3").arg(kPoints).arg(i + 1).arg(n)));
        unsigned char entry[8];
        if (!Read('I', tableAddr + 8 * i, entry, 8))
            fail();
        FCalib.Points[i] = DecodePointEntry(s, entry);
        // What is no number is kept as the bytes found, so records can say exactly that.
        TCalibPoint& p = FCalib.Points[i];
        const char* x = reinterpret_cast<const char*>(s.FPointsInverted ? entry + 4 : entry);
        const char* y = reinterpret_cast<const char*>(s.FPointsInverted ? entry : entry + 4);
        if (!std::isfinite(p.X))
            p.RawX = QByteArray(x, 4);
        if (!std::isfinite(p.Y))
            p.RawY = QByteArray(y, 4);
    }

    Status(QStringLiteral("Чтение (%1)").arg(kParams));
    const size_t nf = std::min(FCalib.FloatParameters.size(), s.FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& sp = s.FFloatCalibParameters[i];
        Status(QStringLiteral("Чтение (%1)").arg(sp.FCaption));
        unsigned char data[4];
        if (!Read(Area(sp.FMemory), uint32_t(sp.FAddr), data, 4))
            fail();
        FCalib.FloatParameters[i] = DecodeFloatParameter(sp, data);
        if (!std::isfinite(FCalib.FloatParameters[i]))
            FCalib.FRawParameters[sp.FName] = QByteArray(reinterpret_cast<const char*>(data), 4);
    }

    Status(QStringLiteral("Чтение (%1)").arg(kParams));
    const size_t ni = std::min(FCalib.IntegerParameters.size(), s.FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i) {
        const auto& sp = s.FIntegerCalibParameters[i];
        Status(QStringLiteral("Чтение (%1)").arg(sp.FCaption));
        unsigned char data[4] = {0, 0, 0, 0};
        if (!Read(Area(sp.FMemory), uint32_t(sp.FAddr), data, uint16_t(IntegerParameterSize(sp))))
            fail();
        FCalib.IntegerParameters[i] = DecodeIntegerParameter(sp, data);
    }

    End(true, QStringLiteral("Чтение: %1").arg(ResultText(true)));
    return true;
}

bool TFitwellSession::WriteToDevice()
{
    const TOperationScope operation(*this);
    FLastWritten.clear();
    FLastUnfinished.reset();
    // Nothing is sent, not even the identification query, for a calibration that cannot be written.
    const QString refusal = CalibWriteRefusal(FQScheme, FCalib);
    if (!refusal.isEmpty())
        throw EFitwellError(refusal);
    // Unattended writes from the command line trust the operator's choice of scheme.
    if (!FTerminateMode)
        AssertRequirementsMet();
    const auto& s = FQScheme;
    const size_t ni = std::min(FCalib.IntegerParameters.size(), s.FIntegerCalibParameters.size());

    // The log is opened before the operation begins: a reports folder that cannot be made, or a log
    // that cannot be read (and would be replaced by this entry alone), refuses the write.
    const QString logFile = s.GetReportFile(FTechNumber);
    // The log's name is the program's: a link, a FIFO or another user's file there is refused.
    if (const QString kind = NonRegularFileReason(logFile); !kind.isEmpty())
        throw EFitwellError(QStringLiteral("Журнал записи \"%1\" не может быть записан: %2! Запись в прибор отменена.")
                                .arg(logFile, kind));
    QStringList log;
    TextEncoding logEncoding = TextEncoding::Utf8;
    if (QFileInfo::exists(logFile)) {
        QByteArray old;
        if (!ReadWholeFile(logFile, old))
            throw EFitwellError(QStringLiteral("Не удалось прочитать журнал записи \"%1\"!").arg(logFile));
        DecodedText decoded = DecodeText(old);
        logEncoding = decoded.encoding;
        log = SplitLines(decoded.text);
        log << QString();
    }
    Begin(QString());
    const QDateTime now = QDateTime::currentDateTime();
    log << QStringLiteral("[%1]").arg(QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                                      + now.time().toString(QStringLiteral("HH:mm:ss")));
    log << QStringLiteral("%1 @ %2").arg(UserName(),
                                          EnvOr("COMPUTERNAME", nullptr, QSysInfo::machineHostName()));
    log << FExchangeInterface.CreateDescription();
    if (!FWriteNote.isEmpty())
        log << FWriteNote;
    log << QStringLiteral("---");

    const qsizetype entryStart = log.size();
    auto logLine = [&log](const QString& aWhat, uint32_t aAddr, const QString& aValue, bool aOk) {
        log << QStringLiteral("%1 @ I:0x%2 = %3 -> %4").arg(aWhat, Hex(aAddr), aValue, ResultText(aOk));
    };
    // A stop request ends the write between frames, never inside one, and is recorded.
    bool cancelled = false;
    auto stopHere = [&]() {
        if (cancelled || !FCancelRequested || !FCancelRequested())
            return cancelled;
        cancelled = true;
        log << QStringLiteral("Запись прервана");
        return true;
    };
    auto steps = [&]() -> bool {
        Status(QStringLiteral("Запись (%1)").arg(kPoints));
        uint32_t tableAddr = uint16_t(s.FPointsAddr);
        if (s.FPointsDynamicAddr != -1 && !ReadAddressWord(Area(s.FPointsAddrMemory), s.FPointsDynamicAddr, tableAddr))
            return false;
        uint32_t h = 0;
        const int total = int(FCalib.Points.size());
        for (const TCalibPoint& p : FCalib.Points) {
            if (!p.Active)
                continue;
            Status(QStringLiteral("Запись (%1)").arg(QStringLiteral("%1: %2/%3").arg(kPoints).arg(h + 1).arg(total)));
            SendDWIfHigh(tableAddr);
            unsigned char entry[8];
            PutSingle(entry, s.FPointsInverted ? p.Y : p.X);
            PutSingle(entry + 4, s.FPointsInverted ? p.X : p.Y);
            const uint32_t addr = tableAddr + 8 * h;
            if (stopHere())
                return false;
            const bool ok = Write('I', addr, entry, 8);
            // Numbered as everywhere else: the entry's place in the instrument's table, from 1.
            const QString label = QStringLiteral("%1 %2").arg(QStringLiteral("Точка")).arg(h + 1);
            const int acked = ok ? 8 : FLastUnfinished->Acknowledged;
            const bool xFirst = !s.FPointsInverted;
            logLine(label, addr, LocaleFixed(p.X, s.FXDecimal), acked >= (xFirst ? 4 : 8));
            logLine(label, addr + 4, LocaleFixed(p.Y, s.FYDecimal), acked >= (xFirst ? 8 : 4));
            if (!ok) {
                LogPartial(log, label);
                return false;
            }
            ++h;
        }

        Status(QStringLiteral("Запись (%1)").arg(kCount));
        uint32_t countAddr = uint16_t(s.FPointsCountAddr);
        if (s.FPointsCountAddr < 0 && !ReadAddressWord('I', s.FPointsCountDynamicAddr, countAddr))
            return false;
        SendDWIfHigh(countAddr);
        unsigned char countBytes[4];
        qToLittleEndian<uint32_t>(h, countBytes);
        if (stopHere())
            return false;
        const bool countOk = Write('I', countAddr, countBytes, uint16_t(s.FPointsCountSize));
        log << QStringLiteral("%1 @ I:0x%2 = %3 -> %4").arg(kCount, Hex(countAddr)).arg(h).arg(ResultText(countOk));
        if (!countOk) {
            LogPartial(log, kCount);
            return false;
        }

        Status(QStringLiteral("Запись (%1)").arg(kParams));
        const size_t nf = std::min(FCalib.FloatParameters.size(), s.FFloatCalibParameters.size());
        for (size_t i = 0; i < nf; ++i) {
            const auto& sp = s.FFloatCalibParameters[i];
            if (s.FDecrypted && sp.FFactoryOnly)
                continue;
            Status(QStringLiteral("Запись (%1)").arg(sp.FCaption));
            SendDWIfHigh(sp.FAddr);
            const float value = FCalib.FloatParameters[i];
            const float stored = FloatParameterStored(sp, value).value(); // checked above
            unsigned char data[4];
            PutSingle(data, stored);
            if (stopHere())
                return false;
            const bool ok = Write('I', uint32_t(sp.FAddr), data, 4);
            // The value the stored bytes give, and the one asked for when that is another.
            const QString held = LocaleFixed(DecodeFloatParameter(sp, data), sp.FDecimal);
            const QString asked = LocaleFixed(value, sp.FDecimal);
            QStringList notes;
            if (sp.FKCoefficient != 1 || sp.FBCoefficient != 0)
                notes << QStringLiteral("K = %1, B = %2")
                             .arg(LocaleFixed(sp.FKCoefficient, sp.FDecimal), LocaleFixed(sp.FBCoefficient, sp.FDecimal));
            if (held != asked)
                notes << QStringLiteral("задано %1").arg(asked);
            logLine(sp.FCaption, uint32_t(sp.FAddr),
                    notes.isEmpty() ? held : QStringLiteral("%1 (%2)").arg(held, notes.join(QStringLiteral("; "))), ok);
            if (!ok) {
                LogPartial(log, sp.FCaption);
                return false;
            }
        }

        Status(QStringLiteral("Запись (%1)").arg(kParams));
        for (size_t i = 0; i < ni; ++i) {
            const auto& sp = s.FIntegerCalibParameters[i];
            if (s.FDecrypted && sp.FFactoryOnly)
                continue;
            Status(QStringLiteral("Запись (%1)").arg(sp.FCaption));
            SendDWIfHigh(sp.FAddr);
            unsigned char data[8];
            qToLittleEndian<uint64_t>(uint64_t(IntegerParameterStored(sp, FCalib.IntegerParameters[i]).value()), data);
            if (stopHere())
                return false;
            const bool ok = Write('I', uint32_t(sp.FAddr), data, uint16_t(std::clamp(sp.FSize, 1, 4)));
            const int64_t held = DecodeIntegerParameter(sp, data);
            QStringList notes;
            if (sp.FKCoefficient != 1 || sp.FBCoefficient != 0)
                notes << QStringLiteral("K = %1, B = %2").arg(sp.FKCoefficient).arg(sp.FBCoefficient);
            if (held != FCalib.IntegerParameters[i])
                notes << QStringLiteral("задано %1").arg(FCalib.IntegerParameters[i]);
            logLine(sp.FCaption, uint32_t(sp.FAddr),
                    notes.isEmpty() ? QString::number(held)
                                    : QStringLiteral("%1 (%2)").arg(held).arg(notes.join(QStringLiteral("; "))),
                    ok);
            if (!ok) {
                LogPartial(log, sp.FCaption);
                return false;
            }
        }

        Status(QStringLiteral("Запись (%1)").arg(kParams));
        const auto& stamp = s.FWriteDateTimeParameter;
        if (stamp.FPresent && !(s.FDecrypted && stamp.FFactoryOnly)) {
            QByteArray data = stamp.NowData();
            // A write-back gives the instrument the date its old calibration was written on.
            const bool restored = FRestoreStamp && !data.isEmpty() && FCalib.FDeviceStamp.size() == data.size();
            if (restored)
                data = FCalib.FDeviceStamp;
            if (stopHere())
                return false;
            const bool ok = !data.isEmpty() && Write('I', uint32_t(stamp.FAddr), data.constData(), uint16_t(data.size()));
            logLine(QStringLiteral("Метка времени"), uint32_t(stamp.FAddr),
                    QStringLiteral("{%1} (%2%3)")
                        .arg(BytesToHexText(data), stamp.FFormat,
                             restored ? QStringLiteral("; прежняя метка калибровки восстановлена") : QString()),
                    ok);
            if (!ok) {
                LogPartial(log, QStringLiteral("Метка времени"));
                return false;
            }
        }
        return true;
    };

    auto finish = [&](bool aSuccess) -> QString {
        log << QStringLiteral("---");
        if (!aSuccess) // what the instrument now holds, entry by entry
            log << HoldingsAfterFailedWrite(s, FCalib.ActivePointsCount(), FLastWritten, FLastUnfinished);
        log << QStringLiteral("Overall: %1").arg(ResultText(aSuccess));
        QString error;
        WriteFileAtomic(logFile, EncodeText(log.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), logEncoding),
                        &error, TFileOrigin::Program);
        End(aSuccess, QStringLiteral("Запись: %1").arg(ResultText(aSuccess)));
        return error;
    };

    bool success = false;
    try {
        success = steps();
    } catch (...) {
        finish(false);
        throw;
    }
    const QString logError = finish(success);
    if (FOperation)
        FOperation->Release(); // the notice below waits on a person
    if (cancelled && FUi) {
        // What the instrument holds now: the items written before the stop; the rest is as it was.
        QStringList written;
        for (qsizetype i = entryStart; i < log.size(); ++i)
            if (log[i].endsWith(QStringLiteral("-> OK")) || log[i].contains(QStringLiteral(": повреждена (")))
                written << QStringLiteral("  ") + log[i];
        FUi->Notice(written.isEmpty()
                        ? QStringLiteral("Запись прервана: в прибор ничего не записано, он хранит прежнюю калибровку.")
                        : QStringLiteral("Запись прервана. В приборе теперь записано (остальное — прежнее):\n%1")
                              .arg(written.join(QLatin1Char('\n'))));
    }
    if (!logError.isEmpty())
        throw EFitwellError(QStringLiteral("Не удалось сохранить журнал записи \"%1\": %2").arg(logFile, logError));
    return success;
}

QString FitwellUserName()
{
    return UserName();
}
