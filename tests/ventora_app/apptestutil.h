#pragma once
// Shared helpers of the window tests: a private config folder, waiting with the event loop
// running, acting on the next modal dialog, real clicks on menus, screenshots.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace apptest {

// AppData points at a fresh folder for the test's whole life.
class TConfigFolder {
public:
    TConfigFolder()
    {
        FOld = qgetenv("AppData");
        qputenv("AppData", FDir.path().toUtf8());
    }
    ~TConfigFolder() { qputenv("AppData", FOld); }
    QString Path() const { return FDir.path(); }
    // The program's folder: <AppData>/<executable name>/.
    QString ProgramFolder() const
    {
        return FDir.path() + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
               QLatin1Char('/');
    }
    QString ConfigFile() const { return ProgramFolder() + QStringLiteral("configuration.ini"); }
    void WriteConfig(const QByteArray& aText) const
    {
        QDir().mkpath(ProgramFolder());
        QFile file(ConfigFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aText);
    }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
};

template <class Pred>
bool WaitUntil(Pred aPred, int aTimeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!aPred()) {
        if (timer.elapsed() > aTimeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void Pump(int aMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < aMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs aAction on the next modal dialog that is not aExcept, as soon as it is shown.
// aAccept, when given, must also agree.
inline void OnNextModal(std::function<void(QWidget*)> aAction, QWidget* aExcept = nullptr,
                        std::function<bool(QWidget*)> aAccept = {})
{
    auto* timer = new QTimer;
    QPointer<QWidget> except(aExcept);
    QObject::connect(timer, &QTimer::timeout, [timer, aAction, except, aAccept] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == except.data() || !modal->isVisible() || (aAccept && !aAccept(modal)))
            return;
        timer->stop();
        timer->deleteLater();
        aAction(modal);
    });
    timer->start(20);
}

// Runs aAction on the first visible top-level window of type T, once.
template <class T>
void OnNextTopLevel(std::function<void(T*)> aAction)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, aAction] {
        for (QWidget* L : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<T*>(L); window && window->isVisible()) {
                timer->stop();
                timer->deleteLater();
                aAction(window);
                return;
            }
    });
    timer->start(10);
}

inline QPushButton* ButtonByText(QWidget* aParent, const QString& aText)
{
    for (QPushButton* L : aParent->findChildren<QPushButton*>())
        if (L->text().remove(QLatin1Char('&')) == aText && L->isVisible())
            return L;
    return nullptr;
}

inline void ClickButton(QWidget* aParent, const QString& aText)
{
    QPushButton* L = ButtonByText(aParent, aText);
    ASSERT_NE(L, nullptr) << aText.toStdString();
    QTest::mouseClick(L, Qt::LeftButton);
}

// A real click path: the menu's title in the bar, then the item in the popup (sub-menus too).
inline void ClickMenu(QMenuBar* aBar, const QStringList& aPath)
{
    QAction* top = nullptr;
    for (QAction* L : aBar->actions())
        if (L->text() == aPath.first())
            top = L;
    ASSERT_NE(top, nullptr) << aPath.first().toStdString();
    QTest::mouseClick(aBar, Qt::LeftButton, {}, aBar->actionGeometry(top).center());
    QMenu* menu = top->menu();
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 3000));
    for (int i = 1; i < aPath.size(); ++i) {
        QAction* item = nullptr;
        for (QAction* L : menu->actions())
            if (L->text() == aPath[i])
                item = L;
        ASSERT_NE(item, nullptr) << aPath[i].toStdString();
        ASSERT_TRUE(item->isEnabled()) << aPath[i].toStdString();
        if (item->menu()) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            QMenu* sub = item->menu();
            ASSERT_TRUE(WaitUntil([&] { return sub->isVisible(); }, 3000));
            menu = sub;
            continue;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }
}

inline QString ShotPath(const QString& aName)
{
    const QString dir = QStringLiteral(QRM_BINARY_DIR "/screenshots/ventora_app");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + aName + QStringLiteral(".png");
}

inline void Shot(QWidget* aWidget, const QString& aName) { EXPECT_TRUE(aWidget->grab().save(ShotPath(aName))); }

} // namespace apptest
