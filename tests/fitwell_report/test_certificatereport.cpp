// The report as a laboratory's certificate: number from the counter, laboratory, customer,
// method, standards (an expired one in red, or refused), dates, per-point uncertainty with its
// budget in the appendix, the decision rule's verdicts as found and as left, signatures, the
// number and "Лист N из M" on every page, PDF/A-1b. Pages rendered under
// <build>/screenshots/fitwell_report/ to be looked at.

#include "calibreport.h"
#include "certificate.h"
#include "plainmeminifile.h"
#include "reportnumber.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

QString Tool(const QString& aProgram, const QStringList& aArgs)
{
    QProcess p;
    p.start(aProgram, aArgs);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("%1 failed (poppler-utils): %2").arg(aProgram, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

class Certificate : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        QFile f(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(f.readAll());
        FData.Scheme.LoadScheme(ini);
        FData.Scheme.FWriteDateTimeParameter.FFormat = "talvo6";
        FData.Calib.SizeToScheme(FData.Scheme);
        FData.Calib.Load(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"), &FData.Scheme);
        SetReportIdentification(FData, "QRM-DEMO 24681357 r1.05");
        FData.TechNumber = "24681357";
        FData.When = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0));
        FData.CalibrationDate = QDateTime(QDate(2026, 12, 17), QTime(9, 29, 58));
        FData.Operator = "Иванова А. П.";
        FData.Tolerance = TCheckTolerance::Parse("0.05");
        // Point 2 (X = 100) was taken from 4 readings with SD 0.02 while the light was red.
        FData.Calib.Points[1].Taken = TTakenStats{4, 100.0012, 0.02, 0.045, TTakenLight::Red};
        // Check points: 0.08 off the curve (out), 0.03 off (in by the simple rule, out by the
        // guarded one with U = 0.021).
        FData.Calib.Points.push_back(TCalibPoint(110, FData.Calib.CCalc(110) + 0.08f, NAN, false));
        FData.Calib.Points.push_back(TCalibPoint(105, FData.Calib.CCalc(105) + 0.03f, NAN, false));
        FData.Calib.SortPoints();
        TCalib found = FData.Calib;
        found.FloatParameters[0] = 0.2f;
        found.Points[1].Y = 0.1f; // X = 100: the curve it held lay higher
        found.FDeviceStamp = FData.Scheme.FWriteDateTimeParameter.DataFor(QDateTime(QDate(2025, 3, 9), QTime(14, 5, 6)));
        FData.AsFound = found;

        TLaboratorySettings lab;
        lab.Name = "Лаборатория теплофизических измерений";
        lab.Address = "г. Н., ул. Заводская, 1";
        lab.Accreditation = "RA.RU.000000";
        lab.NumberPattern = "{год}-{номер:05}";
        lab.DefaultMethod = "МК 12-2026 «Каналы температуры. Методика калибровки»";
        lab.PerformerName = "Иванова А. П.";
        lab.PerformerRole = "инженер";
        lab.ApproverName = "Петров С. В.";
        lab.ApproverRole = "начальник лаборатории";
        lab.Customer = "ООО «Заказчик»";
        lab.Temperature = "23,1";
        lab.Humidity = "45";
        TStandardsRegister standards;
        standards.Items.push_back({"Термометр ЭТС-100", "1234", "55/26", "ВНИИМ", QDate(2027, 6, 1), 0.02, 2, "°C", true});
        standards.Items.push_back({"Мультиметр", "A7", "12-3", "ЦСМ", QDate(2027, 6, 1), 0.001, 1, "В", false});
        ApplyLaboratory(FData, lab, standards);
        FData.CounterFile = FDir.filePath("lab/report-counter.ini");
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    TCalibReportData FData;
    QTemporaryDir FDir;
};

} // namespace

TEST_F(Certificate, EveryItemOnItRightAgainstAHandComputation)
{
    const QString pdf = FDir.filePath("certificate.pdf");
    QString number;
    ASSERT_EQ(WriteNumberedCalibReportPdf(FData, pdf, &number), QString());
    EXPECT_EQ(number, "2026-00001");
    const QString text = Tool("pdftotext", {"-layout", pdf, "-"});
    for (const char* expected :
         {"Лаборатория теплофизических измерений", "г. Н., ул. Заводская, 1", "Аттестат аккредитации RA.RU.000000",
          "Отчёт о калибровке № 2026-00001", "ООО «Заказчик»", "МК 12-2026", "17.12.2026 09:29:58",
          "17.12.2026 10:00:00", "09.03.2025", "температура 23,1 °C; относительная влажность 45 %",
          "простое принятие: годна, если |отклонение| ≤ допуска", "Термометр ЭТС-100", "55/26", "ВНИИМ", "01.06.2027",
          "Контрольные точки: до и после калибровки", "Приложение. Бюджет неопределённости измерений", "Выполнил",
          "Утвердил", "начальник лаборатории", "Петров С. В.", "подпись"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // Standards not ticked are not named.
    EXPECT_FALSE(text.contains("Мультиметр"));
    // The reading's parts are in ohms and enter times the curve's slope c = dY/dX (the parabola
    // through 80.306/-50, 100/0, 119.397/50: 2.519 at X = 80.306, 2.558 at X = 100).
    // U of an untaken point: 2·√(0.01² + (2.519·0.0005/√3)²) = 0.02005 → 0.021; of the taken point
    // with 2.558·0.02/√4 = 0.02558 more: 2·√(0.01² + 0.00074² + 0.02558²) = 0.0550 → 0.055.
    EXPECT_TRUE(text.contains(QRegularExpression("1 +80\\.306 +-50\\.00 +-50\\.00 +0\\.00 +0\\.021 +кривой")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("2 +100\\.000 +0\\.00 +0\\.00 +0\\.00 +0\\.055 +кривой")))
        << text.toStdString();
    // The appendix: each contribution and the taken point's statistics.
    EXPECT_TRUE(text.contains(QRegularExpression("2 +100\\.000 +2\\.558 +0\\.01000 +0\\.00074 +4 +100\\.0012 +0\\.02000 +0\\.0450 +"
                                                 "красный +0\\.02558 +0\\.02748 +0\\.055")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("1 +80\\.306 +2\\.519 +0\\.01000 +0\\.00073 +— +— +— +— +— +— +0\\.01003 +0\\.021")))
        << text.toStdString();
    // Simple acceptance: 0.03 passes, 0.08 fails, as left; as found judged against the old curve.
    EXPECT_TRUE(text.contains(QRegularExpression("105\\.000 .* 0\\.03 +0\\.021 +контрольная +годна"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("110\\.000 .* 0\\.08 +0\\.021 +контрольная +не годна")))
        << text.toStdString();
    // As found against the curve the instrument held (Y(100) = 0.1), as left against the new one:
    // the point at 110 was within tolerance on receipt and is out after the calibration.
    EXPECT_TRUE(text.contains(QRegularExpression("3 +105\\.000 +12\\.85 +-0\\.03 +годна +0\\.03 +0\\.021 +годна")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("4 +110\\.000 +25\\.76 +0\\.04 +годна +0\\.08 +0\\.021 +не годна")))
        << text.toStdString();
    // The number and the sheet on every page.
    const int pages = Tool("pdfinfo", {pdf}).section(QRegularExpression("Pages: +"), 1).section('\n', 0, 0).toInt();
    ASSERT_GE(pages, 2);
    for (int page = 1; page <= pages; ++page) {
        const QString one = Tool("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
        EXPECT_TRUE(one.contains(QStringLiteral("Отчёт о калибровке № 2026-00001, ТН 24681357"))) << page;
        EXPECT_TRUE(one.contains(QStringLiteral("Лист %1 из %2").arg(page).arg(pages))) << page;
    }
    // PDF/A-1b: the marker in the XMP metadata, and the output intent it needs.
    const QString meta = Tool("pdfinfo", {"-meta", pdf});
    EXPECT_TRUE(meta.contains("pdfaid:part=\"1\"") && meta.contains("pdfaid:conformance=\"B\"")) << meta.toStdString();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("/OutputIntents"));
    // The issued report is listed with its number.
    const QList<TIssuedReport> issued = IssuedReports(IssuedReportsFile(FData.CounterFile), "24681357");
    ASSERT_EQ(issued.size(), 1);
    EXPECT_EQ(issued[0].Number, "2026-00001");
    EXPECT_EQ(issued[0].File, QFileInfo(pdf).absoluteFilePath());

    const QString shots = QStringLiteral(QRM_BINARY_DIR "/screenshots/fitwell_report");
    QDir().mkpath(shots);
    Tool("pdftoppm", {"-png", "-r", "80", "-f", "1", "-l", "1", "-singlefile", pdf, shots + "/certificate_page1"});
    Tool("pdftoppm", {"-png", "-r", "80", "-f", QString::number(pages), "-l", QString::number(pages), "-singlefile", pdf,
                     shots + "/certificate_appendix"});
    EXPECT_TRUE(QFile::exists(shots + "/certificate_page1.png"));
    QFile::remove(shots + "/certificate.pdf");
    QFile::copy(pdf, shots + "/certificate.pdf");
}

TEST_F(Certificate, GuardedAcceptanceAndTheNextNumber)
{
    FData.Rule = TDecisionRule::Guarded;
    const QString pdf = FDir.filePath("guarded.pdf");
    QString first, second;
    ASSERT_EQ(WriteNumberedCalibReportPdf(FData, pdf, &first), QString());
    ASSERT_EQ(WriteNumberedCalibReportPdf(FData, pdf, &second), QString());
    EXPECT_EQ(first, "2026-00001");
    EXPECT_EQ(second, "2026-00002");
    const QString text = Tool("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(text.contains("с защитной полосой: годна, если |отклонение| + U ≤ допуска")) << text.toStdString();
    // 0.03 + 0.021 > 0.05: out under the guard band.
    EXPECT_TRUE(text.contains(QRegularExpression("105\\.000 .* 0\\.03 +0\\.021 +контрольная +не годна"))) << text.toStdString();
    // Refused before it starts (no such folder): no number is used.
    EXPECT_FALSE(WriteNumberedCalibReportPdf(FData, FDir.filePath("no/such/r.pdf"), nullptr).isEmpty());
    // A write that fails after the number was taken (a FIFO where the file should go) leaves a
    // gap: that number is never given again.
    const QString fifo = FDir.filePath("fifo.pdf");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString lost;
    EXPECT_FALSE(WriteNumberedCalibReportPdf(FData, fifo, &lost).isEmpty());
    EXPECT_EQ(lost, "2026-00003");
    QString fourth;
    ASSERT_EQ(WriteNumberedCalibReportPdf(FData, pdf, &fourth), QString());
    EXPECT_EQ(fourth, "2026-00004");
}

TEST_F(Certificate, ExpiredStandardInRedOrRefused)
{
    FData.Standards[0].ValidUntil = QDate(2026, 12, 16); // the day before the report
    EXPECT_EQ(ExpiredStandardsWarning(FData), "Срок действия эталона истёк: Термометр ЭТС-100 (до 16.12.2026).");
    EXPECT_TRUE(CalibReportHtml(FData).contains("<b style='color:#d21e1e'>16.12.2026 (срок истёк)</b>"));
    const QString pdf = FDir.filePath("expired.pdf");
    ASSERT_EQ(WriteNumberedCalibReportPdf(FData, pdf, nullptr), QString());
    EXPECT_TRUE(Tool("pdftotext", {"-layout", pdf, "-"}).contains("16.12.2026 (срок истёк)"));
    const QString shots = QStringLiteral(QRM_BINARY_DIR "/screenshots/fitwell_report");
    QDir().mkpath(shots);
    Tool("pdftoppm", {"-png", "-r", "80", "-f", "1", "-l", "1", "-singlefile", pdf, shots + "/certificate_expired"});

    // Refused when the laboratory says so: no file and no number used.
    FData.RefuseExpired = true;
    const QString refused = FDir.filePath("refused.pdf");
    const QString error = WriteNumberedCalibReportPdf(FData, refused, nullptr);
    EXPECT_TRUE(error.contains("Срок действия эталона истёк")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(refused));
    FData.RefuseExpired = false;
    FData.Standards[0].ValidUntil = QDate(2026, 12, 17); // valid through its last day
    EXPECT_EQ(ExpiredStandardsWarning(FData), QString());
    QString number;
    ASSERT_EQ(WriteNumberedCalibReportPdf(FData, refused, &number), QString());
    EXPECT_EQ(number, "2026-00002");
}
