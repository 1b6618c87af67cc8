#pragma once
// The instrument on UDP: the device side of the 8-byte header framing (one datagram per request
// and per answer) and a server on a local address that answers datagrams, discovery included.

#include "simframing.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

// Each Feed is one whole datagram. Answers: status at offset 0; read data from offset 4; write
// and command answers an 8-byte header with the reply length at 4-5 and the reply after it.
// The identification goes out as zero-terminated pieces (blanks become zeros), as instruments
// send it to discovery. A "bad checksum" fault cuts the answer to 3 bytes (a damaged datagram).
class TSimUDPFraming : public ISimFraming {
public:
    TSimUDPFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder);
    void Feed(const QByteArray& aDatagram, std::vector<TSimAnswer>& aAnswers) override;

private:
    std::shared_ptr<ISimDevice> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
};

class TSimUDPServer {
public:
    explicit TSimUDPServer(std::shared_ptr<ISimFraming> aFraming);
    ~TSimUDPServer();
    TSimUDPServer(const TSimUDPServer&) = delete;
    TSimUDPServer& operator=(const TSimUDPServer&) = delete;

    // Binds aAddress:aPort (port 0: any free one) and starts serving. Several servers may share
    // 0.0.0.0 and one port, so each hears the broadcasts. aAnswerFrom, when given, is the source
    // address of the answers (simulated instruments with addresses of their own).
    bool Start(const QString& aAddress, uint16_t aPort, QString* aError = nullptr,
               const QString& aAnswerFrom = QString());
    void Stop();
    bool IsRunning() const { return FThread.joinable(); }
    uint16_t Port() const { return FPort; }
    // Client sockets heard from so far: a datagram from another address or port than the one
    // before it counts one more.
    int Senders() const { return FSenders.load(); }

private:
    void Run();
    std::shared_ptr<ISimFraming> FFraming;
    int FFd = -1;
    int FWake[2] = {-1, -1};
    uint16_t FPort = 0;
    uint32_t FAnswerFrom = 0; // network order; 0: the kernel's choice
    std::atomic<bool> FStopping{false};
    std::atomic<int> FSenders{0};
    std::thread FThread;
};
