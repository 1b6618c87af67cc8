/*
 * Checks a calibration write by reading its blocks back, and runs the whole write sequence for the
 * window and for scripts. NameWrittenBlocks names each sent block from the scheme's layout
 * (points, then the count, parameters and time stamp). VerifyMismatches compares sent and read
 * bytes per named item, and CalibFromReadBack rebuilds the calibration the instrument holds by
 * finding those items by name. RunWriteSteps runs the steps in order on one open operation: folder
 * check, technological number check, as-found record, write, then verification. It stores most
 * outcomes in TWriteSteps instead of throwing, and RunCommandLineWrite turns them into notices,
 * errors or an exit code for a script.
 */
#include "calibverify.h"
#include "pointtime.h"
#include "writepolicy.h"

#include "calibcheck.h"
#include "calibrecords.h"
#include "fitwellerrors.h"
#include "operation.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {
// Item names of the count and the time stamp, shown in mismatch and holdings texts; the parameter
// items are named by their captions instead.
const QString kCount = QStringLiteral("Количество точек");
const QString kStamp = QStringLiteral("Метка времени");

// Zero-based index to a one-based name (0 gives "Точка 1"). JoinPointRuns parses this prefix back
// and CalibFromReadBack looks points up by it, so the three must change together.
QString PointName(int aIndex)
{
    return QStringLiteral("Точка %1").arg(aIndex + 1);
}

// Memory letter and address in upper-case hex: 'I' with 0x1a0 gives "I:0x1A0".
QString Where(const TVerifyItem& aItem)
{
    return QStringLiteral("%1:0x%2").arg(QLatin1Char(aItem.Mem)).arg(QString::number(aItem.Addr, 16).toUpper());
}

// The items after the points, in the write's order.
std::vector<TVerifyItem> TailItems(const TQScheme& aScheme)
{
    std::vector<TVerifyItem> items;
    auto add = [&items](TVerifyItem::TKind aKind, int aIndex, const QString& aName) {
        TVerifyItem item;
        item.Kind = aKind;
        item.Index = aIndex;
        item.Name = aName;
        items.push_back(item);
    };
    // Count and stamp carry no index; a parameter item's Index is its position in the scheme's own
    // list, not among the items kept, so ValuesOf can find its parameter.
    add(TVerifyItem::viCount, -1, kCount);
    // NameWrittenBlocks names blocks by their position in this list, so its content and order must
    // follow the blocks the write sends; factory-only parameters drop out only for a decrypted
    // scheme.
    for (size_t i = 0; i < aScheme.FFloatCalibParameters.size(); ++i)
        if (const auto& p = aScheme.FFloatCalibParameters[i]; !(aScheme.FDecrypted && p.FFactoryOnly))
            add(TVerifyItem::viFloat, int(i), p.FCaption);
    for (size_t i = 0; i < aScheme.FIntegerCalibParameters.size(); ++i)
        if (const auto& p = aScheme.FIntegerCalibParameters[i]; !(aScheme.FDecrypted && p.FFactoryOnly))
            add(TVerifyItem::viInteger, int(i), p.FCaption);
    // The stamp gets an item only when the scheme has one, under the same factory-only rule.
    const auto& stamp = aScheme.FWriteDateTimeParameter;
    if (stamp.FPresent && !(aScheme.FDecrypted && stamp.FFactoryOnly))
        add(TVerifyItem::viStamp, -1, kStamp);
    return items;
}

// Same names in the same order; HoldingsAfterFailedWrite indexes it by how many tail blocks were
// taken.
QStringList TailNames(const TQScheme& aScheme)
{
    QStringList names;
    for (const TVerifyItem& item : TailItems(aScheme))
        names << item.Name;
    return names;
}

// A raw view for the decoders, valid only while aData lives unchanged.
const unsigned char* Bytes(const QByteArray& aData)
{
    return reinterpret_cast<const unsigned char*>(aData.constData());
}

// A single as the scheme's decimals show it, with more digits when two differ only beyond them.
QString ValuePair(float aSent, float aRead, int aDecimals)
{
    // With 3 decimals, 0.1000001 and 0.1000002 give the same fixed text, so both are redone with 9
    // significant digits, which is enough to tell any two different floats apart.
    QString a = LocaleFixed(aSent, aDecimals), b = LocaleFixed(aRead, aDecimals);
    if (a == b) {
        a = QLocale().toString(double(aSent), 'g', 9);
        b = QLocale().toString(double(aRead), 'g', 9);
    }
    return QStringLiteral("%1 / %2").arg(a, b);
}

// "X = 310.000 / 309.000" for what differs between the bytes sent and those read back.
QString ValuesOf(const TQScheme& aScheme, const TVerifyItem& aItem)
{
    const QByteArray& w = aItem.Sent;
    const QByteArray& r = aItem.Read;
    // A size or index that does not fit the kind breaks out to an empty result, and the caller
    // then shows the bytes alone; the stamp and unnamed blocks always take that path.
    switch (aItem.Kind) {
    case TVerifyItem::viPoint: {
        if (w.size() != 8 || r.size() != 8)
            break;
        const TCalibPoint a = DecodePointEntry(aScheme, Bytes(w)), b = DecodePointEntry(aScheme, Bytes(r));
        QStringList parts;
        // X and Y are compared bit for bit, so 0 and -0 still count as different; when neither
        // half differs the joined text is empty.
        if (std::memcmp(&a.X, &b.X, 4) != 0)
            parts << QStringLiteral("X = %1").arg(ValuePair(a.X, b.X, aScheme.FXDecimal));
        if (std::memcmp(&a.Y, &b.Y, 4) != 0)
            parts << QStringLiteral("Y = %1").arg(ValuePair(a.Y, b.Y, aScheme.FYDecimal));
        return parts.join(QStringLiteral(", "));
    }
    case TVerifyItem::viCount: {
        // A count of up to 4 bytes, equal in size on both sides, is shown as unsigned numbers
        // after zero-filling a 32-bit value.
        if (w.size() != r.size() || w.size() > 4)
            break;
        uint32_t a = 0, b = 0;
        std::memcpy(&a, w.constData(), size_t(w.size()));
        std::memcpy(&b, r.constData(), size_t(r.size()));
        return QStringLiteral("%1 / %2").arg(qFromLittleEndian(a)).arg(qFromLittleEndian(b));
    }
    case TVerifyItem::viFloat: {
        if (aItem.Index >= int(aScheme.FFloatCalibParameters.size()) || w.size() != 4 || r.size() != 4)
            break;
        const auto& p = aScheme.FFloatCalibParameters[aItem.Index];
        return ValuePair(DecodeFloatParameter(p, Bytes(w)), DecodeFloatParameter(p, Bytes(r)), p.FDecimal);
    }
    case TVerifyItem::viInteger: {
        if (aItem.Index >= int(aScheme.FIntegerCalibParameters.size()))
            break;
        const auto& p = aScheme.FIntegerCalibParameters[aItem.Index];
        // Both sides must have the parameter's own width before they are decoded as signed or
        // unsigned per the scheme.
        if (w.size() != IntegerParameterSize(p) || r.size() != w.size())
            break;
        return QStringLiteral("%1 / %2").arg(DecodeIntegerParameter(p, Bytes(w))).arg(DecodeIntegerParameter(p, Bytes(r)));
    }
    default:
        break;
    }
    return {};
}

// "Точка 1–3, Точка 5": runs of neighbouring points joined.
QStringList JoinPointRuns(const QStringList& aNames)
{
    // Zero-based run bounds; runStart below 0 means no run is open.
    QStringList out;
    int runStart = -1, runEnd = -1;
    auto flush = [&]() {
        if (runStart < 0)
            return;
        out << (runStart == runEnd ? QStringLiteral("точка %1").arg(runStart + 1)
                                   : QStringLiteral("точки %1–%2").arg(runStart + 1).arg(runEnd + 1));
        runStart = -1;
    };
    // Names "Точка 1", "Точка 2", "Точка 3", "Точка 5" give "точки 1–3" and "точка 5" in lower
    // case; a non-point name closes any open run, and the output keeps input order.
    for (const QString& name : aNames) {
        bool isPoint = false;
        // The number after the six-character prefix; a name with the prefix but no number passes
        // through like any other name.
        const int n = name.startsWith(QStringLiteral("Точка ")) ? name.mid(6).toInt(&isPoint) - 1 : -1;
        // Only the point right after the run's end extends it; anything else closes the run first.
        if (isPoint && runStart >= 0 && n == runEnd + 1) {
            runEnd = n;
            continue;
        }
        flush();
        if (isPoint)
            runStart = runEnd = n;
        else
            out << name;
    }
    flush();
    return out;
}
} // namespace

// Names blocks purely by position: the first aPointCount are points, the next follow TailItems,
// and any beyond get "Блок N" with N one-based. With 3 points, a tail of count, one parameter and
// stamp, and 7 blocks: blocks 0–2 are points, 3 the count, 4 the parameter, 5 the stamp, 6 "Блок
// 7". Read is left empty for the caller.
std::vector<TVerifyItem> NameWrittenBlocks(const TQScheme& aScheme, int aPointCount,
                                           const std::vector<TWrittenBlock>& aBlocks)
{
    const std::vector<TVerifyItem> tail = TailItems(aScheme);
    std::vector<TVerifyItem> items;
    for (size_t i = 0; i < aBlocks.size(); ++i) {
        TVerifyItem item;
        const qsizetype t = qsizetype(i) - aPointCount;
        if (int(i) < aPointCount) {
            item.Kind = TVerifyItem::viPoint;
            item.Index = int(i);
            item.Name = PointName(int(i));
        } else if (t < qsizetype(tail.size())) {
            item = tail[size_t(t)];
        } else {
            item.Name = QStringLiteral("Блок %1").arg(i + 1);
        }
        // Location and sent bytes always come from the block itself, even when the name comes from
        // the tail template.
        item.Mem = aBlocks[i].Mem;
        item.Addr = aBlocks[i].Addr;
        item.Sent = aBlocks[i].Bytes;
        items.push_back(item);
    }
    return items;
}

// One line per item whose read bytes differ from those sent, in item order; an item with nothing
// read counts as differing. Decoded values are added when ValuesOf gives them, the hex bytes
// always.
QStringList VerifyMismatches(const TQScheme& aScheme, const std::vector<TVerifyItem>& aItems)
{
    QStringList out;
    for (const TVerifyItem& item : aItems) {
        if (item.Sent == item.Read)
            continue;
        const QString values = ValuesOf(aScheme, item);
        const QString bytes =
            QStringLiteral("{%1} / {%2}").arg(BytesToHexText(item.Sent), BytesToHexText(item.Read));
        out << (values.isEmpty()
                    ? QStringLiteral("%1 (%2): записано / прочитано %3").arg(item.Name, Where(item), bytes)
                    : QStringLiteral("%1 (%2): записано / прочитано %3; байты %4").arg(item.Name, Where(item), values, bytes));
    }
    return out;
}

// Starts from the written calibration, so any parameter not read back keeps its written value,
// then overwrites what the read-back holds; the copy has no file and is marked unchanged, as a
// fresh record.
TCalib CalibFromReadBack(const TQScheme& aScheme, const TCalib& aWritten, const std::vector<TVerifyItem>& aItems)
{
    TCalib calib = aWritten;
    calib.FFilePath.clear();
    calib.FChanged = false;
    calib.Points.clear();
    auto find = [&](const QString& aName) -> const TVerifyItem* {
        for (const TVerifyItem& item : aItems)
            if (item.Name == aName)
                return &item;
        return nullptr;
    };
    const TPointTimeScope now; // every point read back takes this time
    // Points are rebuilt from "Точка 1" on until the first one that is missing or not 8 bytes
    // long; points after that gap are dropped, so a short read-back gives fewer points than were
    // written.
    for (int i = 0;; ++i) {
        const TVerifyItem* item = find(PointName(i));
        if (!item || item->Read.size() != 8)
            break;
        calib.Points.push_back(
            DecodePointEntry(aScheme, reinterpret_cast<const unsigned char*>(item->Read.constData())));
    }
    // Only as many parameters as both the calibration and the scheme have. Items are found by
    // caption, the first match wins, and a read-back of the wrong size keeps the written value.
    const size_t nf = std::min(calib.FloatParameters.size(), aScheme.FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& sp = aScheme.FFloatCalibParameters[i];
        const TVerifyItem* item = (aScheme.FDecrypted && sp.FFactoryOnly) ? nullptr : find(sp.FCaption);
        if (item && item->Read.size() == 4)
            calib.FloatParameters[i] =
                DecodeFloatParameter(sp, reinterpret_cast<const unsigned char*>(item->Read.constData()));
    }
    const size_t ni = std::min(calib.IntegerParameters.size(), aScheme.FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i) {
        const auto& sp = aScheme.FIntegerCalibParameters[i];
        const TVerifyItem* item = (aScheme.FDecrypted && sp.FFactoryOnly) ? nullptr : find(sp.FCaption);
        if (item && item->Read.size() == IntegerParameterSize(sp))
            calib.IntegerParameters[i] =
                DecodeIntegerParameter(sp, reinterpret_cast<const unsigned char*>(item->Read.constData()));
    }
    return calib;
}

// Blocks taken whole count as new, a partly acknowledged unfinished block as damaged, and
// everything after as old. With 5 points, 2 blocks written and the third with 3 bytes
// acknowledged: new "точки 1–2", damaged "точка 3", old "точки 4–5" and every tail name.
QString HoldingsAfterFailedWrite(const TQScheme& aScheme, int aPointCount,
                                 const std::vector<TWrittenBlock>& aBlocks,
                                 const std::optional<TWrittenBlock>& aUnfinished)
{
    // The block the write stopped in is the one after the last written; part of it acknowledged
    // leaves that item neither old nor new.
    const bool damaged = aUnfinished && aUnfinished->Acknowledged > 0;
    if (aBlocks.empty() && !damaged)
        return QStringLiteral("В прибор ничего не записано: он хранит прежнюю калибровку.");
    std::vector<TWrittenBlock> named = aBlocks;
    if (damaged)
        named.push_back(*aUnfinished);
    const std::vector<TVerifyItem> items = NameWrittenBlocks(aScheme, aPointCount, named);
    QStringList written, broken;
    for (size_t i = 0; i < items.size(); ++i)
        (i < aBlocks.size() ? written : broken) << items[i].Name;
    QStringList old;
    // done counts the damaged block too, so old items begin after it; an unfinished block with
    // nothing acknowledged stays among the old.
    const int done = int(named.size());
    // Old points are one-based: done 4 of 5 gives "точка 5", done 2 of 5 gives "точки 3–5", done 5
    // or more gives none.
    if (done + 1 == aPointCount)
        old << QStringLiteral("точка %1").arg(aPointCount);
    else if (done < aPointCount)
        old << QStringLiteral("точки %1–%2").arg(done + 1).arg(aPointCount);
    const QStringList tail = TailNames(aScheme);
    // Tail items before tailDone were taken: done 7 with 5 points skips the first two tail names.
    const qsizetype tailDone = std::max<qsizetype>(0, qsizetype(done) - aPointCount);
    for (qsizetype i = tailDone; i < tail.size(); ++i)
        old << tail[i];
    QStringList parts;
    if (!written.isEmpty())
        parts << QStringLiteral("новые: %1").arg(JoinPointRuns(written).join(QStringLiteral(", ")));
    if (!broken.isEmpty())
        parts << QStringLiteral("повреждена (записана частично): %1").arg(JoinPointRuns(broken).join(QStringLiteral(", ")));
    if (!old.isEmpty())
        parts << QStringLiteral("прежние: %1").arg(old.join(QStringLiteral(", ")));
    return QStringLiteral("В приборе теперь %1.").arg(parts.join(QStringLiteral("; ")));
}

// Read failure is checked first, so a failed read never lists mismatches; a match with StoredAs
// notes puts them on indented lines under the OK line.
QString TVerifyOutcome::Text() const
{
    if (!ReadOk)
        return QStringLiteral("Проверка записи: ошибка! Калибровку не удалось прочитать из прибора.");
    if (Mismatches.isEmpty() && !StoredAs.isEmpty())
        return QStringLiteral("Проверка записи: OK (прочитанное совпадает с записанным)\n  %1")
            .arg(StoredAs.join(QStringLiteral("\n  ")));
    if (Mismatches.isEmpty())
        return QStringLiteral("Проверка записи: OK (прочитанное совпадает с записанным)");
    return QStringLiteral("Проверка записи: ошибка! Прочитанное отличается от записанного:\n  %1")
        .arg(Mismatches.join(QStringLiteral("\n  ")));
}

// Reads back only the blocks the write took whole (aWrite.Written), so a partly acknowledged block
// is never checked.
TVerifyOutcome VerifyWrite(TExchangeOperation& aOperation, const TTransferContext& aContext, const TCalib& aWritten,
                           const QString& aTechNumber, const TCalibWriteResult& aWrite)
{
    const TQScheme& scheme = aContext.Scheme;
    TVerifyOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    const TReadBackResult read = ReadBackBlocks(aOperation, aContext, aWrite.Written);
    outcome.ReadOk = read.Ok;
    // ReadMs covers the read-back alone, not naming, comparing or saving.
    outcome.ReadMs = timer.elapsed();
    // Names use the written calibration's active point count, which must be the one the write
    // used, or blocks get the wrong names and decoders.
    std::vector<TVerifyItem> items = NameWrittenBlocks(scheme, aWritten.ActivePointsCount(), aWrite.Written);
    if (outcome.ReadOk) {
        // Read blocks pair with items by index; if fewer come back than were written, the rest
        // stay empty and show as mismatches.
        for (size_t i = 0; i < items.size() && i < read.Read.size(); ++i)
            items[i].Read = read.Read[i];
        outcome.Mismatches = VerifyMismatches(scheme, items);
    }
    QStringList log{QStringLiteral("Проверка записи чтением:")};
    if (!outcome.ReadOk)
        log << QStringLiteral("Чтение не удалось")
                   + (read.Exchange.Text().isEmpty() ? QString() : QStringLiteral(": ") + read.Exchange.Text());
    for (const QString& m : outcome.Mismatches)
        log << m;
    // The as-left record is built and saved only when Ok() holds; a save failure goes into Error
    // and the log instead of being thrown, so the verification result is still returned.
    if (outcome.Ok()) {
        outcome.AsLeft = CalibFromReadBack(scheme, aWritten, items);
        outcome.StoredAs = StoredAsNotes(scheme, aWritten, outcome.AsLeft);
        try {
            outcome.AsLeftFile = SaveCalibRecord(scheme, outcome.AsLeft, aTechNumber, TCalibRecordKind::AsLeft);
            log << QStringLiteral("Совпадает с записанным; сохранено как \"%1\"").arg(outcome.AsLeftFile);
        } catch (const std::exception& e) {
            outcome.Error = ExceptionMessage(e);
            log << QStringLiteral("Совпадает с записанным; файл \"как оставлено\" не сохранён: %1").arg(outcome.Error);
        }
        log << outcome.StoredAs;
    }
    log << QStringLiteral("Overall (проверка): %1").arg(TransferResultText(outcome.Ok()));
    // The log is appended whatever happened; its error fills Error only when nothing earlier did,
    // so a save failure is the one reported.
    const QString logError = AppendToWriteLog(scheme, aTechNumber, log);
    if (!logError.isEmpty() && outcome.Error.isEmpty())
        outcome.Error = logError;
    return outcome;
}

// Opens its own operation on the session's link, separate from the one RunWriteSteps holds, and
// uses the session's current calibration and number.
TVerifyOutcome VerifyWrite(const TFitwellSession& aSession, const TCalibWriteResult& aWrite)
{
    TExchangeOperation operation(aSession.Link());
    return VerifyWrite(operation, aSession.Context(), aSession.Calib(), aSession.TechNumber(), aWrite);
}

// Reads the instrument's calibration into aAsFound and saves it as the as-found record, returning
// what SaveCalibRecord returns. A read or save failure propagates, and aAsFound is already filled
// when the save fails.
QString KeepAsFound(TExchangeOperation& aOperation, const TTransferContext& aContext, const TCalib& aWritten,
                    const QString& aTechNumber, bool aIgnoreRequirements, TCalib& aAsFound)
{
    aAsFound = ReadInstrumentCalib(aOperation, aContext, aContext.Scheme, aIgnoreRequirements);
    // The check points' tolerance belongs to the calibration work, not to the instrument: the
    // record keeps the one the written calibration carries.
    aAsFound.FCheckTolerance = aWritten.FCheckTolerance;
    return SaveCalibRecord(aContext.Scheme, aAsFound, aTechNumber, TCalibRecordKind::AsFound);
}

QString KeepAsFound(const TFitwellSession& aSession, TCalib& aAsFound)
{
    TExchangeOperation operation(aSession.Link());
    return KeepAsFound(operation, aSession.Context(), aSession.Calib(), aSession.TechNumber(),
                       aSession.IgnoreRequirements(), aAsFound);
}

// Lists parameters the instrument holds differently from what was asked. Floats are compared as
// shown at their decimals: with 3 decimals, asked 0.5004 and held 0.5001 both show 0.500 and give
// no note, while held 0.498 does. Integers are compared exactly; only indexes all three lists have
// are checked.
QStringList StoredAsNotes(const TQScheme& aScheme, const TCalib& aAsked, const TCalib& aHeld)
{
    QStringList notes;
    const size_t nf = std::min({aAsked.FloatParameters.size(), aHeld.FloatParameters.size(), aScheme.FFloatCalibParameters.size()});
    for (size_t i = 0; i < nf; ++i) {
        const auto& p = aScheme.FFloatCalibParameters[i];
        const QString asked = LocaleFixed(aAsked.FloatParameters[i], p.FDecimal);
        const QString held = LocaleFixed(aHeld.FloatParameters[i], p.FDecimal);
        if (asked != held)
            notes << QStringLiteral("%1: прибор хранит %2 (задано %3)").arg(p.FCaption, held, asked);
    }
    const size_t ni = std::min({aAsked.IntegerParameters.size(), aHeld.IntegerParameters.size(), aScheme.FIntegerCalibParameters.size()});
    for (size_t i = 0; i < ni; ++i)
        if (aAsked.IntegerParameters[i] != aHeld.IntegerParameters[i])
            notes << QStringLiteral("%1: прибор хранит %2 (задано %3)")
                         .arg(aScheme.FIntegerCalibParameters[i].FCaption)
                         .arg(aHeld.IntegerParameters[i])
                         .arg(aAsked.IntegerParameters[i]);
    return notes;
}

// The instrument's number comes first, then the one the records are kept under.
QString TechNumberMismatchText(const QString& aInstrument, const QString& aRecords)
{
    return QStringLiteral("Технологический номер прибора %1 не совпадает с номером %2, под которым сохраняются "
                          "записи калибровки")
        .arg(aInstrument, aRecords);
}

namespace {
// The folders the write's records go to, checked before anything is sent: a log that cannot be
// saved after the write would leave it unrecorded.
void CheckRecordFolders(const TFitwellSession& aSession, const TWriteSteps& aRun)
{
    // A folder getter that throws and a folder FolderWriteRefusal refuses both become
    // EFitwellError naming aWhat, raised before any operation is opened.
    auto check = [](const QString& aWhat, const std::function<QString()>& aFolder) {
        QString folder;
        try {
            folder = aFolder();
        } catch (const std::exception& e) {
            throw EFitwellError(QStringLiteral("%1: %2. Запись в прибор не начата.").arg(aWhat, ExceptionMessage(e)));
        }
        const QString refusal = FolderWriteRefusal(folder);
        if (!refusal.isEmpty())
            throw EFitwellError(QStringLiteral("%1 не может быть сохранён в папке \"%2\": %3. Запись в прибор не начата.")
                                    .arg(aWhat, folder, refusal));
    };
    const TQScheme& scheme = aSession.Scheme();
    check(QStringLiteral("Журнал записи"), [&] { return scheme.GetReportsFolder(); });
    // The calibrations folder matters only when an as-found or as-left record will be saved.
    if (aRun.AsFound || aRun.Verify)
        check(QStringLiteral("Файл калибровки прибора"), [&] { return scheme.GetCalibsFolder(); });
}
} // namespace

// Steps run in a fixed order and stop at the first that fails: folder check, number check,
// as-found record, write, verification. Most outcomes are stored in aRun and the function returns;
// it throws for a refused folder, for a failed number read when no as-found read is asked, and for
// whatever WriteCalibToDevice throws.
void RunWriteSteps(TFitwellSession& aSession, TWriteSteps& aRun)
{
    const TQScheme& scheme = aSession.Scheme();
    CheckRecordFolders(aSession, aRun);
    // One operation for every step: the link stays open and locked from the first read to the
    // read-back.
    TExchangeOperation operation(aSession.Link());
    const TTransferContext context = aSession.Context();
    // Stores the exchange result and a failure text; used both when the number read fails and when
    // KeepAsFound's read does.
    auto asFoundFailure = [&aRun](const TExchangeResult& aExchange) {
        aRun.Exchange = aExchange;
        const QString reason = aExchange.Text();
        aRun.AsFoundFailure = QStringLiteral("Калибровку прибора не удалось прочитать перед записью")
                              + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
    };
    // Asked only when the scheme has an address for either encoding of the number.
    if (aRun.CheckTechNumber && (scheme.FAnsiTechNumberAddr != -1 || scheme.FUTFTechNumberAddr != -1)) {
        std::optional<QString> number;
        try {
            number = ReadDeviceTechNumber(operation, context);
        } catch (const EAbort& e) {
            if (aRun.AsFound) { // the instrument does not answer the as-found read either: asked about as that
                asFoundFailure(e.Exchange());
                return;
            }
            const QString reason = e.Exchange().Text();
            throw EFitwellError(QStringLiteral("Технологический номер прибора не удалось прочитать перед записью%1: "
                                               "запись отменена.")
                                    .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        }
        // With no number read, InstrumentTechNumber stays empty and nothing is compared.
        aRun.InstrumentTechNumber = number.value_or(QString());
        const QString own = aSession.TechNumber();
        if (number && *number != own) {
            // A different number stops the run unless adoption is asked or the session's number is
            // AnyTechNumber; adopting changes the session's number, so the as-found record, write
            // request and log below are filed under the instrument's.
            if (!aRun.AdoptTechNumber && own != AnyTechNumber) {
                aRun.TechNumberMismatch = TechNumberMismatchText(*number, own);
                return;
            }
            aSession.SetTechNumber(*number);
        }
    }
    if (aRun.AsFound) {
        TCalib found;
        try {
            aRun.AsFoundFile = KeepAsFound(operation, context, aSession.Calib(), aSession.TechNumber(),
                                           aSession.IgnoreRequirements(), found);
            aRun.FoundCalib = found;
        } catch (const EAbort& e) {
            asFoundFailure(e.Exchange());
            return;
        } catch (const std::exception& e) {
            aRun.AsFoundFailure =
                QStringLiteral("Калибровка прибора \"как найдено\" не сохранена (%1)").arg(ExceptionMessage(e));
            return;
        }
    }
    TCalibWriteRequest request;
    request.TechNumber = aSession.TechNumber();
    request.LinkDescription = aSession.Link().CreateDescription();
    if (!aRun.WriteBackOf.isEmpty())
        request.Note = QStringLiteral("Запись прежней калибровки обратно: %1").arg(aRun.WriteBackOf);
    request.RestoreStamp = aRun.RestoreStamp;
    // A session in terminate mode skips the identification query.
    request.SkipRequirements = aSession.TerminateMode();
    request.IgnoreRequirements = aSession.IgnoreRequirements();
    const TCalibWriteResult write = WriteCalibToDevice(operation, context, aSession.Calib(), request);
    aRun.Written = write.Ok;
    aRun.Exchange = write.Exchange;
    // BlocksWritten counts a partly acknowledged block too; after a failed write Holdings
    // describes what the instrument keeps and no verification follows.
    aRun.BlocksWritten = write.BlocksTaken();
    if (!aRun.Written) {
        aRun.Holdings = HoldingsAfterFailedWrite(scheme, aSession.Calib().ActivePointsCount(), write.Written,
                                                 write.Unfinished);
        return;
    }
    // Verification reuses the same operation, so the link is not reopened between write and
    // read-back.
    if (aRun.Verify)
        aRun.Verified = VerifyWrite(operation, context, aSession.Calib(), aSession.TechNumber(), write);
}

// Refuses before anything is sent, then turns the run's outcome into an exit code: 0 on success,
// aFailureCode when the run stops or verification fails, and EFitwellError for refusals and a
// write called off over the number or the as-found record.
int RunCommandLineWrite(TFitwellSession& aSession, TWriteSteps& aRun, int aFailureCode)
{
    IFitwellUi* ui = aSession.Ui();
    // Notices are dropped when the session has no UI.
    auto say = [ui](const QString& aText) {
        if (ui)
            ui->Notice(aText);
    };
    // Nothing is sent for a calibration that cannot be written or has a fault (the refusal the
    // write itself gives comes first); warnings do not stop a script.
    const QString refusal = CalibWriteRefusal(aSession.Scheme(), aSession.Calib());
    if (!refusal.isEmpty())
        throw EFitwellError(refusal);
    QStringList faults;
    // Every fault is gathered before throwing so the script's error names them all; warnings are
    // only shown.
    for (const TWriteFinding& f : CalibWriteFindings(aSession.Scheme(), aSession.Calib())) {
        if (f.Fault())
            faults << f.Text;
        else
            say(QStringLiteral("Предупреждение: %1").arg(f.Text));
    }
    if (!faults.isEmpty())
        throw EFitwellError(QStringLiteral("Калибровка не записана в прибор:\n  %1").arg(faults.join(QStringLiteral("\n  "))));
    // Kept to tell whether RunWriteSteps adopted the instrument's number.
    const QString ownNumber = aSession.TechNumber();
    RunWriteSteps(aSession, aRun);
    if (aSession.TechNumber() != ownNumber)
        say(QStringLiteral("Записи калибровки сохраняются под технологическим номером прибора %1.").arg(aSession.TechNumber()));
    // The window asks where a script stops: the same decision, told as an error or an exit code.
    const TWriteFollowUp next = DecideWriteFollowUp(aRun, false);
    // OtherInstrument and NoAsFound become errors here, while Stopped returns the failure code
    // after its notices.
    if (next.Kind == TWriteFollowUp::TKind::OtherInstrument)
        throw EFitwellError(next.Detail + QStringLiteral(" (/tn): запись отменена."));
    if (next.Kind == TWriteFollowUp::TKind::NoAsFound)
        throw EFitwellError(next.Detail + QStringLiteral(": запись отменена."));
    if (!aRun.AsFoundFile.isEmpty())
        say(QStringLiteral("Калибровка прибора до записи сохранена в \"%1\"").arg(aRun.AsFoundFile));
    if (next.Kind == TWriteFollowUp::TKind::Stopped) {
        say(next.Detail);
        if (!aRun.AsFoundFile.isEmpty())
            say(QStringLiteral("Прежняя калибровка прибора: \"%1\"").arg(aRun.AsFoundFile));
        return aFailureCode;
    }
    if (!aRun.Verify)
        return 0;
    say(aRun.Verified.Text());
    if (!aRun.Verified.AsLeftFile.isEmpty())
        say(QStringLiteral("Калибровка прибора после записи сохранена в \"%1\"").arg(aRun.Verified.AsLeftFile));
    if (!aRun.Verified.Error.isEmpty())
        say(QStringLiteral("Ошибка: %1").arg(aRun.Verified.Error));
    // With verification, both a match and no error are needed: a matching read-back whose as-left
    // record or log failed still returns aFailureCode.
    return aRun.Verified.Ok() && aRun.Verified.Error.isEmpty() ? 0 : aFailureCode;
}
