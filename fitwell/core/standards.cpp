/*
 * Keeps a register of reference standards in an ini file, one section each, named Standard1,
 * Standard2 and so on. Load takes every section whose name starts with "Standard". Save erases all
 * such sections and writes the list numbered from 1, leaving other sections as they were. InUse
 * picks the standards flagged for use, and ExpiredStandards lists those whose ExpiredOn holds on a
 * given day, as "name (до dd.MM.yyyy)".
 */
#include "standards.h"

#include "files.h"
#include "meminifile.h"
#include "programinfo.h"
#include "qscheme.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {
const QString kPrefix = QStringLiteral("Standard");
const QString kDate = QStringLiteral("yyyy-MM-dd");

double ReadNumber(const TMemIniFile& aIni, const QString& aSection, const QString& aKey, double aDefault)
{
    bool ok = false;
    // A decimal comma is accepted: "0,05" reads as 0.05. Text that does not parse, or an infinite
    // value, gives aDefault.
    const double v = aIni.ReadString(aSection, aKey, QString()).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && std::isfinite(v) ? v : aDefault;
}
} // namespace

QString TReferenceStandard::Text() const
{
    // Empty parts are left out: a name with only a serial gives "name № serial".
    QString t = Name;
    if (!Serial.isEmpty())
        t += QStringLiteral(" № %1").arg(Serial);
    if (!Certificate.isEmpty())
        t += QStringLiteral(", свид. %1").arg(Certificate);
    if (ValidUntil.isValid())
        t += QStringLiteral(", действ. до %1").arg(ValidUntil.toString(QStringLiteral("dd.MM.yyyy")));
    return t;
}

QString TStandardsRegister::File()
{
    return AppDataFolder() + ProgramName() + QStringLiteral("/standards.ini");
}

TStandardsRegister TStandardsRegister::Load(const QString& aFile)
{
    TStandardsRegister r;
    const TMemIniFile ini(aFile);
    QStringList sections;
    ini.ReadSections(sections);
    for (const QString& s : sections) {
        // Any section starting with the prefix is taken; the number after it is not checked.
        if (!s.startsWith(kPrefix))
            continue;
        TReferenceStandard st;
        st.Name = ini.ReadString(s, QStringLiteral("Name"), QString()).trimmed();
        // A section without a name is skipped entirely.
        if (st.Name.isEmpty())
            continue;
        st.Serial = ini.ReadString(s, QStringLiteral("Serial"), QString()).trimmed();
        st.Certificate = ini.ReadString(s, QStringLiteral("Certificate"), QString()).trimmed();
        st.CalibratedBy = ini.ReadString(s, QStringLiteral("CalibratedBy"), QString()).trimmed();
        // Only yyyy-MM-dd parses; other text gives an invalid date, which Text() leaves out.
        st.ValidUntil = QDate::fromString(ini.ReadString(s, QStringLiteral("ValidUntil"), QString()).trimmed(), kDate);
        // U is stored as its absolute value. A K that is zero, negative or missing becomes 2.
        st.U = std::fabs(ReadNumber(ini, s, QStringLiteral("U"), 0));
        st.K = ReadNumber(ini, s, QStringLiteral("K"), 2);
        if (st.K <= 0)
            st.K = 2;
        st.Unit = ini.ReadString(s, QStringLiteral("Unit"), QString()).trimmed();
        st.InUse = ini.ReadBool(s, QStringLiteral("InUse"), false);
        r.Items.push_back(st);
    }
    return r;
}

void TStandardsRegister::Save(const QString& aFile) const
{
    QDir().mkpath(QFileInfo(aFile).path());
    TMemIniFile ini(aFile);
    QStringList sections;
    ini.ReadSections(sections);
    // Erasing first removes standards that were deleted: saving 2 items over 3 removes Standard3.
    for (const QString& s : sections)
        if (s.startsWith(kPrefix))
            ini.EraseSection(s);
    for (size_t i = 0; i < Items.size(); ++i) {
        const TReferenceStandard& st = Items[i];
        const QString s = kPrefix + QString::number(i + 1);
        ini.WriteString(s, QStringLiteral("Name"), st.Name);
        ini.WriteString(s, QStringLiteral("Serial"), st.Serial);
        ini.WriteString(s, QStringLiteral("Certificate"), st.Certificate);
        ini.WriteString(s, QStringLiteral("CalibratedBy"), st.CalibratedBy);
        // An invalid date is written empty and reads back invalid.
        ini.WriteString(s, QStringLiteral("ValidUntil"), st.ValidUntil.isValid() ? st.ValidUntil.toString(kDate) : QString());
        // Twelve significant digits, with a decimal point, which ReadNumber reads back.
        ini.WriteString(s, QStringLiteral("U"), QString::number(st.U, 'g', 12));
        ini.WriteString(s, QStringLiteral("K"), QString::number(st.K, 'g', 12));
        ini.WriteString(s, QStringLiteral("Unit"), st.Unit);
        ini.WriteBool(s, QStringLiteral("InUse"), st.InUse);
    }
    ini.UpdateFile();
}

std::vector<TReferenceStandard> TStandardsRegister::InUse() const
{
    std::vector<TReferenceStandard> used;
    for (const TReferenceStandard& s : Items)
        if (s.InUse)
            used.push_back(s);
    return used;
}

QStringList ExpiredStandards(const std::vector<TReferenceStandard>& aUsed, const QDate& aDay)
{
    QStringList names;
    for (const TReferenceStandard& s : aUsed)
        if (s.ExpiredOn(aDay))
            names << QStringLiteral("%1 (до %2)").arg(s.Name, s.ValidUntil.toString(QStringLiteral("dd.MM.yyyy")));
    return names;
}
