#pragma once
// Shared helpers of the window tests: a private config folder, waiting with the event loop
// running, acting on the next modal dialog, real clicks on menus, screenshots.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// How long a modal helper waits for its dialog. A dialog that never comes while another modal
// holds the test (a nested exec() nobody answers) fails the test and that modal is rejected, so
// a test never hangs in exec().
constexpr int ModalDeadlineMs = 20000;

namespace detail {
inline QString ModalDescription(QWidget* aModal)
{
    return aModal ? QStringLiteral("%1 \"%2\"").arg(QLatin1String(aModal->metaObject()->className()), aModal->windowTitle())
                  : QStringLiteral("none");
}

// Polls for the modal aMatch accepts; runs aAction on it once. At the deadline: stops; a modal
// still up then is one no helper answers: the test fails naming both, and it is rejected.
inline void WaitForModal(std::function<bool(QWidget*)> aMatch, std::function<void(QWidget*)> aAction,
                         QString aExpected, int aDeadlineMs)
{
    auto* timer = new QTimer(qApp); // one never answered goes with the application
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, aMatch, aAction, aExpected, aDeadlineMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && aMatch(modal)) {
            timer->stop();
            timer->deleteLater();
            aAction(modal);
            return;
        }
        if (clock->elapsed() < aDeadlineMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal && modal->isVisible()) {
            ADD_FAILURE() << "waited for " << aExpected.toStdString() << ", the modal up is "
                          << ModalDescription(modal).toStdString();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    timer->start(20);
}
} // namespace detail

// Runs aAction on the next modal dialog that is not aExcept, as soon as it is shown.
// aAccept, when given, must also agree. Prefer OnModal, which names the dialog it expects.
inline void OnNextModal(std::function<void(QWidget*)> aAction, QWidget* aExcept = nullptr,
                        std::function<bool(QWidget*)> aAccept = {})
{
    QPointer<QWidget> except(aExcept);
    detail::WaitForModal(
        [except, aAccept](QWidget* aModal) { return aModal != except.data() && (!aAccept || aAccept(aModal)); },
        std::move(aAction), QStringLiteral("a modal dialog"), ModalDeadlineMs);
}

// Runs aAction on the next modal dialog of type T whose title is aTitle (any title when empty),
// once it is shown; any other modal is left to its own helper.
template <class T>
void OnModal(const QString& aTitle, std::function<void(T*)> aAction, int aDeadlineMs = ModalDeadlineMs)
{
    detail::WaitForModal(
        [aTitle](QWidget* aModal) {
            return qobject_cast<T*>(aModal) != nullptr && (aTitle.isEmpty() || aModal->windowTitle() == aTitle);
        },
        [aAction](QWidget* aModal) { aAction(qobject_cast<T*>(aModal)); },
        QStringLiteral("%1 \"%2\"").arg(QLatin1String(T::staticMetaObject.className()), aTitle), aDeadlineMs);
}

// A message box whose text contains aText: its button aButton is clicked.
inline void AnswerMessageBox(const QString& aText, const QString& aButton, int aDeadlineMs = ModalDeadlineMs)
{
    detail::WaitForModal(
        [aText](QWidget* aModal) {
            auto* box = qobject_cast<QMessageBox*>(aModal);
            return box && box->text().contains(aText);
        },
        [aButton](QWidget* aModal) {
            for (QAbstractButton* L : static_cast<QMessageBox*>(aModal)->buttons())
                if (L->text().remove(QLatin1Char('&')) == aButton) {
                    L->click();
                    return;
                }
            ADD_FAILURE() << "no button " << aButton.toStdString();
            static_cast<QMessageBox*>(aModal)->reject();
        },
        QStringLiteral("QMessageBox with \"%1\"").arg(aText), aDeadlineMs);
}

// Runs aAction on the first visible top-level window of type T, once.
template <class T>
void OnNextTopLevel(std::function<void(T*)> aAction)
{
    auto* timer = new QTimer(qApp);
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
