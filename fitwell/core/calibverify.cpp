#include "calibverify.h"

#include "calibcheck.h"
#include "calibrecords.h"
#include "fitwellerrors.h"

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace {
const QString kCount = QStringLiteral("Количество точек");
const QString kStamp = QStringLiteral("Метка времени");

QString PointName(int aIndex)
{
    return QStringLiteral("Точка %1").arg(aIndex + 1);
}

QString Where(const TVerifyItem& aItem)
{
    return QStringLiteral("%1:0x%2").arg(QLatin1Char(aItem.Mem)).arg(QString::number(aItem.Addr, 16).toUpper());
}

// The names after the points, in the write's order.
QStringList TailNames(const TQScheme& aScheme)
{
    QStringList names{kCount};
    for (const auto& p : aScheme.FFloatCalibParameters)
        if (!(aScheme.FDecrypted && p.FFactoryOnly))
            names << p.FCaption;
    for (const auto& p : aScheme.FIntegerCalibParameters)
        if (!(aScheme.FDecrypted && p.FFactoryOnly))
            names << p.FCaption;
    const auto& stamp = aScheme.FWriteDateTimeParameter;
    if (stamp.FPresent && !(aScheme.FDecrypted && stamp.FFactoryOnly))
        names << kStamp;
    return names;
}

// "Точка 1–3, Точка 5": runs of neighbouring points joined.
QStringList JoinPointRuns(const QStringList& aNames)
{
    QStringList out;
    int runStart = -1, runEnd = -1;
    auto flush = [&]() {
        if (runStart < 0)
            return;
        out << (runStart == runEnd ? QStringLiteral("точка %1").arg(runStart + 1)
                                   : QStringLiteral("точки %1–%2").arg(runStart + 1).arg(runEnd + 1));
        runStart = -1;
    };
    for (const QString& name : aNames) {
        bool isPoint = false;
        const int n = name.startsWith(QStringLiteral("Точка ")) ? name.mid(6).toInt(&isPoint) - 1 : -1;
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

std::vector<TVerifyItem> NameWrittenBlocks(const TQScheme& aScheme, int aPointCount,
                                           const std::vector<TFitwellSession::TWrittenBlock>& aBlocks)
{
    const QStringList tail = TailNames(aScheme);
    std::vector<TVerifyItem> items;
    for (size_t i = 0; i < aBlocks.size(); ++i) {
        TVerifyItem item;
        item.Mem = aBlocks[i].Mem;
        item.Addr = aBlocks[i].Addr;
        item.Sent = aBlocks[i].Bytes;
        const qsizetype t = qsizetype(i) - aPointCount;
        item.Name = int(i) < aPointCount ? PointName(int(i))
                    : t < tail.size()     ? tail[t]
                                          : QStringLiteral("Блок %1").arg(i + 1);
        items.push_back(item);
    }
    return items;
}

QStringList VerifyMismatches(const std::vector<TVerifyItem>& aItems)
{
    QStringList out;
    for (const TVerifyItem& item : aItems)
        if (item.Sent != item.Read)
            out << QStringLiteral("%1 (%2): записано {%3}, прочитано {%4}")
                       .arg(item.Name, Where(item), BytesToHexText(item.Sent), BytesToHexText(item.Read));
    return out;
}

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
    for (int i = 0;; ++i) {
        const TVerifyItem* item = find(PointName(i));
        if (!item || item->Read.size() != 8)
            break;
        calib.Points.push_back(
            DecodePointEntry(aScheme, reinterpret_cast<const unsigned char*>(item->Read.constData())));
    }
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

QString HoldingsAfterFailedWrite(const TQScheme& aScheme, int aPointCount,
                                 const std::vector<TFitwellSession::TWrittenBlock>& aBlocks)
{
    if (aBlocks.empty())
        return QStringLiteral("В прибор ничего не записано: он хранит прежнюю калибровку.");
    QStringList written;
    for (const TVerifyItem& item : NameWrittenBlocks(aScheme, aPointCount, aBlocks))
        written << item.Name;
    QStringList old;
    if (int(aBlocks.size()) + 1 == aPointCount)
        old << QStringLiteral("точка %1").arg(aPointCount);
    else if (int(aBlocks.size()) < aPointCount)
        old << QStringLiteral("точки %1–%2").arg(aBlocks.size() + 1).arg(aPointCount);
    const QStringList tail = TailNames(aScheme);
    const qsizetype tailDone = std::max<qsizetype>(0, qsizetype(aBlocks.size()) - aPointCount);
    for (qsizetype i = tailDone; i < tail.size(); ++i)
        old << tail[i];
    QString text = QStringLiteral("В приборе теперь новые: %1").arg(JoinPointRuns(written).join(QStringLiteral(", ")));
    if (!old.isEmpty())
        text += QStringLiteral("; прежние: %1").arg(old.join(QStringLiteral(", ")));
    return text + QLatin1Char('.');
}

QString TVerifyOutcome::Text() const
{
    if (!ReadOk)
        return QStringLiteral("Проверка записи: ошибка! Калибровку не удалось прочитать из прибора.");
    if (Mismatches.isEmpty())
        return QStringLiteral("Проверка записи: OK (прочитанное совпадает с записанным)");
    return QStringLiteral("Проверка записи: ошибка! Прочитанное отличается от записанного:\n  %1")
        .arg(Mismatches.join(QStringLiteral("\n  ")));
}

TVerifyOutcome VerifyLastWrite(TFitwellSession& aSession)
{
    TVerifyOutcome outcome;
    std::vector<QByteArray> read;
    QElapsedTimer timer;
    timer.start();
    outcome.ReadOk = aSession.ReadBackLastWrite(read);
    outcome.ReadMs = timer.elapsed();
    std::vector<TVerifyItem> items =
        NameWrittenBlocks(aSession.FQScheme, aSession.FCalib.ActivePointsCount(), aSession.LastWritten());
    if (outcome.ReadOk) {
        for (size_t i = 0; i < items.size() && i < read.size(); ++i)
            items[i].Read = read[i];
        outcome.Mismatches = VerifyMismatches(items);
    }
    QStringList log{QStringLiteral("Проверка записи чтением:")};
    if (!outcome.ReadOk)
        log << QStringLiteral("Чтение не удалось") + (aSession.LastExchange().Text().isEmpty()
                                                           ? QString()
                                                           : QStringLiteral(": ") + aSession.LastExchange().Text());
    for (const QString& m : outcome.Mismatches)
        log << m;
    if (outcome.Ok()) {
        outcome.AsLeft = CalibFromReadBack(aSession.FQScheme, aSession.FCalib, items);
        try {
            outcome.AsLeftFile =
                SaveCalibRecord(aSession.FQScheme, outcome.AsLeft, aSession.TechNumber(), TCalibRecordKind::AsLeft);
            log << QStringLiteral("Совпадает с записанным; сохранено как \"%1\"").arg(outcome.AsLeftFile);
        } catch (const std::exception& e) {
            outcome.Error = ExceptionMessage(e);
            log << QStringLiteral("Совпадает с записанным; файл \"как оставлено\" не сохранён: %1").arg(outcome.Error);
        }
    }
    log << QStringLiteral("Overall (проверка): %1").arg(TFitwellSession::ResultText(outcome.Ok()));
    const QString logError = AppendToWriteLog(aSession.FQScheme, aSession.TechNumber(), log);
    if (!logError.isEmpty() && outcome.Error.isEmpty())
        outcome.Error = logError;
    return outcome;
}

QString KeepAsFound(TFitwellSession& aSession, TCalib& aAsFound)
{
    aSession.ReadCalibInto(aAsFound);
    // The check points' tolerance belongs to the calibration work, not to the instrument: the
    // record keeps the one the written calibration carries.
    aAsFound.FCheckTolerance = aSession.FCalib.FCheckTolerance;
    return SaveCalibRecord(aSession.FQScheme, aAsFound, aSession.TechNumber(), TCalibRecordKind::AsFound);
}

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
    const TQScheme& scheme = aSession.FQScheme;
    check(QStringLiteral("Журнал записи"), [&] { return scheme.GetReportsFolder(); });
    if (aRun.AsFound || aRun.Verify)
        check(QStringLiteral("Файл калибровки прибора"), [&] { return scheme.GetCalibsFolder(); });
}
} // namespace

void RunWriteSteps(TFitwellSession& aSession, TWriteSteps& aRun)
{
    const TQScheme& scheme = aSession.FQScheme;
    CheckRecordFolders(aSession, aRun);
    if (aRun.CheckTechNumber && (scheme.FAnsiTechNumberAddr != -1 || scheme.FUTFTechNumberAddr != -1)) {
        std::optional<QString> number;
        try {
            number = aSession.ReadNumberFromDevice();
        } catch (const EAbort&) {
            const QString reason = aSession.LastExchange().Text();
            if (aRun.AsFound) { // the instrument does not answer the as-found read either: asked about as that
                aRun.AsFoundFailure = QStringLiteral("Калибровку прибора не удалось прочитать перед записью")
                                      + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
                return;
            }
            throw EFitwellError(QStringLiteral("Технологический номер прибора не удалось прочитать перед записью%1: "
                                               "запись отменена.")
                                    .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        }
        aRun.InstrumentTechNumber = number.value_or(QString());
        const QString own = aSession.TechNumber();
        if (number && *number != own) {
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
            aRun.AsFoundFile = KeepAsFound(aSession, found);
            aRun.FoundCalib = found;
        } catch (const EAbort&) {
            const QString reason = aSession.LastExchange().Text();
            aRun.AsFoundFailure = QStringLiteral("Калибровку прибора не удалось прочитать перед записью")
                                  + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
            return;
        } catch (const std::exception& e) {
            aRun.AsFoundFailure =
                QStringLiteral("Калибровка прибора \"как найдено\" не сохранена (%1)").arg(ExceptionMessage(e));
            return;
        }
    }
    aRun.Written = aSession.WriteToDevice();
    aRun.BlocksWritten = int(aSession.LastWritten().size());
    if (!aRun.Written) {
        aRun.Holdings =
            HoldingsAfterFailedWrite(aSession.FQScheme, aSession.FCalib.ActivePointsCount(), aSession.LastWritten());
        return;
    }
    if (aRun.Verify)
        aRun.Verified = VerifyLastWrite(aSession);
}

int RunCommandLineWrite(TFitwellSession& aSession, TWriteSteps& aRun, int aFailureCode)
{
    IFitwellUi* ui = aSession.FUi;
    auto say = [ui](const QString& aText) {
        if (ui)
            ui->Notice(aText);
    };
    // Nothing is sent for a calibration that cannot be written or has a fault (the refusal the
    // write itself gives comes first); warnings do not stop a script.
    const QString refusal = CalibWriteRefusal(aSession.FQScheme, aSession.FCalib);
    if (!refusal.isEmpty())
        throw EFitwellError(refusal);
    QStringList faults;
    for (const TWriteFinding& f : CalibWriteFindings(aSession.FQScheme, aSession.FCalib)) {
        if (f.Fault())
            faults << f.Text;
        else
            say(QStringLiteral("Предупреждение: %1").arg(f.Text));
    }
    if (!faults.isEmpty())
        throw EFitwellError(QStringLiteral("Калибровка не записана в прибор:\n  %1").arg(faults.join(QStringLiteral("\n  "))));
    const QString ownNumber = aSession.TechNumber();
    RunWriteSteps(aSession, aRun);
    if (aSession.TechNumber() != ownNumber)
        say(QStringLiteral("Записи калибровки сохраняются под технологическим номером прибора %1.").arg(aSession.TechNumber()));
    if (!aRun.TechNumberMismatch.isEmpty())
        throw EFitwellError(aRun.TechNumberMismatch + QStringLiteral(" (/tn): запись отменена."));
    if (!aRun.AsFoundFailure.isEmpty())
        throw EFitwellError(aRun.AsFoundFailure + QStringLiteral(": запись отменена."));
    if (!aRun.AsFoundFile.isEmpty())
        say(QStringLiteral("Калибровка прибора до записи сохранена в \"%1\"").arg(aRun.AsFoundFile));
    if (!aRun.Written) {
        say(aRun.Holdings);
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
    return aRun.Verified.Ok() && aRun.Verified.Error.isEmpty() ? 0 : aFailureCode;
}
