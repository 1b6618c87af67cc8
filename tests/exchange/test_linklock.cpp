/*
 * Checks LinkLock, the per-link file lock kept in the folder named by QRM_LOCK_DIR: file names
 * derived from link names, creation of the folder and file, file mode, exclusion between processes
 * and between threads, release when a holder is killed, and refusal of non-regular files at the
 * lock path. Cross-process cases fork a holder child that reports through a pipe whether it took
 * the lock, so the parent contends only once the child holds it.
 */
#include "linklock.h"

#include "exchange.h"
#include "exchangeinterface.h"
#include "kinds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class LinkLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Each test gets its own empty lock folder, so locks never meet those of other tests or
        // processes.
        qputenv("QRM_LOCK_DIR", dir.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("QRM_LOCK_DIR"); }
    QTemporaryDir dir;
};

// Child: takes the lock, tells the parent, then holds it until killed or for aHoldMs;
// sets *aReleasing (shared memory) just before it lets go.
pid_t SpawnHolder(const QString& aName, int aHoldMs, int& aReadFd, std::atomic<int>* aReleasing = nullptr) {
    // The pipe carries one byte from the child once it holds the lock, so the parent knows when to
    // contend.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        LinkLock lock(aName);
        // 'L' means the lock was taken, 'E' that it was not.
        const char c = lock.IsLocked() ? 'L' : 'E';
        (void)!write(fds[1], &c, 1);
        // A negative hold time keeps the child holding until a signal kills it.
        if (aHoldMs < 0)
            for (;;)
                pause();
        usleep(useconds_t(aHoldMs) * 1000);
        // Set just before exit, so a parent that got the lock must see 1 if it had to wait for
        // this child.
        if (aReleasing)
            aReleasing->store(1);
        // _exit runs no destructors, so the lock is let go by the process ending, not by LinkLock.
        _exit(0);
    }
    close(fds[1]);
    aReadFd = fds[0];
    return pid;
}

} // namespace

TEST_F(LinkLockTest, NamesNeverLeaveTheLockFolder) {
    // Traversal, absolute device paths, separators and the empty name must all map to a file
    // directly inside the lock folder whose name starts with "QRM_", and each must still lock.
    for (const char* name : {"../../etc/x", "/dev/ttyUSB0", "..", "COM3", "BROKER_/dev/pts/5", "a b\\c:d", ""}) {
        const QString path = LinkLock::LockFilePath(QString::fromUtf8(name));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath()) << name;
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("QRM_"))) << name;
        LinkLock lock(QString::fromUtf8(name));
        EXPECT_TRUE(lock.IsLocked()) << name;
    }
    // Slashes become underscores: "/dev/ttyUSB0" gives "QRM__dev_ttyUSB0.lock".
    EXPECT_EQ(QFileInfo(LinkLock::LockFilePath(QStringLiteral("/dev/ttyUSB0"))).fileName(),
              QStringLiteral("QRM__dev_ttyUSB0.lock"));
}

TEST_F(LinkLockTest, MissingLockFolderIsCreated) {
    // Two levels below the fixture folder, neither yet existing.
    qputenv("QRM_LOCK_DIR", dir.filePath(QStringLiteral("a/b")).toLocal8Bit());
    LinkLock lock(QStringLiteral("COM1"));
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a/b/QRM_COM1.lock"))));
}

TEST_F(LinkLockTest, EveryAccountCanTakeANewLockWhateverTheUmask) {
    // With umask 077 group and other bits would be stripped from a newly created file; the test
    // still expects 0666.
    const mode_t old = umask(077);
    {
        LinkLock lock(QStringLiteral("COM7"));
        EXPECT_TRUE(lock.IsLocked());
    }
    LinkLock again(QStringLiteral("COM7")); // the file exists now: opened, not created
    umask(old);
    EXPECT_TRUE(again.IsLocked());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(LinkLock::LockFilePath(QStringLiteral("COM7"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(LinkLockTest, SecondProcessWaitsUntilFirstReleases) {
    // An anonymous shared mapping survives fork, so the child's store is visible to the parent.
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* releasing = new (shared) std::atomic<int>(0);
    int fd = -1;
    const pid_t pid = SpawnHolder(QStringLiteral("COM7"), 300, fd, releasing);
    ASSERT_GT(pid, 0);
    char c = 0;
    // Blocks until the child holds the lock; only then does the parent's attempt have to wait.
    ASSERT_EQ(read(fd, &c, 1), 1);
    ASSERT_EQ(c, 'L');
    close(fd);
    {
        LinkLock lock(QStringLiteral("COM7"));
        ASSERT_TRUE(lock.IsLocked());
        // We only got here after the holder let go.
        EXPECT_EQ(releasing->load(), 1);
    }
    waitpid(pid, nullptr, 0);
    munmap(shared, sizeof(std::atomic<int>));
}

TEST_F(LinkLockTest, KilledHolderReleases) {
    int fd = -1;
    // The holder never lets go by itself.
    const pid_t pid = SpawnHolder(QStringLiteral("COM8"), -1, fd);
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(read(fd, &c, 1), 1);
    close(fd);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        LinkLock lock(QStringLiteral("COM8"));
        got = lock.IsLocked();
    });
    // After 150 ms the waiter must still be blocked inside the LinkLock constructor.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(got.load());
    // SIGKILL runs no code in the holder, so only the system dropping its lock can free the
    // waiter.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST_F(LinkLockTest, ThreadsOfOneProcessExcludeEachOther) {
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    auto worker = [&] {
        // Three threads take and drop the same lock 50 times each; a second thread ever inside
        // would push maxInside above 1.
        for (int i = 0; i < 50; ++i) {
            LinkLock lock(QStringLiteral("shared"));
            // Threads racing to create the lock file all take it, none is told it cannot open it.
            EXPECT_TRUE(lock.IsLocked()) << lock.Refusal().toStdString();
            // The compare-then-store on maxInside is done only while the lock is held, so no other
            // worker can interleave.
            const int now = ++inside;
            if (now > maxInside)
                maxInside = now;
            std::this_thread::yield();
            --inside;
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(maxInside.load(), 1);
}

// A file planted at a lock's name is never taken for the lock nor written through, and the failure
// says what the file is instead of calling the link busy.
TEST_F(LinkLockTest, APlantedFileAtTheLockNameIsNamedNotTakenForABusyLink) {
    // The symlink points here; the file must never come to exist.
    const QString target = dir.filePath("target");
    const QString lockPath = LinkLock::LockFilePath(QStringLiteral("ttyQRMPLANTED"));
    const struct {
        const char* What;
        std::function<bool()> Plant;
        const char* Said;
    } cases[] = {
        {"symlink", [&] { return QFile::link(target, lockPath); }, "символическая ссылка"},
        {"fifo", [&] { return mkfifo(QFile::encodeName(lockPath).constData(), 0666) == 0; }, "FIFO"},
        {"folder", [&] { return QDir().mkdir(lockPath); }, "папка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(c.Plant());
        {
            LinkLock lock(QStringLiteral("ttyQRMPLANTED"));
            EXPECT_FALSE(lock.IsLocked());
            EXPECT_TRUE(lock.Refusal().contains(QString::fromUtf8(c.Said))) << lock.Refusal().toStdString();
        }
        // The same planted file, met through a COM exchange, must fail as CannotOpen, not say
        // "busy" ("занят"), and name both the lock path and what the file is.
        TExchangeInterface ei;
        ei.seteiInterface(ikCOM);
        ei.eiRS232Port = QStringLiteral("ttyQRMPLANTED");
        uint8_t buf[4] = {};
        const TExchangeResult r = ExchangeRead(ei, 'I', 0, buf, 4, 64);
        EXPECT_EQ(r.Failure, TExchangeFailure::CannotOpen);
        EXPECT_FALSE(r.Text().contains(QStringLiteral("занят"))) << r.Text().toStdString();
        EXPECT_TRUE(r.Text().contains(lockPath)) << r.Text().toStdString();
        EXPECT_TRUE(r.Text().contains(QString::fromUtf8(c.Said))) << r.Text().toStdString();
        EXPECT_FALSE(QFileInfo::exists(target)) << "nothing created through the link";
        // remove clears the symlink or FIFO and rmdir the folder, so the next case plants on an
        // empty path.
        QFile::remove(lockPath);
        QDir().rmdir(lockPath);
    }
}
