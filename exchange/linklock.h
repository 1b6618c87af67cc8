#pragma once
// System-wide lock of one link (serial port, USB device, host and port), shared by every
// thread and every process on the machine. Released by the destructor, or by the kernel
// when the holding process dies.

#include "exchangestatus.h"

#include <QString>

class LinkLock {
public:
    // Blocks without a time limit until the link is free, or until the calling thread's
    // exchange is cancelled (TExchangeCancelScope). aName is the link's name
    // ("COM3", "/dev/ttyUSB0", "BROKER_COM3", "TCP_host_port"); it never leaves the lock folder.
    explicit LinkLock(const QString& aName);
    ~LinkLock();
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;

    bool IsLocked() const { return FFd >= 0; }
    // True when the wait ended because the calling thread's exchange was cancelled.
    bool Cancelled() const { return FCancelled; }
    QString FilePath() const { return FPath; }
    // Why the lock file could not be opened (a symlink, a FIFO, a folder at its name, or the
    // system's error), in Russian; empty when it was or when the wait was what failed.
    QString Refusal() const { return FRefusal; }

    // The file that stands for aName: <lock folder>/QRM_<sanitised name>.lock.
    static QString LockFilePath(const QString& aName);
    // Folder of the lock files: $QRM_LOCK_DIR, else /run/lock when writable, else the temp folder.
    static QString LockFolder();

    // Called once per lock that has been waited for a second (a console program says it waits);
    // nullptr (the default): the wait stays silent. Set before any exchange starts.
    using TWaitNotice = void (*)(const QString& aName, const QString& aLockFile);
    static void SetWaitNotice(TWaitNotice aNotice);

private:
    int FFd = -1;
    bool FCancelled = false;
    QString FPath;
    QString FRefusal;
};

// A lock that was not taken as a failed exchange: cancelled, the lock file refused (saying what
// the file is), or the link busy.
TExchangeResult LinkLockFailure(const LinkLock& aLock);
