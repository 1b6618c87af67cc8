// What a calibration certificate computes and keeps: the uncertainty budget (hand-computed
// cases), the decision rule at its boundaries, report numbers from a counter shared by
// processes, the standards register, and the taken points' statistics in calibration files.

#include "calib.h"
#include "certificate.h"
#include "laboratory.h"
#include "plainmeminifile.h"
#include "reportnumber.h"
#include "standards.h"
#include "uncertainty.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(Uncertainty, BudgetMatchesHandComputation)
{
    struct Case {
        double U, K;
        int Decimals;
        std::optional<TTakenStats> Stats;
        double Standard, Resolution, Repeatability, Expanded;
    };
    auto taken = [](int aN, double aSd) { return TTakenStats{aN, 0, aSd, 0, TTakenLight::Green}; };
    const Case cases[] = {
        // 0.02/2 = 0.01; 0.005/√3; √(1e-4 + 8.33e-6) × 2
        {0.02, 2, 2, std::nullopt, 0.01, 0.0028867513, 0, 0.0208166600},
        // k = 1; 0.05/√3; 0.02/√4 = 0.01
        {0.05, 1, 1, taken(4, 0.02), 0.05, 0.0288675135, 0.01, 0.1171893055},
        // no standard; one reading gives no repeatability
        {0, 2, 0, taken(1, 0.7), 0, 0.2886751346, 0, 0.5773502692},
        // a k of 0 counts as 2; 0.003/√9 = 0.001
        {0.3, 0, 3, taken(9, 0.003), 0.15, 0.0002886751, 0.001, 0.3000072221},
    };
    for (const Case& c : cases) {
        const TUncertaintyBudget b = PointUncertainty(c.U, c.K, c.Decimals, c.Stats);
        SCOPED_TRACE(testing::Message() << "U=" << c.U << " k=" << c.K << " d=" << c.Decimals);
        EXPECT_NEAR(b.Standard, c.Standard, 1e-9);
        EXPECT_NEAR(b.Resolution, c.Resolution, 1e-9);
        EXPECT_NEAR(b.Repeatability, c.Repeatability, 1e-9);
        EXPECT_NEAR(b.Combined * 2, b.Expanded, 1e-12);
        EXPECT_NEAR(b.Expanded, c.Expanded, 1e-9);
    }
    // Printed rounded up, never below the computed value; a sum of binary fractions stays put.
    EXPECT_DOUBLE_EQ(PrintedUncertainty(0.0208166600, 2), 0.021);
    EXPECT_DOUBLE_EQ(PrintedUncertainty(0.01 + 0.01, 2), 0.020);
    EXPECT_DOUBLE_EQ(PrintedUncertainty(0.1171893055, 1), 0.12);
}

TEST(Uncertainty, DecisionRuleBoundaries)
{
    struct Case {
        TDecisionRule Rule;
        double Deviation, U, Tolerance;
        bool Pass;
    };
    const auto S = TDecisionRule::Simple, G = TDecisionRule::Guarded;
    const Case cases[] = {
        {S, 0.05, 0.02, 0.05, true},    // |deviation| = tolerance
        {S, -0.05, 0.02, 0.05, true},
        {S, 0.0504, 0.02, 0.05, true},  // shown as 0.05
        {S, 0.06, 0.0, 0.05, false},
        {G, 0.03, 0.02, 0.05, true},    // |deviation| = tolerance − U
        {G, -0.03, 0.02, 0.05, true},
        {G, 0.04, 0.02, 0.05, false},   // within tolerance, not within the guard band
        {G, 0.03, 0.0201, 0.05, false}, // U printed 0.021
        {G, 0.05, 0.0, 0.05, true},
        {G, NAN, 0.0, 0.05, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecidePass(c.Rule, c.Deviation, c.U, c.Tolerance, 2), c.Pass)
            << DecisionRuleKey(c.Rule).toStdString() << " d=" << c.Deviation << " U=" << c.U;
}

TEST(ReportNumber, PatternsFormat)
{
    EXPECT_EQ(FormatReportNumber("{год}-{номер:05}", 2026, 17), "2026-00017");
    EXPECT_EQ(FormatReportNumber("КЛ/{номер}/{год}", 2026, 3), "КЛ/3/2026");
    EXPECT_EQ(FormatReportNumber("{номер:3}", 2026, 12345), "12345");
    EXPECT_EQ(FormatReportNumber("ЛАБ", 2027, 4), "ЛАБ-4"); // never one number for every report
}

TEST(ReportNumber, CounterNeverGivesANumberTwiceAcrossProcessesAndYears)
{
    QTemporaryDir dir;
    const QString counter = dir.filePath("lab/report-counter.ini");
    const QDate day(2026, 12, 17);
    constexpr int kEach = 40;
    // Two processes take numbers at once; each writes what it got to its own file.
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            QFile out(dir.filePath(QStringLiteral("got%1.txt").arg(c)));
            if (!out.open(QIODevice::WriteOnly))
                _exit(2);
            for (int i = 0; i < kEach; ++i) {
                const QString n = TakeReportNumber(counter, "{год}-{номер:05}", day);
                if (n.isEmpty())
                    _exit(3);
                out.write(n.toUtf8() + "\n");
            }
            out.close();
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    std::set<QString> all;
    for (int c = 0; c < 2; ++c) {
        QFile in(dir.filePath(QStringLiteral("got%1.txt").arg(c)));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        for (const QByteArray& line : in.readAll().split('\n'))
            if (!line.isEmpty())
                all.insert(QString::fromUtf8(line));
    }
    ASSERT_EQ(all.size(), size_t(2 * kEach));
    EXPECT_EQ(*all.begin(), "2026-00001");
    EXPECT_EQ(*all.rbegin(), "2026-00080");
    EXPECT_EQ(TakeReportNumber(counter, "{год}-{номер:05}", day), "2026-00081");
    // A new year starts again where the pattern names the year, and goes on where it does not.
    EXPECT_EQ(TakeReportNumber(counter, "{год}-{номер:05}", QDate(2027, 1, 2)), "2027-00001");
    EXPECT_EQ(TakeReportNumber(counter, "{номер}", QDate(2027, 1, 3)), "2");

    // A damaged counter gives no number rather than starting again at 1.
    QFile damaged(counter);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("[Counter]\nLast=x\n");
    damaged.close();
    QString error;
    EXPECT_EQ(TakeReportNumber(counter, "{номер}", day, &error), QString());
    EXPECT_TRUE(error.contains("повреждён")) << error.toStdString();
    // A link planted in place of the counter is refused.
    QFile::remove(counter);
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), counter));
    EXPECT_EQ(TakeReportNumber(counter, "{номер}", day, &error), QString());
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere")));
}

TEST(Standards, RegisterRoundTripsAndNamesExpired)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("standards.ini");
    TStandardsRegister r;
    r.Items.push_back({"ЭТС-100", "1234", "55/26", "ВНИИМ", QDate(2026, 12, 16), 0.02, 2, "°C", true});
    r.Items.push_back({"Мультиметр", "A7", "12-3", "ЦСМ", QDate(2027, 6, 1), 0.001, 1, "В", false});
    r.Items.push_back({"Без срока", "", "", "", QDate(), 0.5, 2, "", true});
    r.Save(file);
    const TStandardsRegister back = TStandardsRegister::Load(file);
    ASSERT_EQ(back.Items.size(), 3u);
    EXPECT_EQ(back.Items[0].Name, "ЭТС-100");
    EXPECT_EQ(back.Items[0].ValidUntil, QDate(2026, 12, 16));
    EXPECT_DOUBLE_EQ(back.Items[1].U, 0.001);
    EXPECT_DOUBLE_EQ(back.Items[1].K, 1.0);
    ASSERT_EQ(back.InUse().size(), 2u);
    // Valid through its last day; expired the day after.
    EXPECT_TRUE(ExpiredStandards(back.InUse(), QDate(2026, 12, 16)).isEmpty());
    EXPECT_EQ(ExpiredStandards(back.InUse(), QDate(2026, 12, 17)), QStringList{"ЭТС-100 (до 16.12.2026)"});
}

TEST(Certificate, WriteStampDecodesWhatTheWriteEncodes)
{
    const QDateTime when(QDate(2025, 3, 9), QTime(14, 5, 6));
    for (const char* format : {"talvo6", "unixlike", "unixutc"}) {
        TWriteDateTimeParameter p;
        p.FFormat = format;
        EXPECT_EQ(DecodeWriteStamp(format, p.DataFor(when)), when) << format;
    }
    TWriteDateTimeParameter p2;
    p2.FFormat = "talvo2";
    EXPECT_EQ(DecodeWriteStamp("talvo2", p2.DataFor(when)), QDateTime(when.date(), QTime(0, 0)));
    EXPECT_FALSE(DecodeWriteStamp("talvo6", QByteArray(6, '\0')).isValid());
    EXPECT_FALSE(DecodeWriteStamp("talvo6", QByteArray(4, '\1')).isValid());
    EXPECT_FALSE(DecodeWriteStamp("", QByteArray(4, '\1')).isValid());
}

TEST(Certificate, TakenStatisticsKeptBesideUnchangedPoints)
{
    QTemporaryDir dir;
    TQScheme scheme;
    TCalib calib;
    calib.SizeToScheme(scheme);
    calib.Points.emplace_back(10.f, 1.f, NAN, true);
    calib.Points.emplace_back(20.f, 2.f, NAN, true);
    calib.Points.emplace_back(30.f, 3.5f, NAN, false);
    for (TCalibPoint& p : calib.Points)
        p.DateTime = 45000.5;
    const QString plain = dir.filePath("plain.dpcalib"), taken = dir.filePath("taken.dpcalib");
    calib.Save(plain, &scheme);
    calib.Points[1].Taken = TTakenStats{5, 20.0012, 0.0021, 0.005, TTakenLight::Red};
    calib.Save(taken, &scheme);

    QByteArray a, b;
    ASSERT_TRUE(ReadWholeFile(plain, a));
    ASSERT_TRUE(ReadWholeFile(taken, b));
    // Only a section of its own is added: every line of the plain file stays as it was.
    const qsizetype at = b.indexOf("[TakenPoints]");
    ASSERT_GE(at, 0);
    QByteArray withoutStats = b;
    qsizetype end = withoutStats.indexOf("\n[", at + 1);
    withoutStats.remove(at, end < 0 ? withoutStats.size() - at : end + 1 - at);
    EXPECT_EQ(withoutStats.trimmed(), a.trimmed());
    EXPECT_TRUE(b.contains("N1=5")) << b.toStdString();
    EXPECT_TRUE(b.contains("Light1=red"));

    TCalib back;
    back.SizeToScheme(scheme);
    ASSERT_TRUE(back.Load(taken, &scheme));
    ASSERT_EQ(back.Points.size(), 3u);
    EXPECT_FALSE(back.Points[0].Taken);
    ASSERT_TRUE(back.Points[1].Taken);
    EXPECT_EQ(back.Points[1].Taken->N, 5);
    EXPECT_DOUBLE_EQ(back.Points[1].Taken->StdDev, 0.0021);
    EXPECT_EQ(back.Points[1].Taken->Light, TTakenLight::Red);
    // A file without the section (an older one) reads as before.
    TCalib old;
    old.SizeToScheme(scheme);
    ASSERT_TRUE(old.Load(plain, &scheme));
    EXPECT_FALSE(old.Points[1].Taken);
    // A later save that no longer has the statistics drops the section.
    back.Points[1].Taken.reset();
    back.Save(taken, &scheme);
    ASSERT_TRUE(ReadWholeFile(taken, b));
    EXPECT_FALSE(b.contains("TakenPoints"));
}

TEST(Certificate, LaboratorySettingsRoundTrip)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("laboratory.ini");
    TLaboratorySettings s;
    s.Name = "Лаборатория";
    s.NumberPattern = "К-{номер:04}";
    s.DefaultMethod = "МК 01";
    s.SetMethodFor("/schemes/thermo.ini", "МК 02");
    s.Rule = TDecisionRule::Guarded;
    s.RefuseExpired = true;
    s.Temperature = "23,1";
    s.Save(file);
    const TLaboratorySettings back = TLaboratorySettings::Load(file);
    EXPECT_EQ(back.Name, "Лаборатория");
    EXPECT_EQ(back.NumberPattern, "К-{номер:04}");
    EXPECT_EQ(back.MethodFor("other/thermo.ini"), "МК 02");
    EXPECT_EQ(back.MethodFor("x.ini"), "МК 01");
    EXPECT_EQ(back.Rule, TDecisionRule::Guarded);
    EXPECT_TRUE(back.RefuseExpired);
    EXPECT_EQ(back.ConditionsText(), "температура 23,1 °C");
    EXPECT_EQ(TLaboratorySettings::Load(dir.filePath("none.ini")).NumberPattern, "{год}-{номер:05}");
}
