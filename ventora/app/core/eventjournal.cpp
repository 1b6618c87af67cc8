#include "eventjournal.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cmath>

QString FormatEvent(const QDateTime& aDateTime, const QString& aText, TEventType aEventType)
{
    const QString LLine =
        QStringLiteral("[%1] %2").arg(aDateTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), aText);
    switch (aEventType) {
    case TEventType::Warning:
        return QStringLiteral("*%1*").arg(LLine);
    case TEventType::Error:
        return QStringLiteral("***%1***").arg(LLine);
    case TEventType::Information:
        break;
    }
    return LLine;
}

void TZephyrStatusCheck::Reset()
{
    FLastReadResult = true;
    FLastControlStructure = TControlStructure{0, 0, 0, 0, 0, 0, 0, 0};
    FLastReadyStatus = true;
}

std::vector<TJournalEntry> TZephyrStatusCheck::Check(PZephyrData aPZephyrData)
{
    std::vector<TJournalEntry> LEntries;
    if (!aPZephyrData && FLastReadResult)
        LEntries.push_back({QStringLiteral("Потеряна связь с блоком управления!"), TEventType::Error});
    if (aPZephyrData && !FLastReadResult)
        LEntries.push_back({QStringLiteral("Связь с блоком управления восстановлена"), TEventType::Information});
    FLastReadResult = aPZephyrData != nullptr;
    if (!aPZephyrData)
        return LEntries;

    const TControlStructure& LNew = aPZephyrData->ControlStructure;
    for (int LBit = 0; LBit < ZephyrErrorBitCount; ++LBit) {
        const bool LNow = TestBit(LNew.ErrorWord, LBit);
        const bool LBefore = TestBit(FLastControlStructure.ErrorWord, LBit);
        if (LNow && !LBefore)
            LEntries.push_back({QStringLiteral("Блок управления сообщает об ошибке \"%1\"!").arg(ZephyrErrorText(LBit)),
                                TEventType::Error});
        else if (!LNow && LBefore)
            LEntries.push_back(
                {QStringLiteral("Блок управления больше не сигнализирует об ошибке \"%1\"").arg(ZephyrErrorText(LBit)),
                 TEventType::Information});
    }
    FLastControlStructure = LNew;

    float LValue, LTolerance, LActual;
    QString LUnit;
    if (aPZephyrData->CommonInformation.FlowMode()) {
        LValue = LNew.TargetFlow;
        LTolerance = FlowTolerance(LValue);
        LActual = LNew.CalculatedFlow;
        LUnit = QStringLiteral("м/с");
    } else {
        LValue = LNew.TargetRPS;
        LTolerance = RPSTolerance(LValue);
        LActual = LNew.CurrentRPS;
        LUnit = QStringLiteral("об/с");
    }
    // A NaN anywhere makes the comparison false: not ready.
    const bool LReady = std::fabs(LValue - LActual) <= LTolerance;
    if (LReady && !FLastReadyStatus)
        LEntries.push_back({QStringLiteral("Аэродинамическая установка достигла установленного значения %1 %2 с "
                                           "допустимым отклонением %3 %4")
                                .arg(QString::number(LValue, 'f', 2), LUnit, QString::number(LTolerance, 'f', 2), LUnit),
                            TEventType::Information});
    FLastReadyStatus = LReady;
    return LEntries;
}

// --- daily files ---------------------------------------------------------------------------------

TJournalFile::TJournalFile(QString aFolder, int aKeepDays) : FFolder(std::move(aFolder)), FKeepDays(aKeepDays)
{
    if (!FFolder.isEmpty() && !FFolder.endsWith(QLatin1Char('/')))
        FFolder += QLatin1Char('/');
}

QString TJournalFile::FileFor(const QDate& aDate) const
{
    return FFolder + QStringLiteral("events-%1.log").arg(aDate.toString(QStringLiteral("yyyyMMdd")));
}

bool TJournalFile::Append(const QDateTime& aDateTime, const QString& aLine, QString* aError)
{
    const QDate LToday = aDateTime.date();
    if (FLastCleanup != LToday) {
        FLastCleanup = LToday;
        RemoveOld(LToday);
    }
    QDir().mkpath(FFolder);
    QFile LFile(FileFor(LToday));
    QString LLine = aLine;
    LLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray LBytes = LLine.toUtf8() + '\n';
    if (!LFile.open(QIODevice::WriteOnly | QIODevice::Append) || LFile.write(LBytes) != LBytes.size() ||
        !LFile.flush()) {
        if (aError)
            *aError = QStringLiteral("Не удалось записать журнал событий в файл %1: %2")
                          .arg(QDir::toNativeSeparators(LFile.fileName()), LFile.errorString());
        return false;
    }
    return true;
}

void TJournalFile::RemoveOld(const QDate& aToday)
{
    static const QRegularExpression LName(QStringLiteral("^events-(\\d{8})\\.log$"));
    const QDate LLimit = aToday.addDays(-FKeepDays);
    const QStringList LFiles = QDir(FFolder).entryList({QStringLiteral("events-*.log")}, QDir::Files);
    for (const QString& LFileName : LFiles) {
        const QRegularExpressionMatch LMatch = LName.match(LFileName);
        if (!LMatch.hasMatch())
            continue;
        const QDate LDate = QDate::fromString(LMatch.captured(1), QStringLiteral("yyyyMMdd"));
        if (LDate.isValid() && LDate < LLimit)
            QFile::remove(FFolder + LFileName);
    }
}
