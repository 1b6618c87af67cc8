// The rig simulator's own behaviour: lag, pressure, modes, faults, bounds.

#include "rigsimulator.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

void WriteFloat(TSimRig& aRig, uint32_t aAddr, float aValue)
{
    uint8_t bytes[4];
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), bytes);
    // Asserts inside the helper only end this helper; the calling test keeps running unless it
    // checks for a fatal failure itself.
    ASSERT_TRUE(aRig.Write('R', aAddr, bytes, 4));
}

} // namespace

TEST(TSimRig, FanFollowsTheTargetWithFirstOrderLag)
{
    TSimRig rig;
    // With the clock frozen, only Advance moves rig time, so the lag can be checked against an
    // exact exponential.
    rig.SetClockFrozen(true);
    WriteFloat(rig, TSimRig::AddrTargetFlow, 10.0f);
    rig.Advance(TSimRig::TimeConstantSeconds);
    const double targetRPS = 10.0 / TSimRig::FlowPerRPS;
    // With a first-order lag, one time constant covers 1 − e^−1 ≈ 63.2 % of the step from 0 to the
    // target RPS.
    EXPECT_NEAR(rig.RPS(), targetRPS * (1 - std::exp(-1.0)), 1e-6);
    // In flow mode the rig works out its own RPS target from the flow target and reports it at the
    // RPS target address.
    EXPECT_NEAR(rig.ReadFloatR(TSimRig::AddrTargetRPS), targetRPS, 1e-4); // the rig's own target
    rig.Advance(60);
    EXPECT_NEAR(rig.ReadFloatR(TSimRig::AddrCalculatedFlow), 10.0, 1e-4);
    const double rpsAtReference = rig.RPS();

    // Thinner air: the same air speed needs fewer revolutions.
    WriteFloat(rig, TSimRig::AddrPressure, 900.0f);
    rig.Advance(60);
    EXPECT_NEAR(rig.ReadFloatR(TSimRig::AddrCalculatedFlow), 10.0, 1e-4);
    EXPECT_LT(rig.RPS(), rpsAtReference * 0.96);
    EXPECT_EQ(rig.WrittenPressure(), 900.0f);

    // RPS mode regulates revolutions; too high a target is capped, a non-number stops the fan.
    rig.SetConfigurationWord(0x8000);
    WriteFloat(rig, TSimRig::AddrTargetRPS, 20.0f);
    rig.Advance(60);
    EXPECT_NEAR(rig.ReadFloatR(TSimRig::AddrCurrentRPS), 20.0, 1e-4);
    WriteFloat(rig, TSimRig::AddrTargetRPS, 1000.0f);
    rig.Advance(60);
    EXPECT_NEAR(rig.RPS(), TSimRig::MaxRPS, 1e-3);
    // A NaN, a negative or an infinite target each drives the fan down to standstill within 60
    // simulated seconds.
    for (float odd : {std::nanf(""), -5.0f, -INFINITY, INFINITY}) {
        WriteFloat(rig, TSimRig::AddrTargetRPS, odd);
        rig.Advance(60);
        EXPECT_LT(rig.RPS(), 1e-6);
    }
}

TEST(TSimRig, IdentificationFaultsAndBounds)
{
    TSimRig rig;
    QString id;
    ASSERT_TRUE(rig.IDRead(id));
    EXPECT_EQ(id, "Zephyr-04 12345678 v4 r2.0");
    rig.SetFirmware(4, 1, 5);
    ASSERT_TRUE(rig.IDRead(id));
    EXPECT_EQ(id, "Zephyr-04 12345678 v4 r1.5");

    uint8_t buffer[64] = {};
    EXPECT_TRUE(rig.Read('R', 0, buffer, 60));
    // 60 + 8 passes the end of the R block, so the whole read is refused rather than cut short.
    EXPECT_FALSE(rig.Read('R', 60, buffer, 8)); // past the end of the block
    EXPECT_FALSE(rig.Read('R', 0xFFFFFFFFu, buffer, 4));
    EXPECT_FALSE(rig.Read('F', 0, buffer, 4));
    EXPECT_FALSE(rig.Read('R', 0, buffer, 0));
    // 0xFFFFFFFE + 4 wraps to 2 in 32-bit arithmetic; the read must still fail and give NaN.
    EXPECT_TRUE(std::isnan(rig.ReadFloatR(0xFFFFFFFEu))); // the end check must not wrap
    EXPECT_TRUE(std::isnan(rig.ReadFloatR(TSimRig::SizeR - 3)));
    EXPECT_TRUE(rig.Read('I', 0x1860, buffer, 8));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 8), "12345678");

    rig.SetForcedErrorBits(0x41);
    rig.SetBreezeOutOfConnection(true);
    ASSERT_TRUE(rig.Read('R', 0, buffer, 32));
    // The forced bits 0x41 plus the Breeze link loss add bit 5: 0x41 | 0x20 = 0x61. The measured
    // flow at offset 12 becomes NaN.
    EXPECT_EQ(qFromLittleEndian<uint32_t>(buffer + 20), 0x61u);
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(qFromLittleEndian<uint32_t>(buffer + 12))));

    // While out of connection, reads, writes and identification all fail, and IDRead also clears
    // its output string.
    rig.SetOutOfConnection(true);
    EXPECT_FALSE(rig.Read('R', 0, buffer, 4));
    EXPECT_FALSE(rig.Write('R', 0, buffer, 4));
    EXPECT_FALSE(rig.IDRead(id));
    EXPECT_TRUE(id.isEmpty());
}
