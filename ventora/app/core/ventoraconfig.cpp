/*
 * Reads and writes the window sections of the configuration file and works out the program's
 * folders. Loaders start from the caller's current values and replace a placement field only with
 * an in-bounds value from the file. Savers erase their section and write every key again.
 * VentoraConfigDirectory, VentoraConfigFile and VentoraDefaultRecordingFolder derive paths from
 * the program name and from the demo flag, which SetVentoraDemo keeps in an atomic.
 */
#include "ventoraconfig.h"

#include "files.h"
#include "inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>

#include <climits>

namespace {

int ReadBounded(const TCustomIniFile& aIni, const QString& aSection, const QString& aKey, int aDefault, int aMin,
                int aMax)
{
    const int value = aIni.ReadInteger(aSection, aKey, aDefault);
    // An out-of-range value is not clamped but falls back to aDefault. Example: a Width of 20000
    // in the file keeps the current width.
    return value >= aMin && value <= aMax ? value : aDefault;
}

TWindowPlacement LoadPlacement(const TCustomIniFile& aIni, const QString& aSection, const TWindowPlacement& aCurrent)
{
    TWindowPlacement L = aCurrent;
    L.Top = ReadBounded(aIni, aSection, QStringLiteral("Top"), aCurrent.Top, -MaxWindowPosition, MaxWindowPosition);
    L.Left = ReadBounded(aIni, aSection, QStringLiteral("Left"), aCurrent.Left, -MaxWindowPosition, MaxWindowPosition);
    L.Height = ReadBounded(aIni, aSection, QStringLiteral("Height"), aCurrent.Height, 1, MaxWindowExtent);
    L.Width = ReadBounded(aIni, aSection, QStringLiteral("Width"), aCurrent.Width, 1, MaxWindowExtent);
    // Only the lowest byte counts; a state no window has keeps the current one.
    const int state = aIni.ReadInteger(aSection, QStringLiteral("WindowState"), INT_MIN);
    // INT_MIN marks a missing or unreadable key. Example: 258 has low byte 2 and gives Maximized;
    // -1 has low byte 255 and leaves the state as it was.
    if (state != INT_MIN && (state & 0xFF) <= 2)
        L.WindowState = static_cast<TStoredWindowState>(state & 0xFF);
    return L;
}

void SavePlacement(TCustomIniFile& aIni, const QString& aSection, const TWindowPlacement& aPlacement)
{
    aIni.WriteInteger(aSection, QStringLiteral("Top"), aPlacement.Top);
    aIni.WriteInteger(aSection, QStringLiteral("Left"), aPlacement.Left);
    aIni.WriteInteger(aSection, QStringLiteral("Height"), aPlacement.Height);
    aIni.WriteInteger(aSection, QStringLiteral("Width"), aPlacement.Width);
    aIni.WriteInteger(aSection, QStringLiteral("WindowState"), static_cast<int>(aPlacement.WindowState));
}

} // namespace

TMainFormSettings LoadMainFormSettings(const TCustomIniFile& aIni, const TMainFormSettings& aCurrent)
{
    const QString& S = MainFormSection;
    TMainFormSettings L = aCurrent;
    L.Placement = LoadPlacement(aIni, S, aCurrent.Placement);
    // Unlike the placement, these flags fall back to fixed values, not to aCurrent, when the key
    // is missing.
    L.SimpleMode = aIni.ReadBool(S, QStringLiteral("SimpleMode"), true);
    L.ExtendedMode = aIni.ReadBool(S, QStringLiteral("ExtendedMode"), false);
    L.UnitedView = aIni.ReadBool(S, QStringLiteral("UnitedView"), true);
    L.TabbedView = aIni.ReadBool(S, QStringLiteral("TabbedView"), false);
    L.GraphicMonitoring = aIni.ReadBool(S, QStringLiteral("GraphicMonitoring"), true);
    L.GridMonitoring = aIni.ReadBool(S, QStringLiteral("GridMonitoring"), false);
    L.LabelRectangleVisible = aIni.ReadBool(S, QStringLiteral("LabelRectangleVisible"), true);
    return L;
}

void SaveMainFormSettings(TCustomIniFile& aIni, const TMainFormSettings& aSettings)
{
    const QString& S = MainFormSection;
    // Erasing first drops keys that are no longer written, so the section ends up holding exactly
    // the keys below.
    aIni.EraseSection(S);
    SavePlacement(aIni, S, aSettings.Placement);
    aIni.WriteBool(S, QStringLiteral("SimpleMode"), aSettings.SimpleMode);
    aIni.WriteBool(S, QStringLiteral("ExtendedMode"), aSettings.ExtendedMode);
    aIni.WriteBool(S, QStringLiteral("UnitedView"), aSettings.UnitedView);
    aIni.WriteBool(S, QStringLiteral("TabbedView"), aSettings.TabbedView);
    aIni.WriteBool(S, QStringLiteral("GraphicMonitoring"), aSettings.GraphicMonitoring);
    aIni.WriteBool(S, QStringLiteral("GridMonitoring"), aSettings.GridMonitoring);
    aIni.WriteBool(S, QStringLiteral("LabelRectangleVisible"), aSettings.LabelRectangleVisible);
}

TContainerFormSettings LoadContainerFormSettings(const TCustomIniFile& aIni, const QString& aSection,
                                                 const TContainerFormSettings& aCurrent)
{
    TContainerFormSettings L = aCurrent;
    L.Placement = LoadPlacement(aIni, aSection, aCurrent.Placement);
    L.Visible = aIni.ReadBool(aSection, QStringLiteral("Visible"), aCurrent.Visible);
    return L;
}

void SaveContainerFormSettings(TCustomIniFile& aIni, const QString& aSection, const TContainerFormSettings& aSettings)
{
    aIni.EraseSection(aSection);
    SavePlacement(aIni, aSection, aSettings.Placement);
    aIni.WriteBool(aSection, QStringLiteral("Visible"), aSettings.Visible);
}

QString VentoraConfigDirectory(const QString& aProgramName)
{
    QString name = aProgramName;
    // An empty name, one with a slash, and "." or ".." are all replaced by "ventora" before the
    // name is joined to AppDataFolder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
        name == QLatin1String("."))
        name = QStringLiteral("ventora");
    const QString dir = AppDataFolder() + name + (VentoraDemo() ? QStringLiteral("-demo/") : QStringLiteral("/"));
    // Runs on every call and creates any missing parent folders as well.
    QDir().mkpath(dir);
    return dir;
}

QString VentoraConfigFile()
{
    // Example: a program file "ventora.exe" gives the name "ventora"; completeBaseName drops only
    // the last suffix.
    return VentoraConfigDirectory(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()) +
           QStringLiteral("configuration.ini");
}

namespace {
// Atomic, so the flag can be read from any thread without a lock.
std::atomic<bool> GDemo{false};
}

void SetVentoraDemo(bool aDemo) { GDemo = aDemo; }
bool VentoraDemo() { return GDemo; }

QString VentoraDefaultRecordingFolder(const QString& aProgramName)
{
    // The demo keeps its recordings inside its own configuration folder, which
    // VentoraConfigDirectory creates.
    if (VentoraDemo())
        return VentoraConfigDirectory(aProgramName) + QStringLiteral("recordings/");
    QString documents;
#ifndef Q_OS_WIN
    // An AppData set on purpose (a portable run, the tests) keeps everything under it.
    documents = qEnvironmentVariable("AppData");
#endif
    // Fallback order: AppData (outside Windows only), then the documents location, then the home
    // folder.
    if (documents.isEmpty())
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    // Native separators become slashes, and a trailing slash is added so that the subfolder name
    // can be appended directly.
    documents = QDir::fromNativeSeparators(documents);
    if (!documents.endsWith(QLatin1Char('/')))
        documents += QLatin1Char('/');
    return documents + QStringLiteral("Ventora/");
}
