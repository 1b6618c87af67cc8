#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Link locks of the tests stay out of the system lock folder.
    QTemporaryDir lockDir;
    if (qEnvironmentVariableIsEmpty("QRM_LOCK_DIR"))
        qputenv("QRM_LOCK_DIR", QFile::encodeName(lockDir.path()));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
