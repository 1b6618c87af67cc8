// The combined screen on a display wide enough for every panel's design size and on one that is
// not (800 x 800, run as a child of this test program): the panels shrink or give way, but no
// two visible panels ever cover each other, and each one's content stays inside it.

#include "apptestutil.h"
#include "emulationterminal.h"
#include "mainform.h"

#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QScreen>

using namespace apptest;

namespace {

QRect InWindow(const QWidget* aWidget, const QWidget* aWindow)
{
    return QRect(aWidget->mapTo(aWindow, QPoint(0, 0)), aWidget->size());
}

// Every visible panel lies inside the window's central area, and no two of them intersect.
void ExpectNoOverlap(TMainForm& aForm, const QString& aWhat)
{
    const std::string what = aWhat.toStdString();
    // Layouts settle through queued events (the window's relayout, the splitter's fit, the panel's scale).
    TGraphicMonitoringPanel* graphic = aForm.GraphicMonitoringFrame()->GraphicPanel;
    WaitUntil([&] { return !graphic->isVisible() || graphic->rect().contains(graphic->Content()->geometry()); }, 5000);
    Pump(50);
    const QRect central = InWindow(aForm.centralWidget(), &aForm);
    std::vector<std::pair<QString, QRect>> shown;
    for (TAttachableFrame* panel : aForm.Panels())
        if (panel->isVisible() && panel->window() == &aForm)
            shown.emplace_back(panel->objectName(), InWindow(panel, &aForm));
    ASSERT_GE(shown.size(), 2u) << what;
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(central.contains(shown[i].second))
            << what << ": " << shown[i].first.toStdString() << " leaves the window";
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].second.intersects(shown[j].second))
                << what << ": " << shown[i].first.toStdString() << " and " << shown[j].first.toStdString();
    }
    // The graphic panel's dials fit inside it, whatever it was given.
    if (graphic->isVisible()) {
        const QRect content = graphic->Content()->geometry();
        EXPECT_TRUE(graphic->rect().contains(content))
            << what << ": " << content.x() << "," << content.y() << " " << content.width() << "x" << content.height()
            << " in " << graphic->width() << "x" << graphic->height() << " at scale " << graphic->Scale();
        EXPECT_GE(graphic->Scale(), TGraphicMonitoringPanel::MinScale) << what;
    }
}

void ExpectNoOverlapInEveryArrangement(const QString& aScreen)
{
    TConfigFolder config;
    TMainForm form;
    form.Rig().SetPollIntervalMs(200);
    form.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
    form.OperationalModeClick(TOperationalMode::Extended);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Live values, as the manual's picture shows them.
    QTest::mouseClick(form.ControlFrame()->StartZephyrSpeedButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form.Rig().Thread() != nullptr; }));
    Pump(1200);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(form.width(), screen.width());
    ExpectNoOverlap(form, aScreen + QStringLiteral(" graphic, extended"));
    Shot(&form, QStringLiteral("layout_%1_graphic_extended").arg(aScreen));

    form.OperationalModeClick(TOperationalMode::Simple);
    Pump(100);
    ExpectNoOverlap(form, aScreen + QStringLiteral(" graphic, simple"));
    Shot(&form, QStringLiteral("layout_%1_graphic_simple").arg(aScreen));

    form.OperationalModeClick(TOperationalMode::Extended);
    form.GridMonitoringAction->trigger();
    Pump(100);
    ExpectNoOverlap(form, aScreen + QStringLiteral(" grid, extended"));
    Shot(&form, QStringLiteral("layout_%1_grid_extended").arg(aScreen));

    // The operator narrows the window as far as it goes.
    form.GraphicMonitoringAction->trigger();
    form.resize(form.minimumSize());
    Pump(100);
    ExpectNoOverlap(form, aScreen + QStringLiteral(" graphic, smallest window"));
    form.Rig().StopNow();
}

} // namespace

TEST(MainFormLayout, PanelsNeverOverlap)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ExpectNoOverlapInEveryArrangement(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()));
}

// The same on the off-screen plugin's own 800 x 800 display (how the manual's picture is made).
TEST(MainFormLayout, PanelsNeverOverlapOnASmallDisplay)
{
    if (!qEnvironmentVariableIsEmpty("QRM_TEST_SCREEN"))
        GTEST_SKIP() << "already the child run";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QRM_TEST_SCREEN"), QStringLiteral("800x800"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")); // not this run's 1920 x 1080
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MainFormLayout.PanelsNeverOverlap")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

namespace {

// Every visible label shows its whole text, or keeps the whole text as its hint.
void ExpectTextsWholeOrHinted(QWidget* aWindow, const std::string& aWhat)
{
    for (QLabel* L : aWindow->findChildren<QLabel*>()) {
        if (!L->isVisible() || L->wordWrap() || L->text().isEmpty() || L->textFormat() == Qt::RichText ||
            Qt::mightBeRichText(L->text()))
            continue;
        int needed = 0;
        for (const QString& line : L->text().split(QLatin1Char('\n')))
            needed = std::max(needed, L->fontMetrics().horizontalAdvance(line));
        const bool whole = needed <= L->contentsRect().width() + 1;
        EXPECT_TRUE(whole || !L->toolTip().isEmpty())
            << aWhat << ": " << L->objectName().toStdString() << " \"" << L->text().toStdString() << "\" needs "
            << needed << " px, has " << L->contentsRect().width();
    }
}

void ExpectWindowOnScreen(TMainForm& aForm, const QString& aWhat)
{
    const std::string what = aWhat.toStdString();
    WaitUntil([] { return false; }, 150); // queued relayouts and fits
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(aForm.frameGeometry()))
        << what << ": window " << aForm.frameGeometry().x() << "," << aForm.frameGeometry().y() << " "
        << aForm.frameGeometry().width() << "x" << aForm.frameGeometry().height() << " on " << area.width() << "x"
        << area.height() << " min " << aForm.minimumWidth() << "x" << aForm.minimumHeight() << " hint "
        << aForm.minimumSizeHint().width() << "x" << aForm.minimumSizeHint().height() << " central "
        << aForm.centralWidget()->minimumSizeHint().width() << "x" << aForm.centralWidget()->minimumSizeHint().height();
    const QRect status(aForm.StatusBar->mapToGlobal(QPoint(0, 0)), aForm.StatusBar->size());
    EXPECT_TRUE(aForm.StatusBar->isVisible() && area.contains(status)) << what << ": status bar";
    // The last journal entry keeps room to be read.
    EXPECT_GE(aForm.LastEventLabel->width(), 150) << what;
    ExpectTextsWholeOrHinted(&aForm, what);
}

} // namespace

// At the operators' screen sizes (this run's 1920 x 1080; 1366 x 768 and 1024 x 768 as child
// runs), with the recording and MQTT on, in every view and mode: the whole window on the screen,
// centred at the first start, every text whole or hinted. Screenshots layout_<size>_<view>_<mode>.
TEST(MainFormLayout, EveryViewAndModeOnScreenAndReadable)
{
    TConfigFolder config;
    config.WriteConfig("[MQTT]\nPublish=1\neiMQTTHost=127.0.0.1\neiMQTTPort=1\n[ChartFrame]\nRecording=1\n");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    TMainForm form;
    form.Rig().SetPollIntervalMs(200);
    form.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    WaitUntil([] { return false; }, 150);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((form.frameGeometry().center() - area.center()).manhattanLength(), 4) << "not centred at the first start";
    QTest::mouseClick(form.ControlFrame()->StartZephyrSpeedButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form.Rig().Thread() != nullptr; }));
    ASSERT_TRUE(WaitUntil([&] { return form.GridMonitoringFrame()->GridPanel->MonitoringStringGrid->item(0, 2)->text() != QStringLiteral("---"); }));
    ASSERT_TRUE(form.RecordingLabel->isVisible());
    for (const TOperationalMode mode : {TOperationalMode::Simple, TOperationalMode::Extended}) {
        const QString modeName = mode == TOperationalMode::Simple ? QStringLiteral("simple") : QStringLiteral("extended");
        // As the menu leaves them: the item checked, then its handler.
        (mode == TOperationalMode::Simple ? form.SimpleModeAction : form.ExtendedModeAction)->setChecked(true);
        form.OperationalModeClick(mode);
        form.UnitedViewAction->setChecked(true);
        form.GraphicMonitoringAction->setChecked(true);
        form.UnitedViewClick();
        ExpectWindowOnScreen(form, size + QStringLiteral(" combined graphic ") + modeName);
        Shot(&form, QStringLiteral("layout_%1_combined_graphic_%2").arg(size, modeName));
        form.GridMonitoringAction->setChecked(true);
        form.UnitedViewClick();
        ExpectWindowOnScreen(form, size + QStringLiteral(" combined grid ") + modeName);
        Shot(&form, QStringLiteral("layout_%1_combined_grid_%2").arg(size, modeName));
        form.TabbedViewAction->setChecked(true);
        form.TabbedViewClick();
        for (int tab = 0; tab < 4; ++tab) {
            form.View()->TabbedTabControl->setCurrentIndex(tab);
            ExpectWindowOnScreen(form, size + QStringLiteral(" tab %1 ").arg(tab) + modeName);
            Shot(&form, QStringLiteral("layout_%1_tab%2_%3").arg(size).arg(tab).arg(modeName));
        }
    }
    // On a screen as wide as the operators' the grid shows every name and value whole.
    if (screen.width() >= 1920) {
        form.UnitedViewAction->setChecked(true);
        form.GridMonitoringAction->setChecked(true);
        form.UnitedViewClick();
        WaitUntil([] { return false; }, 150);
        QTableWidget* grid = form.GridMonitoringFrame()->GridPanel->MonitoringStringGrid;
        for (int row = 0; row < grid->rowCount(); ++row)
            for (int column : {1, 2}) {
                const QString text = grid->item(row, column)->text();
                EXPECT_LE(grid->fontMetrics().horizontalAdvance(text) + 8, grid->columnWidth(column))
                    << text.toStdString();
            }
    }
    form.Rig().StopNow();
}

TEST(MainFormLayout, EveryViewAndModeOnSmallerScreens)
{
    if (!qEnvironmentVariableIsEmpty("QRM_TEST_SCREEN"))
        GTEST_SKIP() << "already a child run";
    for (const char* size : {"1366x768", "1024x768"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QRM_TEST_SCREEN"), QString::fromLatin1(size));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MainFormLayout.EveryViewAndModeOnScreenAndReadable")});
        ASSERT_TRUE(child.waitForFinished(240000)) << size;
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << size << "\n" << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << size;
    }
}
