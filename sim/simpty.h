#pragma once
// Serves a framing on a pseudo-terminal: the simulator holds the master, and the slave is
// linked to a path of the caller's choice, where clients open it like a serial port. The
// simulator keeps a slave descriptor of its own, so clients may close and reopen at will.

#include "simframing.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class TSimPtyServer {
public:
    explicit TSimPtyServer(std::shared_ptr<ISimFraming> aFraming);
    ~TSimPtyServer();
    TSimPtyServer(const TSimPtyServer&) = delete;
    TSimPtyServer& operator=(const TSimPtyServer&) = delete;

    // Opens the pty, links its slave to aLinkPath (an existing symbolic link there is replaced,
    // any other file is left alone and fails) and starts serving. Empty path: no link.
    bool Start(const QString& aLinkPath, QString* aError = nullptr);
    void Stop();
    bool IsRunning() const { return FThread.joinable(); }
    // Only requests sent at this baud rate reach the device; at any other the bytes arrive as
    // noise and are dropped, as on a real line. 0 (the default): every speed.
    void SetLineSpeed(int aBaud) { FLineSpeed.store(aBaud); }
    // The slave device (/dev/pts/N) and the link made to it.
    QString SlavePath() const { return FSlavePath; }
    QString LinkPath() const { return FLinkPath; }

private:
    void Run();
    std::shared_ptr<ISimFraming> FFraming;
    int FMaster = -1;
    int FSlave = -1;
    int FWake[2] = {-1, -1};
    std::atomic<int> FLineSpeed{0};
    std::thread FThread;
    QString FSlavePath;
    QString FLinkPath;
};
