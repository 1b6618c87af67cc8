// A port the user may not open: qrmtool's failure names it and says what to do.

#include "toolrun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(QrmToolAccess, PortWithoutRightsNamesThePortAndTheDialoutGroup)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString port = QString::fromLocal8Bit(::ptsname(master));
    // Nobody but root may open it; as root the tool runs as an unprivileged user below.
    ASSERT_EQ(::chmod(QFile::encodeName(port).constData(), 0600), 0);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(port).constData(), 0), 0);
    }

    QTemporaryDir locks; // the unprivileged user must be able to take the link lock
    ASSERT_TRUE(locks.isValid());
    ::chmod(QFile::encodeName(locks.path()).constData(), 01777);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QRM_LOCK_DIR"), locks.path());
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    const QStringList toolArgs = {"--kind", "com", "--port", port, "--speed", "9600", "id"};
    QProcess p;
    p.setProcessEnvironment(env);
    if (::geteuid() == 0)
        p.start(QStringLiteral("setpriv"),
                QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", QrmToolPath()} + toolArgs);
    else
        p.start(QrmToolPath(), toolArgs);
    ASSERT_TRUE(p.waitForStarted(30000));
    p.waitForFinished(60000);
    const TToolRun r = ToolRunOf(p);
    ::close(master);

    EXPECT_EQ(r.Status, 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("нет прав на доступ к порту %1").arg(port))) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("dialout"))) << r.Err.toStdString();
}
