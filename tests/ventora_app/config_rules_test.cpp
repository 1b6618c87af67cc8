// Reading configuration.ini defensively, the version resource, the save dialogs' default
// extension and the rounding of the time entry.

#include "dialogs.h"
#include "filedialogrule.h"
#include "meminifile.h"
#include "textcodec.h"
#include "ventoraconfig.h"
#include "versioninfo.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds an in-memory ini from the text, split into lines, so each case reads its own settings
// without touching any file.
std::unique_ptr<TMemIniFile> IniOf(const QString& aText)
{
    auto L = std::make_unique<TMemIniFile>();
    L->SetStrings(SplitLines(aText));
    return L;
}

} // namespace

// Each case is read against LCurrent {100, 200, 480, 640, Normal}. A value that is accepted
// replaces its field, and a rejected one leaves the current value. Case one keeps only Top=-5:
// "abc", a negative height and an oversized width fall back. Case two keeps only Width=1: both int
// extremes and a zero height fall back. "$10" and "0x200" are read as hexadecimal, giving 16 and
// 512, while "1e3" and an empty value are rejected.
TEST(VentoraConfig, HostileValuesKeepTheCurrentOnes)
{
    TMainFormSettings LCurrent;
    LCurrent.Placement = {100, 200, 480, 640, TStoredWindowState::Normal};
    struct Case {
        const char* Text;
        TWindowPlacement Expected;
    } LCases[] = {
        {"Top=-5\nLeft=abc\nHeight=-480\nWidth=99999999", {-5, 200, 480, 640, TStoredWindowState::Normal}},
        {"Top=2147483647\nLeft=-2147483648\nHeight=0\nWidth=1", {100, 200, 480, 1, TStoredWindowState::Normal}},
        {"WindowState=258", {100, 200, 480, 640, TStoredWindowState::Maximized}}, // lowest byte: 2
        {"WindowState=7", {100, 200, 480, 640, TStoredWindowState::Normal}},
        {"WindowState=\nHeight=1e3", {100, 200, 480, 640, TStoredWindowState::Normal}},
        {"Top=$10\nWidth=0x200", {16, 200, 480, 512, TStoredWindowState::Normal}},
    };
    // Each failure is tagged with its case text, so a broken case can be told apart from the
    // others.
    for (const Case& C : LCases) {
        const auto LIni = IniOf(QStringLiteral("[MainForm]\n") + QString::fromUtf8(C.Text));
        EXPECT_EQ(LoadMainFormSettings(*LIni, LCurrent).Placement, C.Expected) << C.Text;
    }
    // Garbage menu states read as the fixed defaults; both modes may be off.
    const TMainFormSettings LModes =
        LoadMainFormSettings(*IniOf(QStringLiteral("[MainForm]\nSimpleMode=0\nExtendedMode=0\nUnitedView=x\nTabbedView=1")), LCurrent);
    // An explicit 0 is honoured for both modes, while the garbage "x" for UnitedView reads as
    // true.
    EXPECT_FALSE(LModes.SimpleMode);
    EXPECT_FALSE(LModes.ExtendedMode);
    EXPECT_TRUE(LModes.UnitedView);
    EXPECT_TRUE(LModes.TabbedView);
}

// Saving rewrites only the sections it owns: the stale keys of MainForm and ChartForm vanish, and
// the CommunicationTerminal section is left as it was.
TEST(VentoraConfig, SaveErasesSectionsAndRoundTrips)
{
    const auto LIniPtr = IniOf(QStringLiteral("[MainForm]\nStale=1\n[ChartForm]\nOld=2\n[CommunicationTerminal]\nTerminal=X"));
    TMemIniFile& LIni = *LIniPtr;
    TMainFormSettings LMain;
    LMain.Placement = {10, 20, 300, 400, TStoredWindowState::Maximized};
    LMain.TabbedView = true;
    LMain.UnitedView = false;
    SaveMainFormSettings(LIni, LMain);
    SaveContainerFormSettings(LIni, QStringLiteral("ChartForm"), {{1, 2, 3, 4, TStoredWindowState::Normal}, true});
    EXPECT_FALSE(LIni.ValueExists(QStringLiteral("MainForm"), QStringLiteral("Stale")));
    EXPECT_FALSE(LIni.ValueExists(QStringLiteral("ChartForm"), QStringLiteral("Old")));
    EXPECT_EQ(LIni.ReadString(QStringLiteral("CommunicationTerminal"), QStringLiteral("Terminal"), {}), QStringLiteral("X"));
    // Loading against an empty current value proves every saved field is read back from the ini
    // rather than kept from the fallback.
    EXPECT_EQ(LoadMainFormSettings(LIni, {}), LMain);
    const TContainerFormSettings LChart = LoadContainerFormSettings(LIni, QStringLiteral("ChartForm"), {});
    EXPECT_TRUE(LChart.Visible);
    EXPECT_EQ(LChart.Placement, (TWindowPlacement{1, 2, 3, 4, TStoredWindowState::Normal}));
}

// The program's own version resource must give 2.1.3 with no literal part. The caption is built
// from that version.
TEST(VentoraVersion, ResourceAndMissingKeys)
{
    LoadProgramVersion();
    EXPECT_EQ(CurrentVersion(), (TVersionInfo{2, 1, 3, QString()}));
    EXPECT_EQ(VersionCaption(CurrentVersion()), QStringLiteral("Ventora Control 2.1.3"));
    // Starts with a UTF-8 byte order mark. The missing minor and micro numbers read as 0, and the
    // literal's leading space is dropped.
    EXPECT_EQ(ReadVersionInfo(QByteArray("\xEF\xBB\xBF[VersionInfo]\nMajorVersion=5\nLiteralVersion= beta")),
              (TVersionInfo{5, 0, 0, QStringLiteral("beta")}));
    // Text with no [VersionInfo] section yields the default-constructed version.
    EXPECT_EQ(ReadVersionInfo(QByteArray("garbage")), TVersionInfo{});
}

// A filter is a run of "description|pattern" pairs, and the default extension comes from the
// pattern with its leading "*" removed.
TEST(SaveDialogRule, DefaultExtension)
{
    const QString LFilter = QStringLiteral("Файлы списка точек скорости|*.zephyrspeedpoints");
    const QString LExt = FilterDefaultExtension(LFilter);
    EXPECT_EQ(LExt, QStringLiteral(".zephyrspeedpoints"));
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("/tmp/list"), LExt), QStringLiteral("/tmp/list.zephyrspeedpoints"));
    // Another extension does not count: ".txt" stays and the default is appended after it.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("list.txt"), LExt), QStringLiteral("list.txt.zephyrspeedpoints"));
    // The check is case-sensitive: an upper-case name with the right extension still gets it
    // appended.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("LIST.ZEPHYRSPEEDPOINTS"), LExt),
              QStringLiteral("LIST.ZEPHYRSPEEDPOINTS.zephyrspeedpoints"));
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("list.zephyrspeedpoints"), LExt), QStringLiteral("list.zephyrspeedpoints"));
    // A dot in the folder part is not taken for an extension.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("dir.d/list"), LExt), QStringLiteral("dir.d/list.zephyrspeedpoints"));

    const QString LTwo = QStringLiteral("Рисунок PNG|*.png|Рисунок BMP|*.bmp|Все файлы|*.*");
    // The type index counts pairs from 1. The "*.*" pair and index 4, past the three pairs, both
    // give an empty extension.
    EXPECT_EQ(FilterTypeExtension(LTwo, 1), QStringLiteral(".png"));
    EXPECT_EQ(FilterTypeExtension(LTwo, 2), QStringLiteral(".bmp"));
    EXPECT_EQ(FilterTypeExtension(LTwo, 3), QString()); // "*.*" gives no extension to append
    EXPECT_EQ(FilterTypeExtension(LTwo, 4), QString());
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("a"), QString()), QStringLiteral("a"));
}

// Milliseconds round to whole seconds, with exact halves going to the even second. 90.5 s goes
// down to 90 s, 91.5 s goes up to 92 s, and 91.499 s goes down to 91 s.
TEST(InputTimeRule, RoundsHalvesToEvenSecond)
{
    EXPECT_EQ(RoundToWholeSeconds(90500), 90000);
    EXPECT_EQ(RoundToWholeSeconds(91500), 92000);
    EXPECT_EQ(RoundToWholeSeconds(91499), 91000);
}
