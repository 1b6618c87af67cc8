// Fitwell: a 100-point calibration written into and read from the simulated instrument over a
// pty; the read-back verification of a write (the demo calibration and 100 points); a 1,000-point
// calibration file saved and loaded.

#include "operation.h"
#include "calib.h"
#include "calibverify.h"
#include "fitwellsession.h"
#include "plainmeminifile.h"
#include "simdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds a scheme in memory with the tech number at 0x10 and both folders in aFolder. It holds up
// to aMax points with data at 0x100 and a 2-byte count at 0xF0, three parameters in memory I, and
// a unix-time stamp at 0x1010.
TQScheme MakeScheme(const QString& aFolder, int aMax)
{
    const QByteArray text = "[TechNumber]\nAnsiStringAddr=0x10\n"
                            "[Folders]\nCalibs=" + aFolder.toUtf8() + "\nReports=" + aFolder.toUtf8() + "\n"
                            "[CalibPoints]\nMaxCount=" + QByteArray::number(aMax) + "\nDataAddr=0x100\nCountAddr=0xF0\nCountSize=2\n"
                            "[CalibParameter]\nType=float\nName=Offset\nCaption=Offset\nMemory=I\nAddr=0x1000\n"
                            "[CalibParameter]\nType=float\nName=Gain\nCaption=Gain\nMemory=I\nAddr=0x1004\nKCoefficient=2\n"
                            "[CalibParameter]\nType=integer\nName=Filter\nCaption=Filter\nMemory=I\nAddr=0x1008\nSize=2\n"
                            "[WriteDateTime]\nFormat=unixutc\nAddr=0x1010\n";
    TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(text);
    TQScheme s;
    s.LoadScheme(ini);
    return s;
}

// The demo scheme (its folders in aFolder) as the demo program runs it.
TQScheme DemoScheme(const QString& aFolder)
{
    QFile file(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
    // A file that cannot be opened yields a default-constructed scheme.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    // The folder setting in the file is swapped for Calibs and Reports in aFolder, so runs write
    // into the temporary directory.
    text.replace("DecryptedUseHomeDirectory=1", "Calibs=" + aFolder.toUtf8() + "\nReports=" + aFolder.toUtf8());
    TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(text);
    TQScheme s;
    s.LoadScheme(ini);
    return s;
}

enum class TSimCalib { Points100, Demo };

struct SimSession {
    // Declared first, so it is destroyed last: the server, whose link lives in it, is gone before
    // the folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<TSimInstrument> device = std::make_shared<TSimInstrument>();
    std::unique_ptr<TSimPtyServer> server;
    TFitwellSession session;

    explicit SimSession(TSimCalib aCalib = TSimCalib::Points100)
    {
        device->SetIdentification("QRM-7 12345678 r1.23");
        // The instrument is served over a pty whose slave is linked as tty in the temporary
        // folder, and the session opens that same path as its serial port.
        server = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
            std::make_shared<TSimSingleLine>(device), std::make_shared<TSimRecorder>()));
        server->Start(dir.filePath("tty"));
        session.Link().seteiInterface(ikCOM);
        session.Link().eiRS232Port = dir.filePath("tty");
        session.Link().seteiRS232Speed(7);
        session.SetTechNumber("12345678");
        // The device holds, at address 0x10 of memory I, the same tech number the session is
        // given, at the address MakeScheme declares for it.
        device->Poke('I', 0x10, "12345678");
        if (aCalib == TSimCalib::Demo) {
            session.Scheme() = DemoScheme(dir.path());
            session.Calib().SizeToScheme(session.Scheme());
            // The demo calibration comes from the source tree and no points are added.
            session.Calib().Load(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"), &session.Scheme());
            return;
        }
        session.Scheme() = MakeScheme(dir.path(), 100);
        session.Calib().SizeToScheme(session.Scheme());
        // 100 points, matching the MaxCount of 100 passed to MakeScheme.
        for (int i = 0; i < 100; ++i)
            session.Calib().Points.emplace_back(float(i), float(i) * 1.5f, NAN, true);
    }

    // The as-left files and the write log a run leaves, removed between timed runs so that each
    // run finds the folder as the first one did.
    void ClearRecords()
    {
        QDir folder(dir.path());
        // Only as-left files and .log files go; the tty link stays.
        for (const QString& name : folder.entryList({"*_asleft_*", "*.log"}, QDir::Files))
            folder.remove(name);
    }
};

void BM_WriteCalibration100Points(benchmark::State& state)
{
    SimSession s;
    for (auto _ : state)
        if (!s.session.WriteToDevice())
            state.SkipWithError("write failed");
}
BENCHMARK(BM_WriteCalibration100Points)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReadCalibration100Points(benchmark::State& state)
{
    SimSession s;
    // One write first, so the timed reads find points on the device.
    if (!s.session.WriteToDevice())
        state.SkipWithError("write failed");
    for (auto _ : state) {
        // Clearing before each read means the count check reflects only what came from the device.
        s.session.Calib().Clear(&s.session.Scheme());
        if (!s.session.ReadFromDevice() || s.session.Calib().Points.size() != 100)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_ReadCalibration100Points)->Unit(benchmark::kMillisecond)->Iterations(10);

// A write, and what its verification adds: the read-back of every block the write sent, and the
// whole check (read-back, comparison, the as-left file and the write log). Arg 0: the demo
// calibration with its scheme (4 points written, 4 parameters, the time stamp); arg 100: 100 points.
TSimCalib CalibOf(const benchmark::State& aState)
{
    // Any argument other than 0 selects the 100-point calibration.
    return aState.range(0) == 0 ? TSimCalib::Demo : TSimCalib::Points100;
}

void BM_WriteForVerify(benchmark::State& state)
{
    SimSession s(CalibOf(state));
    size_t blocks = 0;
    for (auto _ : state) {
        const TCalibWriteResult write = s.session.WriteToDevice();
        if (!write) {
            state.SkipWithError("write failed");
            break;
        }
        // Only the last write's block count is reported, as the blocks counter.
        blocks = write.Written.size();
        // Removing the records is kept out of the timing, so each run starts from the same folder
        // state.
        state.PauseTiming();
        s.ClearRecords();
        state.ResumeTiming();
    }
    state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_WriteForVerify)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReadBackLastWrite(benchmark::State& state)
{
    SimSession s(CalibOf(state));
    const TCalibWriteResult write = s.session.WriteToDevice();
    if (!write)
        state.SkipWithError("write failed");
    for (auto _ : state) {
        // A fresh exchange operation on the session link per iteration; the read-back covers
        // exactly the blocks the first write sent.
        TExchangeOperation operation(s.session.Link());
        const TReadBackResult read = ReadBackBlocks(operation, s.session.Context(), write.Written);
        if (!read || read.Read.size() != write.Written.size()) {
            state.SkipWithError("read-back failed");
            break;
        }
    }
}
BENCHMARK(BM_ReadBackLastWrite)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_VerifyLastWrite(benchmark::State& state)
{
    SimSession s(CalibOf(state));
    const TCalibWriteResult write = s.session.WriteToDevice();
    if (!write)
        state.SkipWithError("write failed");
    for (auto _ : state) {
        const TVerifyOutcome outcome = VerifyWrite(s.session, write);
        // A verification that ran but reported an error also stops the benchmark, with its text as
        // the reason.
        if (!outcome.Ok() || !outcome.Error.isEmpty()) {
            const std::string why = outcome.Text().toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
        state.PauseTiming();
        s.ClearRecords();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VerifyLastWrite)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(10);

struct FileFixture {
    QTemporaryDir dir;
    // dir is declared before scheme and file, so its path exists when they are initialised.
    TQScheme scheme = MakeScheme(dir.path(), 1000);
    TCalib calib;
    QString file = dir.filePath("big.dpcalib");
    FileFixture()
    {
        calib.SizeToScheme(scheme);
        for (int i = 0; i < 1000; ++i)
            calib.Points.emplace_back(float(i) * 0.1f, float(i) * 0.37f, float(i), i % 3 != 0);
    }
};

void BM_SaveCalibrationFile1000Points(benchmark::State& state)
{
    FileFixture f;
    for (auto _ : state)
        f.calib.Save(f.file, &f.scheme);
}
BENCHMARK(BM_SaveCalibrationFile1000Points)->Unit(benchmark::kMillisecond);

void BM_LoadCalibrationFile1000Points(benchmark::State& state)
{
    FileFixture f;
    // Saved once outside the loop; each iteration loads the same file into the same TCalib.
    f.calib.Save(f.file, &f.scheme);
    TCalib back;
    back.SizeToScheme(f.scheme);
    for (auto _ : state) {
        back.Load(f.file, &f.scheme);
        if (back.Points.size() != 1000)
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadCalibrationFile1000Points)->Unit(benchmark::kMillisecond);

// A point-list calibration of N "P=" lines (more than the table holds is refused: the time to
// answer is what counts) and a scheme of N lines of [CalibParameter] sections, loaded from a file.
void BM_LoadPointListLines(benchmark::State& state)
{
    FileFixture f;
    QByteArray text = "[Points]\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "P=1," + QByteArray::number(double(i) * 0.5) + "," + QByteArray::number(i) + ",0\n";
    QFile out(f.dir.filePath("list.ini"));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        state.SkipWithError("cannot write the file");
    out.close();
    TCalib back;
    back.SizeToScheme(f.scheme);
    for (auto _ : state) {
        try {
            // Exceptions from refused lists are swallowed, so the time to refuse is what gets
            // measured.
            back.Load(out.fileName(), &f.scheme);
        } catch (const std::exception&) {
        }
    }
    state.counters["lines"] = double(state.range(0));
}
BENCHMARK(BM_LoadPointListLines)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadSchemeParameterLines(benchmark::State& state)
{
    QTemporaryDir dir;
    QByteArray text = "[TechNumber]\nAnsiStringAddr=0x10\n[CalibPoints]\nMaxCount=30\nDataAddr=0x100\n";
    // Each [CalibParameter] section is 6 lines, so range/6 sections give about range lines; 10000
    // yields 1666 sections.
    for (int64_t i = 0; i < state.range(0) / 6; ++i)
        text += "[CalibParameter]\nType=float\nName=P" + QByteArray::number(i) + "\nCaption=P\nMemory=I\nAddr=0x1000\n";
    QFile out(dir.filePath("scheme.ini"));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        state.SkipWithError("cannot write the file");
    out.close();
    for (auto _ : state) {
        TQScheme s;
        try {
            s.LoadScheme(out.fileName());
        } catch (const std::exception&) {
        }
    }
    state.counters["lines"] = double(state.range(0));
}
BENCHMARK(BM_LoadSchemeParameterLines)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The Qt application object exists for the whole run, before any benchmark creates Qt objects.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
