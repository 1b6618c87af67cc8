/*
 * Reads an instrument's calibration and writes it back over an exchange operation, frame by frame,
 * as laid out by a scheme. Each public function makes its own TTransferStep (or TWriteStep for a
 * write). The step passes Begin, Status and End to the context's optional Ui and keeps the last
 * exchange's result, so a failure shows its reason. On failure End releases the link and Abort
 * throws EAbort carrying that result. A device read runs in this order: layout check, requirement
 * check on the identification, technological number, then points, count and parameters;
 * ReadInstrumentCalib also reads the write timestamp. WriteCalibToDevice opens the write log
 * first, then writes the active points, their count, float and integer parameters and the stamp in
 * that order, logging each item, and saves the log even when an exception passes through.
 */
#include "calibtransfer.h"

#include "calibcheck.h"
#include "calibverify.h"
#include "files.h"
#include "fitwellerrors.h"
#include "identification.h"
#include "operation.h"
#include "pointtime.h"
#include "singles.h"
#include "textcodec.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {
// Section names shown in status texts; kCount also labels the count's line in the write log.
const QString kPoints = QStringLiteral("Точки калибровки");
const QString kCount = QStringLiteral("Количество точек");
const QString kParams = QStringLiteral("Параметры калибровки");

// Upper-case hex with no prefix or padding, e.g. 8000 gives "1F40"; callers add "0x" or pad it
// themselves.
QString Hex(uint32_t aValue)
{
    return QString::number(aValue, 16).toUpper();
}

// Takes the first non-empty of USERNAME, USER and LOGNAME; on Unix it then tries the password
// entry of the real user id; otherwise "?". Its result goes into the write log's header.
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

// An empty variable counts as unset: aName's value, else aFallbackName's when one is given, else
// aFallback.
QString EnvOr(const char* aName, const char* aFallbackName, const QString& aFallback)
{
    QString v = qEnvironmentVariable(aName);
    if (v.isEmpty() && aFallbackName)
        v = qEnvironmentVariable(aFallbackName);
    return v.isEmpty() ? aFallback : v;
}

// A memory area is named by the first character of its text; an empty text gives '\0'.
char Area(const QByteArray& aMemory)
{
    return aMemory.isEmpty() ? '\0' : aMemory.at(0);
}

// One call's frames: the operation, the context, and the last exchange of this call alone (its
// failure for the operation's end and for the result); made and dropped inside each function.
class TTransferStep {
public:
    // Holds references only, so the operation, context and scheme must outlive the step; each
    // function makes and drops its step within itself.
    TTransferStep(TExchangeOperation& aOperation, const TTransferContext& aContext)
        : FOperation(aOperation), FContext(aContext), S(aContext.Scheme)
    {
    }

    TExchangeOperation& FOperation;
    const TTransferContext& FContext;
    const TQScheme& S;
    // The most recent exchange's result; End shows its text on failure and Abort throws it.
    TExchangeResult FLast;

    void Begin(const QString& aText)
    {
        FLast = TExchangeResult(); // an earlier call's failure is not this one's reason
        if (FContext.Ui)
            FContext.Ui->BeginOperation(aText);
    }
    void Status(const QString& aText)
    {
        if (FContext.Ui)
            FContext.Ui->SetOperationStatus(aText);
    }
    void End(bool aSuccess, const QString& aText)
    {
        // A failure's message waits on a person: the link is not held meanwhile.
        if (!aSuccess)
            FOperation.Release();
        // On success no detail text is passed; on failure the detail is the last exchange's text.
        if (FContext.Ui)
            FContext.Ui->EndOperation(aSuccess, aText, aSuccess ? QString() : FLast.Text());
    }
    // False when the context gives no cancel callback.
    bool Cancelled() const { return FContext.CancelRequested && FContext.CancelRequested(); }
    // Callers call End(false, ...) before this, so the failure is shown and the link released
    // before the throw.
    [[noreturn]] void Abort() const { throw EAbort(FLast); }

    bool Read(char aMem, uint32_t aAddr, void* aData, uint16_t aCount)
    {
        // Splits the read into frames of the scheme's FCOMChunk size; FLast holds the result
        // whether it succeeds or not.
        FLast = FOperation.Read(aMem, aAddr, aData, aCount, S.FCOMChunk);
        return FLast.Ok();
    }
    // Reads a 16-bit little-endian pointer, e.g. bytes 00 19 give 0x1900; on failure aResult is
    // left as it was.
    bool ReadAddressWord(char aMem, int32_t aAddr, uint32_t& aResult)
    {
        unsigned char word[2] = {0, 0};
        if (!Read(aMem, uint32_t(aAddr), word, 2))
            return false;
        aResult = qFromLittleEndian<uint16_t>(word);
        return true;
    }
    // Only addresses of 6400 and up get the DW frame first; 6399 does not.
    void SendDWIfHigh(int64_t aAddr)
    {
        // The instrument answers or not; the write that follows tells.
        if (aAddr > 6399)
            FOperation.SendDW();
    }
};

// The write's frames with what each sent.
class TWriteStep : public TTransferStep {
public:
    using TTransferStep::TTransferStep;
    // Written lists each block the instrument acknowledged, in order; Unfinished holds the block a
    // write failed in and how many of its bytes were acknowledged.
    TCalibWriteResult FResult;

    bool Write(char aMem, uint32_t aAddr, const void* aData, uint16_t aCount)
    {
        // The sent bytes are copied either way; on failure Completed is clamped to 0..aCount, so a
        // reported 6 for a 4-byte write records 4 and -1 records 0.
        FLast = FOperation.Write(aMem, aAddr, aData, aCount, S.FCOMChunk);
        const QByteArray bytes(static_cast<const char*>(aData), aCount);
        if (FLast.Ok())
            FResult.Written.push_back({aMem, aAddr, bytes});
        else
            FResult.Unfinished = TWrittenBlock{aMem, aAddr, bytes, std::clamp(FLast.Completed, 0, int(aCount))};
        return FLast.Ok();
    }
    // "<name>: повреждена (записана частично: 2 из 4 байт)" for the block the write stopped in.
    void LogPartial(QStringList& aLog, const QString& aName) const
    {
        // A block that had no byte acknowledged is not called damaged, only one that stopped
        // part-way.
        if (FResult.Unfinished && FResult.Unfinished->Acknowledged > 0)
            aLog << QStringLiteral("%1: повреждена (записана частично: %2 из %3 байт)")
                        .arg(aName)
                        .arg(FResult.Unfinished->Acknowledged)
                        .arg(FResult.Unfinished->Bytes.size());
    }
};
} // namespace

// The cancel notice in WriteCalibToDevice finds written items by lines ending in "-> OK", so this
// text and that match go together.
QString TransferResultText(bool aSuccess)
{
    return aSuccess ? QStringLiteral("OK") : QStringLiteral("ошибка!");
}

// An entry is two 4-byte singles; FPointsInverted puts Y in the first four bytes. Every point read
// from the table is active.
TCalibPoint DecodePointEntry(const TQScheme& aScheme, const unsigned char* aEntry)
{
    TCalibPoint p;
    p.Active = true;
    p.X = SingleAt(aScheme.FPointsInverted ? aEntry + 4 : aEntry);
    p.Y = SingleAt(aScheme.FPointsInverted ? aEntry : aEntry + 4);
    return p;
}

// The stored single is scaled as K * raw + B in long double, then narrowed to float; e.g. K = 0.1,
// B = 2 and raw 50 give 7.
float DecodeFloatParameter(const TFloatCalibParameter& aParameter, const unsigned char* aData)
{
    return float((long double)aParameter.FKCoefficient * SingleAt(aData) + (long double)aParameter.FBCoefficient);
}

// Sizes outside 1..4 are clamped: 0 reads one byte, 8 reads four.
int IntegerParameterSize(const TIntegerCalibParameter& aParameter)
{
    return std::clamp(aParameter.FSize, 1, 4);
}

// Little-endian bytes, sign-extended when signed and the top byte's high bit is set. Example with
// size 2 and bytes FE FF: signed gives raw -2, and K = 3, B = 1 give -5; unsigned gives 65534 * 3
// + 1 = 196603.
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

// Two upper-case hex digits per byte, space-separated, e.g. {0x0A, 0xFF} gives "0A FF"; an empty
// array gives an empty text.
QString BytesToHexText(const QByteArray& aData)
{
    QStringList parts;
    for (char c : aData)
        parts << QStringLiteral("%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

QString FitwellUserName()
{
    return UserName();
}

// Returns without a frame when aIgnore is set or the scheme lists neither allowed product IDs nor
// major versions. Each list is checked only when it is non-empty. A failed ID read ends the
// operation and throws EAbort. A mismatch ends it as failed and throws EFitwellError naming the
// product ID as at least four hex digits, e.g. 0x1A as "001A", or the firmware major version.
void CheckRequirements(TExchangeOperation& aOperation, const TTransferContext& aContext, bool aIgnore)
{
    const TQScheme& scheme = aContext.Scheme;
    if (aIgnore || (scheme.FAllowedPIDs.empty() && scheme.FAllowedMajorVersions.empty()))
        return;
    TTransferStep t(aOperation, aContext);
    const QString failed = QStringLiteral("Чтение ID прибора: %1").arg(TransferResultText(false));
    t.Begin(QStringLiteral("Чтение ID прибора"));
    QString id;
    t.FLast = aOperation.IDRead(id);
    if (!t.FLast) {
        t.End(false, failed);
        t.Abort();
    }
    const int pid = IDPID(id);
    const auto& pids = scheme.FAllowedPIDs;
    if (!pids.empty() && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
        t.End(false, failed);
        throw EFitwellError(QStringLiteral("Программа не предназначена для работы с приборами с Product ID 0x%1!")
                                .arg(Hex(uint32_t(pid)).rightJustified(4, QLatin1Char('0'))));
    }
    const int major = IDMajorVersion(id);
    const auto& versions = scheme.FAllowedMajorVersions;
    if (!versions.empty() && std::find(versions.begin(), versions.end(), major) == versions.end()) {
        t.End(false, failed);
        throw EFitwellError(
            QStringLiteral("Программа не предназначена для работы с приборами с версией прошивки %1!").arg(major));
    }
    t.End(true, QStringLiteral("Чтение ID прибора: %1").arg(TransferResultText(true)));
}

// The ANSI number is 8 bytes of CP1251 and the UTF number 8 little-endian UTF-16 units. When both
// addresses are set the UTF one wins, since it is read second. With neither set it returns no
// value and ends the operation as failed without throwing.
std::optional<QString> ReadDeviceTechNumber(TExchangeOperation& aOperation, const TTransferContext& aContext)
{
    TTransferStep t(aOperation, aContext);
    t.Begin(QStringLiteral("Чтение технологического номера"));
    std::optional<QString> number;
    auto fail = [&t]() {
        t.End(false, QStringLiteral("Чтение технологического номера: %1").arg(TransferResultText(false)));
        t.Abort();
    };
    if (t.S.FAnsiTechNumberAddr != -1) {
        char data[8];
        if (!t.Read('I', uint32_t(t.S.FAnsiTechNumberAddr), data, 8))
            fail();
        number = FromCp1251(QByteArray(data, 8));
    }
    if (t.S.FUTFTechNumberAddr != -1) {
        unsigned char data[16];
        if (!t.Read('I', uint32_t(t.S.FUTFTechNumberAddr), data, 16))
            fail();
        QString text;
        for (int i = 0; i < 8; ++i)
            text += QChar(qFromLittleEndian<uint16_t>(data + 2 * i));
        number = text;
    }
    t.End(number.has_value(),
          QStringLiteral("Чтение технологического номера: %1").arg(TransferResultText(number.has_value())));
    return number;
}

// The layout check comes first and throws before anything is sent; aCalib is filled only when a
// technological number was read, and no value means it was not touched.
std::optional<QString> ReadCalibFromDevice(TExchangeOperation& aOperation, const TTransferContext& aContext,
                                           TCalib& aCalib, bool aIgnoreRequirements)
{
    CheckCalibLayout(aContext.Scheme);
    CheckRequirements(aOperation, aContext, aIgnoreRequirements);
    const std::optional<QString> number = ReadDeviceTechNumber(aOperation, aContext);
    if (number)
        ReadCalibData(aOperation, aContext, aCalib);
    return number;
}

void CheckCalibLayout(const TQScheme& aScheme)
{
    const QString refusal = CalibLayoutRefusal(aScheme);
    if (!refusal.isEmpty())
        throw EFitwellError(refusal);
}

// A failed frame or a stop request ends the operation as failed and throws EAbort with the last
// exchange's result.
void ReadCalibData(TExchangeOperation& aOperation, const TTransferContext& aContext, TCalib& aCalib)
{
    TTransferStep t(aOperation, aContext);
    t.Begin(QString());
    auto fail = [&t]() {
        t.End(false, QStringLiteral("Чтение: %1").arg(TransferResultText(false)));
        t.Abort();
    };
    // A stop request ends the read between frames; nothing read so far is kept.
    auto Read = [&t, &fail](char aMem, uint32_t aAddr, void* aData, uint16_t aCount) {
        if (t.Cancelled())
            fail();
        return t.Read(aMem, aAddr, aData, aCount);
    };
    const auto& s = t.S;

    t.Status(QStringLiteral("Чтение (%1)").arg(kCount));
    // The static address is cut to 16 bits; with a dynamic address set, the pointer read from the
    // instrument replaces it.
    uint32_t countAddr = uint16_t(s.FPointsCountAddr);
    if (s.FPointsCountDynamicAddr != -1 && !t.ReadAddressWord('I', s.FPointsCountDynamicAddr, countAddr))
        fail();
    // Zeroed so a count narrower than four bytes reads as its own value, e.g. size 2 with bytes 05
    // 00 gives 5.
    unsigned char countBytes[4] = {0, 0, 0, 0};
    if (!Read('I', countAddr, countBytes, uint16_t(s.FPointsCountSize)))
        fail();
    const uint32_t count = qFromLittleEndian<uint32_t>(countBytes);

    t.Status(QStringLiteral("Чтение (%1)").arg(kPoints));
    uint32_t tableAddr = uint16_t(s.FPointsAddr);
    if (s.FPointsDynamicAddr != -1 && !t.ReadAddressWord(Area(s.FPointsAddrMemory), s.FPointsDynamicAddr, tableAddr))
        fail();

    // The table never holds more than the scheme allows; a count from the device cannot make more.
    constexpr uint32_t kTableLimit = uint32_t(MaxCalibPoints);
    // E.g. a scheme maximum of 32 with a device count of 1000 reads 32 points; a negative scheme
    // maximum reads none.
    const uint32_t n = std::min({uint32_t(std::max(s.FMaxPointsCount, 0)), count, kTableLimit});
    const TPointTimeScope now; // every point read takes this time
    aCalib.Points.assign(n, TCalibPoint());
    for (uint32_t i = 0; i < n; ++i) {
        t.Status(QStringLiteral("Чтение (%1)").arg(QStringLiteral("%1: %2/%3").arg(kPoints).arg(i + 1).arg(n)));
        unsigned char entry[8];
        if (!Read('I', tableAddr + 8 * i, entry, 8))
            fail();
        aCalib.Points[i] = DecodePointEntry(s, entry);
        // What is no number is kept as the bytes found, so records can say exactly that.
        TCalibPoint& p = aCalib.Points[i];
        // The same halves DecodePointEntry used, so a raw X or Y is the exact four bytes that gave
        // the non-finite value.
        const char* x = reinterpret_cast<const char*>(s.FPointsInverted ? entry + 4 : entry);
        const char* y = reinterpret_cast<const char*>(s.FPointsInverted ? entry : entry + 4);
        if (!std::isfinite(p.X))
            p.RawX = QByteArray(x, 4);
        if (!std::isfinite(p.Y))
            p.RawY = QByteArray(y, 4);
    }

    t.Status(QStringLiteral("Чтение (%1)").arg(kParams));
    // Reads only as many parameters as both the calibration and the scheme have;
    // ReadInstrumentCalib sizes the calibration to the scheme first.
    const size_t nf = std::min(aCalib.FloatParameters.size(), s.FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& sp = s.FFloatCalibParameters[i];
        t.Status(QStringLiteral("Чтение (%1)").arg(sp.FCaption));
        unsigned char data[4];
        if (!Read(Area(sp.FMemory), uint32_t(sp.FAddr), data, 4))
            fail();
        aCalib.FloatParameters[i] = DecodeFloatParameter(sp, data);
        // A non-finite value keeps its four stored bytes under the parameter's name, as points
        // keep RawX and RawY.
        if (!std::isfinite(aCalib.FloatParameters[i]))
            aCalib.FRawParameters[sp.FName] = QByteArray(reinterpret_cast<const char*>(data), 4);
    }

    t.Status(QStringLiteral("Чтение (%1)").arg(kParams));
    const size_t ni = std::min(aCalib.IntegerParameters.size(), s.FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i) {
        const auto& sp = s.FIntegerCalibParameters[i];
        t.Status(QStringLiteral("Чтение (%1)").arg(sp.FCaption));
        unsigned char data[4] = {0, 0, 0, 0};
        if (!Read(Area(sp.FMemory), uint32_t(sp.FAddr), data, uint16_t(IntegerParameterSize(sp))))
            fail();
        // Only the first IntegerParameterSize bytes are read and decoded.
        aCalib.IntegerParameters[i] = DecodeIntegerParameter(sp, data);
    }

    t.End(true, QStringLiteral("Чтение: %1").arg(TransferResultText(true)));
}

// A missing technological number has already been shown as a failure, so EAbort carries no result.
// The stamp is read only when the scheme has one with a non-empty current value and a non-negative
// address; its length is that value's. The file path and changed flag are cleared because this
// calibration comes from the instrument.
TCalib ReadInstrumentCalib(TExchangeOperation& aOperation, const TTransferContext& aContext, const TQScheme& aScheme,
                           bool aIgnoreRequirements)
{
    TCalib calib;
    calib.SizeToScheme(aScheme);
    if (!ReadCalibFromDevice(aOperation, aContext, calib, aIgnoreRequirements))
        throw EAbort(); // reported
    // The date of the instrument's last write goes with its calibration: a write-back restores it.
    const auto& stamp = aScheme.FWriteDateTimeParameter;
    const qsizetype size = stamp.FPresent ? stamp.NowData().size() : 0;
    if (size > 0 && stamp.FAddr >= 0) {
        TTransferStep t(aOperation, aContext);
        QByteArray data(size, '\0');
        t.Begin(QStringLiteral("Чтение (Метка времени)"));
        const bool ok = t.Read('I', uint32_t(stamp.FAddr), data.data(), uint16_t(size));
        t.End(ok, QStringLiteral("Чтение метки времени: %1").arg(TransferResultText(ok)));
        if (!ok)
            t.Abort();
        calib.FDeviceStamp = data;
    }
    calib.FFilePath.clear();
    calib.FChanged = false;
    return calib;
}

// Unlike CheckRequirements this always asks; a failed read ends the operation and throws EAbort.
QString ReadDeviceIdentification(TExchangeOperation& aOperation, const TTransferContext& aContext)
{
    TTransferStep t(aOperation, aContext);
    t.Begin(QStringLiteral("Чтение ID прибора"));
    QString id;
    t.FLast = aOperation.IDRead(id);
    t.End(t.FLast.Ok(), QStringLiteral("Чтение ID прибора: %1").arg(TransferResultText(t.FLast.Ok())));
    if (!t.FLast.Ok())
        t.Abort();
    return id;
}

// Merges runs of blocks in the same area that follow on without a gap, up to 0x4000 bytes a read.
// E.g. I:0x100 with 8 bytes, I:0x108 with 8 and I:0x200 with 4 take two reads: 16 bytes at 0x100,
// then 4 at 0x200. Read gets one slice per block, in order. A stop or failed read returns Ok false
// with fewer slices than blocks and does not throw.
TReadBackResult ReadBackBlocks(TExchangeOperation& aOperation, const TTransferContext& aContext,
                               const std::vector<TWrittenBlock>& aBlocks)
{
    TTransferStep t(aOperation, aContext);
    TReadBackResult result;
    t.Begin(QStringLiteral("Проверка записи"));
    // Neighbouring blocks of one area are read together (the point table in a few frames).
    size_t i = 0;
    const size_t n = aBlocks.size();
    while (i < n) {
        size_t end = i + 1;
        qsizetype length = aBlocks[i].Bytes.size();
        while (end < n && aBlocks[end].Mem == aBlocks[i].Mem && aBlocks[end].Addr == aBlocks[i].Addr + uint32_t(length)
               && length + aBlocks[end].Bytes.size() <= 0x4000) {
            length += aBlocks[end].Bytes.size();
            ++end;
        }
        // The count shown is how many blocks are covered once this read succeeds.
        t.Status(QStringLiteral("Проверка записи: %1/%2").arg(end).arg(n));
        if (t.Cancelled()) {
            t.End(false, QStringLiteral("Проверка записи прервана"));
            result.Exchange = t.FLast;
            return result;
        }
        QByteArray data(length, '\0');
        if (!t.Read(aBlocks[i].Mem, aBlocks[i].Addr, data.data(), uint16_t(length))) {
            t.End(false, QStringLiteral("Чтение для проверки записи: %1").arg(TransferResultText(false)));
            result.Exchange = t.FLast;
            return result;
        }
        qsizetype offset = 0;
        for (size_t k = i; k < end; ++k) {
            result.Read.push_back(data.mid(offset, aBlocks[k].Bytes.size()));
            offset += aBlocks[k].Bytes.size();
        }
        i = end;
    }
    t.End(true, QStringLiteral("Чтение для проверки записи: %1").arg(TransferResultText(true)));
    result.Ok = true;
    result.Exchange = t.FLast;
    return result;
}

TCalibWriteResult WriteCalibToDevice(TExchangeOperation& aOperation, const TTransferContext& aContext,
                                     const TCalib& aCalib, const TCalibWriteRequest& aRequest)
{
    TWriteStep t(aOperation, aContext);
    const auto& s = t.S;
    // Nothing is sent, not even the identification query, for a calibration that cannot be written.
    const QString refusal = CalibWriteRefusal(s, aCalib);
    if (!refusal.isEmpty())
        throw EFitwellError(refusal);
    // SkipRequirements leaves out the check entirely; IgnoreRequirements is passed down and makes
    // the check return at once.
    if (!aRequest.SkipRequirements)
        CheckRequirements(aOperation, aContext, aRequest.IgnoreRequirements);
    const size_t ni = std::min(aCalib.IntegerParameters.size(), s.FIntegerCalibParameters.size());

    // The log is opened before the operation begins: a reports folder that cannot be made, or a log
    // that cannot be read (and would be replaced by this entry alone), refuses the write.
    const QString logFile = s.GetReportFile(aRequest.TechNumber);
    // The log's name is the program's: a link, a FIFO or another user's file there is refused.
    if (const QString kind = NonRegularFileReason(logFile); !kind.isEmpty())
        throw EFitwellError(QStringLiteral("Журнал записи \"%1\" не может быть записан: %2! Запись в прибор отменена.")
                                .arg(logFile, kind));
    // An existing log's lines are kept and a blank line separates this entry from them.
    QStringList log;
    // A new log is UTF-8; an existing one is written back in the encoding it was found in.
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
    // The operation begins only after every refusal above, so a refused write never shows an
    // operation.
    t.Begin(QString());
    const QDateTime now = QDateTime::currentDateTime();
    // The entry header is the date in the locale's short format with the time, then "user @ host",
    // the link description, the optional note and "---".
    log << QStringLiteral("[%1]").arg(QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                                      + now.time().toString(QStringLiteral("HH:mm:ss")));
    log << QStringLiteral("%1 @ %2").arg(UserName(), EnvOr("COMPUTERNAME", nullptr, QSysInfo::machineHostName()));
    log << aRequest.LinkDescription;
    if (!aRequest.Note.isEmpty())
        log << aRequest.Note;
    log << QStringLiteral("---");

    // The cancel notice scans from here, so header lines are never counted as written items.
    const qsizetype entryStart = log.size();
    // Item lines read "<what> @ I:0x<hex address> = <value> -> OK" or "-> ошибка!".
    auto logLine = [&log](const QString& aWhat, uint32_t aAddr, const QString& aValue, bool aOk) {
        log << QStringLiteral("%1 @ I:0x%2 = %3 -> %4").arg(aWhat, Hex(aAddr), aValue, TransferResultText(aOk));
    };
    // A stop request ends the write between frames, never inside one, and is recorded.
    bool& cancelled = t.FResult.Cancelled;
    // Returns true once a stop was asked for, and logs the stop only the first time. It is called
    // after a frame's bytes are prepared and just before the write, so a frame is never cut.
    auto stopHere = [&]() {
        if (cancelled || !t.Cancelled())
            return cancelled;
        cancelled = true;
        log << QStringLiteral("Запись прервана");
        return true;
    };
    // Returns false at the first failed frame or stop, true once every item is written.
    auto steps = [&]() -> bool {
        t.Status(QStringLiteral("Запись (%1)").arg(kPoints));
        uint32_t tableAddr = uint16_t(s.FPointsAddr);
        if (s.FPointsDynamicAddr != -1
            && !t.ReadAddressWord(Area(s.FPointsAddrMemory), s.FPointsDynamicAddr, tableAddr))
            return false;
        // h counts the active points written: inactive points are skipped, so active ones pack
        // from the table's start. E.g. A, inactive B, C go to entries 0 and 1 and the count
        // written is 2.
        uint32_t h = 0;
        const int total = int(aCalib.Points.size());
        for (const TCalibPoint& p : aCalib.Points) {
            if (!p.Active)
                continue;
            t.Status(QStringLiteral("Запись (%1)").arg(QStringLiteral("%1: %2/%3").arg(kPoints).arg(h + 1).arg(total)));
            t.SendDWIfHigh(tableAddr);
            unsigned char entry[8];
            PutSingle(entry, s.FPointsInverted ? p.Y : p.X);
            PutSingle(entry + 4, s.FPointsInverted ? p.X : p.Y);
            const uint32_t addr = tableAddr + 8 * h;
            if (stopHere())
                return false;
            const bool ok = t.Write('I', addr, entry, 8);
            // Numbered as everywhere else: the entry's place in the instrument's table, from 1.
            const QString label = QStringLiteral("%1 %2").arg(QStringLiteral("Точка")).arg(h + 1);
            // After a failure, each half is logged OK only if its bytes were acknowledged. Not
            // inverted, X needs 4 and Y needs 8, so 6 of 8 logs X as OK and Y as an error;
            // inverted, the two swap.
            const int acked = ok ? 8 : t.FResult.Unfinished->Acknowledged;
            const bool xFirst = !s.FPointsInverted;
            logLine(label, addr, LocaleFixed(p.X, s.FXDecimal), acked >= (xFirst ? 4 : 8));
            logLine(label, addr + 4, LocaleFixed(p.Y, s.FYDecimal), acked >= (xFirst ? 8 : 4));
            if (!ok) {
                t.LogPartial(log, label);
                return false;
            }
            ++h;
        }

        t.Status(QStringLiteral("Запись (%1)").arg(kCount));
        uint32_t countAddr = uint16_t(s.FPointsCountAddr);
        // With a negative static count address, the address is the pointer read from
        // FPointsCountDynamicAddr.
        if (s.FPointsCountAddr < 0 && !t.ReadAddressWord('I', s.FPointsCountDynamicAddr, countAddr))
            return false;
        t.SendDWIfHigh(countAddr);
        unsigned char countBytes[4];
        // The count goes in little-endian; only its first FPointsCountSize bytes are sent.
        qToLittleEndian<uint32_t>(h, countBytes);
        if (stopHere())
            return false;
        const bool countOk = t.Write('I', countAddr, countBytes, uint16_t(s.FPointsCountSize));
        log << QStringLiteral("%1 @ I:0x%2 = %3 -> %4").arg(kCount, Hex(countAddr)).arg(h).arg(TransferResultText(countOk));
        if (!countOk) {
            t.LogPartial(log, kCount);
            return false;
        }

        t.Status(QStringLiteral("Запись (%1)").arg(kParams));
        const size_t nf = std::min(aCalib.FloatParameters.size(), s.FFloatCalibParameters.size());
        for (size_t i = 0; i < nf; ++i) {
            const auto& sp = s.FFloatCalibParameters[i];
            // A decrypted scheme leaves factory-only parameters out: they are neither sent nor
            // logged.
            if (s.FDecrypted && sp.FFactoryOnly)
                continue;
            t.Status(QStringLiteral("Запись (%1)").arg(sp.FCaption));
            t.SendDWIfHigh(sp.FAddr);
            const float value = aCalib.FloatParameters[i];
            const float stored = FloatParameterStored(sp, value).value(); // checked above
            unsigned char data[4];
            PutSingle(data, stored);
            if (stopHere())
                return false;
            const bool ok = t.Write('I', uint32_t(sp.FAddr), data, 4);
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
                t.LogPartial(log, sp.FCaption);
                return false;
            }
        }

        t.Status(QStringLiteral("Запись (%1)").arg(kParams));
        for (size_t i = 0; i < ni; ++i) {
            const auto& sp = s.FIntegerCalibParameters[i];
            if (s.FDecrypted && sp.FFactoryOnly)
                continue;
            t.Status(QStringLiteral("Запись (%1)").arg(sp.FCaption));
            t.SendDWIfHigh(sp.FAddr);
            unsigned char data[8];
            // Encoded in eight little-endian bytes; only the first 1..4 are sent, and held decodes
            // those same bytes, so the log shows what they mean.
            qToLittleEndian<uint64_t>(uint64_t(IntegerParameterStored(sp, aCalib.IntegerParameters[i]).value()), data);
            if (stopHere())
                return false;
            const bool ok = t.Write('I', uint32_t(sp.FAddr), data, uint16_t(std::clamp(sp.FSize, 1, 4)));
            const int64_t held = DecodeIntegerParameter(sp, data);
            QStringList notes;
            if (sp.FKCoefficient != 1 || sp.FBCoefficient != 0)
                notes << QStringLiteral("K = %1, B = %2").arg(sp.FKCoefficient).arg(sp.FBCoefficient);
            if (held != aCalib.IntegerParameters[i])
                notes << QStringLiteral("задано %1").arg(aCalib.IntegerParameters[i]);
            logLine(sp.FCaption, uint32_t(sp.FAddr),
                    notes.isEmpty() ? QString::number(held)
                                    : QStringLiteral("%1 (%2)").arg(held).arg(notes.join(QStringLiteral("; "))),
                    ok);
            if (!ok) {
                t.LogPartial(log, sp.FCaption);
                return false;
            }
        }

        t.Status(QStringLiteral("Запись (%1)").arg(kParams));
        const auto& stamp = s.FWriteDateTimeParameter;
        if (stamp.FPresent && !(s.FDecrypted && stamp.FFactoryOnly)) {
            QByteArray data = stamp.NowData();
            // A write-back gives the instrument the date its old calibration was written on.
            const bool restored = aRequest.RestoreStamp && !data.isEmpty() && aCalib.FDeviceStamp.size() == data.size();
            if (restored)
                data = aCalib.FDeviceStamp;
            if (stopHere())
                return false;
            // An empty stamp value counts as a failed item without any frame being sent.
            const bool ok =
                !data.isEmpty() && t.Write('I', uint32_t(stamp.FAddr), data.constData(), uint16_t(data.size()));
            logLine(QStringLiteral("Метка времени"), uint32_t(stamp.FAddr),
                    QStringLiteral("{%1} (%2%3)")
                        .arg(BytesToHexText(data), stamp.FFormat,
                             restored ? QStringLiteral("; прежняя метка калибровки восстановлена") : QString()),
                    ok);
            if (!ok) {
                t.LogPartial(log, QStringLiteral("Метка времени"));
                return false;
            }
        }
        return true;
    };

    // Closes the entry with "---". After a failure it adds what the instrument holds entry by
    // entry, then "Overall: ...". It writes the log with CRLF line ends in the chosen encoding,
    // ends the operation and returns the log's write error, or empty. The exception path calls it
    // too, then rethrows.
    auto finish = [&](bool aSuccess) -> QString {
        log << QStringLiteral("---");
        if (!aSuccess) // what the instrument now holds, entry by entry
            log << HoldingsAfterFailedWrite(s, aCalib.ActivePointsCount(), t.FResult.Written, t.FResult.Unfinished);
        log << QStringLiteral("Overall: %1").arg(TransferResultText(aSuccess));
        QString error;
        WriteFileAtomic(logFile, EncodeText(log.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), logEncoding),
                        &error, TFileOrigin::Program);
        t.End(aSuccess, QStringLiteral("Запись: %1").arg(TransferResultText(aSuccess)));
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
    // End already released the link after a failure; this release also covers a successful write.
    aOperation.Release(); // the notice below waits on a person
    if (cancelled && aContext.Ui) {
        // What the instrument holds now: the items written before the stop; the rest is as it was.
        QStringList written;
        // The items written are the lines from entryStart that end in "-> OK" or name a damaged
        // block.
        for (qsizetype i = entryStart; i < log.size(); ++i)
            if (log[i].endsWith(QStringLiteral("-> OK")) || log[i].contains(QStringLiteral(": повреждена (")))
                written << QStringLiteral("  ") + log[i];
        aContext.Ui->Notice(written.isEmpty()
                                ? QStringLiteral("Запись прервана: в прибор ничего не записано, он хранит прежнюю калибровку.")
                                : QStringLiteral("Запись прервана. В приборе теперь записано (остальное — прежнее):\n%1")
                                      .arg(written.join(QLatin1Char('\n'))));
    }
    // A log that could not be saved throws after the instrument was written and after any cancel
    // notice; no result is returned then.
    if (!logError.isEmpty())
        throw EFitwellError(QStringLiteral("Не удалось сохранить журнал записи \"%1\": %2").arg(logFile, logError));
    // Exchange is the last frame's result, a failed one when the write stopped on an error.
    t.FResult.Ok = success;
    t.FResult.Exchange = t.FLast;
    return t.FResult;
}
