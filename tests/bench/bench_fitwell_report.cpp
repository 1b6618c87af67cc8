// Fitwell's calibration report: a 100-point calibration with an as-found comparison written as a
// PDF into a file (atomically, as the window and "/report:" write it).

#include "calibreport.h"
#include "plainmeminifile.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// The demo scheme with room for 100 points; the calibration file it is saved as (for its SHA-256).
TCalibReportData ReportOf100Points(const QString& aFolder)
{
    TCalibReportData data;
    QFile file(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
    if (!file.open(QIODevice::ReadOnly))
        return data;
    QByteArray text = file.readAll();
    // Raises the scheme's point capacity from 30 to 100, so that the hundred points added below
    // fit.
    text.replace("MaxCount=30", "MaxCount=100");
    // Replaces that line with Calibs and Reports entries naming aFolder, so the saved calibration
    // and any report paths land in the temporary folder.
    text.replace("DecryptedUseHomeDirectory=1", "Calibs=" + aFolder.toUtf8() + "\nReports=" + aFolder.toUtf8());
    TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(text);
    data.Scheme.LoadScheme(ini);
    data.Calib.SizeToScheme(data.Scheme);
    // Every tenth point is a check point a little off the curve.
    for (int i = 0; i < 100; ++i) {
        // x runs from 80 at i = 0 to 80 + 99 * 0.95 = 174.05 at i = 99.
        const float x = 80.0f + float(i) * 0.95f;
        // This is true for i = 5, 15, …, 95, so ten of the hundred points are check points.
        const bool check = i % 10 == 5;
        // The offset is 0.04 * (i % 3), so it is sometimes zero: i = 5 gives 0.08, and i = 15
        // gives nothing. The last argument is false only for check points.
        data.Calib.Points.emplace_back(x, (x - 100.0f) * 2.6f + (check ? 0.04f * float(i % 3) : 0.0f), NAN, !check);
    }
    data.Calib.FloatParameters = {0.25f, 1.0025f};
    data.Calib.IntegerParameters = {8, -30};
    // The as-found copy shares every point but is shifted by at most 0.05 in Y, and its first
    // float parameter differs, so the comparison has something to show.
    TCalib found = data.Calib;
    for (size_t i = 0; i < found.Points.size(); ++i)
        found.Points[i].Y += 0.05f * std::sin(float(i));
    found.FloatParameters[0] = 0.2f;
    data.AsFound = found;
    data.CalibFile = aFolder + "/24681357.dpcalib";
    // Saved before the report is written, so the file exists when the report reads it.
    data.Calib.Save(data.CalibFile, &data.Scheme);
    SetReportIdentification(data, "QRM-DEMO 24681357 r1.05");
    data.TechNumber = "24681357";
    data.When = QDateTime::currentDateTime();
    data.Operator = "Иванова А. П.";
    data.ReferenceStandard = "Эталонный термометр ЭТС-100, № 1234";
    data.Conditions = "23 °C, 45 %";
    data.Tolerance = TCheckTolerance::Parse("0.05");
    data.VerifyText = "Проверка записи: OK (прочитанное совпадает с записанным)";
    data.WriteLogEntry = {"[17.12.2026 09:29:58]", "ivanova @ bench", "Схема: Демо: канал температуры"};
    for (int i = 0; i < 100; ++i)
        data.WriteLogEntry << QStringLiteral("Точка %1: OK").arg(i + 1);
    data.WriteLogEntry << "Overall: OK";
    return data;
}

void BM_WriteReportPdf100PointsWithComparison(benchmark::State& state)
{
    QTemporaryDir dir;
    // The data is built once, outside the timed loop; each iteration only writes the PDF, over the
    // same path.
    const TCalibReportData data = ReportOf100Points(dir.path());
    const QString pdf = dir.filePath("report.pdf");
    for (auto _ : state) {
        const QString error = WriteCalibReportPdf(data, pdf);
        // The first failure ends the run, with the writer's own message as the skip reason.
        if (!error.isEmpty()) {
            const std::string why = error.toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
    }
    QFile written(pdf);
    if (written.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = written.readAll();
        state.counters["pdf_bytes"] = double(bytes.size());
        // Requiring a line break after "/Page" keeps "/Type /Pages" from being counted.
        state.counters["pages"] = double(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r"));
    }
}
BENCHMARK(BM_WriteReportPdf100PointsWithComparison)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
