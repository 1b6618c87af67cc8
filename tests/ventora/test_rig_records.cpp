/*
 * Checks the decoding helpers for the rig records without any link or thread. Raw little-endian
 * bytes go through the Parse methods of the control and driver records. ApplyInvalidationRules
 * then replaces values with NaN according to the error word and the control mode. Further cases
 * pin the bit helpers and mode tests on the configuration word, the Breeze calibration block with
 * its packed date, the RPS and flow tolerances, and the parsing and support check of the firmware
 * identification string.
 */
#include "zephyrcommunicationthread.h"
#include "zephyrdata.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Stores the float's raw bit pattern little-endian at the byte offset, the way the records arrive
// from the rig, so Parse sees exactly these bits.
void PutFloat(uint8_t* aData, int aOffset, float aValue)
{
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), aData + aOffset);
}

} // namespace

TEST(RigRecords, ControlAndDriverStructuresFromBytes)
{
    uint8_t bytes[32];
    const float values[] = {12.5f, 12.25f, 23.0f, 7.5f, 21.0f};
    for (int i = 0; i < 5; ++i)
        PutFloat(bytes, 4 * i, values[i]);
    // The error word sits at offset 20, between the five leading floats and the flow target;
    // 0x80000021 sets bits 0, 5 and 31.
    qToLittleEndian<uint32_t>(0x80000021u, bytes + 20);
    PutFloat(bytes, 24, 7.75f);
    PutFloat(bytes, 28, std::numeric_limits<float>::infinity());
    TControlStructure control;
    control.Parse(bytes);
    EXPECT_EQ(control.TargetRPS, 12.5f);
    EXPECT_EQ(control.CurrentRPS, 12.25f);
    EXPECT_EQ(control.TubeTemperature, 23.0f);
    EXPECT_EQ(control.MeasuredFlow, 7.5f);
    EXPECT_EQ(control.MeasuredTemperature, 21.0f);
    EXPECT_EQ(control.ErrorWord, 0x80000021u);
    EXPECT_EQ(control.TargetFlow, 7.75f);
    EXPECT_TRUE(std::isinf(control.CalculatedFlow)); // passed on as delivered

    // Bits 0 and 5 void their values; bit 31 means nothing.
    TControlStructure flowMode = control;
    // The second argument false is flow mode. Only the fields tied to the set low bits become NaN;
    // the targets and the current RPS keep the parsed values.
    ApplyInvalidationRules(flowMode, false);
    EXPECT_TRUE(std::isnan(flowMode.TubeTemperature));
    EXPECT_TRUE(std::isnan(flowMode.MeasuredFlow));
    EXPECT_TRUE(std::isnan(flowMode.MeasuredTemperature));
    EXPECT_EQ(flowMode.TargetFlow, 7.75f);
    EXPECT_EQ(flowMode.CurrentRPS, 12.25f);
    TControlStructure rpsMode = control;
    rpsMode.ErrorWord = 0xFFFFFF80u; // only bits above 6
    // In RPS mode the flow target and the calculated flow become NaN even though no bit from 0 to
    // 6 is set. The temperatures and the measured flow survive because bits 7 to 31 void nothing.
    ApplyInvalidationRules(rpsMode, true);
    EXPECT_TRUE(std::isnan(rpsMode.TargetFlow));
    EXPECT_TRUE(std::isnan(rpsMode.CalculatedFlow));
    EXPECT_EQ(rpsMode.TubeTemperature, 23.0f);
    EXPECT_EQ(rpsMode.MeasuredFlow, 7.5f);

    uint8_t driverBytes[20];
    for (int i = 0; i < 5; ++i)
        PutFloat(driverBytes, 4 * i, 1.5f * static_cast<float>(i + 1));
    TDriverStateStructure driver;
    driver.Parse(driverBytes);
    EXPECT_EQ(driver.RPS, 1.5f);
    EXPECT_EQ(driver.Power, 3.0f);
    EXPECT_EQ(driver.Voltage, 4.5f);
    EXPECT_EQ(driver.ManualFrequency, 6.0f);
    EXPECT_EQ(driver.BlockTemperature, 7.5f);
}

TEST(RigRecords, NaNPatternsAndModes)
{
    // These are compared by their bits, because a NaN never compares equal to itself and the exact
    // pattern is what goes over the link.
    EXPECT_EQ(std::bit_cast<uint32_t>(ZephyrNaN), 0xFFC00000u);
    EXPECT_EQ(std::bit_cast<uint64_t>(ZephyrDateNaN), 0xFFF8000000000000ull);
    EXPECT_TRUE(std::isnan(TControlStructure().CurrentRPS));

    TCommonInformation info;
    // Bit 15 alone selects RPS mode; 0xFFFF7FFF has every bit except 15, so it reads as flow mode.
    info.ConfigurationWord = 0x8000;
    EXPECT_TRUE(info.RPSMode());
    info.ConfigurationWord = 0xFFFF7FFFu;
    EXPECT_TRUE(info.FlowMode());
    EXPECT_FALSE(info.RPSMode());
    // 0x5678 | 0x8000 = 0xD678 when bit 15 is set. Bit indexes of 32 and above leave the word
    // unchanged and always test false.
    EXPECT_EQ(SetBit(0x12345678u, 15, true), 0x1234D678u);
    EXPECT_EQ(SetBit(0xFFFFFFFFu, 15, false), 0xFFFF7FFFu);
    EXPECT_EQ(SetBit(1u, 40, true), 1u);
    EXPECT_FALSE(TestBit(0xFFFFFFFFu, 32));

    EXPECT_EQ(ControlModeName(TControlMode::Flow), "по скорости");
    EXPECT_EQ(ControlModeName(TControlMode::RPS), "по оборотам");
    // Error texts are looked up by bit index; index 7 and negative indexes give an empty string.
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
    // The date packs the year after 2000 in bits 9 and up, the month in bits 5 to 8 and the day in
    // bits 0 to 4. For example 0x3121 = 24·512 + 9·32 + 1 gives 2024-09-01, and pressure 9937 in
    // tenths gives 993.7 hPa. Raw 0 and 0xFFFF mean nothing stored, and impossible dates become
    // the date NaN while the pressure is still taken.
    const Case cases[] = {
        {9937, 0x3121, 993.7f, QDate(2024, 9, 1)},
        {0, 0, ZephyrNaN, QDate()},
        {0xFFFF, 0xFFFF, ZephyrNaN, QDate()},
        {1, (24 << 9) | (13 << 5) | 1, 0.1f, QDate()},     // month 13
        {10132, (24 << 9) | (2 << 5) | 30, 1013.2f, QDate()}, // 30 February
        {10132, (24 << 9) | (2 << 5) | 29, 1013.2f, QDate(2024, 2, 29)},
        {10132, (127 << 9) | (12 << 5) | 31, 1013.2f, QDate(2127, 12, 31)},
        {10132, (24 << 9) | (0 << 5) | 5, 1013.2f, QDate()}, // month 0
    };
    for (const Case& testCase : cases) {
        uint8_t bytes[4];
        qToLittleEndian<uint16_t>(testCase.Pressure, bytes);
        qToLittleEndian<uint16_t>(testCase.Date, bytes + 2);
        TCommonInformation info;
        info.ParseBreezeCalibration(bytes);
        // A missing pressure must be exactly the rig's NaN pattern, so it is checked bit for bit
        // rather than with isnan.
        if (std::isnan(testCase.ExpectedPressure))
            EXPECT_EQ(std::bit_cast<uint32_t>(info.BreezeCalibrationPressureHPa), 0xFFC00000u);
        else
            EXPECT_FLOAT_EQ(info.BreezeCalibrationPressureHPa, testCase.ExpectedPressure);
        if (testCase.ExpectedDate.isValid()) {
            EXPECT_EQ(DateTimeToQDate(info.BreezeCalibrationDate), testCase.ExpectedDate);
        } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(info.BreezeCalibrationDate), 0xFFF8000000000000ull)
                << std::hex << testCase.Date;
        }
    }
    // 45536 is the day count for 2024-09-01 in the common spreadsheet serial numbering, which the
    // calibration date uses.
    EXPECT_EQ(QDateToDateTime(QDate(2024, 9, 1)), 45536.0); // the usual date-time serial
}

TEST(RigRecords, Tolerances)
{
    // These points fit 0.1 + 0.0025 × target for RPS and 0.02 + 0.02 × target for flow. A negative
    // target gets the tolerance of zero, and a NaN target gives a NaN tolerance.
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
    // The version needs lower-case 'v' and digits, whitespace (a tab counts), then 'r', digits, a
    // dot and digits, anywhere in the ID. Numbers that overflow 32 bits and a missing minor part
    // are refused. Support starts at v4 r1.5, and any v5 is supported.
    const Case cases[] = {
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
    for (const Case& testCase : cases) {
        int G = -1, Ma = -1, Mi = -1;
        EXPECT_EQ(ParseZephyrFirmwareVersion(QString::fromUtf8(testCase.ID), G, Ma, Mi), testCase.Parsed) << testCase.ID;
        if (testCase.Parsed) {
            EXPECT_EQ(G, testCase.G);
            EXPECT_EQ(Ma, testCase.Ma);
            EXPECT_EQ(Mi, testCase.Mi);
            EXPECT_EQ(ZephyrFirmwareSupported(G, Ma, Mi), testCase.Supported) << testCase.ID;
        }
    }
}
