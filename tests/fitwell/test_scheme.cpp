/*
 * Exercises scheme loading from INI text, from scrambled .otp files and from blocks appended to a
 * program file, and the helpers built on a loaded TQScheme. LoadText feeds raw bytes through
 * TPlainMemIniFile into LoadScheme, so each test states its input as a literal and checks the
 * fields it sets. Further tests cover number parsing and its locale, the two load errors, when
 * calibration can be written, and the folder and file-name rules. They also cover the scrambling
 * round trip, the attached-data trailer and checksum, and the date-time stamp encodings across
 * time zones.
 */
#include "attacheddata.h"
#include "fitwellerrors.h"
#include "fitwelltestutil.h"
#include "plainmeminifile.h"
#include "programinfo.h"
#include "qscheme.h"
#include "schemecodec.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

#include <gtest/gtest.h>

namespace {
// Builds a fresh scheme from in-memory bytes without touching the disk, so an empty text yields
// the defaults.
TQScheme LoadText(const QByteArray& aText)
{
    TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(aText);
    TQScheme s;
    s.LoadScheme(ini);
    return s;
}
} // namespace

TEST(Scheme, DefaultsOfAnEmptyText)
{
    const TQScheme s = LoadText("");
    // With no Version key the version is -1, and with no GUID key the GUID stays null.
    EXPECT_EQ(s.FVersion, -1);
    EXPECT_TRUE(s.FGUID.isNull());
    EXPECT_EQ(s.FCOMChunk, 64);
    EXPECT_EQ(s.FCalibExtensions, QStringList{"dpcalib"});
    EXPECT_TRUE(s.FExchangeInterfaces.test(0));
    // By default only bit 0 of the interface set is on.
    EXPECT_EQ(s.FExchangeInterfaces.count(), 1u);
    EXPECT_EQ(s.FXMemory, QByteArray("E"));
    EXPECT_EQ(s.FPointsAddrMemory, QByteArray("I"));
    // The X limits default to the float extremes, here -FLT_MAX, so a side left unset admits any
    // finite reading.
    EXPECT_FLOAT_EQ(s.FXMin, -3.4028235e38f);
    EXPECT_FALSE(s.FWriteDateTimeParameter.FPresent);
    EXPECT_FALSE(s.WriteableCalib());
}

TEST(Scheme, KeysInterfacesAndRepeatedItems)
{
    // Repeated keys gather into lists (Title, Interface, PID, CalibExtension, Alias). A repeated
    // section header (MonitoringParameter, CalibParameter) adds a new item each time.
    const TQScheme s = LoadText(
        "[Captions]\nTitle=A\nTitle=B\nComment= c \n"
        "[SchemeFile]\nVersion=7\nGUID={0a1b2c3d-1111-2222-3333-444455556666}\n"
        "[Exchange]\nInterface=com\nInterface=COM\nInterface=bluetooth\nInterface=Bluetooth_RFCOMM\nInterface=bogus\n"
        "Interface=udp\nCOMChunk=0x10040\n"
        "[Requirements]\nPID=0x1005\nPID=xyz\nMajorVersion=2\n"
        "[XParameter]\nAddr=0x1A0\nMin=-40.5\n[YParameter]\nAddr=$1A0\n"
        "[MonitoringParameter]\nName=P1\nAddr=8\n[MonitoringParameter]\nName=P2\n"
        "[Folders]\nCalibs=/a\nCalibsW=/b\nReports=/r\nCalibExtension=a\nCalibExtension=b\n"
        "[CalibPoints]\nMaxCount=30\nDataAddr=100\nCountAddr=98\n"
        "[CalibParameter]\nType=FLOAT\nName=F\nAlias=F1\nAlias=F2\nKCoefficient=2\n"
        "[CalibParameter]\nType=other\nName=skip\n"
        "[CalibParameter]\nType=integer\nName=I\nSize=2\nDefault=-5000000000\n"
        "[WriteDateTime]\nFormat=talvo2\nAddr=0x2000\n");
    // Titles join with a comma and a space, and Comment keeps its surrounding spaces.
    EXPECT_EQ(s.GetTitle(), "A, B");
    EXPECT_EQ(s.FComment, " c ");
    EXPECT_EQ(s.FVersion, 7);
    // The GUID reads back in upper case inside braces.
    EXPECT_EQ(s.GUIDText(), "{0A1B2C3D-1111-2222-3333-444455556666}");
    // Six Interface lines yield only three interfaces, because case and alternative spellings
    // collapse and the unknown name adds none.
    EXPECT_EQ(TQScheme::ExchangeInterfacesToArray(s.FExchangeInterfaces), (std::vector<int>{1, 8, 11}));
    // 0x10040 comes back as 0x40, which is the value with its bits above the sixteenth dropped.
    EXPECT_EQ(s.FCOMChunk, 0x40);
    // An unreadable PID stays in the list as -1 instead of being skipped.
    EXPECT_EQ(s.FAllowedPIDs, (std::vector<int32_t>{0x1005, -1}));
    EXPECT_EQ(s.FAllowedMajorVersions, (std::vector<int32_t>{2}));
    // Both the 0x and the $ prefix read as hexadecimal: 0x1A0 = 416.
    EXPECT_EQ(s.FXAddr, 416);
    EXPECT_EQ(s.FYAddr, 416);
    ASSERT_EQ(s.FMonitoringParameters.size(), 2u);
    EXPECT_EQ(s.FMonitoringParameters[0].FName, "P1");
    // A monitoring parameter without Addr gets -1.
    EXPECT_EQ(s.FMonitoringParameters[1].FAddr, -1);
    // When both Calibs and CalibsW are given, the expected folder is the CalibsW value.
    EXPECT_EQ(s.FCalibsFolder, "/b");
    EXPECT_EQ(s.FReportsFolder, "/r");
    EXPECT_EQ(s.FCalibExtensions, (QStringList{"a", "b"}));
    // The Type=other section adds no parameter, while both FLOAT and integer are accepted whatever
    // their case.
    ASSERT_EQ(s.FFloatCalibParameters.size(), 1u);
    EXPECT_EQ(s.FFloatCalibParameters[0].FAliases, (QStringList{"F1", "F2"}));
    EXPECT_FLOAT_EQ(s.FFloatCalibParameters[0].FKCoefficient, 2);
    ASSERT_EQ(s.FIntegerCalibParameters.size(), 1u);
    // Integer defaults are 64-bit: -5000000000 lies below the int32 range yet is kept whole.
    EXPECT_EQ(s.FIntegerCalibParameters[0].FDefault, -5000000000LL);
    EXPECT_TRUE(s.FWriteDateTimeParameter.FPresent);
    EXPECT_EQ(s.FWriteDateTimeParameter.FAddr, 0x2000);
    EXPECT_FALSE(s.WriteableCalib()); // no CountSize
}

TEST(Scheme, IntegerAndFloatConversions)
{
    // Hex needs a prefix, so a bare 1A0 and an empty text give -1. So do a decimal past the int32
    // range and both 0xFFFFFFFF and 0x1FFFFFFFF. Surrounding spaces are trimmed, and a minus sign
    // is accepted.
    struct Case { const char* text; int32_t addr; } cases[] = {
        {"0x1A0", 416}, {"$1A0", 416}, {"0X1a0", 416}, {"1A0", -1}, {"", -1}, {" 12 ", 12},
        {"99999999999", -1}, {"0xFFFFFFFF", -1}, {"0x1FFFFFFFF", -1}, {"-3", -3},
    };
    for (const auto& c : cases) {
        const TQScheme s = LoadText(QByteArray("[XParameter]\nAddr=") + c.text + "\n");
        EXPECT_EQ(s.FXAddr, c.addr) << c.text;
    }
    {
        // Floats follow the current locale. Under Russian the comma is the decimal sign and a dot
        // makes the text unreadable, so the -FLT_MAX default stays.
        LocaleScope ru{QLocale(QLocale::Russian, QLocale::Russia)};
        EXPECT_FLOAT_EQ(LoadText("[XParameter]\nMin=-40,5\n").FXMin, -40.5f);
        EXPECT_FLOAT_EQ(LoadText("[XParameter]\nMin=-40.5\n").FXMin, -3.4028235e38f);
    }
    {
        LocaleScope c{QLocale::c()};
        EXPECT_FLOAT_EQ(LoadText("[XParameter]\nMin=-40.5\n").FXMin, -40.5f);
        // An unreadable Max keeps its FLT_MAX default.
        EXPECT_FLOAT_EQ(LoadText("[XParameter]\nMax=garbage\n").FXMax, 3.4028235e38f);
    }
    EXPECT_TRUE(LoadText("[SchemeFile]\nGUID=not-a-guid\n").FGUID.isNull());
    // A GUID must be in braces, so the bare form stays null.
    EXPECT_TRUE(LoadText("[SchemeFile]\nGUID=0a1b2c3d-1111-2222-3333-444455556666\n").FGUID.isNull());
}

TEST(Scheme, TheTwoErrors)
{
    try {
        // Size=3 is refused for an integer parameter, and the message names the parameter by its
        // Caption.
        LoadText("[CalibParameter]\nType=integer\nCaption=Смещение\nSize=3\n");
        FAIL() << "no error";
    } catch (const EFitwellError& e) {
        EXPECT_EQ(e.Message(), "Некорректный параметр Size переменной Смещение");
    }
    try {
        // Format names are case sensitive: TALVO2 throws, while the four lower-case names below
        // load.
        LoadText("[WriteDateTime]\nFormat=TALVO2\n");
        FAIL() << "no error";
    } catch (const EFitwellError& e) {
        EXPECT_EQ(e.Message(), "Некорректный параметр Format переменной WriteDateTime");
    }
    for (const char* f : {"talvo2", "talvo6", "unixlike", "unixutc"})
        EXPECT_NO_THROW(LoadText(QByteArray("[WriteDateTime]\nFormat=") + f + "\n")) << f;
}

TEST(Scheme, WriteableCalib)
{
    // Writing needs a data address and a count address, static or dynamic, plus CountSize. Missing
    // either address or CountSize leaves it off.
    EXPECT_FALSE(LoadText("[CalibPoints]\nDataAddr=1\nCountAddr=2\n").WriteableCalib());
    EXPECT_TRUE(LoadText("[CalibPoints]\nDataAddr=1\nCountAddr=2\nCountSize=1\n").WriteableCalib());
    EXPECT_TRUE(LoadText("[CalibPoints]\nDataDynamicAddr=1\nCountDynamicAddr=2\nCountSize=2\n").WriteableCalib());
    EXPECT_FALSE(LoadText("[CalibPoints]\nCountAddr=2\nCountSize=2\n").WriteableCalib());
}

TEST(Scheme, ShortcomingsAndTitles)
{
    // An empty scheme reports six shortcomings, each naming its section and keys. The calibration
    // one adds that reading and writing the calibration are unavailable.
    const QStringList bare = SchemeShortcomings(LoadText(""));
    ASSERT_EQ(bare.size(), 6) << bare.join('\n').toStdString();
    EXPECT_TRUE(bare[0].contains("[XParameter] Name, Symbol"));
    EXPECT_TRUE(bare[4].contains("[CalibPoints] DataAddr, CountAddr, CountSize"));
    EXPECT_TRUE(bare[4].contains("чтение и запись калибровки недоступны"));
    // The demo scheme from the source tree is complete, so it reports none.
    const TQScheme demo = LoadText(ReadBytes(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini")));
    EXPECT_EQ(SchemeShortcomings(demo), QStringList());

    // QuantityTitle appends the unit in parentheses, drops an empty part and trims blanks.
    // ColumnTitle falls back to its third argument when the first two are empty.
    EXPECT_EQ(QuantityTitle("Сопротивление", "Ом"), "Сопротивление (Ом)");
    EXPECT_EQ(QuantityTitle("Сопротивление", ""), "Сопротивление");
    EXPECT_EQ(QuantityTitle("", "Ом"), "(Ом)");
    EXPECT_EQ(QuantityTitle(" ", ""), "");
    EXPECT_EQ(ColumnTitle("", "", "X"), "X");
    EXPECT_EQ(ColumnTitle("Сопротивление", "", "X"), "Сопротивление");

    // Limits: a side without a value is not judged; NaN and INF never pass.
    EXPECT_TRUE(PointWithinLimits(demo, 100, NAN));
    EXPECT_FALSE(PointWithinLimits(demo, -5, 0));
    EXPECT_FALSE(PointWithinLimits(demo, 100, INFINITY));
    // With no limits in the text, the float-extreme defaults let -3e38 and 3e38 pass.
    EXPECT_TRUE(PointWithinLimits(LoadText(""), -3e38f, 3e38f));
}

TEST(Scheme, FoldersAndFileNames)
{
    QTemporaryDir dir;
    // The override puts the program in bin/ inside the temporary directory, which is the folder a
    // scrambled scheme falls back to below.
    SetProgramFilePathOverride(dir.filePath("bin/fitwell"));
    const QString calibs = dir.filePath("calibs");
    TQScheme s = LoadText(QByteArray("[Folders]\nCalibs=") + calibs.toUtf8() + "\nReports=" + calibs.toUtf8()
                          + "/rep\nCalibExtension=a\nCalibExtension=b\n");
    // The primary file takes the first CalibExtension, and asking for its path creates the Calibs
    // folder.
    EXPECT_EQ(s.GetPrimaryCalibFilePath("12345678"), calibs + "/12345678.a");
    EXPECT_TRUE(QDir(calibs).exists());
    // GetPrimaryCalibFile returns empty while that file does not exist.
    EXPECT_EQ(s.GetPrimaryCalibFile("12345678"), QString());
    WriteText(calibs + "/12345678.b", "x");
    // GetAnyCalibFile takes the .b file when only it exists, and it prefers the first extension
    // once both exist.
    EXPECT_EQ(s.GetAnyCalibFile("12345678"), calibs + "/12345678.b");
    WriteText(calibs + "/12345678.a", "x");
    EXPECT_EQ(s.GetAnyCalibFile("12345678"), calibs + "/12345678.a");
    // Reports go into the Reports folder as <number>.fitwell.log.
    EXPECT_EQ(s.GetReportFile("12345678"), calibs + "/rep/12345678.fitwell.log");
    // A number that is not a plain file name never leaves the folders.
    for (const char* bad : {"../../x", "a/b", "..", "", "a\\b", "a:b"}) {
        // For a bad number, the report falls back to invalid_technum, the calib path throws, and
        // the lookup gives empty.
        EXPECT_EQ(s.GetReportFile(bad), calibs + "/rep/invalid_technum.fitwell.log") << bad;
        EXPECT_THROW(s.GetPrimaryCalibFilePath(bad), EFitwellError) << bad;
        EXPECT_EQ(s.GetAnyCalibFile(bad), QString()) << bad;
    }
    // A scrambled scheme ignores its folders: the program's folder.
    s.FDecrypted = true;
    EXPECT_EQ(s.GetCalibsFolder(), dir.filePath("bin") + "/");
    // Clearing the override lets later tests see the real program path.
    SetProgramFilePathOverride(QString());
}

TEST(Scheme, ScramblingTwiceGivesTheBytesBack)
{
    QByteArray data;
    for (int i = 0; i < 100; ++i)
        data.append(char(i * 7));
    // One scramble changes the bytes and a second restores them, so the scramble is its own
    // inverse.
    const QByteArray once = ScrambleStream(data);
    EXPECT_NE(once, data);
    EXPECT_EQ(ScrambleStream(once), data);
    const QByteArray zeros(64, '\0');
    // Scrambling zeros exposes the key stream itself, which repeats every 32 bytes.
    const QByteArray key = ScrambleStream(zeros);
    EXPECT_EQ(key[0], key[32]); // byte 32 uses the key byte of byte 0
    EXPECT_EQ(key.left(32), key.mid(32));
}

TEST(Scheme, OtpFileAndEncodeDecode)
{
    QTemporaryDir dir;
    const QByteArray text = "[Captions]\r\nTitle=Термометр\r\n[XParameter]\r\nAddr=5\r\n";
    const QString plain = dir.filePath("t.ini");
    WriteText(plain, text);
    TPlainMemIniFile ini(plain);
    // EncodeSchemeText scrambles the file's bytes as they stand, CRLF line ends included, so one
    // more scramble gives the text back.
    const QByteArray scrambled = EncodeSchemeText(ini);
    EXPECT_EQ(ScrambleStream(scrambled), text);
    WriteText(dir.filePath("t.otp"), scrambled);
    TQScheme s;
    // An exact .otp suffix marks the file as scrambled. Loading unscrambles it, sets FDecrypted
    // and keeps the base name without its extension.
    s.LoadScheme(dir.filePath("t.otp"));
    EXPECT_TRUE(s.FDecrypted);
    EXPECT_EQ(s.FSchemeFileName, "t");
    EXPECT_EQ(s.GetTitle(), "Термометр");
    EXPECT_EQ(s.FXAddr, 5);
    // Exactly ".otp": another case is a plain file.
    WriteText(dir.filePath("u.OTP"), text);
    TQScheme p;
    p.LoadScheme(dir.filePath("u.OTP"));
    EXPECT_FALSE(p.FDecrypted);
    EXPECT_EQ(p.GetTitle(), "Термометр");
    // A missing .otp throws, while a missing .ini loads silently and leaves the defaults.
    EXPECT_THROW(TQScheme().LoadScheme(dir.filePath("missing.otp")), EFitwellError);
    TQScheme missing;
    missing.LoadScheme(dir.filePath("missing.ini"));
    EXPECT_EQ(missing.FCalibExtensions, QStringList{"dpcalib"});
}

TEST(AttachedData, Checksums)
{
    // The expected sums match little-endian 16-bit words plus the byte count: 01 02 gives 0x0201 +
    // 2 = 0x0203, and a lone FF gives 0x00FF + 1 = 0x0100.
    EXPECT_EQ(AttachedDataChecksum(QByteArray("\x01\x02", 2)), 0x0203u);
    EXPECT_EQ(AttachedDataChecksum(QByteArray("\xFF", 1)), 0x0100u);
    EXPECT_EQ(AttachedDataChecksum(QByteArray()), 0u);
    // Carries fold back into 16 bits.
    EXPECT_EQ(AttachedDataChecksum(QByteArray("\xFF\xFF\x02\x00", 4)), 0x0002u + 4);
}

TEST(AttachedData, TwoBlocksAndADamagedChecksum)
{
    QByteArray file = "program bytes";
    // Each write appends the data and a 16-byte trailer, so the second block's trailer ends the
    // file.
    WriteAttachedData(file, TAttachedData("first", kSchemeSignature));
    WriteAttachedData(file, TAttachedData("second!", 0x11223344));
    // The trailer begins with the signature in little-endian order, so 0x11223344 appears as 44 33
    // 22 11.
    EXPECT_EQ(file.mid(file.size() - 16, 4), QByteArray("\x44\x33\x22\x11", 4));
    {
        QByteArray copy = file;
        // Reading walks back from the end, so the newest block comes first. It also strips the
        // blocks off the copy, leaving only the program bytes.
        const TAttachedDataList all = ReadAllAttachedData(copy);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0]->FData, "second!");
        EXPECT_EQ(all[0]->FSignature, 0x11223344u);
        EXPECT_EQ(all[1]->FData, "first");
        EXPECT_EQ(all[1]->FSignature, kSchemeSignature);
        EXPECT_EQ(copy, "program bytes");
    }
    QByteArray damaged = file;
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x01);
    // Flipping one bit of the last trailer's checksum rejects that block, and no earlier block is
    // returned either.
    EXPECT_TRUE(ReadAllAttachedData(damaged).empty());
}

TEST(AttachedData, MalformedTrailersAreNotBlocks)
{
    // Builds a trailer of four little-endian 32-bit fields: signature, offset, size and checksum.
    auto trailer = [](uint32_t sig, uint32_t off, uint32_t size, uint32_t sum) {
        QByteArray t(16, '\0');
        auto put = [&t](int at, uint32_t v) { for (int i = 0; i < 4; ++i) t[at + i] = char(v >> (8 * i)); };
        put(0, sig), put(4, off), put(8, size), put(12, sum);
        return t;
    };
    // Each case must give no blocks: input too short, a tail without the signature, an offset plus
    // size past 32 bits, a huge size, a wrong checksum, or a block not ending where the trailer
    // starts.
    const QByteArray cases[] = {
        QByteArray(), QByteArray(15, 'x'), QByteArray(16, '\0') + QByteArray(3, 'a'),
        trailer(kSchemeSignature, 0xFFFFFFF0u, 0x20u, 0),         // offset + size overflow 32 bits
        trailer(kSchemeSignature, 0, 0xFFFFFFFFu, 0),             // huge size
        QByteArray("ab") + trailer(kSchemeSignature, 0, 2, 0),    // wrong checksum
        QByteArray("ab") + trailer(kSchemeSignature, 1, 2, 0x62 + 0x61 * 256 + 2), // does not end at the trailer
    };
    for (const QByteArray& c : cases) {
        QByteArray copy = c;
        EXPECT_TRUE(ReadAllAttachedData(copy).empty());
        // A rejected read leaves the bytes untouched.
        EXPECT_EQ(copy, c);
    }
    // The same two bytes with offset 0, size 2 and the computed checksum do form a block.
    QByteArray ok = QByteArray("ab") + trailer(kSchemeSignature, 0, 2, AttachedDataChecksum(QByteArray("ab")));
    EXPECT_EQ(ReadAllAttachedData(ok).size(), 1u);
}

TEST(AttachedData, AppendToFileAndLoadScheme)
{
    QTemporaryDir dir;
    const QString exe = dir.filePath("exe");
    WriteText(exe, "ELF...");
    TPlainMemIniFile a = TPlainMemIniFile::FromBytes("[Captions]\nTitle=A\n[SchemeFile]\nGUID={11111111-1111-1111-1111-111111111111}\n");
    TPlainMemIniFile b = TPlainMemIniFile::FromBytes("[Captions]\nTitle=B\n");
    // Two schemes appended to one file are read back newest first.
    AppendAttachedData(exe, TAttachedData(EncodeSchemeText(a), kSchemeSignature));
    AppendAttachedData(exe, TAttachedData(EncodeSchemeText(b), kSchemeSignature));
    const TAttachedDataList blocks = ReadAttachedDataFromFile(exe);
    ASSERT_EQ(blocks.size(), 2u);
    TQScheme last;
    // Loading from bytes treats them as scrambled and sets no file path.
    last.LoadScheme(blocks[0]->FData);
    EXPECT_EQ(last.GetTitle(), "B");
    EXPECT_TRUE(last.FDecrypted);
    EXPECT_TRUE(last.FSchemeFilePath.isEmpty());
    TQScheme first;
    first.LoadScheme(blocks[1]->FData);
    EXPECT_EQ(first.GUIDText(), "{11111111-1111-1111-1111-111111111111}");
    // A missing file gives no blocks, not an error.
    EXPECT_TRUE(ReadAttachedDataFromFile(dir.filePath("missing")).empty());
}

TEST(Scheme, TimeStampEncodings)
{
    TWriteDateTimeParameter p;
    const QDateTime t(QDate(2024, 3, 15), QTime(14, 5, 9));
    p.FFormat = "talvo2";
    // talvo2 packs day | month << 5 | (year - 2000) << 9. Here that is 15 | 96 | 24 << 9 = 0x306F,
    // stored little-endian.
    EXPECT_EQ(p.DataFor(t), QByteArray("\x6F\x30", 2));
    p.FFormat = "talvo6";
    // talvo6 stores one byte each for second, minute, hour, day, month and year - 2000: 9, 5, 14,
    // 15, 3, 24.
    EXPECT_EQ(p.DataFor(t), QByteArray("\x09\x05\x0E\x0F\x03\x18", 6));
    const QDateTime day(QDate(1970, 1, 2), QTime(0, 0));
    p.FFormat = "unixlike";
    EXPECT_EQ(p.DataFor(day), QByteArray("\x80\x51\x01\x00", 4)); // 86400
    p.FFormat = "unixutc";
    // unixutc takes the local fields read as UTC and subtracts the local offset.
    const qint64 utc = 86400 - day.offsetFromUtc();
    const QByteArray d = p.DataFor(day);
    ASSERT_EQ(d.size(), 4);
    EXPECT_EQ(qint64(int32_t(uint8_t(d[0]) | uint8_t(d[1]) << 8 | uint8_t(d[2]) << 16 | uint32_t(uint8_t(d[3])) << 24)), utc);
    p.FFormat = "other";
    // An unknown format gives no bytes, both for a given time and for now.
    EXPECT_TRUE(p.DataFor(t).isEmpty());
    EXPECT_EQ(p.NowData().size(), 0);
}

TEST(Scheme, TimeStampEncodingsAcrossZones)
{
    // On a UTC machine "unixlike" and "unixutc" agree; here the zone makes them differ by its offset.
    auto u32 = [](const QByteArray& aData) {
        // Reads a four-byte result as an unsigned little-endian number. Any other size gives -1,
        // so a wrong length fails the comparison.
        return aData.size() == 4 ? qint64(qFromLittleEndian<uint32_t>(aData.constData())) : qint64(-1);
    };
    struct Case {
        const char* zone;
        QDate date;
        QTime time;
        qint64 offset; // seconds east of UTC at that local moment
    } cases[] = {
        {"UTC", QDate(1970, 1, 2), QTime(0, 0), 0},
        {"Europe/Moscow", QDate(1970, 1, 2), QTime(0, 0), 3 * 3600},
        {"America/New_York", QDate(1970, 1, 2), QTime(0, 0), -5 * 3600},
        {"Asia/Kolkata", QDate(1970, 1, 2), QTime(0, 0), 5 * 3600 + 1800},
        {"Europe/Berlin", QDate(2024, 7, 1), QTime(12, 0, 30), 2 * 3600}, // summer time
        {"Europe/Berlin", QDate(2024, 1, 15), QTime(23, 59, 59), 3600},
    };
    TWriteDateTimeParameter p;
    for (const Case& c : cases) {
        TimeZoneScope zone(c.zone);
        const QDateTime local(c.date, c.time);
        // unixlike stores the local wall clock read as if it were UTC, and unixutc the true
        // instant, earlier by the offset east. Moscow midnight on 2 January 1970 gives 86400 for
        // unixlike and 86400 - 10800 = 75600 for unixutc.
        const qint64 asIfUtc = QDateTime(c.date, c.time, Qt::UTC).toSecsSinceEpoch();
        p.FFormat = "unixlike";
        EXPECT_EQ(u32(p.DataFor(local)), asIfUtc) << c.zone;
        p.FFormat = "unixutc";
        EXPECT_EQ(u32(p.DataFor(local)), asIfUtc - c.offset) << c.zone;
        // The calendar forms take the local fields as they stand (they start at 2000).
        if (c.date.year() >= 2000) {
            p.FFormat = "talvo6";
            const char fields[] = {char(c.time.second()), char(c.time.minute()), char(c.time.hour()),
                                   char(c.date.day()),    char(c.date.month()),  char(c.date.year() - 2000)};
            EXPECT_EQ(p.DataFor(local), QByteArray(fields, 6)) << c.zone;
            p.FFormat = "talvo2";
            EXPECT_EQ(qFromLittleEndian<uint16_t>(p.DataFor(local).constData()),
                      c.date.day() | c.date.month() << 5 | (c.date.year() - 2000) << 9)
                << c.zone;
        }

        // The clock now: the two forms differ by the zone's present offset (the C library's word for it).
        const time_t now = time(nullptr);
        tm parts{};
        // localtime_r fills tm_gmtoff with the zone's present offset, which is how far apart the
        // two NowData forms must be.
        localtime_r(&now, &parts);
        p.FFormat = "unixlike";
        const qint64 like = u32(p.NowData());
        p.FFormat = "unixutc";
        const qint64 utc = u32(p.NowData());
        EXPECT_NEAR(double(like - utc), double(parts.tm_gmtoff), 1.0) << c.zone;
        // Two seconds of slack allow the clock to tick between NowData and time().
        EXPECT_NEAR(double(utc), double(time(nullptr)), 2.0) << c.zone;
    }
}
