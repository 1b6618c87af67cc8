#pragma once
// The rig's data: records mirroring the control block's memory, the memory map, the error-word
// bits and the tolerance functions. Missing values are quiet NaNs (float FFC00000, date
// FFF8000000000000); consumers test for NaN and never compute with it.

#include <QByteArray>
#include <QDate>
#include <QString>

#include <bit>
#include <cmath>
#include <cstdint>

inline constexpr float ZephyrNaN = std::bit_cast<float>(0xFFC00000u);
inline constexpr double ZephyrDateNaN = std::bit_cast<double>(0xFFF8000000000000ull);

// Memory map of the control block.
namespace ZephyrMemory {
inline constexpr char AreaI = 'I';
inline constexpr char AreaR = 'R';
inline constexpr uint32_t ConfigurationWord = 0x1800;            // I, 4
inline constexpr uint32_t TechnicalNumber = 0x1860;              // I, 8
inline constexpr uint32_t ZephyrCalibrationPressure = 0x18FA;    // I, float
inline constexpr uint32_t ControlStructure = 0x00;               // R, 32
inline constexpr uint32_t TargetRPS = 0x00;                      // R, float
inline constexpr uint32_t TargetFlow = 0x18;                     // R, float
inline constexpr uint32_t DriverStateStructure = 0x20;           // R, 20
inline constexpr uint32_t BreezeCalibration = 0x34;              // R, pressure word + date word
inline constexpr uint32_t CurrentPressure = 0x38;                // R, float
inline constexpr uint32_t ControlStructureSize = 32;
inline constexpr uint32_t DriverStateStructureSize = 20;
} // namespace ZephyrMemory

// Bit n of a little-endian word in memory is bit (n mod 8) of byte (n div 8): the ordinary bit n.
inline bool TestBit(uint32_t aValue, int aBit) { return aBit >= 0 && aBit < 32 && ((aValue >> aBit) & 1u) != 0; }
inline uint32_t SetBit(uint32_t aValue, int aBit, bool aOn = true)
{
    if (aBit < 0 || aBit >= 32)
        return aValue;
    return aOn ? (aValue | (1u << aBit)) : (aValue & ~(1u << aBit));
}

inline constexpr int ConfigurationRPSModeBit = 15;

enum class TControlMode : uint8_t { Flow, RPS };
QString ControlModeName(TControlMode aMode); // "по скорости", "по оборотам"

// Error-word bits (7..31 carry no meaning).
enum TZephyrErrorBit : int {
    zeTemperatureCable = 0,
    zeLowVoltage = 1,
    zeInformationMemory = 2,
    zeBlockOverheat = 3,
    zeMotorOverheat = 4,
    zeBreezeLink = 5,
    zeMotorFailure = 6,
};
inline constexpr int ZephyrErrorBitCount = 7;
// Journal text of bit 0..6; empty for any other bit.
QString ZephyrErrorText(int aBit);

struct TCommonInformation {
    QByteArray TechnicalNumber = QByteArray(8, '\0'); // exactly 8 bytes, as read
    uint32_t ConfigurationWord = 0;
    float BreezeCalibrationPressureHPa = ZephyrNaN;
    double BreezeCalibrationDate = ZephyrDateNaN; // days since 1899-12-30, NaN when not a valid date
    float ZephyrCalibrationPressureHPa = ZephyrNaN;

    bool RPSMode() const { return TestBit(ConfigurationWord, ConfigurationRPSModeBit); }
    bool FlowMode() const { return !RPSMode(); }
    // Decodes the 4 bytes at R:34h (pressure word, then packed date word).
    void ParseBreezeCalibration(const void* aData);
    QString TechnicalNumberText() const;
};

struct TControlStructure {
    float TargetRPS = ZephyrNaN;
    float CurrentRPS = ZephyrNaN;
    float TubeTemperature = ZephyrNaN;
    float MeasuredFlow = ZephyrNaN;
    float MeasuredTemperature = ZephyrNaN;
    uint32_t ErrorWord = 0;
    float TargetFlow = ZephyrNaN;
    float CalculatedFlow = ZephyrNaN;

    void Parse(const void* aData); // 32 bytes read from R:0
};

struct TDriverStateStructure {
    float RPS = ZephyrNaN;
    float Power = ZephyrNaN;
    float Voltage = ZephyrNaN;
    float ManualFrequency = ZephyrNaN;
    float BlockTemperature = ZephyrNaN;

    void Parse(const void* aData); // 20 bytes read from R:20h
};

struct TZephyrData {
    TCommonInformation CommonInformation;
    TControlStructure ControlStructure;
    TDriverStateStructure DriverStateStructure;
};
using PZephyrData = const TZephyrData*;

// Values the rig did not deliver: RPS mode voids the flow regulation values, error bit 0 the tube
// temperature, error bit 5 the Breeze readings.
void ApplyInvalidationRules(TControlStructure& aControl, bool aRPSMode);

// Breeze calibration words: pressure in 0.1 hPa (0 and FFFF mean none); date packed as
// day (bits 0-4), month (5-8), year - 2000 (9-15).
float DecodeBreezeCalibrationPressure(uint16_t aWord);
double DecodeBreezeCalibrationDate(uint16_t aWord);
// Date-time (days since 1899-12-30) <-> calendar date; NaN or out of range gives an invalid QDate.
QDate DateTimeToQDate(double aDateTime);
double QDateToDateTime(const QDate& aDate);

// Permissible deviation from a target.
float FlowTolerance(float aFlow); // 0.02 * flow + 0.02 m/s
float RPSTolerance(float aRPS);   // max(0.005 * rps + 0.05, 0.1) rev/s
