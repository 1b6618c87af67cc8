#pragma once
// Simulated HID devices shared between processes: "qrmtool sim --hid" serves a simulated HID
// backend on a Unix socket, and any other process puts TSocketHIDBackend in place of the system's
// HID backend (QRM_SIM_HID=socket:PATH), so that a write in one command is read back in the next,
// as with a real device. One connection per opened device; messages are seqpacket datagrams.

#include "hidbackend.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TSimHIDSocketServer {
public:
    explicit TSimHIDSocketServer(std::shared_ptr<IHIDBackend> aBackend);
    ~TSimHIDSocketServer();
    TSimHIDSocketServer(const TSimHIDSocketServer&) = delete;
    TSimHIDSocketServer& operator=(const TSimHIDSocketServer&) = delete;

    // Listens on aPath (a stale socket there is replaced; anything else there is an error). The
    // socket is for this account only.
    bool Start(const QString& aPath, QString* aError = nullptr);
    void Stop();

private:
    void Accept();
    void Serve(int aFd);
    std::shared_ptr<IHIDBackend> FBackend;
    QString FPath;
    int FListen = -1;
    std::atomic<bool> FStopping{false};
    std::thread FAcceptThread;
    // Client threads are detached (a long session serves thousands of short connections); Stop
    // shuts their sockets down and waits until the last one has left.
    std::mutex FMutex;
    std::condition_variable FClientsGone;
    std::vector<int> FClients;
};

// The client: every call is a request to the server; a server that is gone makes every
// operation fail (no device listed, reports not set).
class TSocketHIDBackend : public IHIDBackend {
public:
    explicit TSocketHIDBackend(const QString& aPath) : FPath(aPath) {}
    std::vector<THIDDeviceInfo> Enumerate() override;
    std::unique_ptr<IHIDDevice> Open(const QString& aPath) override;

private:
    QString FPath;
};
