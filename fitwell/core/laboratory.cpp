/*
 * Reads and writes the per-user laboratory settings as an INI file with the sections Laboratory,
 * People, Report and Methods. Load trims every string it reads, while Save writes the fields back
 * and rebuilds the Methods section from the map. MethodFor and SetMethodFor key a scheme's method
 * by the scheme file's bare name, falling back to DefaultMethod. ConditionsText joins whichever
 * ambient conditions were entered.
 */
#include "laboratory.h"

#include "files.h"
#include "meminifile.h"
#include "programinfo.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kLab = QStringLiteral("Laboratory");
const QString kPeople = QStringLiteral("People");
const QString kReport = QStringLiteral("Report");
const QString kMethods = QStringLiteral("Methods");

// Only the file name counts, so the same scheme file in two folders shares one method; an empty
// path, or one ending in a slash, gives an empty key.
QString SchemeKey(const QString& aSchemeFile)
{
    return QFileInfo(aSchemeFile).fileName();
}
} // namespace

QString TLaboratorySettings::File()
{
    return AppDataFolder() + ProgramName() + QStringLiteral("/laboratory.ini");
}

QString TLaboratorySettings::CounterFile()
{
    return AppDataFolder() + ProgramName() + QStringLiteral("/report-counter.ini");
}

TLaboratorySettings TLaboratorySettings::Load(const QString& aFile)
{
    TLaboratorySettings s;
    const TMemIniFile ini(aFile);
    // Every string setting passes through here, so surrounding spaces in the file never reach the
    // report.
    auto str = [&](const QString& aSection, const char* aKey, const QString& aDefault = QString()) {
        return ini.ReadString(aSection, QLatin1String(aKey), aDefault).trimmed();
    };
    s.Name = str(kLab, "Name");
    s.Address = str(kLab, "Address");
    s.Accreditation = str(kLab, "Accreditation");
    // The default argument covers a missing key; the check below also covers a key that is present
    // but blank, so the pattern is never empty.
    s.NumberPattern = str(kReport, "NumberPattern", s.NumberPattern);
    if (s.NumberPattern.isEmpty())
        s.NumberPattern = TLaboratorySettings().NumberPattern;
    s.DefaultMethod = str(kMethods, "Default");
    QStringList keys;
    // Every key of Methods other than "Default" is taken as a scheme file name.
    ini.ReadSection(kMethods, keys);
    for (const QString& k : keys)
        if (k != QLatin1String("Default"))
            s.Methods[k] = ini.ReadString(kMethods, k, QString()).trimmed();
    s.PerformerName = str(kPeople, "PerformerName");
    s.PerformerRole = str(kPeople, "PerformerRole");
    s.ApproverName = str(kPeople, "ApproverName");
    s.ApproverRole = str(kPeople, "ApproverRole");
    s.Rule = DecisionRuleFromKey(str(kReport, "DecisionRule"));
    s.RefuseExpired = ini.ReadBool(kReport, QStringLiteral("RefuseExpiredStandard"), false);
    s.Customer = str(kReport, "Customer");
    s.Temperature = str(kReport, "Temperature");
    s.Humidity = str(kReport, "Humidity");
    s.Pressure = str(kReport, "Pressure");
    return s;
}

void TLaboratorySettings::Save(const QString& aFile) const
{
    // The folder is created first, since the per-user folder need not exist on a first save.
    QDir().mkpath(QFileInfo(aFile).path());
    TMemIniFile ini(aFile);
    ini.WriteString(kLab, QStringLiteral("Name"), Name);
    ini.WriteString(kLab, QStringLiteral("Address"), Address);
    ini.WriteString(kLab, QStringLiteral("Accreditation"), Accreditation);
    ini.WriteString(kReport, QStringLiteral("NumberPattern"), NumberPattern);
    ini.WriteString(kReport, QStringLiteral("DecisionRule"), DecisionRuleKey(Rule));
    ini.WriteBool(kReport, QStringLiteral("RefuseExpiredStandard"), RefuseExpired);
    ini.WriteString(kReport, QStringLiteral("Customer"), Customer);
    ini.WriteString(kReport, QStringLiteral("Temperature"), Temperature);
    ini.WriteString(kReport, QStringLiteral("Humidity"), Humidity);
    ini.WriteString(kReport, QStringLiteral("Pressure"), Pressure);
    // The section is erased so that schemes dropped from Methods vanish from the file; empty
    // methods are not written back, so after a reload such a scheme uses DefaultMethod.
    ini.EraseSection(kMethods);
    ini.WriteString(kMethods, QStringLiteral("Default"), DefaultMethod);
    for (const auto& [scheme, method] : Methods)
        if (!method.isEmpty())
            ini.WriteString(kMethods, scheme, method);
    ini.WriteString(kPeople, QStringLiteral("PerformerName"), PerformerName);
    ini.WriteString(kPeople, QStringLiteral("PerformerRole"), PerformerRole);
    ini.WriteString(kPeople, QStringLiteral("ApproverName"), ApproverName);
    ini.WriteString(kPeople, QStringLiteral("ApproverRole"), ApproverRole);
    ini.UpdateFile();
}

QString TLaboratorySettings::MethodFor(const QString& aSchemeFile) const
{
    const auto it = Methods.find(SchemeKey(aSchemeFile));
    // A scheme with no entry, or an empty one, gets DefaultMethod.
    return it != Methods.end() && !it->second.isEmpty() ? it->second : DefaultMethod;
}

void TLaboratorySettings::SetMethodFor(const QString& aSchemeFile, const QString& aMethod)
{
    const QString key = SchemeKey(aSchemeFile);
    // An empty key, as from an empty path, sets the default method instead of a per-scheme one.
    if (key.isEmpty())
        DefaultMethod = aMethod.trimmed();
    else
        Methods[key] = aMethod.trimmed();
}

QString TLaboratorySettings::ConditionsText() const
{
    // Only entered values appear, in the fixed order temperature, humidity, pressure; with none
    // entered the result is an empty string.
    QStringList parts;
    if (!Temperature.isEmpty())
        parts << QStringLiteral("температура %1 °C").arg(Temperature);
    if (!Humidity.isEmpty())
        parts << QStringLiteral("относительная влажность %1 %").arg(Humidity);
    if (!Pressure.isEmpty())
        parts << QStringLiteral("атмосферное давление %1 кПа").arg(Pressure);
    return parts.join(QStringLiteral("; "));
}
