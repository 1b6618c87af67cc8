/*
 * Checks the pure helpers behind the rig link. They decode little-endian byte blocks into the
 * control, driver-state and calibration records, void fields according to error bits and control
 * mode, and provide bit helpers, mode and error texts, tolerance curves and firmware
 * identification parsing. Each test builds raw bytes with qToLittleEndian as the rig would send
 * them, parses them and compares field by field. The offsets used here therefore also spell out
 * the record layouts. No thread or terminal is involved.
 */
#include "zephyrcommunicationthread.h"
#include "zephyrdata.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Stores the float's raw IEEE bits little-endian at aOffset, so NaN and infinity survive into the
// parsed value bit for bit.
void PutFloat(uint8_t* aData, int aOffset, float aValue)
{
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), aData + aOffset);
}

} // namespace

TEST(RigRecords, ControlAndDriverStructuresFromBytes)
{
    // The 32-byte control block holds five floats at offsets 0 to 16, the error word at 20, then
    // TargetFlow at 24 and CalculatedFlow at 28.
    uint8_t LBytes[32];
    const float LValues[] = {12.5f, 12.25f, 23.0f, 7.5f, 21.0f};
    for (int i = 0; i < 5; ++i)
        PutFloat(LBytes, 4 * i, LValues[i]);
    // 0x80000021 sets bits 0, 5 and 31.
    qToLittleEndian<uint32_t>(0x80000021u, LBytes + 20);
    PutFloat(LBytes, 24, 7.75f);
    PutFloat(LBytes, 28, std::numeric_limits<float>::infinity());
    TControlStructure LControl;
    LControl.Parse(LBytes);
    EXPECT_EQ(LControl.TargetRPS, 12.5f);
    EXPECT_EQ(LControl.CurrentRPS, 12.25f);
    EXPECT_EQ(LControl.TubeTemperature, 23.0f);
    EXPECT_EQ(LControl.MeasuredFlow, 7.5f);
    EXPECT_EQ(LControl.MeasuredTemperature, 21.0f);
    EXPECT_EQ(LControl.ErrorWord, 0x80000021u);
    EXPECT_EQ(LControl.TargetFlow, 7.75f);
    EXPECT_TRUE(std::isinf(LControl.CalculatedFlow)); // passed on as delivered

    // Bits 0 and 5 void their values; bit 31 means nothing.
    TControlStructure LFlowMode = LControl;
    // In flow mode (false) only error bits matter. Bit 0 voids TubeTemperature and bit 5 voids
    // MeasuredFlow and MeasuredTemperature, while the flow and RPS fields stay.
    ApplyInvalidationRules(LFlowMode, false);
    EXPECT_TRUE(std::isnan(LFlowMode.TubeTemperature));
    EXPECT_TRUE(std::isnan(LFlowMode.MeasuredFlow));
    EXPECT_TRUE(std::isnan(LFlowMode.MeasuredTemperature));
    EXPECT_EQ(LFlowMode.TargetFlow, 7.75f);
    EXPECT_EQ(LFlowMode.CurrentRPS, 12.25f);
    TControlStructure LRPSMode = LControl;
    LRPSMode.ErrorWord = 0xFFFFFF80u; // only bits above 6
    // With no voiding error bit set, RPS mode alone turns TargetFlow and CalculatedFlow into NaN
    // and leaves the measurements.
    ApplyInvalidationRules(LRPSMode, true);
    EXPECT_TRUE(std::isnan(LRPSMode.TargetFlow));
    EXPECT_TRUE(std::isnan(LRPSMode.CalculatedFlow));
    EXPECT_EQ(LRPSMode.TubeTemperature, 23.0f);
    EXPECT_EQ(LRPSMode.MeasuredFlow, 7.5f);

    // The 20-byte driver block is five floats in the order RPS, Power, Voltage, ManualFrequency,
    // BlockTemperature. The distinct values 1.5 to 7.5 make a shifted field show at once.
    uint8_t LDriverBytes[20];
    for (int i = 0; i < 5; ++i)
        PutFloat(LDriverBytes, 4 * i, 1.5f * static_cast<float>(i + 1));
    TDriverStateStructure LDriver;
    LDriver.Parse(LDriverBytes);
    EXPECT_EQ(LDriver.RPS, 1.5f);
    EXPECT_EQ(LDriver.Power, 3.0f);
    EXPECT_EQ(LDriver.Voltage, 4.5f);
    EXPECT_EQ(LDriver.ManualFrequency, 6.0f);
    EXPECT_EQ(LDriver.BlockTemperature, 7.5f);
}

TEST(RigRecords, NaNPatternsAndModes)
{
    // Both NaNs are fixed bit patterns, so they are checked by their bits rather than with isnan.
    // A default-built control structure starts out NaN.
    EXPECT_EQ(std::bit_cast<uint32_t>(ZephyrNaN), 0xFFC00000u);
    EXPECT_EQ(std::bit_cast<uint64_t>(ZephyrDateNaN), 0xFFF8000000000000ull);
    EXPECT_TRUE(std::isnan(TControlStructure().CurrentRPS));

    TCommonInformation LInfo;
    // Bit 15 of the configuration word selects RPS mode. With it clear, as in 0xFFFF7FFF, the rig
    // is in flow mode whatever the other bits hold.
    LInfo.ConfigurationWord = 0x8000;
    EXPECT_TRUE(LInfo.RPSMode());
    LInfo.ConfigurationWord = 0xFFFF7FFFu;
    EXPECT_TRUE(LInfo.FlowMode());
    EXPECT_FALSE(LInfo.RPSMode());
    // Setting bit 15 of 0x12345678 turns the low half 0x5678 into 0xD678. A bit index past 31
    // leaves the word unchanged and always tests false.
    EXPECT_EQ(SetBit(0x12345678u, 15, true), 0x1234D678u);
    EXPECT_EQ(SetBit(0xFFFFFFFFu, 15, false), 0xFFFF7FFFu);
    EXPECT_EQ(SetBit(1u, 40, true), 1u);
    EXPECT_FALSE(TestBit(0xFFFFFFFFu, 32));

    EXPECT_EQ(ControlModeName(TControlMode::Flow), "по скорости");
    EXPECT_EQ(ControlModeName(TControlMode::RPS), "по оборотам");
    // Texts exist for bits 0 to 6 only; any other index, negative included, gives an empty string.
    EXPECT_EQ(ZephyrErrorText(0), "температурный кабель не подключен");
    EXPECT_EQ(ZephyrErrorText(5), "ошибка связи с Breeze");
    EXPECT_EQ(ZephyrErrorText(6), "неисправность двигателя");
    EXPECT_TRUE(ZephyrErrorText(7).isEmpty());
    EXPECT_TRUE(ZephyrErrorText(-1).isEmpty());
}

TEST(RigRecords, BreezeCalibrationBlock)
{
    struct Case {
        uint16_t Pressure, Date;
        float ExpectedPressure; // NaN: none
        QDate ExpectedDate;     // invalid: NaN
    };
    // Pressure is in tenths of hPa, so 9937 gives 993.7, and 0 and 0xFFFF mean none. The date
    // keeps year minus 2000 from bit 9 up, the month in bits 5 to 8 and the day in bits 0 to 4. So
    // 0x3121 is (24 << 9) | (9 << 5) | 1, the 1st of September 2024. An impossible day or month
    // gives the date NaN while the pressure is still taken.
    const Case LCases[] = {
        {9937, 0x3121, 993.7f, QDate(2024, 9, 1)},
        {0, 0, ZephyrNaN, QDate()},
        {0xFFFF, 0xFFFF, ZephyrNaN, QDate()},
        {1, (24 << 9) | (13 << 5) | 1, 0.1f, QDate()},     // month 13
        {10132, (24 << 9) | (2 << 5) | 30, 1013.2f, QDate()}, // 30 February
        {10132, (24 << 9) | (2 << 5) | 29, 1013.2f, QDate(2024, 2, 29)},
        {10132, (127 << 9) | (12 << 5) | 31, 1013.2f, QDate(2127, 12, 31)},
        {10132, (24 << 9) | (0 << 5) | 5, 1013.2f, QDate()}, // month 0
    };
    for (const Case& LCase : LCases) {
        uint8_t LBytes[4];
        qToLittleEndian<uint16_t>(LCase.Pressure, LBytes);
        qToLittleEndian<uint16_t>(LCase.Date, LBytes + 2);
        TCommonInformation LInfo;
        LInfo.ParseBreezeCalibration(LBytes);
        // A missing pressure must be exactly the ZephyrNaN pattern, hence the bit comparison.
        if (std::isnan(LCase.ExpectedPressure))
            EXPECT_EQ(std::bit_cast<uint32_t>(LInfo.BreezeCalibrationPressureHPa), 0xFFC00000u);
        else
            EXPECT_FLOAT_EQ(LInfo.BreezeCalibrationPressureHPa, LCase.ExpectedPressure);
        if (LCase.ExpectedDate.isValid()) {
            EXPECT_EQ(DateTimeToQDate(LInfo.BreezeCalibrationDate), LCase.ExpectedDate);
        } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(LInfo.BreezeCalibrationDate), 0xFFF8000000000000ull)
                << std::hex << LCase.Date;
        }
    }
    EXPECT_EQ(QDateToDateTime(QDate(2024, 9, 1)), 45536.0); // the usual date-time serial
}

TEST(RigRecords, Tolerances)
{
    // The points fit 0.1 + 0.0025 x target for revolutions, with negative targets held at the 0.1
    // floor, and 0.02 + 0.02 x target for flow. A NaN target yields a NaN tolerance.
    EXPECT_FLOAT_EQ(RPSTolerance(0.0f), 0.1f);
    EXPECT_FLOAT_EQ(RPSTolerance(20.0f), 0.15f);
    EXPECT_FLOAT_EQ(RPSTolerance(-100.0f), 0.1f);
    EXPECT_FLOAT_EQ(FlowTolerance(0.0f), 0.02f);
    EXPECT_FLOAT_EQ(FlowTolerance(10.0f), 0.22f);
    EXPECT_TRUE(std::isnan(RPSTolerance(ZephyrNaN)));
    EXPECT_TRUE(std::isnan(FlowTolerance(ZephyrNaN)));
}

TEST(RigRecords, FirmwareVersionParsing)
{
    struct Case {
        const char* ID;
        bool Parsed;
        int G, Ma, Mi;
        bool Supported;
    };
    // The version comes from a lower-case 'v<number>', whitespace, then 'r<major>.<minor>'
    // anywhere in the string. A missing blank, a missing minor or a number too big for 32 bits
    // fails to parse. Support starts at v4 r1.5, so v4 r1.4 and v3 parse but are refused.
    const Case LCases[] = {
        {"Zephyr-04 12345678 v4 r1.5", true, 4, 1, 5, true},
        {"v4 r2.0", true, 4, 2, 0, true},
        {"xx v5 r0.0 yy", true, 5, 0, 0, true},
        {"Zephyr v4 r1.4", true, 4, 1, 4, false},
        {"Zephyr v3 r9.9", true, 3, 9, 9, false},
        {"Zephyr v4r1.5", false, 0, 0, 0, false},   // no blank before r
        {"Zephyr V4 R1.5", false, 0, 0, 0, false},  // letters are lower case
        {"Zephyr 12345678", false, 0, 0, 0, false}, // no version
        {"", false, 0, 0, 0, false},
        {"v99999999999 r1.5", false, 0, 0, 0, false}, // does not fit 32 bits
        {"v4 r1.", false, 0, 0, 0, false},
        {"v4\tr10.15", true, 4, 10, 15, true},
    };
    for (const Case& LCase : LCases) {
        // The outputs start at -1, so a parser that reports success without writing them is
        // caught.
        int G = -1, Ma = -1, Mi = -1;
        EXPECT_EQ(ParseZephyrFirmwareVersion(QString::fromUtf8(LCase.ID), G, Ma, Mi), LCase.Parsed) << LCase.ID;
        if (LCase.Parsed) {
            EXPECT_EQ(G, LCase.G);
            EXPECT_EQ(Ma, LCase.Ma);
            EXPECT_EQ(Mi, LCase.Mi);
            EXPECT_EQ(ZephyrFirmwareSupported(G, Ma, Mi), LCase.Supported) << LCase.ID;
        }
    }
}
