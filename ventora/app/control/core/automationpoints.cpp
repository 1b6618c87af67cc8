/*
 * Reads and writes automation point lists as ini keys, checking each value read so that a bad file
 * cannot yield a negative, non-finite or over-limit value. SavePoints writes per-index Value,
 * Duration and Active keys under a prefix. LoadPoints first reads an older "points" section of
 * "pointN=value|time" pairs, then the indexed keys, stopping at the first missing index or at
 * MaxAutomationPoints points in total. File loading bounds the size, decodes UTF-16 by its
 * byte-order mark and anything else through DecodeText, rejects NUL characters, and replaces the
 * caller's list only once parsing is done. Problems are collected as Russian messages with points
 * numbered from 1.
 */
#include "automationpoints.h"

#include "files.h"
#include "inifile.h"
#include "meminifile.h"
#include "textcodec.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

const QString OldSection = QStringLiteral("points");

std::runtime_error Failure(const QString& aText) { return std::runtime_error(aText.toStdString()); }

bool ParseInteger(const QString& aText, int& aValue)
{
    bool ok = false;
    // The current locale's format is tried first; if it fails, the plain C format is tried on the
    // same trimmed text.
    const int v = QLocale().toInt(aText.trimmed(), &ok);
    if (!ok) {
        aValue = aText.trimmed().toInt(&ok);
        return ok;
    }
    aValue = v;
    return true;
}

// Shown trims the text and keeps at most 24 characters, replacing each non-printable one with
// U+FFFD.
QString Shown(const QString& aText)
{
    // A hostile value is quoted short and without control characters.
    QString text = aText.trimmed().left(24);
    for (QChar& c : text)
        if (!c.isPrint())
            c = QChar(0xFFFD);
    return text;
}

// A value the rig may be sent: finite, not negative, not above the mode's limit. Anything else is
// replaced or clamped, and aProblems says so.
float SafeValue(const QString& aText, double aMaxValue, int aIndex, QStringList* aProblems)
{
    auto problem = [&](const QString& aText) {
        if (aProblems)
            aProblems->append(QStringLiteral("Точка %1: %2").arg(aIndex + 1).arg(aText));
    };
    double value = 0;
    if (!TolerantStrToFloat(aText, value)) {
        problem(QStringLiteral("значение \u00AB%1\u00BB не является числом, заменено нулём").arg(Shown(aText)));
        return 0;
    }
    // NaN and infinities fail isfinite. The float-maximum test keeps the later cast to float in
    // range. For example, "-3" becomes 0 with a problem noted.
    if (!std::isfinite(value) || value < 0 || value > std::numeric_limits<float>::max()) {
        problem(QStringLiteral("недопустимое значение заменено нулём"));
        return 0;
    }
    // For example, with a limit of 100 the text "150" becomes 100, and the note quotes both
    // numbers in the locale's format.
    if (value > aMaxValue) {
        const QLocale locale;
        problem(QStringLiteral("значение %1 больше наибольшего %2, заменено на %2")
                    .arg(locale.toString(value, 'g', 6), locale.toString(aMaxValue, 'f', 2)));
        return static_cast<float>(aMaxValue);
    }
    return static_cast<float>(value);
}

int SafeDuration(const QString& aText, int aIndex, QStringList* aProblems)
{
    int duration = 0;
    if (!ParseInteger(aText, duration)) {
        if (aProblems)
            aProblems->append(QStringLiteral("Точка %1: время \u00AB%2\u00BB не является допустимым числом секунд, "
                                             "заменено нулём")
                                  .arg(aIndex + 1)
                                  .arg(Shown(aText)));
        return 0;
    }
    // Zero is accepted silently; only negative durations are reported and replaced.
    if (duration >= 0)
        return duration;
    if (aProblems)
        aProblems->append(QStringLiteral("Точка %1: отрицательное время заменено нулём").arg(aIndex + 1));
    return 0;
}

bool SafeActive(const QString& aText, int aIndex, QStringList* aProblems)
{
    int active = 0;
    // Any nonzero integer counts as active, so "2" is active with no problem noted. Text that is
    // not an integer makes the point inactive and notes a problem.
    if (ParseInteger(aText, active))
        return active != 0;
    if (aProblems)
        aProblems->append(QStringLiteral("Точка %1: признак \u00AB%2\u00BB не равен 0 или 1, точка не активна")
                              .arg(aIndex + 1)
                              .arg(Shown(aText)));
    return false;
}

} // namespace

void SavePoints(TCustomIniFile& aMemIniFile, const TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection)
{
    // Keys are numbered from 0 in list order, such as Value0, Duration0 and Active0. Keys left in
    // aSection from a longer list are not removed here; SavePointsFile erases the section first.
    for (size_t i = 0; i < aList.size(); ++i) {
        const QString n = QString::number(i);
        aMemIniFile.WriteFloat(aSection, aPrefix + QStringLiteral("Value") + n, aList[i].Value);
        aMemIniFile.WriteInteger(aSection, aPrefix + QStringLiteral("Duration") + n, aList[i].Duration);
        aMemIniFile.WriteBool(aSection, aPrefix + QStringLiteral("Active") + n, aList[i].Active);
    }
}

void LoadPoints(const TCustomIniFile& aMemIniFile, TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection, QStringList* aProblems, double aMaxValue)
{
    aList.clear();
    // The old section ends at the first missing pointN key. A malformed pair is skipped but still
    // uses up its j, and every point taken from this section is active.
    for (int j = 0; j < MaxAutomationPoints; ++j) {
        const QString key = QStringLiteral("point") + QString::number(j);
        if (!aMemIniFile.ValueExists(OldSection, key))
            break;
        const QString text = aMemIniFile.ReadString(OldSection, key, QString());
        const QStringList parts = text.split(QLatin1Char('|'));
        // The index is the point's position in the list, so problem numbers follow the kept points
        // rather than the key numbers.
        const int index = static_cast<int>(aList.size());
        if (parts.size() != 2) {
            if (aProblems)
                aProblems->append(QStringLiteral("point%1: \u00AB%2\u00BB не является парой \"значение|время\", "
                                                 "пропущена")
                                      .arg(j)
                                      .arg(Shown(text)));
            continue;
        }
        aList.push_back({true, SafeValue(parts[0], aMaxValue, index, aProblems), SafeDuration(parts[1], index, aProblems)});
    }
    // The count carries on from the old section, so both formats together never exceed
    // MaxAutomationPoints. The key numbers i restart at 0.
    for (int i = 0; static_cast<int>(aList.size()) < MaxAutomationPoints; ++i) {
        const QString n = QString::number(i);
        if (!aMemIniFile.ValueExists(aSection, aPrefix + QStringLiteral("Value") + n))
            break;
        const int index = static_cast<int>(aList.size());
        TAutomationPoint point;
        point.Value = SafeValue(aMemIniFile.ReadString(aSection, aPrefix + QStringLiteral("Value") + n, QString()),
                                aMaxValue, index, aProblems);
        const QString durationKey = aPrefix + QStringLiteral("Duration") + n;
        // A missing Duration key gives 0 and a missing Active key gives an inactive point, both
        // without a problem being noted.
        point.Duration = aMemIniFile.ValueExists(aSection, durationKey)
                             ? SafeDuration(aMemIniFile.ReadString(aSection, durationKey, QString()), index, aProblems)
                             : 0;
        const QString activeKey = aPrefix + QStringLiteral("Active") + n;
        point.Active = aMemIniFile.ValueExists(aSection, activeKey) &&
                       SafeActive(aMemIniFile.ReadString(aSection, activeKey, QString()), index, aProblems);
        aList.push_back(point);
    }
}

void SavePointsFile(const QString& aFile, const TAutomationPoints& aList)
{
    TMemIniFile ini(aFile);
    // The existing file is loaded so that only the automation section is erased and rewritten.
    if (ini.LoadFailed())
        throw Failure(QStringLiteral("Не удалось прочитать файл %1").arg(aFile));
    ini.EraseSection(AutomationSection);
    SavePoints(ini, aList, QString(), AutomationSection);
    ini.UpdateFile();
}

void LoadPointsText(const QByteArray& aData, const QString& aFileName, TAutomationPoints& aList, QStringList* aProblems,
                    double aMaxValue)
{
    if (aData.size() > MaxPointsFileSize)
        throw Failure(QStringLiteral("Файл %1 слишком велик для списка точек").arg(aFileName));
    // A UTF-16 file (an editor's "Unicode") is read by its byte-order mark; UTF-8 with or without one.
    QString text;
    // The two-byte mark is dropped before decoding. The stateless decoder reports malformed
    // sequences through hasError.
    const bool littleEndian = aData.startsWith("\xFF\xFE");
    if (littleEndian || aData.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        text = decoder.decode(aData.mid(2));
        if (decoder.hasError())
            throw Failure(QStringLiteral("Файл %1 не является файлом списка точек").arg(aFileName));
    } else {
        // Without a byte-order mark, any NUL byte rejects the data, which also catches UTF-16 text
        // saved without a mark.
        if (aData.contains('\0'))
            throw Failure(QStringLiteral("Файл %1 не является файлом списка точек").arg(aFileName));
        text = DecodeText(aData).text;
    }
    // NUL characters that appear after decoding are rejected as well.
    if (text.contains(QChar(0)))
        throw Failure(QStringLiteral("Файл %1 не является файлом списка точек").arg(aFileName));
    TMemIniFile ini;
    ini.SetStrings(SplitLines(text));
    // aList is assigned only after every check above has passed; when any of them throws, the
    // caller's list is left as it was.
    TAutomationPoints list;
    LoadPoints(ini, list, QString(), AutomationSection, aProblems, aMaxValue);
    aList = std::move(list);
}

void LoadPointsFile(const QString& aFile, TAutomationPoints& aList, QStringList* aProblems, double aMaxValue)
{
    // The size is checked before reading; ReadWholeFile is given the same limit, and
    // LoadPointsText checks it again.
    if (QFileInfo(aFile).size() > MaxPointsFileSize)
        throw Failure(QStringLiteral("Файл %1 слишком велик для списка точек").arg(aFile));
    QByteArray data;
    if (!ReadWholeFile(aFile, data, MaxPointsFileSize))
        throw Failure(QStringLiteral("Не удалось прочитать файл %1").arg(aFile));
    LoadPointsText(data, aFile, aList, aProblems, aMaxValue);
}

int NextActivePointIndex(const TAutomationPoints& aList, int aIndex)
{
    // The search starts just after aIndex, and any aIndex of -1 or below starts it at 0. For
    // example, with active points at 1 and 4, aIndex 1 gives 4; -1 means no active point follows.
    for (int i = std::max(aIndex + 1, 0); i < static_cast<int>(aList.size()); ++i)
        if (aList[i].Active)
            return i;
    return -1;
}
