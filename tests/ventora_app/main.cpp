#include "dialogs.h"
#include "terminalsettings.h"

#include <QApplication>

#include <gtest/gtest.h>

// Windows need a QApplication; the rig thread delivers its callbacks through its event loop.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ventora"));
    LoadProgramVersion();
    RegisterVentoraTerminalSettingsFrames();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
