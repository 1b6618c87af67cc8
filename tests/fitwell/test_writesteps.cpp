// The steps around a write against the simulated instrument: the checks before it, the as-found
// file, the read-back verification, what a failed write leaves, the comparison, the check points
// and the history.

#include "calibcheck.h"
#include "calibcompare.h"
#include "calibrecords.h"
#include "calibverify.h"
#include "checkpoints.h"
#include "fitwellerrors.h"
#include "fitwellsession.h"
#include "fitwelltestutil.h"
#include "writepolicy.h"

#include <functional>
#include "plainmeminifile.h"
#include "simfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace {

// Tests the steps around writing a calibration, mostly against the simulated instrument. The
// WriteSteps fixture loads the demo scheme with its Calibs and Reports paths pointed into the
// simulator's own directory. It loads the demo calibration, links the session to the simulator's
// exchange and stores the same technical number in both. Its tests then run WriteToDevice,
// KeepAsFound, VerifyWrite and CalibHistory and count the files that Records lists. The other
// tests build a TQScheme and TCalib by hand and call the pure deciding functions (findings,
// follow-up, holdings, deviations, comparison), so they need no instrument.
class QuietUi : public IFitwellUi {
public:
    void BeginOperation(const QString&) override {}
    void SetOperationStatus(const QString&) override {}
    // Keeps only the closing text of each operation and every notice, so a test could see what the
    // session reported without a window.
    void EndOperation(bool, const QString& aText, const QString&) override { Ends << aText; }
    void ReportException(const std::exception&) override {}
    void Notice(const QString& aText) override { Notices << aText; }
    QStringList Ends, Notices;
};

// Each test gets a fresh simulator and session, and SetUp's order matters: the scheme must be
// loaded before the calibration is sized and loaded against it.
class WriteSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before any step touches a simulator that did not
        // start.
        ASSERT_TRUE(FSim.FStarted);
        FCalibs = FSim.FDir.filePath("calibs");
        QByteArray scheme = ReadBytes(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
        // Replaces that one line of the demo scheme with two lines, so calibration records and
        // report logs both land in the per-test calibs directory that Records lists.
        scheme.replace("DecryptedUseHomeDirectory=1", "Calibs=" + FCalibs.toUtf8() + "\nReports=" + FCalibs.toUtf8());
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(scheme);
        FSession.Scheme().LoadScheme(ini);
        // Sizing to the scheme comes before Load here and for every file loaded back in these
        // tests.
        FSession.Calib().SizeToScheme(FSession.Scheme());
        FSession.Calib().Load(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"), &FSession.Scheme());
        FSession.Link() = FSim.FEI;
        FSession.SetUi(&FUi);
        FSession.SetIgnoreRequirements(true);
        FSession.SetTechNumber("24681357");
        // Puts the same eight characters into the instrument's 'I' space at 0x10 that the session
        // carries, so the instrument and the session agree on the number.
        FSim.FDevice->Poke('I', 0x10, "24681357");
    }

    // Lists the record files of one kind for this number, sorted by name, which the tests use to
    // count what a step left behind.
    QStringList Records(const QString& aKind) const
    {
        return QDir(FCalibs).entryList({"24681357_" + aKind + "_*.dpcalib"}, QDir::Files, QDir::Name);
    }

    SimInstrumentOnPty FSim;
    QString FCalibs;
    QuietUi FUi;
    TFitwellSession FSession;
};

} // namespace

// Fault() is expected to be true exactly for kinds ordered no later than wfOutOfLimits in the
// enum, so reordering TWriteFinding changes which findings are faults.
TEST(WriteFindings, NameEachProblemAndTellFaultsFromWarnings)
{
    TQScheme scheme;
    scheme.FXMin = 0;
    scheme.FXMax = 100;
    scheme.FYMin = -10;
    scheme.FYMax = 10;
    scheme.FXDecimal = 1;
    scheme.FYDecimal = 1;
    // Only active points are judged. In "clean", the inactive X = 500 is never out of limits, and
    // in the duplicate case the inactive fourth X = 5 is not named with points 1 and 3.
    struct Case {
        const char* name;
        std::vector<TCalibPoint> points;
        std::vector<std::pair<TWriteFinding::TKind, const char*>> expected;
    } cases[] = {
        {"clean", {{1, 1, 0, true}, {2, 2, 0, true}, {3, 3, 0, true}, {500, 500, 0, false}}, {}},
        {"duplicate X named once with every point",
         {{5, 1, 0, true}, {7, 2, 0, true}, {5, 3, 0, true}, {5, 4, 0, false}},
         {{TWriteFinding::wfDuplicateX, "Точки 1, 3 имеют одинаковый X = 5.0"}}},
        {"outside X and Y",
         {{1, 1, 0, true}, {101, 11, 0, true}, {3, 3, 0, true}},
         {{TWriteFinding::wfOutOfLimits, "Точка 2: X = 101.0 вне пределов 0.0…100.0, Y = 11.0 вне пределов -10.0…10.0"}}},
        {"one active point", {{1, 1, 0, true}, {2, 2, 0, false}}, {{TWriteFinding::wfTooFewPoints, "одна точка"}}},
        {"two active points: a curve of 0", {{1, 1, 0, true}, {2, 2, 0, true}},
         {{TWriteFinding::wfTooFewPoints, "только две точки"}}},
        {"none active", {{1, 1, 0, false}}, {{TWriteFinding::wfNoActivePoints, "очистит таблицу"}}},
        {"none at all", {}, {{TWriteFinding::wfNoActivePoints, "очистит таблицу"}}},
    };
    // The C locale fixes '.' as the decimal sign, so with one decimal X = 5 is shown as "5.0", as
    // the expected texts require.
    LocaleScope c{QLocale::c()};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TCalib calib;
        calib.Points = k.points;
        const auto findings = CalibWriteFindings(scheme, calib);
        // Asserting the count first keeps the index loop below within both vectors.
        ASSERT_EQ(findings.size(), k.expected.size());
        for (size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(findings[i].Kind, k.expected[i].first);
            // Only the key phrase is fixed; the rest of the finding's text may change.
            EXPECT_TRUE(findings[i].Text.contains(QString::fromUtf8(k.expected[i].second))) << findings[i].Text.toStdString();
            EXPECT_EQ(findings[i].Fault(), k.expected[i].first <= TWriteFinding::wfOutOfLimits);
        }
    }
}

// A value the instrument cannot hold is named before the write with the one it will hold.
TEST(WriteFindings, ValuesStoredAsOthersAreNamed)
{
    TQScheme scheme;
    scheme.FIntegerCalibParameters.resize(1);
    auto& filter = scheme.FIntegerCalibParameters[0];
    filter.FCaption = "Filter";
    // The cases imply that the instrument holds (value − B) / K rounded half to even and reads it
    // back as stored · K + B. For example, 30 gives 2.5, which rounds to 2, and 2 · 10 + 5 = 25.
    filter.FKCoefficient = 10;
    filter.FBCoefficient = 5;
    filter.FSize = 2;
    scheme.FFloatCalibParameters.resize(1);
    scheme.FFloatCalibParameters[0].FCaption = "Gain";
    scheme.FFloatCalibParameters[0].FDecimal = 3;
    scheme.FFloatCalibParameters[0].FKCoefficient = 3;
    LocaleScope c{QLocale::c()};
    const struct {
        int64_t filter;
        float gain;
        QStringList expected;
    } cases[] = {
        {25, 1.1f, {}},                       // 2 stored; the gain's single differs only beyond its decimals
        {30, 1.1f, {"Filter: 30 будет записано как 25."}}, // 2.5 rounds to even
        {20, 1.1f, {"Filter: 20 будет записано как 25."}}, // 1.5 too
        {0, 1.1f, {"Filter: 0 будет записано как 5."}},    // -0.5 rounds to 0
    };
    for (const auto& k : cases) {
        TCalib calib;
        calib.IntegerParameters = {k.filter};
        calib.FloatParameters = {k.gain};
        // Three active points avoid any too-few-points finding, so every finding left must be of
        // the stored-as kind.
        calib.Points = {{1, 1, 0, true}, {2, 2, 0, true}, {3, 3, 0, true}};
        QStringList texts;
        for (const TWriteFinding& f : CalibWriteFindings(scheme, calib)) {
            EXPECT_EQ(f.Kind, TWriteFinding::wfStoredAs);
            // A value that will be stored as another is a warning, not a fault.
            EXPECT_FALSE(f.Fault());
            texts << f.Text;
        }
        EXPECT_EQ(texts, k.expected) << k.filter;
    }
}

TEST_F(WriteSteps, AsFoundIsTheInstrumentsCalibrationKeptUnderANewName)
{
    // The instrument holds two points and its own parameters before the write.
    TCalib old = FSession.Calib();
    // A calibration unlike the demo one (two points, gain 1.5) is swapped in, written to the
    // instrument, and then swapped back out. The instrument then holds something the session does
    // not.
    old.Points = {TCalibPoint(60, -40, NAN, true), TCalibPoint(180, 170, NAN, true)};
    old.FloatParameters[0] = 1.5f;
    std::swap(old, FSession.Calib());
    ASSERT_TRUE(FSession.WriteToDevice());
    std::swap(old, FSession.Calib());
    FSession.SetTechNumber("24681357");

    TCalib found;
    const QString first = KeepAsFound(FSession, found);
    // Both calls fall within the same second, yet each must produce its own file name.
    const QString second = KeepAsFound(FSession, found); // the same second: never over the first
    EXPECT_NE(first, second);
    EXPECT_EQ(Records("asfound").size(), 2);
    EXPECT_TRUE(QFileInfo(first).fileName().contains(QRegularExpression("^24681357_asfound_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.dpcalib$")))
        << first.toStdString();
    TCalib kept;
    kept.SizeToScheme(FSession.Scheme());
    kept.Load(first, &FSession.Scheme());
    ASSERT_EQ(kept.Points.size(), 2u);
    EXPECT_FLOAT_EQ(kept.Points[1].X, 180);
    EXPECT_FLOAT_EQ(kept.FloatParameters[0], 1.5f);
    // The session's own calibration and number are untouched by the read.
    EXPECT_EQ(FSession.Calib().Points.size(), 5u);
    EXPECT_EQ(FSession.TechNumber(), "24681357");

    // A silent instrument: the read fails, no file.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    // A silent instrument makes KeepAsFound throw EAbort, and the count stays at two, so no
    // partial file is left behind.
    EXPECT_THROW(KeepAsFound(FSession, found), EAbort);
    EXPECT_EQ(Records("asfound").size(), 2);
}

// Why a step failed goes with its result, not with the session: a read's abort carries the
// exchange, a write's result its blocks and the exchange that stopped it.
TEST_F(WriteSteps, AFailureTravelsWithItsResult)
{
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    try {
        FSession.ReadFromDevice();
        ADD_FAILURE() << "a silent instrument was read";
    } catch (const EAbort& e) {
        EXPECT_EQ(e.Exchange().Failure, TExchangeFailure::NoAnswer);
    }
    // A write does not throw like the read above; it reports through its result, which converts to
    // false and carries the exchange's failure.
    const TCalibWriteResult silent = FSession.WriteToDevice();
    EXPECT_FALSE(silent);
    EXPECT_EQ(silent.Exchange.Failure, TExchangeFailure::NoAnswer);
    EXPECT_TRUE(silent.Written.empty());

    FSim.FDevice->SetFaults(TSimFaults{});
    const TCalibWriteResult written = FSession.WriteToDevice();
    ASSERT_TRUE(written);
    // The result's exchange belongs to this call only, so the earlier silent failure does not
    // carry over into it.
    EXPECT_TRUE(written.Exchange.Ok()); // the silent one before is not this one's reason
    EXPECT_FALSE(written.Written.empty());
    EXPECT_FALSE(written.Unfinished);
}

TEST_F(WriteSteps, VerifyPassesAndKeepsAsLeftOrNamesTheWrongItem)
{
    // VerifyWrite takes the write's result, so it has to be called after a write that succeeded.
    TCalibWriteResult write = FSession.WriteToDevice();
    ASSERT_TRUE(write);
    TVerifyOutcome ok = VerifyWrite(FSession, write);
    EXPECT_TRUE(ok.Ok()) << ok.Text().toStdString();
    ASSERT_EQ(Records("asleft").size(), 1);
    TCalib left;
    left.SizeToScheme(FSession.Scheme());
    left.Load(ok.AsLeftFile, &FSession.Scheme());
    // The session holds five points, but the as-left record holds four, because only active points
    // are written.
    ASSERT_EQ(left.Points.size(), 4u); // the active points, as the instrument holds them
    EXPECT_FLOAT_EQ(left.Points[2].X, 119.397f);
    EXPECT_FLOAT_EQ(left.FloatParameters[1], FSession.Calib().FloatParameters[1]);
    EXPECT_EQ(left.IntegerParameters[1], -30);

    // One cell of the third point's Y keeps a wrong byte; then one of the gain.
    struct Case { int64_t addr; const char* item; } cases[] = {
        {0x100 + 2 * 8 + 5, "Точка 3 (I:0x110)"},
        {0x205, "Коэффициент усиления (I:0x204)"},
        {0x211, "Метка времени (I:0x210)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        FSim.FDevice->SetFaults(TSimFaults{.WrongByteAt = c.addr});
        write = FSession.WriteToDevice();
        // The write succeeds because every frame is acknowledged; only the read-back catches the
        // wrong byte.
        ASSERT_TRUE(write); // the instrument answers every frame "done"
        const TVerifyOutcome bad = VerifyWrite(FSession, write);
        EXPECT_FALSE(bad.Ok());
        ASSERT_EQ(bad.Mismatches.size(), 1) << bad.Text().toStdString();
        EXPECT_TRUE(bad.Mismatches[0].startsWith(QString::fromUtf8(c.item))) << bad.Mismatches[0].toStdString();
        EXPECT_TRUE(bad.Text().contains(QString::fromUtf8(c.item)));
        // A failed verification writes no as-left record, so the count below stays at the one from
        // the first pass.
        EXPECT_TRUE(bad.AsLeftFile.isEmpty());
    }
    EXPECT_EQ(Records("asleft").size(), 1);
    // The report log for this number records the mismatching item and ends with the overall
    // failure line of the last verification.
    const QString log = QString::fromUtf8(ReadBytes(FSession.Scheme().GetReportFile("24681357")));
    EXPECT_TRUE(log.contains("Точка 3 (I:0x110): записано")) << log.toStdString();
    EXPECT_TRUE(log.trimmed().endsWith("Overall (проверка): ошибка!"));

    // A read-back that gets no answer is a failed verification too.
    FSim.FDevice->SetFaults(TSimFaults{});
    write = FSession.WriteToDevice();
    ASSERT_TRUE(write);
    // The instrument goes silent only after the write, so it is the read-back alone that fails.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    const TVerifyOutcome silent = VerifyWrite(FSession, write);
    EXPECT_FALSE(silent.ReadOk);
    EXPECT_FALSE(silent.Ok());
}

// One decision of what follows a write, for the window and the command line alike: which case,
// and whether writing the earlier calibration back is offered.
TEST(WriteFollowUp, DecidesTheCaseAndTheWriteBackOffer)
{
    using TKind = TWriteFollowUp::TKind;
    struct TCase {
        const char* Name;
        std::function<void(TWriteSteps&)> Run;
        bool EarlierAtHand;
        TKind Kind;
        bool Offer, Sent;
    };
    // Builds steps where the write finished and verification ran, with or without a readable
    // answer and a match.
    const auto verified = [](bool aReadOk, bool aMatch) {
        return [aReadOk, aMatch](TWriteSteps& r) {
            r.Written = true;
            r.Verify = true;
            r.Verified.ReadOk = aReadOk;
            if (!aMatch)
                r.Verified.Mismatches << QStringLiteral("X0");
        };
    };
    // The table implies a priority: a different instrument, then a failed as-found, then a stop.
    // Write-back is offered after a stop only if some block went out and the earlier calibration
    // is known, either from the caller or from FoundCalib, and only if the run was not itself a
    // write-back. It is always offered after a failed verification and never after Done.
    const std::vector<TCase> cases = {
        {"another instrument: nothing sent", [](TWriteSteps& r) { r.TechNumberMismatch = "другой"; }, true,
         TKind::OtherInstrument, false, false},
        {"as-found failed: nothing written", [](TWriteSteps& r) { r.AsFoundFailure = "нет"; }, true, TKind::NoAsFound,
         false, false},
        {"stopped before any block", [](TWriteSteps&) {}, true, TKind::Stopped, false, false},
        {"stopped after blocks, earlier known", [](TWriteSteps& r) { r.BlocksWritten = 3; }, true, TKind::Stopped, true,
         true},
        {"stopped after blocks, earlier unknown", [](TWriteSteps& r) { r.BlocksWritten = 3; }, false, TKind::Stopped,
         false, true},
        {"stopped, the as-found read gave the earlier one",
         [](TWriteSteps& r) {
             r.BlocksWritten = 1;
             r.FoundCalib = TCalib();
         },
         false, TKind::Stopped, true, true},
        {"a stopped write-back offers no write-back",
         [](TWriteSteps& r) {
             r.BlocksWritten = 1;
             r.WriteBackOf = "x";
         },
         true, TKind::Stopped, false, true},
        {"read-back differs", verified(true, false), true, TKind::NotVerified, true, true},
        {"read-back failed", verified(false, true), true, TKind::NotVerified, true, true},
        {"verified", verified(true, true), true, TKind::Done, false, true},
        {"written without read-back", [](TWriteSteps& r) { r.Written = true; }, false, TKind::Done, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TWriteSteps run;
        c.Run(run);
        const TWriteFollowUp f = DecideWriteFollowUp(run, c.EarlierAtHand);
        EXPECT_EQ(f.Kind, c.Kind);
        EXPECT_EQ(f.OfferWriteBack, c.Offer);
        EXPECT_EQ(f.Sent, c.Sent);
        // The detail for NotVerified is the verification's own text when the read-back succeeded,
        // and a fixed sentence when it failed.
        if (f.Kind == TKind::NotVerified) {
            EXPECT_EQ(f.Detail, run.Verified.ReadOk ? run.Verified.Text()
                                                    : QStringLiteral("Записанное не удалось прочитать для проверки."));
        }
    }
}

TEST(WriteSteps_, HoldingsAfterAStoppedWriteNameNewAndOld)
{
    TQScheme scheme;
    scheme.FFloatCalibParameters.resize(1);
    scheme.FFloatCalibParameters[0].FCaption = "Усиление";
    scheme.FWriteDateTimeParameter.FPresent = true;
    std::vector<TWrittenBlock> blocks;
    // With no blocks sent, the instrument is described as keeping its earlier calibration whole.
    EXPECT_EQ(HoldingsAfterFailedWrite(scheme, 4, blocks), "В прибор ничего не записано: он хранит прежнюю калибровку.");
    // Point cells are 8 bytes from 0x100, so these three blocks cover points 1 to 3. Point 4 at
    // 0x118, the 2-byte count at 0xF0, the gain and the timestamp remain old.
    for (int i = 0; i < 3; ++i)
        blocks.push_back({'I', uint32_t(0x100 + 8 * i), QByteArray(8, '\1')});
    EXPECT_EQ(HoldingsAfterFailedWrite(scheme, 4, blocks),
              "В приборе теперь новые: точки 1–3; прежние: точка 4, Количество точек, Усиление, Метка времени.");
    blocks.push_back({'I', 0x118, QByteArray(8, '\1')});
    blocks.push_back({'I', 0xF0, QByteArray(2, '\4')});
    EXPECT_EQ(HoldingsAfterFailedWrite(scheme, 4, blocks),
              "В приборе теперь новые: точки 1–4, Количество точек; прежние: Усиление, Метка времени.");

    // By the bytes acknowledged: an entry with part of its frames taken is neither old nor new.
    blocks.resize(1);
    // The fourth field is the acknowledged byte count. Six of eight makes point 2 damaged, while
    // zero (below) leaves it old.
    TWrittenBlock cut{'I', 0x108, QByteArray(8, '\1'), 6};
    EXPECT_EQ(HoldingsAfterFailedWrite(scheme, 4, blocks, cut),
              "В приборе теперь новые: точка 1; повреждена (записана частично): точка 2; прежние: точки 3–4, "
              "Количество точек, Усиление, Метка времени.");
    cut.Acknowledged = 0;
    EXPECT_EQ(HoldingsAfterFailedWrite(scheme, 4, blocks, cut),
              "В приборе теперь новые: точка 1; прежние: точки 2–4, Количество точек, Усиление, Метка времени.");
    blocks.clear();
    // A cut block with no completed blocks before it still marks its own entry as partly written.
    cut = {'I', 0x100, QByteArray(8, '\1'), 2};
    EXPECT_EQ(HoldingsAfterFailedWrite(scheme, 4, blocks, cut),
              "В приборе теперь повреждена (записана частично): точка 1; прежние: точки 2–4, Количество точек, "
              "Усиление, Метка времени.");
}

TEST(CheckPoints, ToleranceAbsoluteOrPercentOfSpanJudgesInactivePoints)
{
    // Empty text, negative numbers and a non-numeric percent are rejected. A decimal comma and
    // spaces around '%' are accepted.
    EXPECT_FALSE(TCheckTolerance::Parse(""));
    EXPECT_FALSE(TCheckTolerance::Parse("-1"));
    EXPECT_FALSE(TCheckTolerance::Parse("abc%"));
    EXPECT_EQ(TCheckTolerance::Parse("0,5")->Value, 0.5);
    EXPECT_TRUE(TCheckTolerance::Parse(" 2 % ")->Percent);

    // A straight line y = 2x through three active points; check points 0.3 and 0.5 off.
    TCalib calib;
    // Against y = 2x, check point x = 2 expects 4, so 4.3 deviates by +0.3; x = 7 expects 14, so
    // 13.5 deviates by −0.5. The point at x = 20 lies beyond the active X range of 0 to 10.
    calib.Points = {TCalibPoint(0, 0, 0, true), TCalibPoint(5, 10, 0, true), TCalibPoint(10, 20, 0, true),
                    TCalibPoint(2, 4.3f, 0, false), TCalibPoint(7, 13.5f, 0, false), TCalibPoint(20, 40, 0, false)};
    struct Case { const char* tolerance; bool pass3, pass4; } cases[] = {
        {"0.4", true, false}, {"0.5", true, true}, {"2%", true, false}, {"3%", true, true}, {"1%", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerance);
        const auto d = PointDeviations(calib, TCheckTolerance::Parse(c.tolerance), 2);
        EXPECT_NEAR(d[0].Deviation, 0, 1e-4);
        EXPECT_FALSE(d[0].Pass); // the curve's own points are no checks
        EXPECT_NEAR(d[3].Deviation, 0.3, 1e-4);
        EXPECT_NEAR(d[4].Deviation, -0.5, 1e-4);
        EXPECT_EQ(*d[3].Pass, c.pass3);
        EXPECT_EQ(*d[4].Pass, c.pass4);
        EXPECT_FALSE(d[5].HasCurve); // beyond the active points: no judgement
        EXPECT_FALSE(d[5].Pass);
    }
    // Without a tolerance, deviations are still computed but no point gets a verdict.
    EXPECT_FALSE(PointDeviations(calib, std::nullopt, 2)[3].Pass);
    // Judged as shown: a deviation shown as 0.05 passes ±0.05, one shown as 0.06 does not.
    EXPECT_TRUE(WithinShownTolerance(-0.0502, 0.05, 2));
    EXPECT_FALSE(WithinShownTolerance(0.0551, 0.05, 2));
}

TEST(Comparison, TwoKnownCalibrations)
{
    TQScheme scheme;
    scheme.FFloatCalibParameters.resize(1);
    scheme.FFloatCalibParameters[0].FCaption = "Усиление";
    scheme.FFloatCalibParameters[0].FDecimal = 2;
    scheme.FIntegerCalibParameters.resize(1);
    scheme.FIntegerCalibParameters[0].FCaption = "Фильтр";
    TCalib before, after;
    before.Points = {TCalibPoint(0, 0, 0, true), TCalibPoint(5, 11, 0, true), TCalibPoint(10, 20, 0, true)};
    before.FloatParameters = {1};
    before.IntegerParameters = {4};
    after.Points = {TCalibPoint(0, 0, 0, true), TCalibPoint(5, 10, 0, true), TCalibPoint(10, 20, 0, true),
                    TCalibPoint(7, 14, 0, true)};
    after.FloatParameters = {1};
    after.IntegerParameters = {8};
    // Rows are merged by X into 0, 5, 7 and 10. The point at 5 changed from 11 to 10, and 7 is new
    // with no Before. The filter went from 4 to 8, giving ChangedCount 3: two rows plus one
    // parameter.
    const TCalibComparison c = CompareCalibs(scheme, before, after, std::nullopt);
    ASSERT_EQ(c.Rows.size(), 4u);
    EXPECT_FALSE(c.Rows[0].Changed);
    EXPECT_TRUE(c.Rows[1].Changed);
    EXPECT_TRUE(c.Rows[2].Changed); // rows in X order: the added 7 before 10
    EXPECT_FALSE(c.Rows[2].Before);
    EXPECT_FALSE(c.Rows[3].Changed);
    EXPECT_NEAR(c.Rows[1].BeforeFromAfter.Deviation, 1.0, 1e-3); // 11 against the new curve's 10
    ASSERT_EQ(c.Parameters.size(), 2u);
    EXPECT_FALSE(c.Parameters[0].Changed);
    EXPECT_TRUE(c.Parameters[1].Changed);
    EXPECT_EQ(c.Parameters[1].Before, "4");
    EXPECT_EQ(c.Parameters[1].After, "8");
    EXPECT_EQ(c.ChangedCount(), 3);
}

TEST_F(WriteSteps, HistoryListsRecordsAndLogEntriesNewestFirst)
{
    TCalib found;
    ASSERT_TRUE(FSession.WriteToDevice());
    KeepAsFound(FSession, found);
    // Record names have one-second resolution, so the pause puts the second write's log and
    // as-left later than the as-found, and the newest-first order becomes fixed.
    QThread::msleep(1100);
    const TCalibWriteResult write = FSession.WriteToDevice();
    ASSERT_TRUE(write);
    ASSERT_TRUE(VerifyWrite(FSession, write).Ok());
    const auto items = CalibHistory(FSession.Scheme(), "24681357");
    // The first write leaves a log entry, KeepAsFound leaves the as-found record, and the verified
    // second write leaves a log entry and an as-left record: four items.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].Kind, THistoryItem::hkAsLeft);
    EXPECT_EQ(items[1].Kind, THistoryItem::hkWriteLog);
    EXPECT_EQ(items[2].Kind, THistoryItem::hkAsFound);
    EXPECT_EQ(items[3].Kind, THistoryItem::hkWriteLog);
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_GE(items[i - 1].Time, items[i].Time);
    EXPECT_TRUE(items[1].Ok);
    EXPECT_TRUE(items[1].LogEntry.join('\n').contains("Overall (проверка): OK"));
    // A number holding path parts yields no history items.
    EXPECT_TRUE(CalibHistory(FSession.Scheme(), "../x").empty());
}
