// Transfer of a calibration to and from the simulated instrument over a pty.

#include "calibcheck.h"
#include "deviceworker.h"
#include "fitwellerrors.h"
#include "fitwellsession.h"
#include "fitwelltestutil.h"
#include "plainmeminifile.h"
#include "programinfo.h"
#include "simfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QThread>
#include <QtEndian>

#include <cstring>

namespace {

// Records each status text, and each end as "<1 or 0> <text>", since a bool passed to arg prints
// as 1 or 0. Open counts begun operations minus ended ones, so tests can check that every failure
// still closes its operation. Exceptions passed to ReportException are ignored.
class RecordingUi : public IFitwellUi {
public:
    void BeginOperation(const QString& aText) override { Statuses << aText; ++Open; }
    void SetOperationStatus(const QString& aText) override { Statuses << aText; }
    void EndOperation(bool aSuccess, const QString& aText, const QString&) override
    {
        Ends << QStringLiteral("%1 %2").arg(aSuccess).arg(aText);
        --Open;
    }
    void ReportException(const std::exception&) override {}
    QStringList Statuses;
    QStringList Ends;
    int Open = 0; // operations begun and not ended (a window would stay disabled)
};

// Packs two floats little-endian into 8 bytes, the layout tests peek for one calibration point,
// first value first.
QByteArray Singles(float a, float b)
{
    QByteArray d(8, '\0');
    qToLittleEndian<float>(a, d.data());
    qToLittleEndian<float>(b, d.data() + 4);
    return d;
}

// Reads a little-endian float at aOffset; the data must hold at least aOffset + 4 bytes.
float SingleAt(const QByteArray& aData, int aOffset)
{
    return qFromLittleEndian<float>(aData.constData() + aOffset);
}

class Transfer : public ::testing::Test {
protected:
    // FReports must be set before LoadScheme, because the scheme text embeds it as the reports and
    // calibrations folder.
    void SetUp() override
    {
        ASSERT_TRUE(FSim.FStarted);
        FReports = FSim.FDir.filePath("reports");
        LoadScheme("");
    }

    // The base scheme with some "key=value" lines replaced, plus extra sections at the end.
    void LoadScheme(const QByteArray& aExtra, const QList<QPair<QByteArray, QByteArray>>& aReplace = {})
    {
        // The base scheme puts the tech number as a single-byte string at 0x10 and a table of up
        // to 30 points at 0x100, with a 2-byte count at 0xF0. It has three parameters: float Gain
        // at 0x300 (K 2, B 1), integer Filter at 0x310 (2 bytes, K 10, B 5) and unsigned
        // factory-only Raw at 0x320. The stamp is at 0x330. X is logged with 3 decimals and Y with
        // 2.
        QByteArray text = "[TechNumber]\nAnsiStringAddr=0x10\n"
              "[XParameter]\nDecimal=3\n[YParameter]\nDecimal=2\n"
              "[Folders]\nReports=" + FReports.toUtf8() + "\nCalibs=" + FReports.toUtf8() + "\n"
              "[CalibPoints]\nMaxCount=30\nDataAddr=0x100\nCountAddr=0xF0\nCountSize=2\nInverted=0\n"
              "[CalibParameter]\nType=float\nName=Gain\nCaption=Усиление\nMemory=I\nAddr=0x300\nKCoefficient=2\nBCoefficient=1\nDecimal=2\n"
              "[CalibParameter]\nType=integer\nName=Filter\nCaption=Фильтр\nMemory=I\nAddr=0x310\nSize=2\nKCoefficient=10\nBCoefficient=5\n"
              "[CalibParameter]\nType=integer\nName=Raw\nCaption=Сырое\nMemory=I\nAddr=0x320\nSize=2\nUnsigned=1\nFactoryOnly=1\n"
              "[WriteDateTime]\nFormat=talvo6\nAddr=0x330\n";
        // Every occurrence of "from" anywhere in the text is replaced, not just one key.
        for (const auto& [from, to] : aReplace)
            text.replace(from, to);
        // A [CalibParameter] in aExtra becomes a fourth parameter after the three above, so such
        // cases pass a third integer value.
        text += aExtra;
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(text);
        // Each call starts from an empty scheme, since tests reload with other text inside one
        // test. The calibration is then sized to the new scheme.
        FSession.Scheme() = TQScheme();
        FSession.Scheme().LoadScheme(ini);
        FSession.Calib().SizeToScheme(FSession.Scheme());
        FSession.Link() = FSim.FEI;
        FSession.SetUi(&FUi);
        // LogLines builds the log file name from this number.
        FSession.SetTechNumber("12345678");
    }

    // Counts recorded requests of one kind: 'W' writes, 'R' reads and 'C' the "DW" command.
    int Count(char aKind) const
    {
        int n = 0;
        for (const auto& r : FSim.FRecorder->Requests())
            n += r.Kind == aKind;
        return n;
    }

    // The log is "<reports>/12345678.<program base name>.log", split on CRLF with empty lines
    // dropped. A log that cannot be opened gives an empty list.
    QStringList LogLines() const
    {
        QFile f(FReports + "/12345678." + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".log");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }

    SimInstrumentOnPty FSim;
    QString FReports;
    RecordingUi FUi;
    TFitwellSession FSession;
};

} // namespace

TEST_F(Transfer, WritesActivePointsPackedCountParametersAndStamp)
{
    // The C locale makes logged numbers use a decimal point, as the expected lines do.
    LocaleScope c{QLocale::c()};
    auto& cal = FSession.Calib();
    // Point 2 is inactive, so only points 1 and 3 are written, one 8-byte entry each, and the
    // count is 2.
    cal.Points = {TCalibPoint(1, 10, NAN, true), TCalibPoint(2, 20, NAN, false), TCalibPoint(3, 30, NAN, true)};
    cal.FloatParameters = {5};
    cal.IntegerParameters = {20, 7};
    ASSERT_TRUE(FSession.WriteToDevice());

    auto& dev = *FSim.FDevice;
    EXPECT_EQ(dev.Peek('I', 0x100, 8), Singles(1, 10));
    EXPECT_EQ(dev.Peek('I', 0x108, 8), Singles(3, 30));
    EXPECT_EQ(dev.Peek('I', 0x110, 8), QByteArray(8, '\0'));
    EXPECT_EQ(dev.Peek('I', 0xF0, 2), QByteArray("\x02\x00", 2));
    EXPECT_EQ(SingleAt(dev.Peek('I', 0x300, 4), 0), 2.0f); // (5 - 1) / 2
    EXPECT_EQ(dev.Peek('I', 0x310, 2), QByteArray("\x02\x00", 2)); // (20 - 5) / 10 = 1.5 -> 2
    EXPECT_EQ(dev.Peek('I', 0x320, 2), QByteArray("\x07\x00", 2)); // plain scheme: factory value written
    // The stamp depends on the clock, so only its six-byte size and its being non-zero are
    // checked.
    EXPECT_EQ(dev.Peek('I', 0x330, 6).size(), 6);
    EXPECT_NE(dev.Peek('I', 0x330, 6), QByteArray(6, '\0'));

    // Write order: points, count, parameters, stamp.
    std::vector<uint32_t> order;
    for (const auto& r : FSim.FRecorder->Requests())
        if (r.Kind == 'W')
            order.push_back(r.Addr);
    // Seven writes: two point entries, the count, the three parameters and the stamp.
    EXPECT_EQ(order, (std::vector<uint32_t>{0x100, 0x108, 0xF0, 0x300, 0x310, 0x320, 0x330}));
    EXPECT_EQ(Count('C'), 0); // no "DW" below 6400
    // Progress counts written points against all three in the list, so with two active points it
    // stops at 2/3.
    EXPECT_TRUE(FUi.Statuses.contains("Запись (Точки калибровки: 1/3)"));
    EXPECT_TRUE(FUi.Statuses.contains("Запись (Точки калибровки: 2/3)"));
    EXPECT_FALSE(FUi.Statuses.contains("Запись (Точки калибровки: 3/3)"));
    EXPECT_EQ(FUi.Ends.last(), "1 Запись: OK");

    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 12);
    EXPECT_TRUE(log[0].startsWith('['));
    EXPECT_EQ(log[2], FSim.FEI.CreateDescription());
    EXPECT_EQ(log[3], "---");
    EXPECT_EQ(log[4], "Точка 1 @ I:0x100 = 1.000 -> OK");
    EXPECT_EQ(log[5], "Точка 1 @ I:0x104 = 10.00 -> OK");
    EXPECT_EQ(log[6], "Точка 2 @ I:0x108 = 3.000 -> OK");
    EXPECT_EQ(log[8], "Количество точек @ I:0xF0 = 2 -> OK");
    EXPECT_EQ(log[9], "Усиление @ I:0x300 = 5.00 (K = 2.00, B = 1.00) -> OK");
    // The Filter line shows what the stored integer reads back as, 2 * 10 + 5 = 25, followed by
    // the requested 20. Gain needs no such note because 2 * 2 + 1 gives back exactly 5.
    EXPECT_EQ(log[10], "Фильтр @ I:0x310 = 25 (K = 10, B = 5; задано 20) -> OK");
    EXPECT_EQ(log[11], "Сырое @ I:0x320 = 7 -> OK");
    EXPECT_TRUE(log[12].startsWith("Метка времени @ I:0x330 = {")) << log[12].toStdString();
    EXPECT_TRUE(log[12].endsWith("} (talvo6) -> OK"));
    EXPECT_EQ(log.last(), "Overall: OK");

    // A second write appends to the same log.
    ASSERT_TRUE(FSession.WriteToDevice());
    EXPECT_EQ(LogLines().count("Overall: OK"), 2);
}

TEST_F(Transfer, RoundingSignsAndReadBack)
{
    auto& cal = FSession.Calib();
    cal.Points = {TCalibPoint(0.5f, -1, NAN, true)};
    cal.FloatParameters = {-3};
    cal.IntegerParameters = {30, 65535}; // 2.5 -> 2; 65535 -> FF FF (unsigned)
    ASSERT_TRUE(FSession.WriteToDevice());
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x310, 2), QByteArray("\x02\x00", 2));
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x320, 2), QByteArray("\xFF\xFF", 2));

    // The instrument's values change after the write, so the checks below can only pass if they
    // come from the read. FFFF read as signed is -1, giving -1 * 10 + 5.
    FSim.FDevice->Poke('I', 0x310, QByteArray("\xFF\xFF", 2));
    FSim.FDevice->Poke('I', 0x10, QByteArray("87654321"));
    // Clearing first ensures every value checked next was filled in by ReadFromDevice.
    cal.Clear(&FSession.Scheme());
    ASSERT_TRUE(FSession.ReadFromDevice());
    EXPECT_EQ(FSession.TechNumber(), "87654321");
    ASSERT_EQ(cal.Points.size(), 1u);
    EXPECT_FLOAT_EQ(cal.Points[0].X, 0.5f);
    EXPECT_FLOAT_EQ(cal.Points[0].Y, -1);
    EXPECT_TRUE(cal.Points[0].Active);
    // -3 is stored as (-3 - 1) / 2 = -2 and read back as -2 * 2 + 1 = -3.
    EXPECT_FLOAT_EQ(cal.FloatParameters[0], -3);
    EXPECT_EQ(cal.IntegerParameters[0], -1 * 10 + 5);  // signed
    EXPECT_EQ(cal.IntegerParameters[1], 65535);        // unsigned, K 1
    EXPECT_EQ(FUi.Ends.last(), "1 Чтение: OK");
}

TEST_F(Transfer, InvertedPointsAndCountAboveMaximum)
{
    // Inverted stores each point Y first, so point (1, 2) lands as Singles(2, 1) and is swapped
    // back on reading.
    LoadScheme("", {{"Inverted=0", "Inverted=1"}, {"MaxCount=30", "MaxCount=3"}});
    FSession.Calib().Points = {TCalibPoint(1, 2, NAN, true)};
    ASSERT_TRUE(FSession.WriteToDevice());
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x100, 8), Singles(2, 1));
    FSim.FDevice->Poke('I', 0xF0, QByteArray("\x32\x00", 2)); // 50 points claimed
    FSession.Calib().Clear(&FSession.Scheme());
    ASSERT_TRUE(FSession.ReadFromDevice());
    // The claimed 50 is capped at the scheme's MaxCount of 3.
    ASSERT_EQ(FSession.Calib().Points.size(), 3u);
    EXPECT_FLOAT_EQ(FSession.Calib().Points[0].X, 1);
    EXPECT_FLOAT_EQ(FSession.Calib().Points[0].Y, 2);
}

TEST_F(Transfer, DWBeforeHighAddressesOnly)
{
    // "DW" goes before each write at an address of 6400 or more, and never before the stamp's
    // write. 0x1900 is 6400 and 0x3000 is 12288.
    struct Case { QByteArray from, to; int dw; } cases[] = {
        {"DataAddr=0x100", "DataAddr=6400", 2},   // before each of the two entries
        {"DataAddr=0x100", "DataAddr=6399", 0},
        {"CountAddr=0xF0", "CountAddr=0x1900", 1}, // 6400
        {"Addr=0x330", "Addr=0x3000", 0},          // never before the stamp
    };
    for (const auto& c : cases) {
        LoadScheme("", {{c.from, c.to}});
        FSession.Calib().Points = {TCalibPoint(1, 2, NAN, true), TCalibPoint(3, 4, NAN, true)};
        // Clearing just before the write makes Count see only this write's requests.
        FSim.FRecorder->Clear();
        ASSERT_TRUE(FSession.WriteToDevice()) << c.to.constData();
        EXPECT_EQ(Count('C'), c.dw) << c.to.constData();
    }
    // A float parameter above 6399 gets its own "DW", right before its write.
    LoadScheme("", {{"Addr=0x300", "Addr=7000"}});
    FSession.Calib().Points = {};
    FSim.FRecorder->Clear();
    ASSERT_TRUE(FSession.WriteToDevice());
    const auto reqs = FSim.FRecorder->Requests();
    ASSERT_EQ(Count('C'), 1);
    // Each "DW" must be directly followed by the write at 7000.
    for (size_t i = 0; i + 1 < reqs.size(); ++i)
        if (reqs[i].Kind == 'C') {
            EXPECT_EQ(reqs[i + 1].Kind, 'W');
            EXPECT_EQ(reqs[i + 1].Addr, 7000u);
        }
}

TEST_F(Transfer, ScrambledSchemeSkipsFactoryOnly)
{
    // A scrambled scheme keeps its logs next to the program: put the program into the test folder.
    SetProgramFilePathOverride(FReports + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // Marks the scheme as scrambled. The factory-only Raw is then neither checked, written nor
    // logged, so its -1 does not refuse the write.
    FSession.Scheme().FDecrypted = true;
    FSession.Calib().IntegerParameters = {5, -1}; // -1 does not fit the unsigned factory value, which is not written
    // The override is reset before the ASSERT, so a failed write cannot leave it set for later
    // tests.
    const bool written = bool(FSession.WriteToDevice());
    SetProgramFilePathOverride(QString());
    ASSERT_TRUE(written);
    // Nothing reached 0x320, which still reads back as zeros.
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x320, 2), QByteArray(2, '\0'));
    const QStringList log = LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.filter("Фильтр @ I:0x310").size() == 1);
    for (const QString& line : log)
        EXPECT_FALSE(line.startsWith("Сырое")) << line.toStdString();
}

TEST_F(Transfer, LogThatCannotBeOpenedRefusesTheWrite)
{
    FSession.Calib().Points = {TCalibPoint(1, 2, NAN, true)};
    // A log path that exists but cannot be read: its history must not be replaced.
    ASSERT_TRUE(QDir().mkpath(FReports + "/12345678." + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                              + ".log"));
    // A reports folder that cannot be made (below a plain file).
    WriteText(FSim.FDir.filePath("file"), "x");
    const QByteArray blocked = FSim.FDir.filePath("file/reports").toUtf8();
    // Pass 0 fails because the log path is a folder. Pass 1 fails because the reports folder would
    // have to be made below a plain file. Each must throw before any write request and leave no
    // operation open.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            LoadScheme("", {{"Reports=" + FReports.toUtf8(), "Reports=" + blocked}});
        FSession.Calib().Points = {TCalibPoint(1, 2, NAN, true)};
        FSim.FRecorder->Clear();
        EXPECT_THROW(FSession.WriteToDevice(), EFitwellError) << pass;
        EXPECT_EQ(FUi.Open, 0) << pass;
        EXPECT_EQ(Count('W'), 0) << pass;
    }
}

TEST_F(Transfer, RefusedBeforeAnythingIsWritten)
{
    // More active points than the instrument holds.
    LoadScheme("", {{"MaxCount=30", "MaxCount=2"}});
    // Three active points against a MaxCount of 2 are refused.
    FSession.Calib().Points = {TCalibPoint(1, 1, NAN, true), TCalibPoint(2, 2, NAN, true), TCalibPoint(3, 3, NAN, true)};
    EXPECT_THROW(FSession.WriteToDevice(), EFitwellError);
    // A product id or firmware the scheme does not accept.
    for (const char* req : {"[Requirements]\nPID=0x2000\n", "[Requirements]\nMajorVersion=2\n"}) {
        LoadScheme(req);
        FSession.Calib().Points = {TCalibPoint(1, 1, NAN, true)};
        try {
            FSession.WriteToDevice();
            ADD_FAILURE() << "written";
        } catch (const EFitwellError& e) {
            // The message names what the instrument reports (Product ID 0x1005, firmware 1), and
            // the ID-read operation ends as failed.
            EXPECT_TRUE(e.Message().contains(QString(req).contains("PID") ? "Product ID 0x1005" : "версией прошивки 1"))
                << e.Message().toStdString();
        }
        EXPECT_EQ(FUi.Ends.last(), "0 Чтение ID прибора: ошибка!");
        // Ignoring requirements lets the same write through; it is switched back off before the
        // next case.
        FSession.SetIgnoreRequirements(true);
        EXPECT_TRUE(FSession.WriteToDevice());
        FSession.SetIgnoreRequirements(false);
    }
    // Each accepted write sends 6 requests: one point entry, the count, three parameters and the
    // stamp. The refused attempts send none.
    EXPECT_EQ(Count('W'), 2 * 6); // only the two writes that ignored the requirements
    // Requirements that match the instrument's ID and firmware let the write through.
    LoadScheme("[Requirements]\nPID=0x1005\nMajorVersion=1\n");
    EXPECT_TRUE(FSession.WriteToDevice());
}

TEST_F(Transfer, SilentInstrument)
{
    LocaleScope c{QLocale::c()}; // the log writes the locale's numbers
    // With no answer, the write returns false rather than throwing.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    FSession.Calib().Points = {TCalibPoint(1, 1, NAN, true)};
    EXPECT_FALSE(FSession.WriteToDevice());
    EXPECT_EQ(FUi.Ends.last(), "0 Запись: ошибка!");
    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 4);
    // The failure is logged on the point's Y line. The line before the last two is not checked,
    // then come the note that the instrument keeps its previous calibration, and the overall
    // failure.
    EXPECT_EQ(log[log.size() - 4], "Точка 1 @ I:0x104 = 1.00 -> ошибка!");
    EXPECT_EQ(log[log.size() - 2], "В прибор ничего не записано: он хранит прежнюю калибровку.");
    EXPECT_EQ(log.last(), "Overall: ошибка!");

    FSession.Calib().Clear(&FSession.Scheme());
    // Reading starts with the tech number. On silence it throws EAbort, with that operation
    // already ended as failed.
    EXPECT_THROW(FSession.ReadFromDevice(), EAbort);
    EXPECT_EQ(FUi.Ends.last(), "0 Чтение технологического номера: ошибка!");

    LoadScheme("[Requirements]\nPID=0x1005\n");
    // Checking requirements queries the ID, which also aborts on silence.
    EXPECT_THROW(FSession.AssertRequirementsMet(), EAbort);
    EXPECT_EQ(FUi.Ends.last(), "0 Чтение ID прибора: ошибка!");
}

TEST_F(Transfer, NoTechNumberAddressReadsNothing)
{
    // Without a tech-number address, reading fails before any request is sent.
    LoadScheme("", {{"AnsiStringAddr=0x10", "AnsiStringAddr=-1"}});
    EXPECT_FALSE(FSession.ReadFromDevice());
    EXPECT_EQ(FUi.Ends.last(), "0 Чтение технологического номера: ошибка!");
    EXPECT_TRUE(FSim.FRecorder->Requests().empty());
}

TEST_F(Transfer, UnsafeTechNumberLogsUnderInvalidName)
{
    // The number is read and kept as it is, but the log is not named after it: it goes to the
    // fixed "invalid_technum" name, and asking for a calibration file path from it throws.
    FSim.FDevice->Poke('I', 0x10, QByteArray("../../xx"));
    FSession.Calib().Clear(&FSession.Scheme());
    ASSERT_TRUE(FSession.ReadFromDevice());
    EXPECT_EQ(FSession.TechNumber(), "../../xx");
    ASSERT_TRUE(FSession.WriteToDevice());
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    EXPECT_TRUE(QFile::exists(FReports + "/invalid_technum." + name + ".log"));
    EXPECT_THROW(FSession.Scheme().GetPrimaryCalibFilePath(FSession.TechNumber()), EFitwellError);
}

namespace {
// Packs a 16-bit value little-endian, as count and address words are stored.
QByteArray Word(uint16_t aValue)
{
    QByteArray d(2, '\0');
    qToLittleEndian<uint16_t>(aValue, d.data());
    return d;
}
} // namespace

TEST_F(Transfer, RefusedValuesReachNothing)
{
    // Each case is refused before any request reaches the instrument, names what is wrong, and
    // leaves no write log behind; the accepted neighbours of the limits are written.
    const QByteArray smallSigned = "[CalibParameter]\nType=integer\nName=Small\nCaption=Малый\nMemory=I\nAddr=0x340\nSize=1\n";
    // Adds a four-byte unsigned parameter at 0x344.
    const QByteArray wideUnsigned =
        "[CalibParameter]\nType=integer\nName=Wide\nCaption=Широкий\nMemory=I\nAddr=0x344\nSize=4\nUnsigned=1\n";
    // Each case is a scheme change plus calibration values, and the caption or point the refusal
    // must name. For Filter the stored value is (v - 5) / 10: 327685 gives 32768, one past the
    // signed 2-byte maximum, while -327675 gives -32768, the minimum. For Gain with K 1e-30, 1e30
    // becomes about 1e60, beyond a single float. Points are named by their place in the whole
    // list, inactive ones included, and an inactive NaN point is not checked.
    struct Case {
        const char* name;
        QByteArray extra;
        QList<QPair<QByteArray, QByteArray>> replace;
        std::vector<TCalibPoint> points;
        std::vector<float> floats;
        std::vector<int64_t> integers;
        const char* refusal; // nullptr: written
    } cases[] = {
        {"float K=0", "", {{"KCoefficient=2", "KCoefficient=0"}}, {}, {5}, {20, 7}, "Усиление"},
        {"float NaN", "", {}, {}, {NAN}, {20, 7}, "Усиление"},
        {"float beyond single", "", {{"KCoefficient=2", "KCoefficient=1e-30"}}, {}, {1e30f}, {20, 7}, "Усиление"},
        {"NaN X", "", {}, {TCalibPoint(1, 1, NAN, true), TCalibPoint(NAN, 2, NAN, true)}, {5}, {20, 7}, "Точка 2"},
        {"+INF Y", "", {}, {TCalibPoint(1, INFINITY, NAN, true)}, {5}, {20, 7}, "Точка 1"},
        {"-INF X", "", {}, {TCalibPoint(1, 1, NAN, false), TCalibPoint(2, 2, NAN, true), TCalibPoint(-INFINITY, 3, NAN, true)},
         {5}, {20, 7}, "Точка 3"},
        {"NaN Y, not even the identification query", "[Requirements]\nPID=0x1005\n", {}, {TCalibPoint(1, NAN, NAN, true)},
         {5}, {20, 7}, "Точка 1"},
        {"inactive NaN point", "", {}, {TCalibPoint(NAN, NAN, NAN, false), TCalibPoint(1, 1, NAN, true)}, {5}, {20, 7}, nullptr},
        {"2 bytes signed, 99999999999", "", {}, {}, {5}, {99999999999LL, 7}, "Фильтр"},
        {"2 bytes signed, stored 32768", "", {}, {}, {5}, {327685, 7}, "Фильтр"},
        {"2 bytes signed, stored -32768", "", {}, {}, {5}, {-327675, 7}, nullptr},
        {"2 bytes unsigned, -1", "", {}, {}, {5}, {20, -1}, "Сырое"},
        {"2 bytes unsigned, 65536", "", {}, {}, {5}, {20, 65536}, "Сырое"},
        {"2 bytes unsigned, 65535", "", {}, {}, {5}, {20, 65535}, nullptr},
        {"1 byte signed, 128", smallSigned, {}, {}, {5}, {20, 7, 128}, "Малый"},
        {"1 byte signed, -129", smallSigned, {}, {}, {5}, {20, 7, -129}, "Малый"},
        {"1 byte signed, -128", smallSigned, {}, {}, {5}, {20, 7, -128}, nullptr},
        {"4 bytes unsigned, 4294967296", wideUnsigned, {}, {}, {5}, {20, 7, 4294967296LL}, "Широкий"},
        {"4 bytes unsigned, 4294967295", wideUnsigned, {}, {}, {5}, {20, 7, 4294967295LL}, nullptr},
        {"integer K=0", "", {{"KCoefficient=10", "KCoefficient=0"}}, {}, {5}, {20, 7}, "Фильтр"},
    };
    for (const Case& c : cases) {
        LoadScheme(c.extra, c.replace);
        FSession.Calib().Points = c.points;
        FSession.Calib().FloatParameters = c.floats;
        FSession.Calib().IntegerParameters = c.integers;
        // The log is removed before each case, so an empty LogLines shows the refusal logged
        // nothing.
        QFile::remove(FReports + "/12345678." + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".log");
        FSim.FRecorder->Clear();
        FUi.Ends.clear();
        if (!c.refusal) {
            // For accepted values the window's check must also report nothing.
            EXPECT_TRUE(CalibWriteRefusal(FSession.Scheme(), FSession.Calib()).isEmpty()) << c.name;
            EXPECT_TRUE(FSession.WriteToDevice()) << c.name;
            continue;
        }
        try {
            FSession.WriteToDevice();
            ADD_FAILURE() << c.name << ": written, " << FUi.Ends.join(", ").toStdString();
        } catch (const EFitwellError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.refusal))) << c.name << ": " << e.Message().toStdString();
            // The window asks the same question before it starts a write.
            EXPECT_EQ(CalibWriteRefusal(FSession.Scheme(), FSession.Calib()), e.Message()) << c.name;
        }
        EXPECT_TRUE(FSim.FRecorder->Requests().empty()) << c.name;
        EXPECT_TRUE(LogLines().isEmpty()) << c.name;
        EXPECT_EQ(FUi.Open, 0) << c.name;
    }
    // The written boundary values arrive as they are.
    LoadScheme(wideUnsigned);
    FSession.Calib().IntegerParameters = {-327675, 65535, 4294967295LL};
    ASSERT_TRUE(FSession.WriteToDevice());
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x310, 2), QByteArray("\x00\x80", 2));
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x320, 2), QByteArray("\xFF\xFF", 2));
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x344, 4), QByteArray("\xFF\xFF\xFF\xFF", 4));
}

TEST_F(Transfer, DynamicCountAndDataAddresses)
{
    struct Case {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> replace;
        uint32_t table, writeCount, readCount;
        // The area where the table address word is read, or 0 when the scheme has none.
        char tableWordArea; // 0: no table word
        // Whether the count's position is read from the word at 0x44.
        bool countWord;
    } cases[] = {
        {"table word in I", {{"DataAddr=0x100", "DataAddr=-1\nDataDynamicAddr=0x40"}}, 0x500, 0xF0, 0xF0, 'I', false},
        {"table word in R", {{"DataAddr=0x100", "DataAddr=-1\nDataDynamicAddr=0x40\nDataAddrMemory=R"}}, 0x600, 0xF0, 0xF0, 'R', false},
        {"table word wins over fixed", {{"DataAddr=0x100", "DataAddr=0x100\nDataDynamicAddr=0x40"}}, 0x500, 0xF0, 0xF0, 'I', false},
        {"count word", {{"CountAddr=0xF0", "CountAddr=-1\nCountDynamicAddr=0x44"}}, 0x100, 0xE0, 0xE0, 0, true},
        {"count fixed for writing, word for reading", {{"CountAddr=0xF0", "CountAddr=0xF0\nCountDynamicAddr=0x44"}}, 0x100,
         0xF0, 0xE0, 0, true},
        {"both words", {{"DataAddr=0x100", "DataAddr=-1\nDataDynamicAddr=0x40"}, {"CountAddr=0xF0", "CountAddr=-1\nCountDynamicAddr=0x44"}},
         0x500, 0xE0, 0xE0, 'I', true},
    };
    for (const Case& c : cases) {
        // Zeroes the first 0x800 bytes of both areas so an earlier case's table or count cannot
        // satisfy this one. The address words and the tech number are then put back.
        for (char area : {'I', 'R'})
            FSim.FDevice->Poke(area, 0, QByteArray(0x800, '\0'));
        FSim.FDevice->Poke('I', 0x40, Word(0x500));
        FSim.FDevice->Poke('R', 0x40, Word(0x600));
        FSim.FDevice->Poke('I', 0x44, Word(0xE0));
        FSim.FDevice->Poke('I', 0x10, "12345678");
        LoadScheme("", c.replace);
        FSession.Calib().Points = {TCalibPoint(1, 10, NAN, true), TCalibPoint(2, 20, NAN, false), TCalibPoint(3, 30, NAN, true)};
        FSim.FRecorder->Clear();
        ASSERT_TRUE(FSession.WriteToDevice()) << c.name;
        // The table is always written to I, whichever area the address word came from.
        EXPECT_EQ(FSim.FDevice->Peek('I', c.table, 16), Singles(1, 10) + Singles(3, 30)) << c.name;
        if (c.table != 0x100) {
            EXPECT_EQ(FSim.FDevice->Peek('I', 0x100, 16), QByteArray(16, '\0')) << c.name;
        }
        EXPECT_EQ(FSim.FDevice->Peek('I', c.writeCount, 2), Word(2)) << c.name;
        for (const auto& r : FSim.FRecorder->Requests())
            if (r.Kind == 'W') {
                EXPECT_EQ(r.Mem, 'I') << c.name;
            }
        auto readWord = [this](char aArea, uint32_t aAddr) {
            for (const auto& r : FSim.FRecorder->Requests())
                if (r.Kind == 'R' && r.Mem == aArea && r.Addr == aAddr && r.Count == 2)
                    return true;
            return false;
        };
        if (c.tableWordArea) {
            EXPECT_TRUE(readWord(c.tableWordArea, 0x40)) << c.name;
        }

        // Reading takes the count where the word points: one point there, whatever the write left.
        FSim.FDevice->Poke('I', c.readCount, Word(c.readCount == c.writeCount ? 2 : 1));
        FSim.FRecorder->Clear();
        FSession.Calib().Clear(&FSession.Scheme());
        ASSERT_TRUE(FSession.ReadFromDevice()) << c.name;
        ASSERT_EQ(FSession.Calib().Points.size(), c.readCount == c.writeCount ? 2u : 1u) << c.name;
        EXPECT_FLOAT_EQ(FSession.Calib().Points[0].X, 1) << c.name;
        EXPECT_FLOAT_EQ(FSession.Calib().Points.back().Y, c.readCount == c.writeCount ? 30 : 10) << c.name;
        if (c.countWord) {
            EXPECT_TRUE(readWord('I', 0x44)) << c.name;
        }
        if (c.tableWordArea) {
            EXPECT_TRUE(readWord(c.tableWordArea, 0x40)) << c.name;
        }
    }
}

TEST_F(Transfer, TechNumberForms)
{
    // Encodes text as UTF-16 little-endian, two bytes per character.
    auto wide = [](const QString& aText) {
        QByteArray d(2 * aText.size(), '\0');
        for (int i = 0; i < aText.size(); ++i)
            qToLittleEndian<uint16_t>(aText.at(i).unicode(), d.data() + 2 * i);
        return d;
    };
    struct Case {
        const char* name;
        QByteArray addresses;
        QString expected;
        // Number of 16-byte reads in I: the wide form's eight characters take one such read.
        int reads16;
    } cases[] = {
        {"single-byte form", "AnsiStringAddr=0x10", "24681357", 0},
        {"UTF-16 form", "AnsiStringAddr=-1\nUTFStringAddr=0x20", "13572468", 1},
        {"UTF-16 beyond Latin-1", "AnsiStringAddr=-1\nUTFStringAddr=0x40", QStringLiteral("ТН-00042"), 1},
        {"both: the wide form stays", "AnsiStringAddr=0x10\nUTFStringAddr=0x20", "13572468", 1},
    };
    FSim.FDevice->Poke('I', 0x10, "24681357");
    FSim.FDevice->Poke('I', 0x20, wide("13572468"));
    FSim.FDevice->Poke('I', 0x40, wide(QStringLiteral("ТН-00042")));
    for (const Case& c : cases) {
        LoadScheme("", {{"AnsiStringAddr=0x10", c.addresses}});
        FSim.FRecorder->Clear();
        ASSERT_TRUE(FSession.ReadTechNumber()) << c.name;
        EXPECT_EQ(FSession.TechNumber(), c.expected) << c.name;
        int reads16 = 0;
        for (const auto& r : FSim.FRecorder->Requests())
            reads16 += r.Kind == 'R' && r.Mem == 'I' && r.Count == 16;
        EXPECT_EQ(reads16, c.reads16) << c.name;
    }
}

TEST_F(Transfer, CountSizes)
{
    struct Case {
        int size;
        // After the count of 3, the rest of the 0xAA field must be untouched, so exactly CountSize
        // bytes are written.
        QByteArray written; // the count of 3 over a field of 0xAA
        // The bytes after the count must be ignored, so only CountSize bytes are read.
        QByteArray stored;  // a count of 2 followed by bytes that are not part of it
    } cases[] = {
        {1, QByteArray("\x03\xAA\xAA\xAA\xAA", 5), QByteArray("\x02\xFF\xFF\xFF\xFF", 5)},
        {2, QByteArray("\x03\x00\xAA\xAA\xAA", 5), QByteArray("\x02\x00\xFF\xFF\xFF", 5)},
        {4, QByteArray("\x03\x00\x00\x00\xAA", 5), QByteArray("\x02\x00\x00\x00\xFF", 5)},
    };
    for (const Case& c : cases) {
        LoadScheme("", {{"CountSize=2", "CountSize=" + QByteArray::number(c.size)}});
        FSim.FDevice->Poke('I', 0xF0, QByteArray(5, '\xAA'));
        FSession.Calib().Points = {TCalibPoint(1, 10, NAN, true), TCalibPoint(2, 20, NAN, true), TCalibPoint(3, 30, NAN, true)};
        ASSERT_TRUE(FSession.WriteToDevice()) << c.size;
        EXPECT_EQ(FSim.FDevice->Peek('I', 0xF0, 5), c.written) << c.size;
        EXPECT_TRUE(LogLines().contains("Количество точек @ I:0xF0 = 3 -> OK")) << c.size;

        FSim.FDevice->Poke('I', 0xF0, c.stored);
        FSession.Calib().Clear(&FSession.Scheme());
        ASSERT_TRUE(FSession.ReadFromDevice()) << c.size;
        EXPECT_EQ(FSession.Calib().Points.size(), 2u) << c.size;
    }
    // A 4-byte count beyond the table gives the table's size.
    LoadScheme("", {{"CountSize=2", "CountSize=4"}});
    // As 4 bytes this is 65538, beyond the 30-entry table, so 30 points are read. Read as 2 bytes,
    // the same data would give 2.
    FSim.FDevice->Poke('I', 0xF0, QByteArray("\x02\x00\x01\x00", 4));
    FSession.Calib().Clear(&FSession.Scheme());
    ASSERT_TRUE(FSession.ReadFromDevice());
    EXPECT_EQ(FSession.Calib().Points.size(), 30u);
}

TEST_F(Transfer, ParametersFromOtherAreas)
{
    // Read from the scheme's area; written to 'I' at the same address, as every write.
    struct Case {
        const char* name;
        QByteArray from, to;
        char area;
        uint32_t addr;
        QByteArray stored;
        bool isFloat;
        double expected;
    } cases[] = {
        {"float from R", "Memory=I\nAddr=0x300", "Memory=R\nAddr=0x300", 'R', 0x300, {}, true, 5},   // 2 * 2 + 1
        {"float from D", "Memory=I\nAddr=0x300", "Memory=D\nAddr=0x300", 'D', 0x300, {}, true, -7}, // -4 * 2 + 1
        {"integer from F", "Memory=I\nAddr=0x310", "Memory=F\nAddr=0x310", 'F', 0x310, QByteArray("\xFE\xFF", 2), false, -15},
        {"integer from P", "Memory=I\nAddr=0x310", "Memory=P\nAddr=0x310", 'P', 0x310, QByteArray("\x03\x00", 2), false, 35},
    };
    // A decoy in I (99 as a float, or 0x63 = 99 as an integer) makes a read from the wrong area
    // visible.
    QByteArray two(4, '\0'), minusFour(4, '\0'), decoy(4, '\0');
    qToLittleEndian<float>(2, two.data());
    qToLittleEndian<float>(-4, minusFour.data());
    qToLittleEndian<float>(99, decoy.data());
    for (Case& c : cases) {
        if (c.isFloat)
            c.stored = c.area == 'R' ? two : minusFour;
        FSim.FDevice->Poke('I', c.addr, c.isFloat ? decoy : QByteArray("\x63\x00", 2));
        FSim.FDevice->Poke(c.area, c.addr, c.stored);
        LoadScheme("", {{c.from, c.to}});
        FSim.FRecorder->Clear();
        ASSERT_TRUE(FSession.ReadFromDevice()) << c.name;
        if (c.isFloat) {
            EXPECT_FLOAT_EQ(FSession.Calib().FloatParameters[0], float(c.expected)) << c.name;
        }
        else
            EXPECT_EQ(FSession.Calib().IntegerParameters[0], int64_t(c.expected)) << c.name;
        bool fromArea = false;
        for (const auto& r : FSim.FRecorder->Requests())
            fromArea = fromArea || (r.Kind == 'R' && r.Mem == c.area && r.Addr == c.addr);
        EXPECT_TRUE(fromArea) << c.name;

        FSim.FRecorder->Clear();
        ASSERT_TRUE(FSession.WriteToDevice()) << c.name;
        EXPECT_EQ(FSim.FDevice->Peek('I', c.addr, c.isFloat ? 4 : 2), c.stored) << c.name;
        for (const auto& r : FSim.FRecorder->Requests())
            if (r.Kind == 'W') {
                EXPECT_EQ(r.Mem, 'I') << c.name;
            }
    }
}

// The device worker writes and reads on its own thread and hands back copies (the calibration
// read, the number, the reason of a failure); its progress arrives queued, in order, on the
// caller's thread.
TEST_F(Transfer, WorkerRunsJobsOnItsThreadAndRepliesWithCopies)
{
    QThread thread;
    thread.start();
    // The worker gets its own cancel flag, set to false.
    TDeviceWorker worker(std::make_shared<std::atomic<bool>>(false));
    worker.moveToThread(&thread);
    QObject receiver;
    QStringList events;
    bool onCaller = true;
    std::vector<TDeviceReply> replies;
    auto note = [&](const QString& aEvent) {
        // Stays true only if every signal so far was handled on the receiver's thread.
        onCaller = onCaller && QThread::currentThread() == receiver.thread();
        events << aEvent;
    };
    QObject::connect(&worker, &TDeviceWorker::StatusChanged, &receiver, [&](const QString& t) { note(t); });
    QObject::connect(&worker, &TDeviceWorker::OperationEnded, &receiver,
                     [&](bool aOk, const QString& t, const QString& r) { note(QStringLiteral("%1 %2 %3").arg(aOk).arg(t, r)); });
    QObject::connect(&worker, &TDeviceWorker::TechNumberRead, &receiver, [&](const QString& t) { note("№" + t); });
    QObject::connect(&worker, &TDeviceWorker::Finished, &receiver, [&](const TDeviceReply& r) { replies.push_back(r); });
    // Queues Run on the worker's thread and spins the caller's event loop until a new Finished
    // reply arrives or 20 seconds pass. On timeout it returns a default reply. The job is copied
    // into the queued call, so later changes to job do not reach a running one.
    auto run = [&](const TDeviceJob& aJob) {
        const size_t before = replies.size();
        QMetaObject::invokeMethod(&worker, [&worker, aJob] { worker.Run(aJob, std::make_shared<TExchangeCancel>()); },
                                  Qt::QueuedConnection);
        QDeadlineTimer deadline(20000);
        while (replies.size() == before && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return replies.size() > before ? replies.back() : TDeviceReply();
    };
    TDeviceJob job;
    job.Scheme = FSession.Scheme();
    job.Link = FSim.FEI;
    job.TechNumber = QStringLiteral("12345678");
    // The job holds copies of the session's scheme and calibration, and only the job's points are
    // replaced.
    job.Calib = FSession.Calib();
    job.Calib.Points = {TCalibPoint(0.5f, -1, NAN, true), TCalibPoint(2, 3, NAN, true)};

    job.Kind = TDeviceJob::WriteCalib;
    EXPECT_TRUE(run(job).Success);
    // The number changes after the write, so the reply's number must come from the instrument.
    FSim.FDevice->Poke('I', 0x10, QByteArray("87654321"));
    job.Kind = TDeviceJob::ReadCalib;
    job.Calib.Clear(&job.Scheme);
    events.clear();
    const TDeviceReply read = run(job);
    EXPECT_TRUE(read.Success);
    EXPECT_FALSE(read.Thrown);
    ASSERT_EQ(read.Calib.Points.size(), 2u);
    EXPECT_FLOAT_EQ(read.Calib.Points[1].Y, 3);
    EXPECT_EQ(read.TechNumber, "87654321");
    EXPECT_TRUE(onCaller) << "progress is handled on the caller's thread";
    EXPECT_TRUE(events.contains("№87654321"));
    EXPECT_TRUE(events.contains(QStringLiteral("Чтение (Точки калибровки: 2/2)"))) << events.join(" | ").toStdString();
    // The end is "<ok> <text> <reason>"; with an empty reason it ends in a space.
    EXPECT_EQ(events.last(), QStringLiteral("1 Чтение: OK ")) << "the end comes last";

    // A silent instrument: the reason travels with the reply and with the end of the operation.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    const TDeviceReply silent = run(job);
    EXPECT_FALSE(silent.Success);
    // The abort was already reported through the end of the operation, so Error stays empty while
    // the failure kind rides in Exchange.
    EXPECT_TRUE(silent.Thrown) << "an abort already reported";
    EXPECT_TRUE(silent.Error.isEmpty());
    EXPECT_EQ(silent.Exchange.Failure, TExchangeFailure::NoAnswer);
    EXPECT_TRUE(events.last().endsWith(QStringLiteral("прибор не отвечает"))) << events.last().toStdString();
    // A single-value read at R:0 fails the same way.
    job.Kind = TDeviceJob::ReadValue;
    job.Memory = "R";
    job.Address = 0;
    const TDeviceReply value = run(job);
    EXPECT_FALSE(value.Success);
    EXPECT_EQ(value.Exchange.Failure, TExchangeFailure::NoAnswer);
    // The thread has finished before the worker and the QThread are destroyed, as a QThread must
    // not be destroyed while running.
    thread.quit();
    thread.wait();
}
