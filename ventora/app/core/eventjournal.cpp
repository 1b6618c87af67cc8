/*
 * Formats journal lines, turns successive poll results into journal entries, and appends lines to
 * daily files that are pruned after a set number of days. TZephyrStatusCheck keeps the previous
 * poll's link state, error word and ready state, so Check reports only changes. Reset returns it
 * to link up, no errors, ready. TJournalFile names one file per date in its folder and removes old
 * files the first time it writes on a new date.
 */
#include "eventjournal.h"

#include "files.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

QString FormatEvent(const QDateTime& aDateTime, const QString& aText, TEventType aEventType)
{
    const QString line =
        QStringLiteral("[%1] %2").arg(aDateTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), aText);
    switch (aEventType) {
    case TEventType::Warning:
        // Warnings are wrapped in one asterisk on each side and errors in three, for example
        // "***[...] text***".
        return QStringLiteral("*%1*").arg(line);
    case TEventType::Error:
        return QStringLiteral("***%1***").arg(line);
    case TEventType::Information:
        break;
    }
    return line;
}

void TZephyrStatusCheck::Reset()
{
    // Starting as ready means a target already reached on the first poll is not announced. A zero
    // error word means every error set on the first poll is reported.
    FLastReadResult = true;
    FLastControlStructure = TControlStructure{0, 0, 0, 0, 0, 0, 0, 0};
    FLastReadyStatus = true;
}

std::vector<TJournalEntry> TZephyrStatusCheck::Check(PZephyrData aPZephyrData, const QString& aLinkFailure)
{
    std::vector<TJournalEntry> entries;
    // A lost link is reported only on the change from a good read, so repeated failures add
    // nothing; a non-empty failure text is added in parentheses.
    if (!aPZephyrData && FLastReadResult)
        entries.push_back({aLinkFailure.isEmpty()
                               ? QStringLiteral("Потеряна связь с блоком управления!")
                               : QStringLiteral("Потеряна связь с блоком управления (%1)!").arg(aLinkFailure),
                           TEventType::Error});
    if (aPZephyrData && !FLastReadResult)
        entries.push_back({QStringLiteral("Связь с блоком управления восстановлена"), TEventType::Information});
    FLastReadResult = aPZephyrData != nullptr;
    // A failed poll keeps the last good error word and ready state, so after the link returns only
    // changes against that poll are reported.
    if (!aPZephyrData)
        return entries;

    const TControlStructure& theNew = aPZephyrData->ControlStructure;
    for (int bit = 0; bit < ZephyrErrorBitCount; ++bit) {
        const bool now = TestBit(theNew.ErrorWord, bit);
        const bool before = TestBit(FLastControlStructure.ErrorWord, bit);
        // Each bit below ZephyrErrorBitCount is compared on its own: a newly set bit gives an
        // error entry, a cleared bit gives an information entry.
        if (now && !before)
            entries.push_back({QStringLiteral("Блок управления сообщает об ошибке \"%1\"!").arg(ZephyrErrorText(bit)),
                                TEventType::Error});
        else if (!now && before)
            entries.push_back(
                {QStringLiteral("Блок управления больше не сигнализирует об ошибке \"%1\"").arg(ZephyrErrorText(bit)),
                 TEventType::Information});
    }
    FLastControlStructure = theNew;

    float value, tolerance, actual;
    QString unit;
    // The checked quantity follows the mode the device reports.
    if (aPZephyrData->CommonInformation.FlowMode()) {
        value = theNew.TargetFlow;
        tolerance = FlowTolerance(value);
        actual = theNew.CalculatedFlow;
        unit = QStringLiteral("м/с");
    } else {
        value = theNew.TargetRPS;
        tolerance = RPSTolerance(value);
        actual = theNew.CurrentRPS;
        unit = QStringLiteral("об/с");
    }
    // A NaN anywhere makes the comparison false: not ready.
    const bool ready = std::fabs(value - actual) <= tolerance;
    // Numbers as the operator reads them elsewhere: the locale's decimal separator.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // Only the change from not ready to ready is announced; losing the target adds no entry.
    if (ready && !FLastReadyStatus)
        entries.push_back({QStringLiteral("Аэродинамическая установка достигла установленного значения %1 %2 с "
                                           "допустимым отклонением %3 %4")
                                .arg(locale.toString(value, 'f', 2), unit, locale.toString(tolerance, 'f', 2), unit),
                            TEventType::Information});
    FLastReadyStatus = ready;
    return entries;
}

// --- daily files ---------------------------------------------------------------------------------

TJournalFile::TJournalFile(QString aFolder, int aKeepDays) : FFolder(std::move(aFolder)), FKeepDays(aKeepDays)
{
    // The trailing slash lets FileFor concatenate names; an empty folder means files relative to
    // the current directory.
    if (!FFolder.isEmpty() && !FFolder.endsWith(QLatin1Char('/')))
        FFolder += QLatin1Char('/');
}

QString TJournalFile::FileFor(const QDate& aDate) const
{
    return FFolder + QStringLiteral("events-%1.log").arg(aDate.toString(QStringLiteral("yyyyMMdd")));
}

bool TJournalFile::Append(const QDateTime& aDateTime, const QString& aLine, QString* aError)
{
    const QDate today = aDateTime.date();
    // Cleanup runs on the first Append and whenever the date of the appended line differs from the
    // last one, earlier dates included.
    if (FLastCleanup != today) {
        FLastCleanup = today;
        RemoveOld(today);
    }
    const QString fileName = FileFor(today);
    QString line = aLine;
    // Line breaks inside the text become spaces, so each entry stays one line of the file.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A link, a FIFO or a folder planted under this name is refused: nothing written, nothing waited on.
    QString error;
    if (!AppendOwnFile(fileName, line.toUtf8() + '\n', &error)) {
        if (aError) {
            // The generic write-error prefix for this file is cut from the error when present, so
            // the file name appears once in the message.
            const QString prefix = WriteFileErrorText(fileName, QString());
            *aError = QStringLiteral("Не удалось записать журнал событий в файл %1: %2")
                          .arg(QDir::toNativeSeparators(fileName), error.startsWith(prefix) ? error.mid(prefix.size()) : error);
        }
        return false;
    }
    return true;
}

void TJournalFile::RemoveOld(const QDate& aToday)
{
    static const QRegularExpression name(QStringLiteral("^events-(\\d{8})\\.log$"));
    // For example, with 30 days kept, a file dated exactly 30 days before today stays and older
    // ones go.
    const QDate limit = aToday.addDays(-FKeepDays);
    const QStringList files = QDir(FFolder).entryList({QStringLiteral("events-*.log")}, QDir::Files);
    for (const QString& fileName : files) {
        const QRegularExpressionMatch match = name.match(fileName);
        // Names that match the wildcard but not eight digits are skipped; an impossible date fails
        // isValid and that file is kept.
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyyMMdd"));
        if (date.isValid() && date < limit)
            QFile::remove(FFolder + fileName);
    }
}
