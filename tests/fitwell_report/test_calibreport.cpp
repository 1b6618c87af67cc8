// The calibration report as a person reads it: the PDF's text (pdftotext) and its first page
// rendered (pdftoppm, saved under <build>/screenshots/fitwell_report/ to be looked at).

#include "calibreport.h"
#include "plainmeminifile.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Runs a poppler tool and returns its standard output. If the tool times out after 60 s, crashes
// or exits non-zero, it returns a message with the tool's name and stderr instead. A text check
// then fails showing why, rather than comparing against empty output.
QString RunTool(const QString& aProgram, const QStringList& aArgs)
{
    QProcess p;
    p.start(aProgram, aArgs);
    // A tool that does not start also fails waitForFinished, so a missing tool takes this path
    // too.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("%1 failed (poppler-utils, installed by scripts/setup.sh): %2")
            .arg(aProgram, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Builds report data from the demo scheme and calibration, with fixed identity, time, operator,
// standard and conditions. It adds a check point outside the tolerance, an as-found calibration
// that differs from the shown one, and a saved file for the checksum.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The C locale gives numbers a dot, as the expected strings assume; TearDown restores the
        // system locale.
        QLocale::setDefault(QLocale::c());
        QByteArray scheme;
        QFile f(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(f.readAll());
        // The scheme is loaded first, because SizeToScheme and Load both use it.
        FData.Scheme.LoadScheme(ini);
        FData.Calib.SizeToScheme(FData.Scheme);
        FData.Calib.Load(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"), &FData.Scheme);
        SetReportIdentification(FData, "QRM-DEMO 24681357 r1.05");
        FData.TechNumber = "24681357";
        // A fixed timestamp, so the date line in the PDF can be matched exactly.
        FData.When = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 5));
        FData.Operator = "Иванова А. П.";
        FData.ReferenceStandard = "Эталонный термометр ЭТС-100, № 1234";
        FData.Conditions = "23 °C, 45 %";
        // Printed in the report as "±0.05 °C".
        FData.Tolerance = TCheckTolerance::Parse("0.05");
        FData.WriteLogEntry = QStringList{"[17.12.2026 09:29:58]", "ivanova @ bench", "---", "Overall: OK"};
        FData.VerifyText = "Проверка записи: OK (прочитанное совпадает с записанным)";
        // A check point within the curve's range, 0.08 off it: outside the tolerance.
        FData.Calib.Points.push_back(TCalibPoint(110, FData.Calib.CCalc(110) + 0.08f, NAN, false));
        // The as-found calibration keeps only the first three points, with point 2's Y and the
        // first float parameter changed. The comparison therefore has a changed point as well as
        // points present on only one side.
        TCalib found = FData.Calib;
        found.Points.resize(3);
        found.Points[1].Y = 0.4f;
        found.FloatParameters[0] = 0.2f;
        FData.AsFound = found;
        // The file the report vouches for holds the calibration it shows.
        FData.CalibFile = FDir.filePath("shown.dpcalib");
        // Saved from a copy, so the file holds exactly the shown calibration and the report prints
        // its checksum.
        TCalib saved = FData.Calib;
        saved.Save(FData.CalibFile, &FData.Scheme);
    }
    // Extracts a single page with -f and -l; -layout keeps each table row on one text line.
    QString PageText(const QString& aPdf, int aPage) const
    {
        return RunTool("pdftotext", {"-layout", "-f", QString::number(aPage), "-l", QString::number(aPage), aPdf, "-"});
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    TCalibReportData FData;
    QTemporaryDir FDir;
};

} // namespace

TEST_F(Report, PdfHoldsIdentityPointsDeviationsComparisonAndChecksum)
{
    const QString pdf = FDir.filePath("report.pdf");
    // An empty string is success; anything else is the refusal's text.
    ASSERT_EQ(WriteCalibReportPdf(FData, pdf), QString());
    const QString text = RunTool("pdftotext", {"-layout", pdf, "-"});
    for (const char* expected :
         {"Отчёт о калибровке", "QRM-DEMO", "24681357", "r1.05", "Демо: канал температуры", "17.12.2026 09:30:05",
          "Иванова А. П.", "Эталонный термометр ЭТС-100", "23 °C, 45 %", "Коэффициент усиления", "1.0025", "-30",
          "Было / Стало", "Overall: OK", "Проверка записи: OK", "допуск контрольных точек ±0.05 °C;"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // Every point with its curve value and deviation; the check point judged.
    const std::vector<TPointDeviation> dev = PointDeviations(FData.Calib, FData.Tolerance, FData.Scheme.FYDecimal);
    for (size_t i = 0; i < FData.Calib.Points.size(); ++i) {
        const TCalibPoint& p = FData.Calib.Points[i];
        // Points with no curve value are checked one by one after the loop.
        if (!dev[i].HasCurve)
            continue; // below
        // The row as a regex: number, X to 3 places, Y and the curve to 2, and the deviation. " +"
        // lets the layout spacing vary, and escape keeps '.' and '-' literal.
        const QString row = QStringLiteral("%1 +%2 +%3 +%4 +%5")
                                .arg(i + 1)
                                .arg(QRegularExpression::escape(LocaleFixed(p.X, 3)),
                                     QRegularExpression::escape(LocaleFixed(p.Y, 2)),
                                     QRegularExpression::escape(LocaleFixed(dev[i].Curve, 2)),
                                     QRegularExpression::escape(DeviationText(dev[i].Deviation, 2)));
        EXPECT_TRUE(text.contains(QRegularExpression(row))) << row.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_FALSE(dev[4].HasCurve); // beyond the last active point: not judged
    // Point 5 at X 157.325 shows dashes for its curve value and its deviation.
    EXPECT_TRUE(text.contains(QRegularExpression("5 +157\\.325 +150\\.00 +— +— +[0-9.]+ +контрольная +вне кривой"))) << text.toStdString();
    ASSERT_TRUE(dev[5].Pass.has_value());
    EXPECT_FALSE(*dev[5].Pass);
    // The sixth row is the X 110 check point, 0.08 off against a tolerance of ±0.05.
    EXPECT_TRUE(text.contains(QRegularExpression("6 +110\\.000 .* контрольная +не годна"))) << text.toStdString();
    EXPECT_TRUE(text.contains("вне допуска: 1"));
    // "Было" of the changed point and its distance from the new curve.
    EXPECT_FALSE(text.contains("-0.00"));
    // Point 2 had Y 0.40, and the new curve gives 0.00 at X 100, so it lay 0.40 from the new
    // curve.
    EXPECT_TRUE(text.contains(QRegularExpression("2 +100\\.000 +0\\.40 +100\\.000 +0\\.00 +0\\.40 +изменена")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(FileSha256(FData.CalibFile))) << text.toStdString();
    // A SHA-256 printed as hex is 64 characters.
    EXPECT_EQ(FileSha256(FData.CalibFile).size(), 64);

    const QString shots = QStringLiteral(QRM_BINARY_DIR "/screenshots/fitwell_report");
    QDir().mkpath(shots);
    // Page images are made for people to look at; only the first page's file is checked.
    RunTool("pdftoppm", {"-png", "-r", "80", "-f", "1", "-l", "1", "-singlefile", pdf, shots + "/report_page1"});
    RunTool("pdftoppm", {"-png", "-r", "80", "-f", "2", "-l", "2", "-singlefile", pdf, shots + "/report_page2"});
    EXPECT_TRUE(QFile::exists(shots + "/report_page1.png"));
}

TEST_F(Report, RefusalsAreClearAndWriteNothing)
{
    const QString pdf = FDir.filePath("kept.pdf");
    // A file holding "old" shows that none of the three refusals overwrites anything.
    QFile old(pdf);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    TCalibReportData none = FData;
    // With every point inactive there is no curve to report.
    for (TCalibPoint& p : none.Calib.Points)
        p.Active = false;
    EXPECT_TRUE(WriteCalibReportPdf(none, pdf).contains("нет активных точек"));
    // The temporary folder's own path is given as the file.
    EXPECT_TRUE(WriteCalibReportPdf(FData, FDir.path()).contains("это папка"));
    EXPECT_TRUE(WriteCalibReportPdf(FData, FDir.filePath("no/such/r.pdf")).contains("нет папки"));
    QFile kept(pdf);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The file is untouched after all three refusals.
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

// The checksum is of the file only when that file holds the calibration the report shows.
TEST_F(Report, ChecksumOnlyOfAFileHoldingTheShownCalibration)
{
    struct Case {
        const char* name;
        std::function<void(TCalibReportData&, TCalib&)> change; // the report's data, the saved file
        QString expected; // {sha}: the file's checksum
    };
    const std::vector<Case> cases = {
        {"the same", [](TCalibReportData&, TCalib&) {}, "SHA-256: {sha}</p>"},
        {"a point deleted and not saved", [](TCalibReportData& d, TCalib&) { d.Calib.Points.erase(d.Calib.Points.begin()); },
         "SHA-256: — (калибровка отчёта не сохранена: файл содержит другую калибровку)"},
        {"a point's Y", [](TCalibReportData& d, TCalib&) { d.Calib.Points[1].Y += 0.01f; },
         "SHA-256: — (калибровка отчёта не сохранена: файл содержит другую калибровку)"},
        {"a parameter", [](TCalibReportData& d, TCalib&) { d.Calib.IntegerParameters[0] += 1; },
         "SHA-256: — (калибровка отчёта не сохранена: файл содержит другую калибровку)"},
        {"a check point deleted", [](TCalibReportData& d, TCalib&) { d.Calib.Points.pop_back(); },
         "SHA-256: — (калибровка отчёта не сохранена: контрольные точки в файле другие)"},
        {"an as-left file (no check points)",
         [](TCalibReportData&, TCalib& f) {
             // An as-left file keeps only the active points, so the report's check points are not
             // in it.
             std::erase_if(f.Points, [](const TCalibPoint& p) { return !p.Active; });
         },
         "SHA-256: {sha} (контрольные точки отчёта в файле не хранятся)"},
        {"no file", [](TCalibReportData& d, TCalib&) { d.CalibFile.clear(); },
         "SHA-256: — (калибровка отчёта не сохранена в файл)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCalibReportData data = FData;
        // The file starts as the report's calibration. Each case's lambda then changes the report
        // side, the file side or neither.
        TCalib file = FData.Calib;
        data.CalibFile = FDir.filePath("case.dpcalib");
        // Each case starts with no file left over from the one before.
        QFile::remove(data.CalibFile);
        c.change(data, file);
        // Saved after the change, so the file reflects the case.
        file.Save(FDir.filePath("case.dpcalib"), &data.Scheme);
        const QString sha = FileSha256(FDir.filePath("case.dpcalib"));
        ASSERT_EQ(sha.size(), 64);
        QString expected = c.expected;
        expected.replace("{sha}", sha);
        // The HTML is checked rather than a PDF, so the phrase can be matched up to its closing
        // "</p>".
        const QString html = CalibReportHtml(data);
        EXPECT_TRUE(html.contains(expected)) << expected.toStdString() << "\n" << html.right(400).toStdString();
        // When a case expects no checksum, the hash must not appear anywhere in the report.
        if (!c.expected.contains("{sha}")) {
            EXPECT_FALSE(html.contains(sha));
        }
    }
}

// Long write-log lines wrap, a table over several sheets repeats its header, no "-0.00", the
// tolerance said once.
TEST_F(Report, LayoutWrapsRepeatsHeadersAndPrintsNoMinusZero)
{
    TCalibReportData data = FData;
    data.Calib.Points.clear();
    // 90 active points, X from 50 to 183.5 in steps of 1.5 and Y from −50 in steps of 2: enough
    // rows for the table to run over several sheets.
    for (int i = 0; i < 90; ++i)
        data.Calib.Points.push_back(TCalibPoint(50 + i * 1.5f, -50 + i * 2.0f, NAN, true));
    // A deviation of −0.001 rounds to −0.00 at two places, which must print as 0.00.
    data.Calib.Points.push_back(TCalibPoint(110.0001f, data.Calib.CCalc(110.0001f) - 0.001f, NAN, false));
    data.Calib.Points.push_back(TCalibPoint(150, -0.001f, NAN, false)); // Y that rounds to 0
    // Sorted, so the check points sit in X order among the others.
    data.Calib.SortPoints();
    data.Tolerance = TCheckTolerance::Parse("0.1");
    QString longLine = "Проверка START";
    // Forty two-digit hex tokens between START and END make a line too long for the page, with
    // spaces to break at.
    for (int i = 0; i < 40; ++i)
        longLine += QStringLiteral(" 0x%1").arg(i, 2, 16, QLatin1Char('0'));
    longLine += " END";
    // 300 x's with no space, then TAIL: a word that has to be broken inside itself.
    data.WriteLogEntry = QStringList{"[17.12.2026 09:29:58]", longLine, QString(300, QLatin1Char('x')) + "TAIL",
                                     "Overall: OK"};
    const QString pdf = FDir.filePath("layout.pdf");
    ASSERT_EQ(WriteCalibReportPdf(data, pdf), QString());
    const QString text = RunTool("pdftotext", {"-layout", pdf, "-"});
    EXPECT_FALSE(text.contains("-0.00")) << text.toStdString();
    EXPECT_TRUE(text.contains("допуск контрольных точек ±0.10 °C;")) << text.toStdString();
    // The tolerance is stated once, in the summary, and not repeated in parentheses.
    EXPECT_FALSE(text.contains("(0.10 °C)"));
    // Wrapped: the line's end is there, on a line of its own.
    for (const char* end : {"END", "TAIL"}) {
        EXPECT_TRUE(text.contains(end)) << end;
        // A line holding END or TAIL must not hold the start of its log line, which proves the
        // long line wrapped.
        for (const QString& line : text.split('\n'))
            if (line.contains(end)) {
                EXPECT_FALSE(line.contains("START") || line.contains(QString(300, 'x'))) << line.toStdString();
            }
    }
    // Every sheet that holds rows of a table holds its header: the points, "Было / Стало".
    const QRegularExpression pointRow("^ *\\d+ +\\d+\\.\\d{3} +-?\\d+\\.\\d{2} .*(кривой|контрольная)",
                                      QRegularExpression::MultilineOption);
    // Comparison rows end in "добавлена" or "удалена". With three as-found points against 92 new
    // ones, most rows are of that kind.
    const QRegularExpression comparisonRow("^ *\\d+ .*(добавлена|удалена) *$", QRegularExpression::MultilineOption);
    int pointSheets = 0, comparisonSheets = 0;
    // Pages past the last one return RunTool's failure text, which matches neither row pattern.
    for (int page = 1; page <= 8; ++page) {
        const QString sheet = PageText(pdf, page);
        if (sheet.contains(pointRow)) {
            ++pointSheets;
            EXPECT_TRUE(sheet.contains("Отклонение")) << "sheet " << page << "\n" << sheet.toStdString();
        }
        if (sheet.contains(comparisonRow)) {
            ++comparisonSheets;
            EXPECT_TRUE(sheet.contains("Было от кривой")) << "sheet " << page << "\n" << sheet.toStdString();
        }
    }
    // Both tables must reach at least a second sheet for the header check to mean anything.
    EXPECT_GE(pointSheets, 2);
    EXPECT_GE(comparisonSheets, 2);
    const QString shots = QStringLiteral(QRM_BINARY_DIR "/screenshots/fitwell_report");
    QDir().mkpath(shots);
    // Images of pages 2 to 4 are written for people to look at; nothing checks them.
    for (int page = 2; page <= 4; ++page)
        RunTool("pdftoppm", {"-png", "-r", "70", "-f", QString::number(page), "-l", QString::number(page), "-singlefile",
                             pdf, shots + QStringLiteral("/layout_page%1").arg(page)});
}
