#include "automationpoints.h"

#include "files.h"
#include "inifile.h"
#include "meminifile.h"
#include "textcodec.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

const QString OldSection = QStringLiteral("points");

std::runtime_error Failure(const QString& aText) { return std::runtime_error(aText.toStdString()); }

// A value the rig may be sent: finite and not negative (the mode's upper limit is the panel's).
float SafeValue(double aValue, int aIndex, QStringList* aProblems)
{
    if (std::isfinite(aValue) && aValue >= 0 && aValue <= std::numeric_limits<float>::max())
        return static_cast<float>(aValue);
    if (aProblems)
        aProblems->append(QStringLiteral("Точка %1: недопустимое значение заменено нулём").arg(aIndex + 1));
    return 0;
}

int SafeDuration(int aDuration, int aIndex, QStringList* aProblems)
{
    if (aDuration >= 0)
        return aDuration;
    if (aProblems)
        aProblems->append(QStringLiteral("Точка %1: отрицательное время заменено нулём").arg(aIndex + 1));
    return 0;
}

bool ParseInteger(const QString& aText, int& aValue)
{
    bool ok = false;
    const int v = QLocale().toInt(aText.trimmed(), &ok);
    if (!ok) {
        aValue = aText.trimmed().toInt(&ok);
        return ok;
    }
    aValue = v;
    return true;
}

} // namespace

void SavePoints(TCustomIniFile& aMemIniFile, const TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection)
{
    for (size_t i = 0; i < aList.size(); ++i) {
        const QString n = QString::number(i);
        aMemIniFile.WriteFloat(aSection, aPrefix + QStringLiteral("Value") + n, aList[i].Value);
        aMemIniFile.WriteInteger(aSection, aPrefix + QStringLiteral("Duration") + n, aList[i].Duration);
        aMemIniFile.WriteBool(aSection, aPrefix + QStringLiteral("Active") + n, aList[i].Active);
    }
}

void LoadPoints(const TCustomIniFile& aMemIniFile, TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection, QStringList* aProblems)
{
    aList.clear();
    for (int j = 0; j < MaxAutomationPoints; ++j) {
        const QString key = QStringLiteral("point") + QString::number(j);
        if (!aMemIniFile.ValueExists(OldSection, key))
            break;
        const QStringList parts = aMemIniFile.ReadString(OldSection, key, QString()).split(QLatin1Char('|'));
        double value = 0;
        int duration = 0;
        if (parts.size() != 2 || !TolerantStrToFloat(parts[0], value) || !ParseInteger(parts[1], duration))
            continue;
        const int index = static_cast<int>(aList.size());
        aList.push_back({true, SafeValue(value, index, aProblems), SafeDuration(duration, index, aProblems)});
    }
    for (int i = 0; static_cast<int>(aList.size()) < MaxAutomationPoints; ++i) {
        const QString n = QString::number(i);
        if (!aMemIniFile.ValueExists(aSection, aPrefix + QStringLiteral("Value") + n))
            break;
        const int index = static_cast<int>(aList.size());
        TAutomationPoint point;
        point.Value = SafeValue(aMemIniFile.ReadFloat(aSection, aPrefix + QStringLiteral("Value") + n, 0), index, aProblems);
        point.Duration =
            SafeDuration(aMemIniFile.ReadInteger(aSection, aPrefix + QStringLiteral("Duration") + n, 0), index, aProblems);
        point.Active = aMemIniFile.ReadBool(aSection, aPrefix + QStringLiteral("Active") + n, false);
        aList.push_back(point);
    }
}

void SavePointsFile(const QString& aFile, const TAutomationPoints& aList)
{
    TMemIniFile ini(aFile);
    if (ini.LoadFailed())
        throw Failure(QStringLiteral("Не удалось прочитать файл %1").arg(aFile));
    ini.EraseSection(AutomationSection);
    SavePoints(ini, aList, QString(), AutomationSection);
    ini.UpdateFile();
}

void LoadPointsText(const QByteArray& aData, const QString& aFileName, TAutomationPoints& aList, QStringList* aProblems)
{
    if (aData.size() > MaxPointsFileSize)
        throw Failure(QStringLiteral("Файл %1 слишком велик для списка точек").arg(aFileName));
    if (aData.contains('\0'))
        throw Failure(QStringLiteral("Файл %1 не является файлом списка точек").arg(aFileName));
    TMemIniFile ini;
    ini.SetStrings(SplitLines(DecodeText(aData).text));
    TAutomationPoints list;
    LoadPoints(ini, list, QString(), AutomationSection, aProblems);
    aList = std::move(list);
}

void LoadPointsFile(const QString& aFile, TAutomationPoints& aList, QStringList* aProblems)
{
    if (QFileInfo(aFile).size() > MaxPointsFileSize)
        throw Failure(QStringLiteral("Файл %1 слишком велик для списка точек").arg(aFile));
    QByteArray data;
    if (!ReadWholeFile(aFile, data, MaxPointsFileSize))
        throw Failure(QStringLiteral("Не удалось прочитать файл %1").arg(aFile));
    LoadPointsText(data, aFile, aList, aProblems);
}

int NextActivePointIndex(const TAutomationPoints& aList, int aIndex)
{
    for (int i = std::max(aIndex + 1, 0); i < static_cast<int>(aList.size()); ++i)
        if (aList[i].Active)
            return i;
    return -1;
}
