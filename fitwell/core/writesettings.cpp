/*
 * Keeps the write switches in section "Write" and the report's remembered fields in section
 * "Report" of one per-user INI file; Load starts from the struct's defaults and Save writes every
 * field.
 */
#include "writesettings.h"

#include "files.h"
#include "meminifile.h"
#include "programinfo.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kWrite = QStringLiteral("Write");
const QString kReport = QStringLiteral("Report");
} // namespace

QString TWriteSettings::File()
{
    return AppDataFolder() + ProgramName() + QStringLiteral("/fitwell-write.ini");
}

TWriteSettings TWriteSettings::Load()
{
    TWriteSettings s;
    const TMemIniFile ini(File());
    // Each current value is the fallback, so a missing key keeps the struct's default.
    s.AsFound = ini.ReadBool(kWrite, QStringLiteral("AsFound"), s.AsFound);
    s.Verify = ini.ReadBool(kWrite, QStringLiteral("Verify"), s.Verify);
    s.Comparison = ini.ReadBool(kWrite, QStringLiteral("Comparison"), s.Comparison);
    // Report fields absent from the file come back as empty text.
    s.ReferenceStandard = ini.ReadString(kReport, QStringLiteral("ReferenceStandard"), QString());
    s.Conditions = ini.ReadString(kReport, QStringLiteral("Conditions"), QString());
    s.Tolerance = ini.ReadString(kReport, QStringLiteral("Tolerance"), QString());
    return s;
}

void TWriteSettings::Save() const
{
    // The folder is made first so a first save on a fresh profile has somewhere to go.
    QDir().mkpath(QFileInfo(File()).path());
    TMemIniFile ini(File());
    ini.WriteBool(kWrite, QStringLiteral("AsFound"), AsFound);
    ini.WriteBool(kWrite, QStringLiteral("Verify"), Verify);
    ini.WriteBool(kWrite, QStringLiteral("Comparison"), Comparison);
    ini.WriteString(kReport, QStringLiteral("ReferenceStandard"), ReferenceStandard);
    ini.WriteString(kReport, QStringLiteral("Conditions"), Conditions);
    ini.WriteString(kReport, QStringLiteral("Tolerance"), Tolerance);
    ini.UpdateFile();
}
