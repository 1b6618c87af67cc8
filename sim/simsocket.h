#pragma once
// The network adapters of the simulator: a TCP server on loopback that serves a framing per
// connection, the 1460-byte packets of Ethernet TCP and the 8-byte header framing of Wi-Fi on a
// stream, and a plan that drops a connection in the middle of a transfer.

#include "simframing.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Drops connections mid-transfer: the Nth request from now closes its connection unanswered.
class TSimDropPlan {
public:
    void DropAt(int aRequest);
    // Called once per request; true when this one is to be dropped.
    bool Take();
    int Dropped() const;

private:
    mutable std::mutex FMutex;
    int FLeft = 0;
    int FDropped = 0;
};

// Ethernet TCP packets: 1460-byte requests, 1460-byte answers (status at offset 7, read data from
// offset 11). A damaged answer (bad-checksum fault) is cut short.
class TSimPacketFraming : public ISimFraming {
public:
    TSimPacketFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder,
                      std::shared_ptr<TSimDropPlan> aDrop = nullptr);
    void Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers) override;

private:
    void HandlePacket(const QByteArray& aPacket, std::vector<TSimAnswer>& aAnswers);
    std::shared_ptr<ISimDevice> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::shared_ptr<TSimDropPlan> FDrop;
    QByteArray FBuffer;
};

// The 8-byte header framing on a stream (Wi-Fi): read answers status + 3 bytes + data, write
// answers 4 bytes, command answers an 8-byte header (reply length at offset 4) + the reply.
// A damaged answer lacks its last byte.
class TSimHeaderFraming : public ISimFraming {
public:
    TSimHeaderFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder,
                      std::shared_ptr<TSimDropPlan> aDrop = nullptr);
    void Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers) override;

private:
    void HandleFrame(const QByteArray& aFrame, std::vector<TSimAnswer>& aAnswers);
    std::shared_ptr<ISimDevice> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::shared_ptr<TSimDropPlan> FDrop;
    QByteArray FBuffer;
};

// A TCP server on 127.0.0.1 serving one framing object per connection in its own thread.
class TSimTcpServer {
public:
    using TFramingFactory = std::function<std::shared_ptr<ISimFraming>()>;
    explicit TSimTcpServer(TFramingFactory aFactory);
    ~TSimTcpServer();
    TSimTcpServer(const TSimTcpServer&) = delete;
    TSimTcpServer& operator=(const TSimTcpServer&) = delete;

    // Listens on 127.0.0.1:aPort (0: a free port, see Port()) and starts serving.
    bool Start(uint16_t aPort, QString* aError = nullptr);
    void Stop();
    bool IsRunning() const { return FThread.joinable(); }
    uint16_t Port() const { return FPort; }
    // Connections accepted so far, and open now.
    int Accepted() const { return FAccepted.load(); }
    int OpenConnections() const { return FOpen.load(); }
    // Closes every open connection at once (a device that went out of range).
    void DropConnections() { FDropAll.store(true); Wake(); }

private:
    void Run();
    void Wake();
    struct TClient {
        int Fd = -1;
        std::shared_ptr<ISimFraming> Framing;
    };
    TFramingFactory FFactory;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    uint16_t FPort = 0;
    std::thread FThread;
    std::atomic<int> FAccepted{0};
    std::atomic<int> FOpen{0};
    std::atomic<bool> FDropAll{false};
};
