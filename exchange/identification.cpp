/*
 * Splits an identification string into parts with one set of regular expressions, built on first
 * use and shared by every call. The tech number is the first run of eight digits, the version the
 * first lower-case "r" followed by a digit, a dot and one to three digits, and the product id the
 * four hex digits after "PID=". The device name is what remains once the EAL, PID, VID,
 * tech-number and version tokens are cut out. The description joins name and version, falling back
 * to the whole string.
 */
#include "identification.h"

#include <QRegularExpression>

namespace {

struct Patterns {
    const QRegularExpression::PatternOptions nocase = QRegularExpression::CaseInsensitiveOption;
    QRegularExpression eal{QStringLiteral("EAL=[0-9a-f]{4}\\s?"), nocase};
    QRegularExpression pid{QStringLiteral("PID=[0-9a-f]{4}\\s?"), nocase};
    QRegularExpression vid{QStringLiteral("VID=[0-9a-f]{4}\\s?"), nocase};
    QRegularExpression tech{QStringLiteral("\\d{8}\\s?")};
    // The rig's names carry a suffix glued to the tech number ("12345678-01 ").
    QRegularExpression techRig{QStringLiteral("(\\d{8}[^\\s]*)\\s")};
    QRegularExpression versionNoCase{QStringLiteral("[r]\\d[.]\\d{1,3}\\s?"), nocase};
    // Only a lower-case "r" makes a version.
    QRegularExpression version{QStringLiteral("[r]\\d[.]\\d{1,3}\\s?")};
    QRegularExpression major{QStringLiteral("[r]\\d+[.]")};
};

// A function-local static, so the patterns are compiled once, on the first call, and C++ makes
// that first construction thread-safe.
const Patterns& P() {
    static const Patterns patterns;
    return patterns;
}

QString FirstMatch(const QString& aText, const QRegularExpression& aRe) {
    const QRegularExpressionMatch m = aRe.match(aText);
    return m.hasMatch() ? m.captured(0) : QString();
}

} // namespace

QString IDDeviceName(const QString& aID, TechNumberRemoval aMode) {
    QString s = aID;
    s.remove(P().eal);
    s.remove(P().pid);
    s.remove(P().vid);
    // Standard mode cuts only the eight digits: "Meter 12345678-01 r1.2" becomes "Meter -01". Rig
    // mode cuts the digits with the glued suffix and the whitespace after them, so it finds
    // nothing when the number ends the string.
    s.remove(aMode == TechNumberRemoval::Rig ? P().techRig : P().tech);
    // Cuts an upper-case "R1.2" from the name as well, even though IDVersion does not report it.
    s.remove(P().versionNoCase);
    return s.trimmed();
}

QString IDTechNumber(const QString& aID) { return FirstMatch(aID, P().tech).trimmed(); }

QString IDVersion(const QString& aID) { return FirstMatch(aID, P().version).trimmed(); }

int IDMajorVersion(const QString& aID) {
    const QString version = IDVersion(aID);
    if (version.isEmpty())
        return -1;
    const QString m = FirstMatch(version, P().major);
    // An empty version fails this check. Any match is at least "r1." and passes it.
    if (m.size() < 3)
        return -1;
    bool ok = false;
    // Drops the leading "r" and the trailing dot: "r1.23" matches "r1.", and "1" gives 1.
    const int v = m.mid(1, m.size() - 2).toInt(&ok, 10);
    return ok ? v : -1;
}

int IDPID(const QString& aID) {
    const QString m = FirstMatch(aID, P().pid);
    if (m.isEmpty())
        return -1;
    bool ok = false;
    // Skips "PID=" and reads the four hex digits: "PID=1A2b" gives 0x1A2B, which is 6699.
    const int v = m.mid(4, 4).toInt(&ok, 16);
    return ok ? v : -1;
}

// "Meter 12345678 r1.2" gives "Meter (r1.2)". When nothing remains of the name, the input comes
// back unchanged.
QString IDDescription(const QString& aID, TechNumberRemoval aMode) {
    const QString name = IDDeviceName(aID, aMode);
    const QString version = IDVersion(aID);
    if (!name.isEmpty() && !version.isEmpty())
        return QStringLiteral("%1 (%2)").arg(name, version);
    if (!name.isEmpty())
        return name;
    return aID;
}
