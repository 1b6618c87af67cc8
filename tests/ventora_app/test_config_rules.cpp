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

// Builds an in-memory ini from text, so the tests touch no file on disk.
std::unique_ptr<TMemIniFile> IniOf(const QString& aText)
{
    auto L = std::make_unique<TMemIniFile>();
    L->SetStrings(SplitLines(aText));
    return L;
}

} // namespace

TEST(VentoraConfig, HostileValuesKeepTheCurrentOnes)
{
    TMainFormSettings current;
    current.Placement = {100, 200, 480, 640, TStoredWindowState::Normal};
    // Placement order is Top, Left, Height, Width, State. A value is kept only if it is an integer
    // in range, and sizes must be positive. A negative Top is accepted, the extreme ints are
    // refused, and $10 and 0x200 are read as hex, giving 16 and 512. "1e3" is not an integer. A
    // window state of 7 is not one of the stored states, so the current one stays.
    struct Case {
        const char* Text;
        TWindowPlacement Expected;
    } cases[] = {
        {"Top=-5\nLeft=abc\nHeight=-480\nWidth=99999999", {-5, 200, 480, 640, TStoredWindowState::Normal}},
        {"Top=2147483647\nLeft=-2147483648\nHeight=0\nWidth=1", {100, 200, 480, 1, TStoredWindowState::Normal}},
        {"WindowState=258", {100, 200, 480, 640, TStoredWindowState::Maximized}}, // lowest byte: 2
        {"WindowState=7", {100, 200, 480, 640, TStoredWindowState::Normal}},
        {"WindowState=\nHeight=1e3", {100, 200, 480, 640, TStoredWindowState::Normal}},
        {"Top=$10\nWidth=0x200", {16, 200, 480, 512, TStoredWindowState::Normal}},
    };
    for (const Case& C : cases) {
        const auto ini = IniOf(QStringLiteral("[MainForm]\n") + QString::fromUtf8(C.Text));
        // Every case starts from the same current settings, so each value that was refused shows
        // its value from current.
        EXPECT_EQ(LoadMainFormSettings(*ini, current).Placement, C.Expected) << C.Text;
    }
    // Garbage menu states read as the fixed defaults; both modes may be off.
    const TMainFormSettings modes =
        LoadMainFormSettings(*IniOf(QStringLiteral("[MainForm]\nSimpleMode=0\nExtendedMode=0\nUnitedView=x\nTabbedView=1")), current);
    EXPECT_FALSE(modes.SimpleMode);
    EXPECT_FALSE(modes.ExtendedMode);
    EXPECT_TRUE(modes.UnitedView);
    EXPECT_TRUE(modes.TabbedView);
}

TEST(VentoraConfig, SaveErasesSectionsAndRoundTrips)
{
    const auto iniPtr = IniOf(QStringLiteral("[MainForm]\nStale=1\n[ChartForm]\nOld=2\n[CommunicationTerminal]\nTerminal=X"));
    TMemIniFile& ini = *iniPtr;
    TMainFormSettings main;
    main.Placement = {10, 20, 300, 400, TStoredWindowState::Maximized};
    main.TabbedView = true;
    main.UnitedView = false;
    // Saving clears the section first, which is why the unknown key Stale disappears.
    SaveMainFormSettings(ini, main);
    // A container form stores its placement and whether it is visible.
    SaveContainerFormSettings(ini, QStringLiteral("ChartForm"), {{1, 2, 3, 4, TStoredWindowState::Normal}, true});
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("MainForm"), QStringLiteral("Stale")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("ChartForm"), QStringLiteral("Old")));
    // A section that neither save touches keeps its content.
    EXPECT_EQ(ini.ReadString(QStringLiteral("CommunicationTerminal"), QStringLiteral("Terminal"), {}), QStringLiteral("X"));
    // Loading against empty defaults must return every field that was saved, including the
    // maximized state and both view flags.
    EXPECT_EQ(LoadMainFormSettings(ini, {}), main);
    const TContainerFormSettings chart = LoadContainerFormSettings(ini, QStringLiteral("ChartForm"), {});
    EXPECT_TRUE(chart.Visible);
    EXPECT_EQ(chart.Placement, (TWindowPlacement{1, 2, 3, 4, TStoredWindowState::Normal}));
}

TEST(VentoraVersion, ResourceAndMissingKeys)
{
    // Fills the state that CurrentVersion reports from the program's built-in resource; it must
    // run before the checks below.
    LoadProgramVersion();
    EXPECT_EQ(CurrentVersion(), (TVersionInfo{2, 1, 3, QString()}));
    // The three numbers are joined with dots; an empty literal part adds nothing to the caption.
    EXPECT_EQ(VersionCaption(CurrentVersion()), QStringLiteral("Ventora Control 2.1.3"));
    // The UTF-8 mark is skipped, missing numbers default to 0, and the literal part loses its
    // leading space.
    EXPECT_EQ(ReadVersionInfo(QByteArray("\xEF\xBB\xBF[VersionInfo]\nMajorVersion=5\nLiteralVersion= beta")),
              (TVersionInfo{5, 0, 0, QStringLiteral("beta")}));
    // Text with no version section gives a default-constructed TVersionInfo.
    EXPECT_EQ(ReadVersionInfo(QByteArray("garbage")), TVersionInfo{});
}

TEST(SaveDialogRule, DefaultExtension)
{
    // The filter holds "description|pattern" pairs separated by bars.
    const QString filter = QStringLiteral("Файлы списка точек скорости|*.zephyrspeedpoints");
    // The first pair's pattern gives the extension, with its dot.
    const QString ext = FilterDefaultExtension(filter);
    EXPECT_EQ(ext, QStringLiteral(".zephyrspeedpoints"));
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("/tmp/list"), ext), QStringLiteral("/tmp/list.zephyrspeedpoints"));
    // A different extension does not count, so the default is appended after it.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("list.txt"), ext), QStringLiteral("list.txt.zephyrspeedpoints"));
    // The comparison is case-sensitive: the uppercase name still gets the lowercase extension.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("LIST.ZEPHYRSPEEDPOINTS"), ext),
              QStringLiteral("LIST.ZEPHYRSPEEDPOINTS.zephyrspeedpoints"));
    // A name already ending in the exact extension is left as it is.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("list.zephyrspeedpoints"), ext), QStringLiteral("list.zephyrspeedpoints"));
    // A dot in a folder name is not taken as the file's extension.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("dir.d/list"), ext), QStringLiteral("dir.d/list.zephyrspeedpoints"));

    const QString two = QStringLiteral("Рисунок PNG|*.png|Рисунок BMP|*.bmp|Все файлы|*.*");
    // Pair indices start at 1, as in the save dialog's type index.
    EXPECT_EQ(FilterTypeExtension(two, 1), QStringLiteral(".png"));
    EXPECT_EQ(FilterTypeExtension(two, 2), QStringLiteral(".bmp"));
    EXPECT_EQ(FilterTypeExtension(two, 3), QString()); // "*.*" gives no extension to append
    // An index past the last pair gives no extension.
    EXPECT_EQ(FilterTypeExtension(two, 4), QString());
    // An empty extension leaves the name unchanged.
    EXPECT_EQ(ApplyDefaultExtension(QStringLiteral("a"), QString()), QStringLiteral("a"));
    // The dialog's own list: patterns shown once, also when the description already shows them.
    EXPECT_EQ(FilterToNameFilters(two).constFirst(), QStringLiteral("Рисунок PNG (*.png)"));
    // The description already ends in "(*.msi)", so the pattern is not added a second time.
    EXPECT_EQ(FilterToNameFilters(QStringLiteral("Файлы инсталляторов (*.msi)|*.msi")),
              QStringList{QStringLiteral("Файлы инсталляторов (*.msi)")});
}

TEST(InputTimeRule, RoundsHalvesToEvenSecond)
{
    // Times are in milliseconds. 90.5 s rounds to the even 90 s, while 91.5 s rounds to 92 s.
    EXPECT_EQ(RoundToWholeSeconds(90500), 90000);
    EXPECT_EQ(RoundToWholeSeconds(91500), 92000);
    // Just below the half, the time rounds down.
    EXPECT_EQ(RoundToWholeSeconds(91499), 91000);
}
