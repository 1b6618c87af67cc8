#include "dialogs.h"
#include "terminalsettings.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

// Windows need a QApplication; the rig thread delivers its callbacks through its event loop.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The off-screen display is 800 x 800 unless told otherwise: smaller than the combined screen of
    // the four panels. The tests run on a 1920 x 1080 desktop, as the operators' computers have;
    // QRM_TEST_SCREEN ("800x800") gives a test run another one.
    QTemporaryDir screenConfig;
    const QList<QByteArray> screen = qgetenv("QRM_TEST_SCREEN").split('x');
    const int screenWidth = screen.size() == 2 ? std::clamp(screen[0].toInt(), 320, 8192) : 1920;
    const int screenHeight = screen.size() == 2 ? std::clamp(screen[1].toInt(), 240, 8192) : 1080;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screenConfig.isValid()) {
        const QString path = screenConfig.filePath(QStringLiteral("screen.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)
            && file.write(QStringLiteral(R"({"screens":[{"name":"Desktop","x":0,"y":0,"width":%1,"height":%2,)"
                                         R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                              .arg(screenWidth)
                              .arg(screenHeight)
                              .toUtf8()) > 0) {
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ventora"));
    LoadProgramVersion();
    RegisterVentoraTerminalSettingsFrames();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
