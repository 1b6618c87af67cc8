#pragma once
// The simulated instrument: a memory-and-behaviour device behind the framings of sim/.
// Other device models (the rig) derive from TSimDeviceBase and implement the memory hooks.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Fault injection, applied answer by answer.
struct TSimFaults {
    bool Silent = false;          // never answer
    bool Refuse = false;          // answer every request with a refusal
    int BadChecksumFirst = 0;     // the first N answers carry a wrong checksum
    bool LowerCaseChecksum = false; // text framing: checksum digits in lower case
    int DelayMs = 0;              // wait before each answer
    int DropFirst = 0;            // the first N requests get no answer at all
    // A write that covers this address of area I stores that byte inverted (a cell that keeps a
    // wrong value while the write is answered "done"); -1: off.
    int64_t WrongByteAt = -1;
    // After this many memory writes every request goes unanswered (a line lost in the middle of a
    // write); -1: off.
    int SilentAfterWrites = -1;
};

enum class TSimAnswerMode { Normal, Silent, Refuse, BadChecksum, LowerCaseChecksum };
struct TSimAnswerPlan {
    TSimAnswerMode Mode = TSimAnswerMode::Normal;
    int DelayMs = 0;
};

class ISimDevice {
public:
    virtual ~ISimDevice() = default;
    // Address on a serial line (0xFFFF, the broadcast, reaches every device).
    virtual uint16_t NetAddress() const = 0;
    virtual QByteArray Identification() const = 0;
    // Memory access by area letter; false makes the framing refuse the request.
    virtual bool Read(char aMem, uint32_t aAddr, uint8_t* aData, int aCount) = 0;
    virtual bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, int aCount) = 0;
    // A text command other than identification (for example "DW"): the reply text, or
    // nothing when the device does not know the command (refused).
    virtual std::optional<QByteArray> Command(const QByteArray& aCommand) = 0;
    // A binary command code other than identification (0x8F) and memory access.
    virtual std::optional<QByteArray> BinaryCommand(uint8_t aCommand, const QByteArray& aPayload) = 0;
    // How the next answer goes out; called once per request that reached the device.
    virtual TSimAnswerPlan PlanAnswer() = 0;
};

// Fault handling, address and identification shared by every simulated device.
class TSimDeviceBase : public ISimDevice {
public:
    uint16_t NetAddress() const override;
    void SetNetAddress(uint16_t aAddress);
    QByteArray Identification() const override;
    void SetIdentification(const QByteArray& aText);
    std::optional<QByteArray> Command(const QByteArray& aCommand) override;
    std::optional<QByteArray> BinaryCommand(uint8_t aCommand, const QByteArray& aPayload) override;
    TSimAnswerPlan PlanAnswer() override;

    void SetFaults(const TSimFaults& aFaults);
    TSimFaults Faults() const;
    int DWCount() const;

protected:
    mutable std::mutex FMutex;
    // The faults while FMutex is held.
    const TSimFaults& FaultsLocked() const { return FFaults; }
    // Counts a memory write for SilentAfterWrites (FMutex held).
    void CountWriteLocked()
    {
        if (FFaults.SilentAfterWrites > 0 && --FFaults.SilentAfterWrites == 0)
            FFaults.Silent = true;
    }

private:
    uint16_t FNetAddress = 1;
    QByteArray FIdentification;
    TSimFaults FFaults;
    int FDWCount = 0;
};

// Sparse byte memory with 32-bit addresses; unwritten bytes read as zero.
class TSimMemory {
public:
    void Read(uint32_t aAddr, uint8_t* aData, int aCount) const;
    void Write(uint32_t aAddr, const uint8_t* aData, int aCount);
    // Runs of written pages in address order: (address, bytes).
    std::map<uint32_t, QByteArray> Pages() const;
    void Clear() { FPages.clear(); }

    static constexpr uint32_t PageSize = 4096;

private:
    std::map<uint32_t, QByteArray> FPages; // page number -> PageSize bytes
};

// The instrument: areas R, F, I, P, D, an identification text, a network address, "DW".
class TSimInstrument : public TSimDeviceBase {
public:
    TSimInstrument();
    bool Read(char aMem, uint32_t aAddr, uint8_t* aData, int aCount) override;
    bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, int aCount) override;

    // Direct access for tests and tools (no faults).
    QByteArray Peek(char aMem, uint32_t aAddr, int aCount) const;
    void Poke(char aMem, uint32_t aAddr, const QByteArray& aData);

    // Memory file: lines "I 0x0100: 01 02 ..." ('#' starts a comment). Loading replaces the
    // memory; false with a message on a malformed line.
    bool LoadMemory(const QString& aFile, QString* aError = nullptr);
    bool SaveMemory(const QString& aFile, QString* aError = nullptr) const;

    static constexpr const char* Areas = "RFIPD";

private:
    static int AreaIndex(char aMem);
    TSimMemory FMemory[5];
};
