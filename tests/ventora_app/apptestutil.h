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
        QFile LFile(ConfigFile());
        ASSERT_TRUE(LFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        LFile.write(aText);
    }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
};

template <class Pred>
bool WaitUntil(Pred aPred, int aTimeoutMs = 20000)
{
    QElapsedTimer LTimer;
    LTimer.start();
    while (!aPred()) {
        if (LTimer.elapsed() > aTimeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void Pump(int aMs)
{
    QElapsedTimer LTimer;
    LTimer.start();
    while (LTimer.elapsed() < aMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs aAction on the next modal dialog that is not aExcept, as soon as it is shown.
// aAccept, when given, must also agree.
inline void OnNextModal(std::function<void(QWidget*)> aAction, QWidget* aExcept = nullptr,
                        std::function<bool(QWidget*)> aAccept = {})
{
    auto* LTimer = new QTimer;
    QPointer<QWidget> LExcept(aExcept);
    QObject::connect(LTimer, &QTimer::timeout, [LTimer, aAction, LExcept, aAccept] {
        QWidget* LModal = QApplication::activeModalWidget();
        if (!LModal || LModal == LExcept.data() || !LModal->isVisible() || (aAccept && !aAccept(LModal)))
            return;
        LTimer->stop();
        LTimer->deleteLater();
        aAction(LModal);
    });
    LTimer->start(20);
}

// Runs aAction on the first visible top-level window of type T, once.
template <class T>
void OnNextTopLevel(std::function<void(T*)> aAction)
{
    auto* LTimer = new QTimer;
    QObject::connect(LTimer, &QTimer::timeout, [LTimer, aAction] {
        for (QWidget* L : QApplication::topLevelWidgets())
            if (auto* LWindow = qobject_cast<T*>(L); LWindow && LWindow->isVisible()) {
                LTimer->stop();
                LTimer->deleteLater();
                aAction(LWindow);
                return;
            }
    });
    LTimer->start(10);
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
    QAction* LTop = nullptr;
    for (QAction* L : aBar->actions())
        if (L->text() == aPath.first())
            LTop = L;
    ASSERT_NE(LTop, nullptr) << aPath.first().toStdString();
    QTest::mouseClick(aBar, Qt::LeftButton, {}, aBar->actionGeometry(LTop).center());
    QMenu* LMenu = LTop->menu();
    ASSERT_TRUE(WaitUntil([&] { return LMenu->isVisible(); }, 3000));
    for (int i = 1; i < aPath.size(); ++i) {
        QAction* LItem = nullptr;
        for (QAction* L : LMenu->actions())
            if (L->text() == aPath[i])
                LItem = L;
        ASSERT_NE(LItem, nullptr) << aPath[i].toStdString();
        ASSERT_TRUE(LItem->isEnabled()) << aPath[i].toStdString();
        if (LItem->menu()) {
            QTest::mouseClick(LMenu, Qt::LeftButton, {}, LMenu->actionGeometry(LItem).center());
            QMenu* LSub = LItem->menu();
            ASSERT_TRUE(WaitUntil([&] { return LSub->isVisible(); }, 3000));
            LMenu = LSub;
            continue;
        }
        QTest::mouseClick(LMenu, Qt::LeftButton, {}, LMenu->actionGeometry(LItem).center());
    }
}

inline QString ShotPath(const QString& aName)
{
    const QString LDir = QStringLiteral(QRM_BINARY_DIR "/screenshots/ventora_app");
    QDir().mkpath(LDir);
    return LDir + QLatin1Char('/') + aName + QStringLiteral(".png");
}

inline void Shot(QWidget* aWidget, const QString& aName) { EXPECT_TRUE(aWidget->grab().save(ShotPath(aName))); }

} // namespace apptest
