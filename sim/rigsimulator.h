#pragma once
// The simulated wind-tunnel rig: the control block's memory map (areas 'I' and 'R'), an
// identification text with a configurable firmware version, a fan whose revolutions and air speed
// follow the written target with a first-order lag, the written atmospheric pressure kept and
// used, the configuration word's mode bit, and faults on demand (error bits, no Breeze, silence).
// Thread-safe: the framing adapters and the tests may call it from different threads.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class TSimRig {
public:
    // Memory map of the control block.
    static constexpr uint32_t AddrConfigurationWord = 0x1800; // 'I'
    static constexpr uint32_t AddrTechnicalNumber = 0x1860;   // 'I', 8 bytes
    static constexpr uint32_t AddrZephyrCalibrationPressure = 0x18FA; // 'I', float
    static constexpr uint32_t AddrTargetRPS = 0x00;        // 'R'
    static constexpr uint32_t AddrCurrentRPS = 0x04;
    static constexpr uint32_t AddrTubeTemperature = 0x08;
    static constexpr uint32_t AddrMeasuredFlow = 0x0C;
    static constexpr uint32_t AddrMeasuredTemperature = 0x10;
    static constexpr uint32_t AddrErrorWord = 0x14;
    static constexpr uint32_t AddrTargetFlow = 0x18;
    static constexpr uint32_t AddrCalculatedFlow = 0x1C;
    static constexpr uint32_t AddrDriverState = 0x20;       // 20 bytes
    static constexpr uint32_t AddrBreezeCalibration = 0x34; // pressure word, date word
    static constexpr uint32_t AddrPressure = 0x38;          // float, written by the program
    static constexpr uint32_t SizeI = 0x2000;
    static constexpr uint32_t SizeR = 0x40;

    // Flow (m/s) per revolution per second at the calibration pressure; top speed of the fan.
    static constexpr double FlowPerRPS = 0.62;
    static constexpr double MaxRPS = 60.0;
    static constexpr double TimeConstantSeconds = 1.5;

    TSimRig();

    // --- set-up and faults ---
    void SetFirmware(int aGeneration, int aMajor, int aMinor);
    // Replaces the generated identification text (an empty text restores it).
    void SetIdentification(const QString& aText);
    QString Identification() const;
    void SetTechnicalNumber(const QByteArray& aEightBytes);
    void SetConfigurationWord(uint32_t aValue);
    uint32_t ConfigurationWord() const;
    void SetOutOfConnection(bool aValue);        // the control block answers nothing
    bool OutOfConnection() const;
    void SetBreezeOutOfConnection(bool aValue);  // error bit 5, Breeze values NaN
    void SetForcedErrorBits(uint32_t aBits);     // always set in the error word
    // Raw bytes laid over area 'R' after every simulation step (NaN, infinity, odd values);
    // an empty array removes the overlay at that address.
    void SetOverlay(uint32_t aAddr, const QByteArray& aBytes);
    void SetBreezeCalibration(uint16_t aPressureWord, uint16_t aDateWord);
    // Simulation time follows the wall clock unless frozen; Advance steps it by hand.
    void SetClockFrozen(bool aFrozen);
    void Advance(double aSeconds);

    // --- the device side (what a framing adapter or an in-process terminal calls) ---
    bool Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount);
    bool Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount);
    bool IDRead(QString& aIDString);
    // Raw access without faults or logging (for adapters that keep their own checks).
    bool Peek(char aMem, uint32_t aAddr, void* aData, uint32_t aCount);

    // --- observation ---
    struct Access {
        qint64 TimeMs = 0; // since the simulator was created
        bool IsWrite = false;
        bool IsID = false;
        char Mem = 0;
        uint32_t Addr = 0;
        QByteArray Data;
    };
    std::vector<Access> Log() const;
    void ClearLog();
    // Waits (without an event loop) until aPred holds for the log, checked at every write; false
    // after aTimeoutMs. For tests whose own thread must stay blocked meanwhile.
    bool WaitForWrites(const std::function<bool(const std::vector<Access>& aLog)>& aPred, int aTimeoutMs);
    float ReadFloatR(uint32_t aAddr);
    double RPS() const;
    float WrittenPressure() const;

private:
    void StepLocked();
    void AdvanceLocked(double aSeconds);
    void RefreshLocked();
    float FloatAtLocked(const std::vector<uint8_t>& aArea, uint32_t aAddr) const;
    void SetFloatLocked(std::vector<uint8_t>& aArea, uint32_t aAddr, float aValue);
    std::vector<uint8_t>* AreaLocked(char aMem);

    mutable std::mutex FLock;
    std::condition_variable FWritten;
    std::vector<uint8_t> FI;
    std::vector<uint8_t> FR;
    QString FIdentification;
    int FGeneration = 4, FMajor = 2, FMinor = 0;
    bool FOutOfConnection = false;
    bool FBreezeOut = false;
    uint32_t FForcedErrors = 0;
    std::map<uint32_t, QByteArray> FOverlays;
    bool FClockFrozen = false;
    QElapsedTimer FClock;
    qint64 FLastStepNs = 0;
    double FRPS = 0.0;
    double FSimTime = 0.0;
    std::vector<Access> FLog;
};
