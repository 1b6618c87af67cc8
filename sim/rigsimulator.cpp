/*
 * Simulates the control block as two byte areas, 'I' and 'R', guarded by one mutex. The public
 * methods lock FLock and call the *Locked helpers, which assume the lock is already held.
 * StepLocked turns the wall-clock time since the previous step into an AdvanceLocked call, which
 * moves FRPS toward the written target with a first-order lag. RefreshLocked then rewrites the
 * derived 'R' values, the error word and the driver block, and lays the overlays on top. Read,
 * Write and IDRead honour the out-of-connection fault and append to a capped log, and Write wakes
 * WaitForWrites.
 */
#include "rigsimulator.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr float kNaN = std::bit_cast<float>(0xFFC00000u);
constexpr double kReferencePressure = 1013.25;
constexpr size_t kLogLimit = 100000; // keeps a long-running `qrmtool sim` from growing without end

bool Finite(float aValue)
{
    return std::isfinite(aValue);
}

} // namespace

// No lock is taken here because the object is not yet shared; both areas start zeroed, and
// RefreshLocked at the end fills the derived 'R' fields from FRPS = 0.
TSimRig::TSimRig() : FI(SizeI, 0), FR(SizeR, 0)
{
    // FLastStepNs starts at 0, so the first StepLocked credits all the time since this start.
    FClock.start();
    std::memcpy(FI.data() + AddrTechnicalNumber, "12345678", 8);
    SetFloatLocked(FI, AddrZephyrCalibrationPressure, static_cast<float>(kReferencePressure));
    // Breeze calibrated at 993.7 hPa on 1 September 2024.
    qToLittleEndian<uint16_t>(9937, FR.data() + AddrBreezeCalibration);
    qToLittleEndian<uint16_t>(0x3121, FR.data() + AddrBreezeCalibration + 2);
    // Until the program writes a pressure, this NaN makes the density factor 1.0.
    SetFloatLocked(FR, AddrPressure, kNaN);
    RefreshLocked();
}

void TSimRig::SetFirmware(int aGeneration, int aMajor, int aMinor)
{
    std::lock_guard guard(FLock);
    FGeneration = aGeneration;
    FMajor = aMajor;
    FMinor = aMinor;
}

void TSimRig::SetIdentification(const QString& aText)
{
    std::lock_guard guard(FLock);
    FIdentification = aText;
}

QString TSimRig::Identification() const
{
    std::lock_guard guard(FLock);
    if (!FIdentification.isEmpty())
        return FIdentification;
    // The 8 technical-number bytes are read as Latin-1; with the defaults the result is "Zephyr-04
    // 12345678 v4 r2.0".
    const QString tech = QString::fromLatin1(reinterpret_cast<const char*>(FI.data() + AddrTechnicalNumber), 8);
    return QStringLiteral("Zephyr-04 %1 v%2 r%3.%4").arg(tech).arg(FGeneration).arg(FMajor).arg(FMinor);
}

void TSimRig::SetTechnicalNumber(const QByteArray& aEightBytes)
{
    std::lock_guard guard(FLock);
    // Longer input is cut to 8 bytes and shorter input padded with spaces, e.g. "AB12" is stored
    // as "AB12" plus four spaces.
    QByteArray bytes = aEightBytes.left(8);
    bytes.resize(8, ' ');
    std::memcpy(FI.data() + AddrTechnicalNumber, bytes.constData(), 8);
}

void TSimRig::SetConfigurationWord(uint32_t aValue)
{
    std::lock_guard guard(FLock);
    // Bit 0x8000 of this word selects RPS mode in AdvanceLocked and RefreshLocked; nothing is
    // refreshed here, so a mode change takes effect at the next step or write.
    qToLittleEndian<uint32_t>(aValue, FI.data() + AddrConfigurationWord);
}

uint32_t TSimRig::ConfigurationWord() const
{
    std::lock_guard guard(FLock);
    return qFromLittleEndian<uint32_t>(FI.data() + AddrConfigurationWord);
}

void TSimRig::SetOutOfConnection(bool aValue)
{
    std::lock_guard guard(FLock);
    FOutOfConnection = aValue;
}

bool TSimRig::OutOfConnection() const
{
    std::lock_guard guard(FLock);
    return FOutOfConnection;
}

void TSimRig::SetBreezeOutOfConnection(bool aValue)
{
    std::lock_guard guard(FLock);
    FBreezeOut = aValue;
    // Refreshing at once makes error bit 5 and the NaN Breeze values visible without waiting for a
    // step.
    RefreshLocked();
}

void TSimRig::SetForcedErrorBits(uint32_t aBits)
{
    std::lock_guard guard(FLock);
    FForcedErrors = aBits;
    RefreshLocked();
}

void TSimRig::SetOverlay(uint32_t aAddr, const QByteArray& aBytes)
{
    std::lock_guard guard(FLock);
    // Empty bytes, a start outside 'R' or bytes running past its end remove any overlay at aAddr
    // instead, e.g. 8 bytes at 0x3C exceed the 4 bytes left; removed overlay bytes stay in 'R'
    // until something rewrites them.
    if (aBytes.isEmpty() || aAddr >= SizeR || aBytes.size() > static_cast<qsizetype>(SizeR - aAddr))
        FOverlays.erase(aAddr);
    else
        FOverlays[aAddr] = aBytes;
    RefreshLocked();
}

void TSimRig::SetBreezeCalibration(uint16_t aPressureWord, uint16_t aDateWord)
{
    std::lock_guard guard(FLock);
    qToLittleEndian<uint16_t>(aPressureWord, FR.data() + AddrBreezeCalibration);
    qToLittleEndian<uint16_t>(aDateWord, FR.data() + AddrBreezeCalibration + 2);
}

void TSimRig::SetClockFrozen(bool aFrozen)
{
    std::lock_guard guard(FLock);
    // Stepping before the flag changes charges elapsed time under the old setting; on unfreezing,
    // this step only moves FLastStepNs, so the frozen interval is never credited later.
    StepLocked();
    FClockFrozen = aFrozen;
}

void TSimRig::Advance(double aSeconds)
{
    std::lock_guard guard(FLock);
    // Works whether or not the clock is frozen and leaves FLastStepNs alone, so while the clock
    // runs, wall time still counts on top of the manual step.
    AdvanceLocked(aSeconds);
}

std::vector<uint8_t>* TSimRig::AreaLocked(char aMem)
{
    // The letters are case-insensitive; any other area gives nullptr, which makes the caller fail.
    switch (aMem) {
    case 'I': case 'i': return &FI;
    case 'R': case 'r': return &FR;
    default: return nullptr;
    }
}

bool TSimRig::Peek(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    std::lock_guard guard(FLock);
    // Peek still steps the simulation, but it ignores the out-of-connection fault and logs
    // nothing.
    StepLocked();
    std::vector<uint8_t>* area = AreaLocked(aMem);
    // Written as aCount > size - aAddr so that aAddr + aCount cannot wrap; in 'R' (0x40 bytes),
    // address 0x3C passes with 4 bytes and fails with 5.
    if (!area || !aData || aCount == 0 || aAddr >= area->size() || aCount > area->size() - aAddr)
        return false;
    std::memcpy(aData, area->data() + aAddr, aCount);
    return true;
}

bool TSimRig::Read(char aMem, uint32_t aAddr, void* aData, uint32_t aCount)
{
    std::lock_guard guard(FLock);
    // A silent block fails before stepping; FLastStepNs is untouched, so the time is credited at
    // the next step.
    if (FOutOfConnection)
        return false;
    StepLocked();
    std::vector<uint8_t>* area = AreaLocked(aMem);
    if (!area || !aData || aCount == 0 || aAddr >= area->size() || aCount > area->size() - aAddr)
        return false;
    std::memcpy(aData, area->data() + aAddr, aCount);
    // Past kLogLimit entries, accesses still succeed but are not recorded.
    if (FLog.size() < kLogLimit)
        FLog.push_back({FClock.elapsed(), false, false, aMem, aAddr,
                        QByteArray(static_cast<const char*>(aData), static_cast<qsizetype>(aCount))});
    return true;
}

bool TSimRig::Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount)
{
    std::lock_guard guard(FLock);
    if (FOutOfConnection)
        return false;
    StepLocked();
    std::vector<uint8_t>* area = AreaLocked(aMem);
    if (!area || !aData || aCount == 0 || aAddr >= area->size() || aCount > area->size() - aAddr)
        return false;
    std::memcpy(area->data() + aAddr, aData, aCount);
    if (FLog.size() < kLogLimit)
        FLog.push_back({FClock.elapsed(), true, false, aMem, aAddr,
                        QByteArray(static_cast<const char*>(aData), static_cast<qsizetype>(aCount))});
    // Refreshing right after the copy means a write into a derived field or under an overlay is
    // overwritten at once.
    RefreshLocked();
    // Notified under the lock; WaitForWrites re-evaluates its predicate once it gets the lock
    // back.
    FWritten.notify_all();
    return true;
}

bool TSimRig::WaitForWrites(const std::function<bool(const std::vector<Access>& aLog)>& aPred, int aTimeoutMs)
{
    std::unique_lock guard(FLock);
    // The predicate is checked before the first wait, so the call returns true at once if the log
    // already matches. Only Write notifies, so ClearLog or IDRead never wakes a waiter. On timeout
    // the predicate's last result is returned.
    return FWritten.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [&] { return aPred(FLog); });
}

bool TSimRig::IDRead(QString& aIDString)
{
    aIDString.clear();
    // Identification locks FLock itself and std::mutex is not recursive, so it must run before the
    // guard.
    const QString text = Identification();
    std::lock_guard guard(FLock);
    // Out of connection, aIDString stays empty from the clear above and nothing is logged.
    if (FOutOfConnection)
        return false;
    if (FLog.size() < kLogLimit)
        FLog.push_back({FClock.elapsed(), false, true, 0, 0, text.toUtf8()});
    aIDString = text;
    return true;
}

std::vector<TSimRig::Access> TSimRig::Log() const
{
    std::lock_guard guard(FLock);
    return FLog;
}

void TSimRig::ClearLog()
{
    std::lock_guard guard(FLock);
    FLog.clear();
}

float TSimRig::ReadFloatR(uint32_t aAddr)
{
    std::lock_guard guard(FLock);
    StepLocked();
    // SizeR - 4 is 0x3C, the last start with four bytes left; 0x3D or more gives NaN.
    return aAddr <= SizeR - 4 ? FloatAtLocked(FR, aAddr) : kNaN;
}

double TSimRig::RPS() const
{
    std::lock_guard guard(FLock);
    return FRPS;
}

float TSimRig::WrittenPressure() const
{
    std::lock_guard guard(FLock);
    return FloatAtLocked(FR, AddrPressure);
}

float TSimRig::FloatAtLocked(const std::vector<uint8_t>& aArea, uint32_t aAddr) const
{
    // Callers must keep aAddr + 4 within the area; the bytes are taken as little-endian.
    return std::bit_cast<float>(qFromLittleEndian<uint32_t>(aArea.data() + aAddr));
}

void TSimRig::SetFloatLocked(std::vector<uint8_t>& aArea, uint32_t aAddr, float aValue)
{
    qToLittleEndian<uint32_t>(std::bit_cast<uint32_t>(aValue), aArea.data() + aAddr);
}

void TSimRig::StepLocked()
{
    // FLastStepNs moves even when frozen, so frozen time is dropped, not saved for later.
    const qint64 now = FClock.nsecsElapsed();
    const double seconds = static_cast<double>(now - FLastStepNs) / 1e9;
    FLastStepNs = now;
    if (!FClockFrozen)
        AdvanceLocked(seconds);
}

void TSimRig::AdvanceLocked(double aSeconds)
{
    // The negated test turns away NaN as well as zero and negative steps.
    if (!(aSeconds > 0.0))
        return;
    RefreshLocked(); // targets as written
    // Because the refresh above lays the overlays again, an overlay on a target address is what
    // this step follows.
    const bool rpsMode = (qFromLittleEndian<uint32_t>(FI.data() + AddrConfigurationWord) & 0x8000u) != 0;
    const float pressure = FloatAtLocked(FR, AddrPressure);
    // Air density falls with pressure: the same fan speed gives more air speed at low pressure.
    const double density = Finite(pressure) && pressure > 300.0f && pressure < 1300.0f
                                ? std::sqrt(kReferencePressure / pressure)
                                : 1.0;
    // Flow-mode example: a target flow of 12.4 m/s at 1013.25 hPa gives density 1 and a target of
    // 12.4 / 0.62 = 20 rps; NaN or out-of-range pressure also uses density 1.
    double target;
    if (rpsMode) {
        target = FloatAtLocked(FR, AddrTargetRPS);
    } else {
        const float flow = FloatAtLocked(FR, AddrTargetFlow);
        target = Finite(flow) ? flow / (FlowPerRPS * density) : 0.0;
    }
    // Negative, NaN or infinite targets stop the fan, and anything above MaxRPS is held at 60.
    if (!std::isfinite(target) || target < 0.0)
        target = 0.0;
    target = std::min(target, MaxRPS);
    // Exact solution of the lag for a constant target, so splitting a step does not change the
    // outcome: from 0 toward 20 rps, 1.5 s gives 20 - 20 * e^-1, about 12.64 rps.
    FRPS = target + (FRPS - target) * std::exp(-aSeconds / TimeConstantSeconds);
    FSimTime += aSeconds;
    // In flow mode the derived rps target is written back, so area 'R' shows the target actually
    // followed.
    if (!rpsMode)
        SetFloatLocked(FR, AddrTargetRPS, static_cast<float>(target));
    RefreshLocked();
}

void TSimRig::RefreshLocked()
{
    const bool rpsMode = (qFromLittleEndian<uint32_t>(FI.data() + AddrConfigurationWord) & 0x8000u) != 0;
    const float pressure = FloatAtLocked(FR, AddrPressure);
    const double density = Finite(pressure) && pressure > 300.0f && pressure < 1300.0f
                                ? std::sqrt(kReferencePressure / pressure)
                                : 1.0;
    const double flow = FRPS * FlowPerRPS * density;
    // Load grows with the cube of speed: 30 of 60 rps gives 0.125, so the value at +8 reads 12.2 -
    // 0.075 = 12.125.
    const double load = std::min(1.0, std::pow(FRPS / MaxRPS, 3.0));
    SetFloatLocked(FR, AddrCurrentRPS, static_cast<float>(FRPS));
    SetFloatLocked(FR, AddrTubeTemperature, static_cast<float>(21.5 + 0.02 * FRPS));
    SetFloatLocked(FR, AddrCalculatedFlow, static_cast<float>(flow));
    // Forced bits are always kept, and bit 5 is added on top while Breeze is out.
    uint32_t errors = FForcedErrors;
    if (FBreezeOut) {
        errors |= 1u << 5;
        SetFloatLocked(FR, AddrMeasuredFlow, kNaN);
        SetFloatLocked(FR, AddrMeasuredTemperature, kNaN);
    } else {
        // The reference anemometer reads a little below the block's own estimate.
        SetFloatLocked(FR, AddrMeasuredFlow, static_cast<float>(flow * 0.995));
        SetFloatLocked(FR, AddrMeasuredTemperature, static_cast<float>(21.0 + 0.015 * FRPS));
    }
    qToLittleEndian<uint32_t>(errors, FR.data() + AddrErrorWord);
    if (rpsMode && !Finite(FloatAtLocked(FR, AddrTargetFlow)))
        SetFloatLocked(FR, AddrTargetFlow, 0.0f);
    // Driver block.
    SetFloatLocked(FR, AddrDriverState + 0, static_cast<float>(FRPS));
    SetFloatLocked(FR, AddrDriverState + 4, static_cast<float>(load));
    // The block's 12 V supply sags a little under load, well above the 10 V alarm.
    SetFloatLocked(FR, AddrDriverState + 8, static_cast<float>(12.2 - 0.6 * load));
    SetFloatLocked(FR, AddrDriverState + 12, static_cast<float>(FRPS * 2.0));
    SetFloatLocked(FR, AddrDriverState + 16, static_cast<float>(30.0 + 15.0 * load));
    // Overlays come last so they win over every derived value; the map visits addresses in
    // ascending order, so where two overlap, the higher start wins on the shared bytes.
    for (const auto& [addr, bytes] : FOverlays)
        std::memcpy(FR.data() + addr, bytes.constData(), static_cast<size_t>(bytes.size()));
}
