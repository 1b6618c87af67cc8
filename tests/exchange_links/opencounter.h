#pragma once
// Counting the opens of a file (a pty, a lock file) through inotify: the channel suite and the rig
// thread's tests count how often an operation opens its port and takes its lock.

#include <QFile>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

// Opens of one file as inotify sees them: the pty a port opens, the file a lock opens. Closes are
// watched too: inotify merges an event into an identical one not yet read, so only alternating
// opens and closes count each open.
class TOpenCounter {
public:
    explicit TOpenCounter(const QString& aPath) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (FFd >= 0)
            FWatch = inotify_add_watch(FFd, QFile::encodeName(aPath).constData(), IN_OPEN | IN_CLOSE);
    }
    ~TOpenCounter()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;
    bool Watching() const { return FWatch >= 0; }
    // Opens since the last call.
    int Take()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(FFd, buffer, sizeof buffer);
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int FFd;
    int FWatch = -1;
};
