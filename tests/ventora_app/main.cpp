#include "dialogs.h"
#include "terminalsettings.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Windows need a QApplication; the rig thread delivers its callbacks through its event loop.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The off-screen display is 800 x 800 unless told otherwise: smaller than the combined screen of
    // the four panels. The tests run on a 1920 x 1080 desktop, as the operators' computers have.
    QTemporaryDir screenConfig;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screenConfig.isValid()) {
        const QString path = screenConfig.filePath(QStringLiteral("screen.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)
            && file.write(R"({"screens":[{"name":"Desktop","x":0,"y":0,"width":1920,"height":1080,)"
                          R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})") > 0) {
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
