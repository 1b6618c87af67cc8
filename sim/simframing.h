#pragma once
// Device side of the framings: turns request bytes from a line into answers of the simulated
// devices, and records every request seen (tests check frames and their order).

#include "simdevice.h"

#include <QByteArray>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// One request as the simulator understood it.
struct TSimRequest {
    QByteArray Raw;      // the frame as received
    char Kind = 0;       // 'R' read, 'W' write, 'I' identification, 'C' other command
    uint16_t Net = 0;    // text framing only
    char Mem = 0;
    uint32_t Addr = 0;
    int Count = 0;
    QByteArray Command;  // 'C': the command text (text framing) or code (binary)
    std::chrono::steady_clock::time_point At{}; // when the recorder saw it
};

// Kind, area and command of a binary request from its command byte: 0x8F identification, a memory
// code with bit 7 a read, a bare memory code a write, anything else a command.
void ClassifyBinaryCommand(uint8_t aCommand, TSimRequest& aRequest);

// Thread-safe list of the requests seen. A simulator that runs for hours (a demo, `qrmtool sim`)
// keeps only the last aKeep of them, so its memory stays flat; tests keep them all.
class TSimRecorder {
public:
    static constexpr size_t KeepAll = size_t(-1);
    explicit TSimRecorder(size_t aKeep = KeepAll) : FKeep(aKeep) {}
    void Add(const TSimRequest& aRequest);
    // The requests kept, oldest first.
    std::vector<TSimRequest> Requests() const;
    // Every request seen since construction or Clear, the dropped ones too.
    size_t Total() const;
    void Clear();

private:
    mutable std::mutex FMutex;
    std::deque<TSimRequest> FRequests;
    size_t FKeep;
    size_t FTotal = 0;
};

struct TSimAnswer {
    QByteArray Bytes;
    int DelayMs = 0;
    bool Close = false; // connection-based adapters: close the connection instead of answering
};

// A serial line: which device hears a network address.
class ISimLine {
public:
    virtual ~ISimLine() = default;
    virtual ISimDevice* Route(uint16_t aNet) = 0;
};

// One device on the line: answers its own address and the broadcast.
class TSimSingleLine : public ISimLine {
public:
    explicit TSimSingleLine(std::shared_ptr<ISimDevice> aDevice) : FDevice(std::move(aDevice)) {}
    ISimDevice* Route(uint16_t aNet) override;

private:
    std::shared_ptr<ISimDevice> FDevice;
};

// Several devices on one bus, each answering its own address (0xFFFF reaches the first).
class TSimBusLine : public ISimLine {
public:
    void Add(std::shared_ptr<ISimDevice> aDevice) { FDevices.push_back(std::move(aDevice)); }
    ISimDevice* Route(uint16_t aNet) override;

private:
    std::vector<std::shared_ptr<ISimDevice>> FDevices;
};

// RS-485 switching box at address 0xFFFE with up to 16 outputs. A one-byte write to 'R' 0
// selects an output (0xF0..0xF7 -> 1..8, 0xE8..0xEF -> 9..16); the selected device then
// answers the broadcast address and its own.
class TSimRS485Box : public ISimLine {
public:
    TSimRS485Box();
    // Output 1..16.
    void Attach(int aOutput, std::shared_ptr<ISimDevice> aDevice);
    ISimDevice* Route(uint16_t aNet) override;
    int SelectedOutput() const;
    // Every selection byte written to the box, in order.
    std::vector<uint8_t> Selections() const;

private:
    class Box;
    std::shared_ptr<Box> FBox;
    std::shared_ptr<ISimDevice> FOutputs[16];
};

class ISimFraming {
public:
    virtual ~ISimFraming() = default;
    // Takes the bytes received so far; appends the answers to send, in order.
    virtual void Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers) = 0;
};

// Serial text framing ("$" requests, "!"/"?" answers).
class TSimTextFraming : public ISimFraming {
public:
    TSimTextFraming(std::shared_ptr<ISimLine> aLine, std::shared_ptr<TSimRecorder> aRecorder);
    void Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers) override;

private:
    void HandleFrame(const QByteArray& aFrame, std::vector<TSimAnswer>& aAnswers);
    std::shared_ptr<ISimLine> FLine;
    std::shared_ptr<TSimRecorder> FRecorder;
    QByteArray FBuffer;
};

// "!"-framing (Bluetooth RFCOMM over a serial port).
class TSimBangFraming : public ISimFraming {
public:
    TSimBangFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder);
    void Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers) override;

private:
    void HandleFrame(const QByteArray& aFrame, std::vector<TSimAnswer>& aAnswers);
    std::shared_ptr<ISimDevice> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
    QByteArray FBuffer;
};
