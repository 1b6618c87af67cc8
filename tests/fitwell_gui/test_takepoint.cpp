// "Снять точку" with stable readings: the statistics of the last N readings, the remembered N and
// limit, and the dialog over the window (light and texts as readings come, N and the limit typed,
// "Отмена", the real monitoring thread going on while the dialog is open).
#include "editpointform.h"
#include "guifixture.h"
#include "monitoringpanel.h"
#include "singles.h"
#include "stablereadings.h"
#include "takepointdialog.h"

#include <QDialogButtonBox>
#include <QSpinBox>
#include <QTabBar>

#include <cmath>

namespace {
// Quiet NaN stands for an unreadable cycle in the readings and for an expected statistic that has
// no value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares one statistic. NaN never equals anything, so EXPECT_NEAR would always fail on it; an
// expected NaN instead demands a NaN result. Otherwise the values must agree within 1e-9.
void ExpectValue(double aActual, double aExpected, const char* aWhat)
{
    if (std::isnan(aExpected))
        EXPECT_TRUE(std::isnan(aActual)) << aWhat << " = " << aActual;
    else
        EXPECT_NEAR(aActual, aExpected, 1e-9) << aWhat;
}
} // namespace

// Worked example, first case: readings 1..6 with N = 5 keep 2..6, so the mean is 4 and the spread
// is 6 − 2 = 4. The squared deviations 4+1+0+1+4 = 10 over n − 1 = 4 give sqrt(2.5). A spread
// equal to the limit 4 is Stable; against 3.999 it is Unstable.
TEST(StableReadings, StatisticsAndStabilityOfTheLastReadings)
{
    // One row per case. Count is the N passed in. Window, Valid and Unreadable are the expected
    // counts. Mean, Spread, StdDev and Stability are the expected results.
    struct Case {
        const char* Name;
        std::vector<double> Readings;
        int Count;
        double Limit;
        int Window, Valid, Unreadable;
        double Mean, Spread, StdDev;
        TStability Stability;
    };
    // More traced cases. {10, NaN, 12, NaN, 14} keeps 3 readable ones: mean 12, spread 4, and
    // deviations 4+0+4 over 2 give 2. It stays Collecting despite the wide limit, because two were
    // unreadable. {7, 9} with limit 1 is Unstable before N is reached, so too wide a spread wins
    // over too few readings. One reading gives no deviation, hence NaN. A NaN limit never admits a
    // spread, even 0. The 5 before two NaNs with N = 2 lies outside the window.
    const Case cases[] = {
        {"older readings fall out", {1, 2, 3, 4, 5, 6}, 5, 4, 5, 5, 0, 4, 4, std::sqrt(2.5), TStability::Stable},
        {"spread above the limit", {1, 2, 3, 4, 5, 6}, 5, 3.999, 5, 5, 0, 4, 4, std::sqrt(2.5), TStability::Unstable},
        {"unreadable counted, not averaged", {10, kNaN, 12, kNaN, 14}, 5, 10, 5, 3, 2, 12, 4, 2, TStability::Collecting},
        {"a gap before the window", {kNaN, 1, 3}, 2, 2, 2, 2, 0, 2, 2, std::sqrt(2.0), TStability::Stable},
        {"fewer than N so far", {7, 9}, 5, 2, 2, 2, 0, 8, 2, std::sqrt(2.0), TStability::Collecting},
        {"fewer than N but already unstable", {7, 9}, 5, 1, 2, 2, 0, 8, 2, std::sqrt(2.0), TStability::Unstable},
        {"N = 1", {1, 2, 3.5}, 1, 0, 1, 1, 0, 3.5, 0, kNaN, TStability::Stable},
        {"equal readings, limit 0", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 7, 0, 7, 7, 0, 0.1, 0, 0, TStability::Stable},
        {"nothing readable", {5, kNaN, kNaN}, 2, 1, 2, 0, 2, kNaN, kNaN, kNaN, TStability::NoReadings},
        {"no readings at all", {}, 5, 1, 0, 0, 0, kNaN, kNaN, kNaN, TStability::NoReadings},
        {"a limit that is not a number", {1, 1}, 2, kNaN, 2, 2, 0, 1, 0, 0, TStability::Unstable},
        {"N of 0", {1, 2}, 0, 1, 0, 0, 0, kNaN, kNaN, kNaN, TStability::NoReadings},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message from this pass of the loop.
        SCOPED_TRACE(c.Name);
        const TReadingStats s = LastReadingStats(c.Readings, c.Count);
        EXPECT_EQ(s.Window, c.Window);
        EXPECT_EQ(s.Valid, c.Valid);
        EXPECT_EQ(s.Unreadable, c.Unreadable);
        ExpectValue(s.Mean, c.Mean, "mean");
        ExpectValue(s.Spread, c.Spread, "spread");
        ExpectValue(s.StdDev, c.StdDev, "standard deviation");
        // Stability is judged from the statistics together with the same N and a separate limit,
        // so one set of statistics can be judged against several limits.
        EXPECT_EQ(StabilityOf(s, c.Count, c.Limit), c.Stability);
    }
    // Equal readings average to themselves exactly (0.1 * 7 / 7 is not 0.1 in doubles).
    const std::vector<double> tenths(7, 0.1);
    // EXPECT_EQ, not EXPECT_NEAR: the mean of equal readings must come back bit for bit, not
    // merely close.
    EXPECT_EQ(LastReadingStats(tenths, 7).Mean, 0.1);
    // The two checks give 0.005 for 3 and 5 for 0, that is 5 × 10^−argument, five units of the
    // last digit.
    EXPECT_DOUBLE_EQ(DefaultStabilityLimit(3), 0.005);
    EXPECT_DOUBLE_EQ(DefaultStabilityLimit(0), 5);
}

TEST(StableReadings, SettingsRememberedPerQuantityAndBadValuesDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // AppData is pointed at the temporary folder before the first Load, so the defaults below come
    // from an empty place and the saves land there.
    qputenv("AppData", QFile::encodeName(dir.path()));
    const QString ohms = QStringLiteral("Сопротивление (Ом)"), kelvins = QStringLiteral("Температура (K)");
    // Nothing saved yet: N defaults to 5 and the limit is NaN, meaning none has been chosen.
    TStableReadingSettings s = TStableReadingSettings::Load(ohms);
    EXPECT_EQ(s.Count, 5);
    EXPECT_TRUE(std::isnan(s.Limit));

    s.Count = 12;
    s.Limit = 0.02;
    s.Save(ohms);
    // Saved under ohms and loaded under kelvins: the count carries over, the limit does not,
    // because limits are kept per quantity name.
    TStableReadingSettings k = TStableReadingSettings::Load(kelvins);
    EXPECT_EQ(k.Count, 12) << "N is one for every scheme";
    EXPECT_TRUE(std::isnan(k.Limit)) << "a limit in ohms is no limit in kelvins";
    k.Limit = 0.5;
    k.Save(kelvins);
    EXPECT_DOUBLE_EQ(TStableReadingSettings::Load(ohms).Limit, 0.02);
    EXPECT_DOUBLE_EQ(TStableReadingSettings::Load(kelvins).Limit, 0.5);

    // Text is what follows the [TakePoint] header in a hand-written file. Count is the N expected
    // after loading it. LimitKept says whether the limit read from it survives.
    struct Case {
        const char* Text;
        int Count;
        bool LimitKept;
    };
    // Out-of-range counts are pulled into 1..100 (1000 becomes 100, 0 becomes 1), and a count that
    // is not a number falls back to 5. A negative, non-numeric or infinite limit is dropped, while
    // 0 is kept.
    for (const Case& c : {Case{"Count=1000\n[StabilityLimits]\nX=-1\n", 100, false},
                          Case{"Count=0\n[StabilityLimits]\nX=abc\n", 1, false},
                          Case{"Count=many\n[StabilityLimits]\nX=inf\n", 5, false},
                          Case{"Count=7\n[StabilityLimits]\nX=0\n", 7, true}}) {
        SCOPED_TRACE(c.Text);
        // Overwrites the whole settings file, so each case starts from only its own text.
        WriteText(TStableReadingSettings::File(), QByteArray("[TakePoint]\n") + c.Text);
        // Loaded with an empty quantity name; only the limit read that way is checked.
        const TStableReadingSettings bad = TStableReadingSettings::Load(QString());
        EXPECT_EQ(bad.Count, c.Count);
        EXPECT_EQ(!std::isnan(bad.Limit), c.LimitKept);
    }

    // A settings file that cannot be written: defaults in, a clear error out.
    QFile::remove(TStableReadingSettings::File());
    // A folder in place of the file: the file cannot be written, yet Load still gives the defaults
    // and Save throws instead of failing silently.
    ASSERT_TRUE(QDir().mkpath(TStableReadingSettings::File()));
    EXPECT_EQ(TStableReadingSettings::Load(ohms).Count, 5);
    EXPECT_THROW(s.Save(ohms), std::runtime_error);
}

namespace {
// Monitoring fixture with helpers that feed readings straight into the main window and type into
// the dialog's fields.
class TakePointTest : public FitwellMonitoringTest {
protected:
    // Each value goes in as the first of three monitored values; the other two stay fixed at 3.25
    // and 28, so only X moves.
    void Feed(std::initializer_list<float> aX)
    {
        for (float x : aX)
            FForm->AfterMonitoring({x, 3.25f, 28.0f});
    }
    // Replaces the text of a spin box with real keys.
    static void Type(QAbstractSpinBox* aBox, const QString& aText)
    {
        // Focus first, so the key events below reach the spin box and not another widget.
        aBox->setFocus();
        // Ctrl+A selects the current text, so the typed text replaces it instead of being
        // appended.
        QTest::keyClick(aBox, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(aBox, aText);
    }
    // Reads a label of the dialog, found by its object name.
    static QString Text(QWidget* aDialog, const char* aLabel) { return Ctl<QLabel>(aDialog, aLabel)->text(); }
};
} // namespace

TEST_F(TakePointTest, LightAndTextsFollowTheReadingsNAndTheLimitAndCancelTakesNothing)
{
    // Russian locale: the expected texts use a decimal comma ("101,501 Ом"), and the typed limit
    // "0,02" must parse the same way.
    LocaleScope russian(QLocale(QLocale::Russian, QLocale::Russia));
    TMonitoringPanel* panel = OpenOnMonitoring();
    // Point count before the dialog, to prove that Отмена adds nothing.
    const size_t points = FForm->Calib().Points.size();
    // Fed before the dialog opens: the dialog starts from readings taken earlier, not only from
    // those that arrive while it is open.
    Feed({101.5f, 101.502f});
    // The handler runs once the modal dialog is shown, inside its event loop. Everything below
    // happens while the dialog is open.
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<TTakePointDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Снять точку");
        auto* count = Ctl<QSpinBox>(dialog, "sbxReadingCount");
        auto* limit = Ctl<QDoubleSpinBox>(dialog, "sbxStabilityLimit");
        auto* take = Ctl<QPushButton>(dialog, "sbTake");
        EXPECT_EQ(count->value(), 5);
        EXPECT_DOUBLE_EQ(limit->value(), 0.005) << "five units of X's last digit";
        // Two of five: yellow, the mean of both, OK enabled.
        EXPECT_EQ(dialog->Stability(), TStability::Collecting);
        EXPECT_EQ(Text(dialog, "lbStability"), "Набираются показания: 2 из 5");
        EXPECT_EQ(Text(dialog, "lbReadings"), "2 из 5");
        // (101.5 + 101.502) / 2 = 101.501. The spread 0.002 is shown with four decimals.
        EXPECT_EQ(Text(dialog, "lbMean"), "101,501 Ом");
        EXPECT_EQ(Text(dialog, "lbSpread"), "0,0020 Ом");
        EXPECT_TRUE(take->isEnabled());
        // Nothing in this test started the monitoring; the readings were fed by hand, so the
        // dialog reports it as stopped.
        EXPECT_TRUE(Text(dialog, "lbMonitoringState").contains("остановлен"));
        SaveShot(dialog, "takepoint_collecting");

        // Readings come while the dialog is open: five within the limit, green.
        Feed({101.504f, 101.503f, 101.501f});
        EXPECT_EQ(dialog->Stability(), TStability::Stable);
        EXPECT_EQ(Text(dialog, "lbStability"), "Стабильно: разброс не больше допустимого");
        EXPECT_EQ(Text(dialog, "lbMean"), "101,502 Ом");
        EXPECT_EQ(Text(dialog, "lbSpread"), "0,0040 Ом");
        EXPECT_EQ(Text(dialog, "lbReadings"), "5 из 5");
        SaveShot(dialog, "takepoint_stable");

        // A jump: the oldest falls out, the spread exceeds the limit, red; still takeable.
        Feed({101.52f});
        EXPECT_EQ(dialog->Stability(), TStability::Unstable);
        EXPECT_EQ(Text(dialog, "lbStability"), "Нестабильно: разброс больше допустимого");
        EXPECT_EQ(Text(dialog, "lbSpread"), "0,0190 Ом");
        EXPECT_TRUE(take->isEnabled());
        SaveShot(dialog, "takepoint_unstable");

        // N = 1: only the jump, no deviation from one reading.
        Type(count, "1");
        EXPECT_EQ(dialog->Stability(), TStability::Stable);
        EXPECT_EQ(Text(dialog, "lbMean"), "101,520 Ом");
        EXPECT_EQ(Text(dialog, "lbStdDev"), "---");
        // Back to five and a wider limit.
        Type(count, "5");
        EXPECT_EQ(dialog->Stability(), TStability::Unstable);
        // Raising the limit to 0.02 admits the spread of 0.019, and the window turns Stable.
        Type(limit, "0,02");
        EXPECT_DOUBLE_EQ(limit->value(), 0.02);
        EXPECT_EQ(dialog->Stability(), TStability::Stable);

        // An unreadable cycle is counted, not averaged.
        Feed({std::numeric_limits<float>::quiet_NaN()});
        EXPECT_EQ(Text(dialog, "lbReadings"), "4 из 5, не прочитано: 1");
        EXPECT_EQ(Text(dialog, "lbStability"), "Прочитаны не все показания: 4 из 5");
        EXPECT_EQ(dialog->Stability(), TStability::Collecting);
        QTest::mouseClick(Ctl<QPushButton>(dialog, "sbCancel"), Qt::LeftButton);
    });
    Click(panel->sbGetPoint, panel->tbMonitoring);
    EXPECT_EQ(FModal.Pending(), 0);
    // Cancelling neither adds a point nor marks the calibration as changed.
    EXPECT_EQ(FForm->Calib().Points.size(), points) << "Отмена takes nothing";
    EXPECT_FALSE(FForm->Calib().FChanged);

    // N and the limit are remembered.
    FModal.Then([&](QWidget* w) {
        EXPECT_EQ(Ctl<QSpinBox>(w, "sbxReadingCount")->value(), 5);
        EXPECT_DOUBLE_EQ(Ctl<QDoubleSpinBox>(w, "sbxStabilityLimit")->value(), 0.02);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    Click(panel->sbGetPoint, panel->tbMonitoring);
    EXPECT_EQ(FModal.Pending(), 0);
    EXPECT_EQ(FForm->Calib().Points.size(), points);
    // The limit is stored under the quantity of X in this scheme, which is resistance in ohms.
    EXPECT_DOUBLE_EQ(TStableReadingSettings::Load(QStringLiteral("Сопротивление (Ом)")).Limit, 0.02);
}

TEST_F(TakePointTest, NoReadingsNoPointThenTheMeanGoesIntoTheEditPointDialog)
{
    TMonitoringPanel* panel = OpenOnMonitoring();
    const size_t points = FForm->Calib().Points.size();
    // Never monitored: a message says what to do.
    FModal.Answer("OK");
    Click(panel->sbGetPoint, panel->tbMonitoring);
    EXPECT_EQ(FModal.Pending(), 0);
    ASSERT_EQ(FModal.Texts.size(), 1);
    EXPECT_TRUE(FModal.Texts[0].startsWith("Нет показаний мониторинга")) << FModal.Texts[0].toStdString();

    {
        // Running, nothing read yet: the dialog opens, says so and waits.
        TTakePointDialog waiting(FForm->Scheme(), [](int) { return std::vector<double>(); });
        // Running but with nothing read: "Взять" stays disabled and the state label says the
        // monitoring is going.
        waiting.SetMonitoringRunning(true);
        EXPECT_FALSE(waiting.sbTake->isEnabled());
        EXPECT_EQ(waiting.lbStability->text(), "Нет показаний: мониторинг ещё ничего не прочитал");
        EXPECT_EQ(waiting.lbReadings->text(), "0 из 5");
        EXPECT_TRUE(waiting.lbMonitoringState->text().contains("идёт"));
    }

    // Only unreadable cycles: the dialog says so and takes nothing, not even on Enter.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Five unreadable cycles fill the default window of 5, so nothing readable is left to average.
    Feed({nan, nan, nan, nan, nan});
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<TTakePointDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(Ctl<QPushButton>(dialog, "sbTake")->isEnabled());
        EXPECT_EQ(Text(dialog, "lbStability"), "Нет показаний: ни одно из последних 5 не прочитано");
        EXPECT_EQ(Text(dialog, "lbMean"), "---");
        SaveShot(dialog, "takepoint_unreadable");
        // Return in a field would usually press the default button; here the dialog stays open
        // because nothing can be taken.
        QTest::keyClick(Ctl<QSpinBox>(dialog, "sbxReadingCount"), Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
        QTest::mouseClick(Ctl<QPushButton>(dialog, "sbCancel"), Qt::LeftButton);
    });
    Click(panel->sbGetPoint, panel->tbMonitoring);
    EXPECT_EQ(FModal.Pending(), 0);
    EXPECT_EQ(FForm->Calib().Points.size(), points);

    // "Взять": the mean of the readable ones becomes the new point's X, Y = 0. Settings that
    // cannot be kept are said, and the point is taken all the same.
    Feed({102.0f, 102.25f, 102.5f});
    // Cancelling above saved settings; replacing the file with a folder makes the next save fail.
    QFile::remove(TStableReadingSettings::File()); // kept by "Отмена" above
    ASSERT_TRUE(QDir().mkpath(TStableReadingSettings::File()));
    FModal.Then([](QWidget* w) {
        ASSERT_NE(qobject_cast<TTakePointDialog*>(w), nullptr);
        QTest::mouseClick(Ctl<QPushButton>(w, "sbTake"), Qt::LeftButton);
    });
    // Answers the message about the settings file, which comes between "Взять" and the point
    // dialog.
    FModal.Answer("OK");
    FModal.Then([](QWidget* w) {
        auto* dialog = qobject_cast<TEditPointForm*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_DOUBLE_EQ(dialog->sbxParamX->value(), 102.25);
        EXPECT_DOUBLE_EQ(dialog->sbxParamY->value(), 0);
        SaveShot(dialog, "monitoring_get_point");
        QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Click(panel->sbGetPoint, panel->tbMonitoring);
    EXPECT_EQ(FModal.Pending(), 0);
    // Two messages: the one with no readings at the start, and the settings error naming
    // takepoint.ini.
    ASSERT_EQ(FModal.Texts.size(), 2);
    EXPECT_TRUE(FModal.Texts[1].contains("takepoint.ini")) << FModal.Texts[1].toStdString();
    ASSERT_EQ(FForm->Calib().Points.size(), points + 1);
    bool found = false;
    for (const TCalibPoint& p : FForm->Calib().Points)
        found = found || (p.X == 102.25f && p.Y == 0.0f);
    EXPECT_TRUE(found);
    // Clears the change flag that the new point set, so the calibration is treated as unchanged
    // for the rest of the fixture.
    FForm->Calib().FChanged = false;
}

TEST_F(TakePointTest, TheMonitoringGoesOnWhileTheDialogIsOpen)
{
    TMonitoringPanel* panel = OpenOnMonitoring();
    // Starts the real monitoring thread and waits for its green light before opening the dialog.
    Click(panel->sbMonitoring, panel->tbMonitoring);
    ASSERT_TRUE(WaitFor([&] { return panel->Light() == TMonitoringPanel::TLight::Green; }));
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<TTakePointDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(Text(dialog, "lbMonitoringState").contains("идёт"));
        // N = 2, so two new readings from the thread fill the window.
        Type(Ctl<QSpinBox>(dialog, "sbxReadingCount"), "2");
        // The instrument's value moves; the thread's readings reach the open dialog.
        FSim.FDevice->Poke('R', 0x0000, SingleBytes(104.0f));
        // Passes only once both readings in the window come from after the poke. 104 is exact in
        // double, so == is sound.
        EXPECT_TRUE(WaitFor([&] { return dialog->Stats().Valid == 2 && dialog->Stats().Mean == 104.0; }));
        EXPECT_TRUE(panel->Running());
        EXPECT_EQ(dialog->Stability(), TStability::Stable);
        // Stopped under the dialog (a thread error would do this): it says no more will come.
        panel->StopMonitoring();
        EXPECT_TRUE(Text(dialog, "lbMonitoringState").contains("остановлен"));
        QTest::mouseClick(Ctl<QPushButton>(dialog, "sbCancel"), Qt::LeftButton);
    });
    Click(panel->sbGetPoint, panel->tbMonitoring);
    EXPECT_EQ(FModal.Pending(), 0);
    // Closing the dialog does not restart the monitoring that was stopped under it.
    EXPECT_FALSE(panel->Running());
}
