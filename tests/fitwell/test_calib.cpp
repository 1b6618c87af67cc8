/*
 * Checks the calibration in several ways: how CCalc evaluates a piecewise parabola through the
 * active points, how Load reads the own file format and two import formats with either decimal
 * separator, what Save writes and keeps, and how TFitwellSession backs up a file before a save
 * loses active points. Most tests build a scheme with ParamScheme and size the calibration to it
 * with SizeToScheme, so the parameter vectors exist, then load or save through temporary folders.
 * LocaleScope switches the default locale, so reading and writing are checked with both comma and
 * point as the separator.
 */
#include "calib.h"
#include "fitwellerrors.h"
#include "fitwellsession.h"
#include "fitwelltestutil.h"
#include "meminifile.h"
#include "plainmeminifile.h"
#include "pointtime.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

#include <gtest/gtest.h>

namespace {
// Builds a calibration whose points are all active, with Z left as NaN, in the order given.
TCalib WithActive(std::initializer_list<std::pair<float, float>> aPoints)
{
    TCalib c;
    for (auto [x, y] : aPoints)
        c.Points.emplace_back(x, y, NAN, true);
    return c;
}

// Two float parameters and one integer one: Gain (default 1, also read under G1 and G2), Offset
// (default 0.5) and Filter (default 3). After SizeToScheme, FloatParameters has two entries and
// IntegerParameters has one.
TQScheme ParamScheme()
{
    TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(
        "[CalibParameter]\nType=float\nName=Gain\nAlias=G1\nAlias=G2\nDefault=1\n"
        "[CalibParameter]\nType=float\nName=Offset\nDefault=0.5\n"
        "[CalibParameter]\nType=integer\nName=Filter\nDefault=3\n");
    TQScheme s;
    s.LoadScheme(ini);
    return s;
}
} // namespace

TEST(CCalc, KnownParabolaAndBranches)
{
    TCalib c = WithActive({{0, 0}, {1, 1}, {2, 4}});
    // The three points lie on y = x², so 3 gives 9 by extrapolating past the last point, and 0.5
    // gives 0.25.
    EXPECT_NEAR(c.CCalc(3), 9, 1e-5);
    EXPECT_NEAR(c.CCalc(0.5f), 0.25, 1e-5);
    // An argument of -1 gives 0, not the parabola's value of 1, and NaN gives 0 as well.
    EXPECT_EQ(c.CCalc(-1), 0.0f);
    EXPECT_EQ(c.CCalc(NAN), 0.0f);
    EXPECT_NEAR(c.CCalc(0), 0, 1e-5);

    // Fewer than three active points: 0 everywhere; inactive points do not count.
    TCalib two = WithActive({{0, 0}, {1, 1}});
    // The inactive third point leaves only two active ones, so CCalc gives 0 for any argument.
    two.Points.emplace_back(2, 4, NAN, false);
    EXPECT_EQ(two.CCalc(0.5f), 0.0f);
    EXPECT_EQ(two.CCalc(5), 0.0f);
}

TEST(CCalc, PicksTheThreePointsOfTheSegment)
{
    // Four points that do not lie on one parabola: each segment's parabola is identifiable.
    TCalib c = WithActive({{0, 0}, {1, 1}, {2, 4}, {3, 3}});
    // Lagrange form of the parabola through three points, used to tell which triple CCalc chose.
    auto through = [](float x0, float y0, float x1, float y1, float x2, float y2, float x) {
        return y0 * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2)) + y1 * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2))
             + y2 * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1));
    };
    EXPECT_NEAR(c.CCalc(2.5f), through(1, 1, 2, 4, 3, 3, 2.5f), 1e-4); // points 1, 2, 3
    EXPECT_NEAR(c.CCalc(0.5f), through(0, 0, 1, 1, 2, 4, 0.5f), 1e-4); // points 0, 1, 2
    // At x = 1 both triples pass through (1, 1), so this check holds whichever triple is picked.
    EXPECT_NEAR(c.CCalc(1), 1, 1e-4);                                   // points 0, 1, 2
    EXPECT_NEAR(c.CCalc(1.5f), through(1, 1, 2, 4, 3, 3, 1.5f), 1e-4);  // points 1, 2, 3
}

TEST(CCalc, MoreThanAHundredActivePoints)
{
    TCalib c;
    // 300 points on y = x²; 250.5 lies between points 250 and 251, far past the first hundred, and
    // must still give about 250.5².
    for (int i = 0; i < 300; ++i)
        c.Points.emplace_back(float(i), float(i) * float(i), NAN, true);
    EXPECT_NEAR(c.CCalc(250.5f), 250.5 * 250.5, 1.0);
}

TEST(CalibFile, OwnFormatRoundTrip)
{
    LocaleScope ru{QLocale(QLocale::Russian, QLocale::Russia)};
    QTemporaryDir dir;
    const TQScheme s = ParamScheme();
    TCalib c;
    c.SizeToScheme(s);
    TCalibPoint p(1.5f, NAN, NAN, true);
    // DateTime 0 and NaN Y and Z are written as no keys at all, as the checks on Y0, Z0 and
    // DateTime0 show.
    p.DateTime = 0;
    c.Points.push_back(p);
    TCalibPoint q(0.1f, -2.25f, 7, false);
    q.Automatic = true;
    q.DateTime = 45000.5;
    c.Points.push_back(q);
    c.FloatParameters = {2.5f, -0.125f};
    c.IntegerParameters = {-7};
    c.FChanged = true;
    const QString file = dir.filePath("c.dpcalib");
    // The existing file has an unrelated section, which Save keeps, and a stale point key, which
    // Save removes.
    WriteText(file, "[Other]\nKeep=1\n[Points]\nX9=stale\n");
    c.Save(file, &s);
    EXPECT_FALSE(c.FChanged);
    EXPECT_EQ(c.FFilePath, file);

    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "1");
    EXPECT_EQ(ini.ReadString("Points", "X9", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("Points", "X0", ""), "1,5");
    EXPECT_EQ(ini.ReadString("Points", "Active0", ""), "1");
    for (const char* k : {"Y0", "Z0", "Automatic0", "DateTime0"})
        EXPECT_EQ(ini.ReadString("Points", k, "none"), "none") << k;
    // 0.1f is written at double precision, so the float's exact value appears rather than 0,1.
    EXPECT_EQ(ini.ReadString("Points", "X1", ""), "0,100000001490116");
    EXPECT_EQ(ini.ReadString("Points", "Automatic1", ""), "1");
    EXPECT_EQ(ini.ReadString("Signature", "Quadratic", ""), "1");
    EXPECT_EQ(ini.ReadString("Parameters", "Filter", ""), "-7");

    TCalib back;
    back.SizeToScheme(s);
    back.FChanged = true;
    // FChanged is preset so that Load is seen to clear it.
    back.Load(file, &s);
    EXPECT_FALSE(back.FChanged);
    ASSERT_EQ(back.Points.size(), 2u);
    // Sorted by X after loading.
    EXPECT_FLOAT_EQ(back.Points[0].X, 0.1f);
    EXPECT_FLOAT_EQ(back.Points[0].Y, -2.25f);
    EXPECT_FLOAT_EQ(back.Points[0].Z, 7);
    EXPECT_TRUE(back.Points[0].Automatic);
    EXPECT_DOUBLE_EQ(back.Points[0].DateTime, 45000.5);
    EXPECT_FALSE(back.Points[0].Active);
    EXPECT_FLOAT_EQ(back.Points[1].X, 1.5f);
    EXPECT_TRUE(std::isnan(back.Points[1].Y));
    EXPECT_EQ(back.Points[1].DateTime, 0);
    EXPECT_EQ(back.FloatParameters, (std::vector<float>{2.5f, -0.125f}));
    EXPECT_EQ(back.IntegerParameters, (std::vector<int64_t>{-7}));
}

TEST(CalibFile, MissingFileAndGarbage)
{
    LocaleScope c0{QLocale::c()}; // the scheme's defaults are written with "."
    const TQScheme s = ParamScheme();
    TCalib c;
    c.SizeToScheme(s);
    c.Points.emplace_back(1, 1, NAN, true);
    c.FloatParameters[0] = 9;
    // A missing file empties the points and resets the parameters to the scheme defaults, while
    // keeping the path and leaving FChanged false.
    c.Load("/nonexistent/x.dpcalib", &s);
    EXPECT_TRUE(c.Points.empty());
    EXPECT_FLOAT_EQ(c.FloatParameters[0], 1);
    EXPECT_FLOAT_EQ(c.FloatParameters[1], 0.5f);
    EXPECT_EQ(c.FFilePath, "/nonexistent/x.dpcalib");
    EXPECT_FALSE(c.FChanged);

    QTemporaryDir dir;
    const QString file = dir.filePath("g.dpcalib");
    // Non-numeric and out-of-range values still yield two points; Gain=x keeps the default 1, and
    // Filter=0x10 is read as hexadecimal 16.
    WriteText(file, "[Signature]\nQuadratic=1\n[Points]\nActive0=yes\nX0=abc\nActive1=1\nX1=1e999\n[Parameters]\nGain=x\nFilter=0x10\n");
    c.Load(file, &s);
    ASSERT_EQ(c.Points.size(), 2u);
    EXPECT_FLOAT_EQ(c.FloatParameters[0], 1);
    EXPECT_EQ(c.IntegerParameters[0], 16);

    // A save that cannot be written keeps the calibration marked as changed.
    c.FChanged = true;
    // A regular file in place of the folder makes the save fail with EFitwellError.
    WriteText(dir.filePath("blocker"), "a file, not a folder");
    EXPECT_THROW(c.Save(dir.filePath("blocker/x.dpcalib"), &s), EFitwellError);
    EXPECT_TRUE(c.FChanged);
}

TEST(CalibFile, BreezeTuneDeskImport)
{
    LocaleScope ru{QLocale(QLocale::Russian, QLocale::Russia)};
    const TQScheme s = ParamScheme();
    TCalib c;
    c.SizeToScheme(s);
    // Offset is preset to 42 to show that a key missing from an import leaves the value as it was,
    // unlike a missing file, which resets it.
    c.FloatParameters[1] = 42;
    c.Load(QStringLiteral(QRM_TEST_DIR "/fixtures/breeze.ini"), &s);
    ASSERT_EQ(c.Points.size(), 2u);
    EXPECT_FLOAT_EQ(c.Points[0].X, 1.5f);
    EXPECT_FALSE(c.Points[0].Active);
    EXPECT_FLOAT_EQ(c.Points[1].X, 2);
    EXPECT_FLOAT_EQ(c.Points[1].Y, 5);
    EXPECT_TRUE(c.Points[1].Active);
    EXPECT_FLOAT_EQ(c.FloatParameters[0], 3.5f); // the later alias wins over the name
    EXPECT_FLOAT_EQ(c.FloatParameters[1], 42);   // no key: kept
}

// A point made without a time takes "now"; a scope asks the time once for all the points made in it
// (a load of thousands of points reads the time zone once), nested scopes keep the outer time.
TEST(CalibPoint, PointsOfOneScopeShareTheTimeAskedOnce)
{
    // Taken before any scope, so the scoped time must not be earlier.
    const double before = NowAsDateTime();
    double first = 0;
    {
        const TPointTimeScope scope;
        first = TCalibPoint().DateTime;
        EXPECT_GE(first, before);
        {
            const TPointTimeScope inner;
            EXPECT_EQ(TCalibPoint(1, 2, 3, true).DateTime, first);
        }
        QThread::msleep(5); // a new question for the time would now tell another millisecond
        EXPECT_EQ(TCalibPoint().DateTime, first);
    }
    EXPECT_GT(TCalibPoint().DateTime, first) << "outside the scope each point asks again";
    // A format without times: every point of a load is from the moment of the load.
    const TQScheme s = ParamScheme();
    QTemporaryDir dir;
    // 2000 point-list lines without times; every one must get the same DateTime.
    QByteArray text = "[Points]\n";
    for (int i = 0; i < 2000; ++i)
        text += QByteArray("P=1,") + QByteArray::number(i) + "," + QByteArray::number(i) + ",0\n";
    WriteText(dir.filePath("many.ini"), text);
    TCalib c;
    c.SizeToScheme(s);
    c.Load(dir.filePath("many.ini"), &s);
    ASSERT_EQ(c.Points.size(), 2000u);
    for (const TCalibPoint& p : c.Points)
        ASSERT_EQ(p.DateTime, c.Points.front().DateTime);
    EXPECT_GE(c.Points.front().DateTime, first);
}

TEST(CalibFile, PointListImport)
{
    const TQScheme s = ParamScheme();
    // Each locale must read the file identically.
    for (QLocale locale : {QLocale(QLocale::Russian, QLocale::Russia), QLocale::c()}) {
        LocaleScope scope{locale};
        TCalib c;
        c.SizeToScheme(s);
        c.Load(QStringLiteral(QRM_TEST_DIR "/fixtures/pointlist.ini"), &s);
        ASSERT_EQ(c.Points.size(), 3u);
        EXPECT_FLOAT_EQ(c.Points[0].X, 5);
        EXPECT_FLOAT_EQ(c.Points[0].Y, 40);
        EXPECT_FLOAT_EQ(c.Points[1].X, 10.25f);
        EXPECT_FLOAT_EQ(c.Points[1].Y, 20.5f);
        EXPECT_TRUE(c.Points[1].Active);
        EXPECT_FLOAT_EQ(c.Points[2].X, 15);
        EXPECT_FALSE(c.Points[2].Active);
        EXPECT_FLOAT_EQ(c.FloatParameters[1], 0.75f); // written before any section header
        EXPECT_FLOAT_EQ(c.FloatParameters[0], 1);
    }
    QTemporaryDir dir;
    // Three fields, or a non-numeric first or second field, make Load throw.
    for (const char* bad : {"P=1,2,3\n", "P=x,2,3,4\n", "P=1,abc,3,4\n"}) {
        const QString file = dir.filePath("bad.ini");
        WriteText(file, QByteArray("[Points]\nP=1,1,1,0\n") + bad);
        TCalib c;
        c.SizeToScheme(s);
        EXPECT_THROW(c.Load(file, &s), EFitwellError) << bad;
        // The line before the bad one was already read, so one point remains, and the path is
        // recorded even though Load threw.
        EXPECT_EQ(c.Points.size(), 1u);
        EXPECT_EQ(c.FFilePath, file);
    }
}

TEST(CalibFile, DamagedNumbersTakeTheKeysDefaultAndJunkSaysNothingWasRead)
{
    const TQScheme s = ParamScheme();
    QTemporaryDir dir;
    const QString file = dir.filePath("damaged.dpcalib");
    // 1e39 and the infinities do not fit a float, while 3.4e38 does.
    WriteText(file, "[Points]\nX0=1e39\nY0=nan\nActive0=1\nX1=60\nY1=6\nActive1=1\nX2=-5\nY2=inf\nActive2=1\n"
                    "X3=-inf\nY3=3.4e38\nActive3=0\n"
                    "[Parameters]\nGain=1e300\nOffset=NaN\n[Signature]\nQuadratic=1\n");
    TCalib c;
    c.SizeToScheme(s);
    EXPECT_TRUE(c.Load(file, &s));
    ASSERT_EQ(c.Points.size(), 4u);
    int finite = 0;
    for (const TCalibPoint& p : c.Points) {
        // No value comes back infinite; a value that could not be held is lost, which leaves only
        // one point with both coordinates finite.
        EXPECT_FALSE(std::isinf(p.X) || std::isinf(p.Y));
        finite += std::isfinite(p.X) && std::isfinite(p.Y);
    }
    EXPECT_EQ(finite, 1); // only (60, 6): the others lost a value (3.4e38 is a single and stays)
    EXPECT_FLOAT_EQ(c.FloatParameters[0], 1);   // Gain's default, not 3.4e38
    EXPECT_FLOAT_EQ(c.FloatParameters[1], 0.5f); // Offset's default
    // ... recorded, so that the write refuses rather than send the defaults (the command-line suite).
    EXPECT_EQ(c.FDamagedParameters, QStringList({"Gain", "Offset"}));

    // The point list format refuses a point it cannot hold.
    WriteText(file, "[Points]\nP=1,inf,3,0\n");
    // Unlike the own format, the point list format throws on an infinite Y.
    EXPECT_THROW(c.Load(file, &s), EFitwellError);

    struct {
        const char* Name;
        QByteArray Text;
        bool Found;
    } cases[] = {{"random bytes", QByteArray("\x8f\x01\xfe zz\x00\x13\x7f q=\xff\n\xc3", 16), false},
                 {"empty", QByteArray(), false},
                 {"unknown ini", "[Other]\nA=1\n", false},
                 {"empty own calibration", "[Signature]\nQuadratic=1\n", true},
                 {"point list", "[Points]\nP=1,2,3,4\n", true},
                 {"parameters only", "Gain=2\n", true}};
    // Load returns whether the file read as a calibration in any known form. Junk, empty files and
    // unrelated ini sections give false, while an empty own calibration, one point line or a bare
    // parameter key give true.
    for (const auto& k : cases) {
        WriteText(file, k.Text);
        TCalib d;
        d.SizeToScheme(s);
        EXPECT_EQ(d.Load(file, &s), k.Found) << k.Name;
    }
    TCalib missing;
    missing.SizeToScheme(s);
    EXPECT_TRUE(missing.Load(dir.filePath("none.dpcalib"), &s)); // a new file: nothing to say
}

TEST(CalibFile, ClassOperations)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("c.dpcalib");
    // These class operations work on the file path alone, and the first AppendPoint starts the
    // file.
    TCalib::AppendPoint(file, TCalibPoint(1, 2, NAN, true));
    TCalib::AppendPoint(file, TCalibPoint(3, 4, NAN, false));
    TCalib::AppendPoint(file, TCalibPoint(5, 6, NAN, true));
    EXPECT_EQ(TCalib::GetActivePointsCount(file), 2);
    // InactivatePoints clears every Active flag but keeps the points, as the later load of three
    // shows.
    TCalib::InactivatePoints(file);
    EXPECT_EQ(TCalib::GetActivePointsCount(file), 0);
    const TQScheme s = ParamScheme();
    TCalib c;
    c.SizeToScheme(s);
    c.Load(file, &s);
    ASSERT_EQ(c.Points.size(), 3u);
    // Sorted by X, the point (5, 6) comes last.
    EXPECT_FLOAT_EQ(c.Points[2].Y, 6);
}

TEST(CalibPoint, Colours)
{
    TCalibPoint p(1, 1, NAN, false);
    // Inactive, active and active automatic points each have their own fixed colour.
    EXPECT_EQ(p.GetAlphaColor(), 0xFFFF0000u);
    p.Active = true;
    EXPECT_EQ(p.GetAlphaColor(), 0xFF4466A3u);
    p.Automatic = true;
    EXPECT_EQ(p.GetAlphaColor(), 0xFF44A366u);
}

TEST(CalibFile, EitherDecimalSeparatorOnAnyLocale)
{
    // The demo calibration is written with "."; files written on a comma locale carry ",".
    TQScheme demo;
    // The demo scheme has two integer parameters; the checks below expect 8 and -30.
    demo.LoadScheme(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
    QTemporaryDir dir;
    const QString comma = dir.filePath("comma.dpcalib");
    // Comma-written values include an exponent, 1,5e2, which must read as 150.
    WriteText(comma, "[Points]\nX0=80,306\nY0=-50\nActive0=1\nX1=1,5e2\nY1=7,25\nZ1=0,5\nDateTime1=45000,25\nActive1=0\n"
                     "[Parameters]\nOffset=0,25\nGain=1,0025\nFilter=8\n[Signature]\nQuadratic=1\n");
    for (const QLocale& locale : {QLocale(QLocale::Russian, QLocale::Russia), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        LocaleScope scope{locale};
        const std::string name = locale.name().toStdString();
        TCalib c;
        c.SizeToScheme(demo);
        // The same results are required under every locale, whichever separator it uses.
        c.Load(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"), &demo);
        ASSERT_EQ(c.Points.size(), 5u) << name;
        const float xs[] = {80.306f, 100, 119.397f, 138.506f, 157.325f};
        for (int i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(c.Points[size_t(i)].X, xs[i]) << name << " point " << i;
        EXPECT_EQ(c.ActivePointsCount(), 4) << name;
        EXPECT_FLOAT_EQ(c.FloatParameters[0], 0.25f) << name;
        EXPECT_FLOAT_EQ(c.FloatParameters[1], 1.0025f) << name;
        EXPECT_EQ(c.IntegerParameters, (std::vector<int64_t>{8, -30})) << name;

        c.Load(comma, &demo);
        ASSERT_EQ(c.Points.size(), 2u) << name;
        EXPECT_FLOAT_EQ(c.Points[0].X, 80.306f) << name;
        EXPECT_FLOAT_EQ(c.Points[1].X, 150) << name;
        EXPECT_FLOAT_EQ(c.Points[1].Y, 7.25f) << name;
        EXPECT_FLOAT_EQ(c.Points[1].Z, 0.5f) << name;
        EXPECT_DOUBLE_EQ(c.Points[1].DateTime, 45000.25) << name;
        EXPECT_FLOAT_EQ(c.FloatParameters[1], 1.0025f) << name;

        // Both import formats likewise.
        const TQScheme s = ParamScheme();
        TCalib b;
        b.SizeToScheme(s);
        b.Load(QStringLiteral(QRM_TEST_DIR "/fixtures/breeze.ini"), &s);
        ASSERT_EQ(b.Points.size(), 2u) << name;
        EXPECT_FLOAT_EQ(b.Points[0].X, 1.5f) << name;
        EXPECT_FLOAT_EQ(b.FloatParameters[0], 3.5f) << name;
        const QString list = dir.filePath("list.ini");
        // Parameter keys are taken both before any section and from a [Calib] section. In a point
        // line the second field is Y and the third is X, with blanks after the commas allowed, so
        // the point is (10.25, 20.5).
        WriteText(list, "Gain=2,5\n[Points]\nP=1, 20.5, 10.25, 0\n[Calib]\nOffset=0.125\n");
        b.Load(list, &s);
        ASSERT_EQ(b.Points.size(), 1u) << name;
        EXPECT_FLOAT_EQ(b.Points[0].X, 10.25f) << name;
        EXPECT_FLOAT_EQ(b.Points[0].Y, 20.5f) << name;
        EXPECT_FLOAT_EQ(b.FloatParameters[0], 2.5f) << name;
        EXPECT_FLOAT_EQ(b.FloatParameters[1], 0.125f) << name;

        // Written in the locale's own form.
        c.Save(dir.filePath("out.dpcalib"), &demo);
        TPlainMemIniFile out(dir.filePath("out.dpcalib"));
        // Save uses the current locale's decimal separator, so Offset 0.25 comes out as 0,25 on
        // comma locales.
        EXPECT_EQ(out.ReadString("Parameters", "Offset", ""), locale.decimalPoint() == "," ? "0,25" : "0.25") << name;
    }
}

TEST(CalibFile, BackupBeforeASaveThatLosesActivePoints)
{
    // A UI that only collects notices, so the test can count them and check that they name the
    // backup path.
    class NoticeUi : public IFitwellUi {
    public:
        void BeginOperation(const QString&) override {}
        void SetOperationStatus(const QString&) override {}
        void EndOperation(bool, const QString&, const QString&) override {}
        void ReportException(const std::exception&) override {}
        void Notice(const QString& aText) override { Notices << aText; }
        QStringList Notices;
    };
    // Own-format text with aActive active points followed by aInactive inactive ones, with X of
    // i.5 for point i.
    auto own = [](int aActive, int aInactive) {
        QByteArray text = "[Points]\n";
        for (int i = 0; i < aActive + aInactive; ++i)
            text += QStringLiteral("X%1=%1.5\nY%1=%1\nActive%1=%2\n").arg(i).arg(i < aActive ? 1 : 0).toUtf8();
        return text + "[Signature]\nQuadratic=1\n";
    };
    struct Case {
        const char* name;
        QByteArray old; // empty: no file
        int active, inactive;
        bool backup;
    } cases[] = {
        {"four active, none saved", own(4, 1), 0, 0, true},
        {"four active, three saved among five", own(4, 0), 3, 2, true},
        {"as many active, fewer points", own(2, 3), 2, 0, false},
        {"more active", own(1, 0), 3, 0, false},
        {"no file", "", 0, 0, false},
        {"import with more active points", "[Signature]\nBreezeTuneDesk=1\n[Points]\nActive0=1\nR0=1\nVa0=1\nActive1=1\nR1=2\nVa1=2\n", 1, 0, true},
        {"file that does not read as a calibration", "[Points]\nP=1,2\n", 5, 0, true},
    };
    const TQScheme s = ParamScheme();
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath("12345678.dpcalib");
        const QString backup = file + ".bak";
        // An empty old means no calibration file, but an older backup is always written, so an
        // untouched backup can be told apart from a new one.
        if (!c.old.isEmpty())
            WriteText(file, c.old);
        WriteText(backup, "older generation");
        NoticeUi ui;
        TFitwellSession session(&ui);
        session.Scheme() = s;
        session.Calib().SizeToScheme(s);
        for (int i = 0; i < c.active + c.inactive; ++i)
            session.Calib().Points.emplace_back(float(i), float(i), NAN, i < c.active);
        // A backup is expected when the save has fewer active points than the file it replaces,
        // including an imported one, and for an old file that does not read as a calibration.
        // Equal or more active points, or no file at all, leave the older backup alone.
        session.SaveCalib(file);
        EXPECT_EQ(TCalib::GetActivePointsCount(file), c.active) << c.name;
        if (c.backup) {
            // The backup holds the replaced file byte for byte, and exactly one notice names it.
            EXPECT_EQ(ReadBytes(backup), c.old) << c.name;
            ASSERT_EQ(ui.Notices.size(), 1) << c.name;
            EXPECT_TRUE(ui.Notices[0].contains(backup)) << ui.Notices[0].toStdString();
        } else {
            EXPECT_EQ(ReadBytes(backup), "older generation") << c.name;
            EXPECT_TRUE(ui.Notices.isEmpty()) << c.name;
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << c.name; // no temporary left behind
    }
}
