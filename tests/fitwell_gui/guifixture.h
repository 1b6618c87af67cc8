#pragma once
// The window against the simulated instrument on a pty, in a per-test user folder, and a watcher
// that answers modal dialogs (message boxes, the selection dialog) with real clicks.

#include "calibchart.h"
#include "calibdocument.h"
#include "monitoringchart.h"
#include "monitoringpanel.h"
#include "fitwell/fitwelltestutil.h"
#include "fitwell/simfixture.h"
#include "mainform.h"
#include "singles.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <deque>
#include <functional>

inline QString GuiShotPath(const QString& aName)
{
    const QString dir = QStringLiteral(QRM_BINARY_DIR "/screenshots/fitwell_gui");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + aName + QStringLiteral(".png");
}

// A control of a window by its object name (the window keeps its controls private).
template <class T>
T* Ctl(QObject* aWindow, const char* aName)
{
    T* control = aWindow->findChild<T*>(QLatin1String(aName));
    if (!control)
        ADD_FAILURE() << "no control " << aName;
    return control;
}

// The parameter boxes whose names begin with aPrefix, by their number ("sbxFloatCalibParameter0", ...).
inline std::vector<QDoubleSpinBox*> ParameterBoxes(QObject* aWindow, const char* aPrefix)
{
    std::vector<QDoubleSpinBox*> boxes;
    while (auto* box = aWindow->findChild<QDoubleSpinBox*>(QLatin1String(aPrefix) + QString::number(boxes.size())))
        boxes.push_back(box);
    return boxes;
}

inline void SaveShot(QWidget* aWidget, const QString& aName)
{
    QCoreApplication::processEvents(); // the chart replots on the event loop
    aWidget->grab().save(GuiShotPath(aName));
}

// Answers the modal windows that show, one action per window, in order. Records message texts.
class ModalWatcher {
public:
    using Action = std::function<void(QWidget*)>;
    ModalWatcher()
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    // Clicks the button with this text on the next message box.
    void Answer(const QString& aButton, const QString& aShotName = QString())
    {
        FActions.push_back([this, aButton, aShotName](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                ADD_FAILURE() << "expected a message box, got " << w->metaObject()->className();
                w->close();
                return;
            }
            if (!aShotName.isEmpty())
                SaveShot(box, aShotName);
            for (QAbstractButton* b : box->buttons())
                if (b->text() == aButton) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            ADD_FAILURE() << "no button " << aButton.toStdString() << " on \"" << box->text().toStdString() << "\"";
            box->close();
        });
    }
    void Then(Action aAction) { FActions.push_back(std::move(aAction)); }
    QStringList Texts;
    int Pending() const { return int(FActions.size()); }

private:
    void Poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == FLast || !w->isVisible())
            return;
        if (w->objectName() == QLatin1String("ProgressForm"))
            return; // progress windows are handled by the test itself
        FLast = w;
        if (auto* box = qobject_cast<QMessageBox*>(w))
            Texts << box->text();
        if (FActions.empty()) {
            ADD_FAILURE() << "unexpected modal window " << w->metaObject()->className() << " "
                          << (qobject_cast<QMessageBox*>(w) ? qobject_cast<QMessageBox*>(w)->text().toStdString() : "");
            QTimer::singleShot(0, w, [w] { w->close(); });
            return;
        }
        Action action = std::move(FActions.front());
        FActions.pop_front();
        QTimer::singleShot(0, w, [action, w] { action(w); });
    }
    QTimer FTimer;
    std::deque<Action> FActions;
    QPointer<QWidget> FLast;
};

// A per-test user folder, the demo scheme (optionally edited), the simulator on a pty.
class FitwellGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        qputenv("AppData", QFile::encodeName(FDir.path() + QStringLiteral("/appdata")));
        qputenv("QRM_LOCK_DIR", QFile::encodeName(FDir.path()));
        QDir().mkpath(FDir.path() + QStringLiteral("/appdata"));
        FSim.FDevice->SetIdentification("QRM-DEMO 24681357 r1.05");
        FSim.FDevice->Poke('I', 0x0010, QByteArray("24681357"));
        WriteText(ExchangeFile(), FSim.ExchangeIni());
        WriteScheme({});
    }
    void TearDown() override { FForm.reset(); }

    // The demo scheme with some lines replaced ("Key=" prefix -> new line).
    void WriteScheme(const std::vector<std::pair<QByteArray, QByteArray>>& aReplace)
    {
        QByteArray text = ReadBytes(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
        for (const auto& [from, to] : aReplace)
            text.replace(from, to);
        WriteText(SchemeFile(), text);
    }
    QString SchemeFile() const { return FDir.filePath(QStringLiteral("thermo.ini")); }
    QString ExchangeFile() const { return FDir.filePath(QStringLiteral("exchange.ini")); }
    QString DemoCalib() const { return QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"); }
    QString CalibsFolder() const { return FForm->Scheme().GetCalibsFolder(); }

    // Starts the window with the scheme, the connection file and aMore.
    TMainForm* Open(const QStringList& aMore = {}, bool aWithDefaults = true)
    {
        QStringList parameters = aMore;
        if (aWithDefaults)
            parameters << QStringLiteral("/scheme:") + SchemeFile() << QStringLiteral("/exchange:") + ExchangeFile();
        FForm = std::make_unique<TMainForm>(parameters);
        FStarted = FForm->Startup();
        FForm->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
        return FForm.get();
    }

    void Click(QAction* aAction, QToolBar* aBar = nullptr)
    {
        QToolBar* bar = aBar ? aBar : Ctl<QToolBar>(FForm.get(), "tbMain");
        QWidget* button = bar->widgetForAction(aAction);
        ASSERT_NE(button, nullptr) << aAction->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        // A device command runs on the worker: its end (and its messages) come back as events.
        EXPECT_TRUE(WaitFor([this] { return !FForm || !FForm->Busy(); }, 60000)) << "the device job ends";
    }
    // Waits (serving events) until aDone or the time is up.
    static bool WaitFor(const std::function<bool()>& aDone, int aMs = 10000)
    {
        return QTest::qWaitFor(aDone, aMs);
    }

    QTemporaryDir FDir;
    SimInstrumentOnPty FSim;
    std::unique_ptr<TMainForm> FForm;
    bool FStarted = false;
    ModalWatcher FModal;
};

// The demo's live values in the simulator (X, the reference and the housing temperature), and the
// window opened on its "Мониторинг" tab.
class FitwellMonitoringTest : public FitwellGuiTest {
protected:
    void SetUp() override
    {
        FitwellGuiTest::SetUp();
        FSim.FDevice->Poke('R', 0x0000, SingleBytes(101.5f));
        FSim.FDevice->Poke('R', 0x0004, SingleBytes(3.25f));
        FSim.FDevice->Poke('R', 0x0008, SingleBytes(28.0f));
    }
    TMonitoringPanel* OpenOnMonitoring()
    {
        TMainForm* form = Open();
        QTabBar* tabs = Ctl<QTabWidget>(form, "tcMain")->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        return Ctl<TMonitoringPanel>(form, "MonitoringPanel");
    }
};
