#pragma once
// The program's own version, kept as an ini text (section "VersionInfo") in a resource.

#include <QString>

class TCustomIniFile;

struct TVersionInfo {
    int MajorVersion = 0;
    int MinorVersion = 0;
    int MicroVersion = 0;
    QString LiteralVersion;
    bool operator==(const TVersionInfo&) const = default;
};

// Missing keys give 0 and an empty text.
TVersionInfo ReadVersionInfo(const TCustomIniFile& aIni);
// Parses the resource's bytes (UTF-8, a byte-order mark may precede them).
TVersionInfo ReadVersionInfo(const QByteArray& aText);

// The running program's version; all zero until SetCurrentVersion.
const TVersionInfo& CurrentVersion();
void SetCurrentVersion(const TVersionInfo& aVersion);
// "Ventora Control 2.1.3" plus the literal.
QString VersionCaption(const TVersionInfo& aVersion);
