// Transfer of a calibration to and from the simulated instrument over a pty.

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
#include <QtEndian>

#include <cstring>

namespace {

class RecordingUi : public IFitwellUi {
public:
    void BeginOperation(const QString& aText) override { Statuses << aText; ++Open; }
    void SetOperationStatus(const QString& aText) override { Statuses << aText; }
    void EndOperation(bool aSuccess, const QString& aText) override
    {
        Ends << QStringLiteral("%1 %2").arg(aSuccess).arg(aText);
        --Open;
    }
    void ReportException(const std::exception&) override {}
    QStringList Statuses;
    QStringList Ends;
    int Open = 0; // operations begun and not ended (a window would stay disabled)
};

QByteArray Singles(float a, float b)
{
    QByteArray d(8, '\0');
    qToLittleEndian<float>(a, d.data());
    qToLittleEndian<float>(b, d.data() + 4);
    return d;
}

float SingleAt(const QByteArray& aData, int aOffset)
{
    return qFromLittleEndian<float>(aData.constData() + aOffset);
}

class Transfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FSim.FStarted);
        FReports = FSim.FDir.filePath("reports");
        LoadScheme("");
    }

    // The base scheme with some "key=value" lines replaced, plus extra sections at the end.
    void LoadScheme(const QByteArray& aExtra, const QList<QPair<QByteArray, QByteArray>>& aReplace = {})
    {
        QByteArray text = "[TechNumber]\nAnsiStringAddr=0x10\n"
              "[XParameter]\nDecimal=3\n[YParameter]\nDecimal=2\n"
              "[Folders]\nReports=" + FReports.toUtf8() + "\nCalibs=" + FReports.toUtf8() + "\n"
              "[CalibPoints]\nMaxCount=30\nDataAddr=0x100\nCountAddr=0xF0\nCountSize=2\nInverted=0\n"
              "[CalibParameter]\nType=float\nName=Gain\nCaption=Усиление\nMemory=I\nAddr=0x300\nKCoefficient=2\nBCoefficient=1\nDecimal=2\n"
              "[CalibParameter]\nType=integer\nName=Filter\nCaption=Фильтр\nMemory=I\nAddr=0x310\nSize=2\nKCoefficient=10\nBCoefficient=5\n"
              "[CalibParameter]\nType=integer\nName=Raw\nCaption=Сырое\nMemory=I\nAddr=0x320\nSize=2\nUnsigned=1\nFactoryOnly=1\n"
              "[WriteDateTime]\nFormat=talvo6\nAddr=0x330\n";
        for (const auto& [from, to] : aReplace)
            text.replace(from, to);
        text += aExtra;
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(text);
        FSession.FQScheme = TQScheme();
        FSession.FQScheme.LoadScheme(ini);
        FSession.FCalib.SizeToScheme(FSession.FQScheme);
        FSession.FExchangeInterface = FSim.FEI;
        FSession.FUi = &FUi;
        FSession.SetTechNumber("12345678");
    }

    int Count(char aKind) const
    {
        int n = 0;
        for (const auto& r : FSim.FRecorder->Requests())
            n += r.Kind == aKind;
        return n;
    }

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
    LocaleScope c{QLocale::c()};
    auto& cal = FSession.FCalib;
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
    EXPECT_EQ(dev.Peek('I', 0x330, 6).size(), 6);
    EXPECT_NE(dev.Peek('I', 0x330, 6), QByteArray(6, '\0'));

    // Write order: points, count, parameters, stamp.
    std::vector<uint32_t> order;
    for (const auto& r : FSim.FRecorder->Requests())
        if (r.Kind == 'W')
            order.push_back(r.Addr);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x100, 0x108, 0xF0, 0x300, 0x310, 0x320, 0x330}));
    EXPECT_EQ(Count('C'), 0); // no "DW" below 6400
    EXPECT_TRUE(FUi.Statuses.contains("Запись (Точки калибровки: 1/3)"));
    EXPECT_TRUE(FUi.Statuses.contains("Запись (Точки калибровки: 2/3)"));
    EXPECT_FALSE(FUi.Statuses.contains("Запись (Точки калибровки: 3/3)"));
    EXPECT_EQ(FUi.Ends.last(), "1 Запись: OK");

    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 12);
    EXPECT_TRUE(log[0].startsWith('['));
    EXPECT_EQ(log[2], FSim.FEI.CreateDescription());
    EXPECT_EQ(log[3], "---");
    EXPECT_EQ(log[4], "Точка 0 @ I:0x100 = 1.000 -> OK");
    EXPECT_EQ(log[5], "Точка 0 @ I:0x104 = 10.00 -> OK");
    EXPECT_EQ(log[6], "Точка 1 @ I:0x108 = 3.000 -> OK");
    EXPECT_EQ(log[8], "Количество точек @ I:0xF0 = 2 -> OK");
    EXPECT_EQ(log[9], "Усиление @ I:0x300 = 5.00 (K = 2.00, B = 1.00) -> OK");
    EXPECT_EQ(log[10], "Фильтр @ I:0x310 = 20 (K = 10, B = 5) -> OK");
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
    auto& cal = FSession.FCalib;
    cal.Points = {TCalibPoint(0.5f, -1, NAN, true)};
    cal.FloatParameters = {-3};
    cal.IntegerParameters = {30, -1}; // 2.5 -> 2; -1 -> FF FF
    ASSERT_TRUE(FSession.WriteToDevice());
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x310, 2), QByteArray("\x02\x00", 2));
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x320, 2), QByteArray("\xFF\xFF", 2));

    FSim.FDevice->Poke('I', 0x310, QByteArray("\xFF\xFF", 2));
    FSim.FDevice->Poke('I', 0x10, QByteArray("87654321"));
    cal.Clear(&FSession.FQScheme);
    ASSERT_TRUE(FSession.ReadFromDevice());
    EXPECT_EQ(FSession.TechNumber(), "87654321");
    ASSERT_EQ(cal.Points.size(), 1u);
    EXPECT_FLOAT_EQ(cal.Points[0].X, 0.5f);
    EXPECT_FLOAT_EQ(cal.Points[0].Y, -1);
    EXPECT_TRUE(cal.Points[0].Active);
    EXPECT_FLOAT_EQ(cal.FloatParameters[0], -3);
    EXPECT_EQ(cal.IntegerParameters[0], -1 * 10 + 5);  // signed
    EXPECT_EQ(cal.IntegerParameters[1], 65535);        // unsigned, K 1
    EXPECT_EQ(FUi.Ends.last(), "1 Чтение: OK");
}

TEST_F(Transfer, InvertedPointsAndCountAboveMaximum)
{
    LoadScheme("", {{"Inverted=0", "Inverted=1"}, {"MaxCount=30", "MaxCount=3"}});
    FSession.FCalib.Points = {TCalibPoint(1, 2, NAN, true)};
    ASSERT_TRUE(FSession.WriteToDevice());
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x100, 8), Singles(2, 1));
    FSim.FDevice->Poke('I', 0xF0, QByteArray("\x32\x00", 2)); // 50 points claimed
    FSession.FCalib.Clear(&FSession.FQScheme);
    ASSERT_TRUE(FSession.ReadFromDevice());
    ASSERT_EQ(FSession.FCalib.Points.size(), 3u);
    EXPECT_FLOAT_EQ(FSession.FCalib.Points[0].X, 1);
    EXPECT_FLOAT_EQ(FSession.FCalib.Points[0].Y, 2);
}

TEST_F(Transfer, DWBeforeHighAddressesOnly)
{
    struct Case { QByteArray from, to; int dw; } cases[] = {
        {"DataAddr=0x100", "DataAddr=6400", 2},   // before each of the two entries
        {"DataAddr=0x100", "DataAddr=6399", 0},
        {"CountAddr=0xF0", "CountAddr=0x1900", 1}, // 6400
        {"Addr=0x330", "Addr=0x3000", 0},          // never before the stamp
    };
    for (const auto& c : cases) {
        LoadScheme("", {{c.from, c.to}});
        FSession.FCalib.Points = {TCalibPoint(1, 2, NAN, true), TCalibPoint(3, 4, NAN, true)};
        FSim.FRecorder->Clear();
        ASSERT_TRUE(FSession.WriteToDevice()) << c.to.constData();
        EXPECT_EQ(Count('C'), c.dw) << c.to.constData();
    }
    // A float parameter above 6399 gets its own "DW", right before its write.
    LoadScheme("", {{"Addr=0x300", "Addr=7000"}});
    FSession.FCalib.Points = {};
    FSim.FRecorder->Clear();
    ASSERT_TRUE(FSession.WriteToDevice());
    const auto reqs = FSim.FRecorder->Requests();
    ASSERT_EQ(Count('C'), 1);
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
    FSession.FQScheme.FDecrypted = true;
    FSession.FCalib.IntegerParameters = {5, 9};
    const bool written = FSession.WriteToDevice();
    SetProgramFilePathOverride(QString());
    ASSERT_TRUE(written);
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x320, 2), QByteArray(2, '\0'));
    const QStringList log = LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.filter("Фильтр @ I:0x310").size() == 1);
    for (const QString& line : log)
        EXPECT_FALSE(line.startsWith("Сырое")) << line.toStdString();
}

TEST_F(Transfer, LogThatCannotBeOpenedRefusesTheWrite)
{
    FSession.FCalib.Points = {TCalibPoint(1, 2, NAN, true)};
    // A log path that exists but cannot be read: its history must not be replaced.
    ASSERT_TRUE(QDir().mkpath(FReports + "/12345678." + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                              + ".log"));
    // A reports folder that cannot be made (below a plain file).
    WriteText(FSim.FDir.filePath("file"), "x");
    const QByteArray blocked = FSim.FDir.filePath("file/reports").toUtf8();
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            LoadScheme("", {{"Reports=" + FReports.toUtf8(), "Reports=" + blocked}});
        FSession.FCalib.Points = {TCalibPoint(1, 2, NAN, true)};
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
    FSession.FCalib.Points = {TCalibPoint(1, 1, NAN, true), TCalibPoint(2, 2, NAN, true), TCalibPoint(3, 3, NAN, true)};
    EXPECT_THROW(FSession.WriteToDevice(), EFitwellError);
    // A product id or firmware the scheme does not accept.
    for (const char* req : {"[Requirements]\nPID=0x2000\n", "[Requirements]\nMajorVersion=2\n"}) {
        LoadScheme(req);
        FSession.FCalib.Points = {TCalibPoint(1, 1, NAN, true)};
        try {
            FSession.WriteToDevice();
            ADD_FAILURE() << "written";
        } catch (const EFitwellError& e) {
            EXPECT_TRUE(e.Message().contains(QString(req).contains("PID") ? "Product ID 0x1005" : "версией прошивки 1"))
                << e.Message().toStdString();
        }
        EXPECT_EQ(FUi.Ends.last(), "0 Чтение ID прибора: ошибка!");
        FSession.FIgnoreRequirements = true;
        EXPECT_TRUE(FSession.WriteToDevice());
        FSession.FIgnoreRequirements = false;
    }
    EXPECT_EQ(Count('W'), 2 * 6); // only the two writes that ignored the requirements
    LoadScheme("[Requirements]\nPID=0x1005\nMajorVersion=1\n");
    EXPECT_TRUE(FSession.WriteToDevice());
}

TEST_F(Transfer, SilentInstrument)
{
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    FSession.FCalib.Points = {TCalibPoint(1, 1, NAN, true)};
    EXPECT_FALSE(FSession.WriteToDevice());
    EXPECT_EQ(FUi.Ends.last(), "0 Запись: ошибка!");
    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[log.size() - 3], "Точка 0 @ I:0x104 = 1.00 -> ошибка!");
    EXPECT_EQ(log.last(), "Overall: ошибка!");

    FSession.FCalib.Clear(&FSession.FQScheme);
    EXPECT_THROW(FSession.ReadFromDevice(), EAbort);
    EXPECT_EQ(FUi.Ends.last(), "0 Чтение технологического номера: ошибка!");

    LoadScheme("[Requirements]\nPID=0x1005\n");
    EXPECT_THROW(FSession.AssertRequirementsMet(), EAbort);
    EXPECT_EQ(FUi.Ends.last(), "0 Чтение ID прибора: ошибка!");
}

TEST_F(Transfer, NoTechNumberAddressReadsNothing)
{
    LoadScheme("", {{"AnsiStringAddr=0x10", "AnsiStringAddr=-1"}});
    EXPECT_FALSE(FSession.ReadFromDevice());
    EXPECT_EQ(FUi.Ends.last(), "0 Чтение технологического номера: ошибка!");
    EXPECT_TRUE(FSim.FRecorder->Requests().empty());
}

TEST_F(Transfer, UnsafeTechNumberLogsUnderInvalidName)
{
    FSim.FDevice->Poke('I', 0x10, QByteArray("../../xx"));
    FSession.FCalib.Clear(&FSession.FQScheme);
    ASSERT_TRUE(FSession.ReadFromDevice());
    EXPECT_EQ(FSession.TechNumber(), "../../xx");
    ASSERT_TRUE(FSession.WriteToDevice());
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    EXPECT_TRUE(QFile::exists(FReports + "/invalid_technum." + name + ".log"));
    EXPECT_THROW(FSession.FQScheme.GetPrimaryCalibFilePath(FSession.TechNumber()), EFitwellError);
}
