/*
 * Holds the running program's version in a file-local global and reads versions from ini text;
 * CurrentVersion gives zeros until SetCurrentVersion has run.
 */
#include "versioninfo.h"

#include "meminifile.h"
#include "textcodec.h"

namespace {
TVersionInfo GCurrentVersion;
}

TVersionInfo ReadVersionInfo(const TCustomIniFile& aIni)
{
    const QString S = QStringLiteral("VersionInfo");
    TVersionInfo L;
    L.MajorVersion = aIni.ReadInteger(S, QStringLiteral("MajorVersion"), 0);
    L.MinorVersion = aIni.ReadInteger(S, QStringLiteral("MinorVersion"), 0);
    L.MicroVersion = aIni.ReadInteger(S, QStringLiteral("MicroVersion"), 0);
    L.LiteralVersion = aIni.ReadString(S, QStringLiteral("LiteralVersion"), QString());
    return L;
}

TVersionInfo ReadVersionInfo(const QByteArray& aText)
{
    QByteArray bytes = aText;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    TMemIniFile ini;
    // fromUtf8 does not reject malformed bytes, so such text still reads, and missing keys give
    // zeros.
    ini.SetStrings(SplitLines(QString::fromUtf8(bytes)));
    return ReadVersionInfo(ini);
}

const TVersionInfo& CurrentVersion() { return GCurrentVersion; }

void SetCurrentVersion(const TVersionInfo& aVersion) { GCurrentVersion = aVersion; }

QString VersionCaption(const TVersionInfo& aVersion)
{
    // The literal is appended with no separator: 2.1.3 with "b" gives "Ventora Control 2.1.3b".
    return QStringLiteral("Ventora Control %1.%2.%3%4")
        .arg(aVersion.MajorVersion)
        .arg(aVersion.MinorVersion)
        .arg(aVersion.MicroVersion)
        .arg(aVersion.LiteralVersion);
}
