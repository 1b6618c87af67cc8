// The rig simulator's own behaviour: lag, pressure, modes, faults, bounds.

#include "rigsimulator.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

// Writes a float into memory R as four little-endian bytes. A failed write aborts only this
// helper, and the calling test records the failure and goes on.
void WriteFloat(TSimRig& aRig, uint32_t aAddr, float aValue)
{
    uint8_t LBytes[4];
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), LBytes);
    ASSERT_TRUE(aRig.Write('R', aAddr, LBytes, 4));
}

} // namespace

TEST(TSimRig, FanFollowsTheTargetWithFirstOrderLag)
{
    TSimRig LRig;
    // With the clock frozen the rig moves only on Advance, so the lag can be checked exactly.
    // After one time constant the fan has covered 1 - e^-1, about 63.2%, of the way to the RPS the
    // flow target needs.
    LRig.SetClockFrozen(true);
    WriteFloat(LRig, TSimRig::AddrTargetFlow, 10.0f);
    LRig.Advance(TSimRig::TimeConstantSeconds);
    const double LTargetRPS = 10.0 / TSimRig::FlowPerRPS;
    EXPECT_NEAR(LRig.RPS(), LTargetRPS * (1 - std::exp(-1.0)), 1e-6);
    EXPECT_NEAR(LRig.ReadFloatR(TSimRig::AddrTargetRPS), LTargetRPS, 1e-4); // the rig's own target
    // Sixty seconds lets the lag settle to within 1e-4 of the target.
    LRig.Advance(60);
    EXPECT_NEAR(LRig.ReadFloatR(TSimRig::AddrCalculatedFlow), 10.0, 1e-4);
    const double LRPSAtReference = LRig.RPS();

    // Thinner air: the same air speed needs fewer revolutions.
    WriteFloat(LRig, TSimRig::AddrPressure, 900.0f);
    LRig.Advance(60);
    EXPECT_NEAR(LRig.ReadFloatR(TSimRig::AddrCalculatedFlow), 10.0, 1e-4);
    // At 900 instead of the reference pressure, the revolutions needed for a flow of 10 must drop
    // by more than 4%.
    EXPECT_LT(LRig.RPS(), LRPSAtReference * 0.96);
    EXPECT_EQ(LRig.WrittenPressure(), 900.0f);

    // RPS mode regulates revolutions; too high a target is capped, a non-number stops the fan.
    LRig.SetConfigurationWord(0x8000);
    WriteFloat(LRig, TSimRig::AddrTargetRPS, 20.0f);
    LRig.Advance(60);
    EXPECT_NEAR(LRig.ReadFloatR(TSimRig::AddrCurrentRPS), 20.0, 1e-4);
    WriteFloat(LRig, TSimRig::AddrTargetRPS, 1000.0f);
    LRig.Advance(60);
    EXPECT_NEAR(LRig.RPS(), TSimRig::MaxRPS, 1e-3);
    for (float LOdd : {std::nanf(""), -5.0f, -INFINITY, INFINITY}) {
        WriteFloat(LRig, TSimRig::AddrTargetRPS, LOdd);
        LRig.Advance(60);
        EXPECT_LT(LRig.RPS(), 1e-6);
    }
}

TEST(TSimRig, IdentificationFaultsAndBounds)
{
    TSimRig LRig;
    QString LID;
    ASSERT_TRUE(LRig.IDRead(LID));
    EXPECT_EQ(LID, "Zephyr-04 12345678 v4 r2.0");
    LRig.SetFirmware(4, 1, 5);
    ASSERT_TRUE(LRig.IDRead(LID));
    EXPECT_EQ(LID, "Zephyr-04 12345678 v4 r1.5");

    uint8_t LBuffer[64] = {};
    EXPECT_TRUE(LRig.Read('R', 0, LBuffer, 60));
    // Reads past the block, from the unknown memory 'F', or of zero bytes are refused.
    EXPECT_FALSE(LRig.Read('R', 60, LBuffer, 8)); // past the end of the block
    EXPECT_FALSE(LRig.Read('R', 0xFFFFFFFFu, LBuffer, 4));
    EXPECT_FALSE(LRig.Read('F', 0, LBuffer, 4));
    EXPECT_FALSE(LRig.Read('R', 0, LBuffer, 0));
    // ReadFloatR returns NaN rather than failing when four bytes do not fit in the block.
    EXPECT_TRUE(std::isnan(LRig.ReadFloatR(0xFFFFFFFEu))); // the end check must not wrap
    EXPECT_TRUE(std::isnan(LRig.ReadFloatR(TSimRig::SizeR - 3)));
    EXPECT_TRUE(LRig.Read('I', 0x1860, LBuffer, 8));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(LBuffer), 8), "12345678");

    // Forced bits 0 and 6 plus the Breeze link bit 5 make 0x61, and the lost Breeze link voids the
    // measured flow at offset 12.
    LRig.SetForcedErrorBits(0x41);
    LRig.SetBreezeOutOfConnection(true);
    ASSERT_TRUE(LRig.Read('R', 0, LBuffer, 32));
    EXPECT_EQ(qFromLittleEndian<uint32_t>(LBuffer + 20), 0x61u);
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(qFromLittleEndian<uint32_t>(LBuffer + 12))));

    // Out of connection, every access fails and IDRead also clears its output.
    LRig.SetOutOfConnection(true);
    EXPECT_FALSE(LRig.Read('R', 0, LBuffer, 4));
    EXPECT_FALSE(LRig.Write('R', 0, LBuffer, 4));
    EXPECT_FALSE(LRig.IDRead(LID));
    EXPECT_TRUE(LID.isEmpty());
}
