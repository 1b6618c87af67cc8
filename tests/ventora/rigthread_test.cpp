// The rig thread against the rig simulator: over a real pty through the serial terminal, and
// in-process through the emulation terminal.

#include "emulationterminal.h"
#include "rigdevice.h"
#include "simframing.h"
#include "simpty.h"
#include "talvoterminals.h"
#include "zephyrcommunicationthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Polls the predicate and pumps the main thread's event queue between tries, so the worker's
// queued callbacks get to run. It returns false once the timeout passes, and the 2 ms sleep keeps
// the loop from spinning.
template <class Pred>
bool WaitUntil(Pred aPred, int aTimeoutMs = 30000)
{
    QElapsedTimer LTimer;
    LTimer.start();
    while (!aPred()) {
        if (LTimer.elapsed() > aTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads the first four bytes of a logged access as a little-endian float.
float FloatOf(const QByteArray& aBytes)
{
    return std::bit_cast<float>(qFromLittleEndian<uint32_t>(aBytes.constData()));
}

// One run of the thread with everything it reports.
struct RigRun {
    // The three callbacks' reports are kept in arrival order. Order interleaves them so tests can
    // check the sequence, and Data keeps a nullopt entry for each failed poll.
    std::vector<TCommonInformation> Connections;
    std::vector<std::optional<TZephyrData>> Data;
    std::vector<char> Order; // 'C' connection, 'D' data, 'N' nil
    bool Ended = false;
    bool Zeroed = false;
    QString Error;
    // Optional hooks run inside the connection and data callbacks, letting a test change the rig
    // or call the thread at an exact point of the cycle.
    std::function<void()> OnConnect;
    std::function<void(PZephyrData)> OnData;
    std::unique_ptr<TZephyrCommunicationThread> Thread;

    // Creates the worker with the given pressure (NaN when none), mode and poll interval in
    // milliseconds. The callbacks capture this, so the RigRun owns the thread to make sure it
    // outlives it.
    void Start(PCommunicationTerminal aTerminal, TControlMode aMode, float aPressure = ZephyrNaN, int aIntervalMs = 50)
    {
        Thread = std::make_unique<TZephyrCommunicationThread>(
            std::move(aTerminal), aPressure, aMode,
            [this](const TCommonInformation& aInfo) {
                Connections.push_back(aInfo);
                Order.push_back('C');
                if (OnConnect)
                    OnConnect();
            },
            [this](PZephyrData aData) {
                // Copies the record into an optional so the test keeps it after the callback
                // returns; a nil record becomes nullopt.
                Data.push_back(aData ? std::optional<TZephyrData>(*aData) : std::nullopt);
                Order.push_back(aData ? 'D' : 'N');
                if (OnData)
                    OnData(aData);
            },
            [this](TZephyrCommunicationThread* aSender) {
                Ended = true;
                // Both results are read inside the handler, while the sender is still alive.
                Error = aSender->FatalException();
                Zeroed = aSender->TargetsZeroed();
            },
            aIntervalMs);
    }
    // Counts successful polls only and skips nil deliveries.
    int DataCount() const
    {
        int n = 0;
        for (const auto& d : Data)
            n += d.has_value();
        return n;
    }
};

class RigOverPty : public ::testing::Test {
protected:
    // Puts a simulated rig behind a pseudo-terminal in a temporary directory, with text framing on
    // a single line. A real serial terminal is pointed at it, so the thread runs its full serial
    // path.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FRig = std::make_shared<TSimRig>();
        auto LDevice = std::make_shared<TSimRigDevice>(FRig);
        FServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
            std::make_shared<TSimSingleLine>(LDevice), std::make_shared<TSimRecorder>()));
        QString LError;
        ASSERT_TRUE(FServer->Start(FDir.filePath("ttyRIG"), &LError)) << LError.toStdString();
        auto LTerminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
        LTerminal->Port = FDir.filePath("ttyRIG");
        FTerminal = LTerminal;
    }
    void TearDown() override
    {
        FServer.reset();
    }

    // Accesses after the connection phase (from the first write to R).
    std::vector<TSimRig::Access> PollAccesses() const
    {
        std::vector<TSimRig::Access> LResult;
        bool LStarted = false;
        for (const auto& LAccess : FRig->Log()) {
            // The first write to R is the first cycle's pressure write. The connection phase only
            // reads and may write memory I, so everything from here on belongs to polling.
            LStarted = LStarted || (LAccess.IsWrite && LAccess.Mem == 'R');
            if (LStarted)
                LResult.push_back(LAccess);
        }
        return LResult;
    }

    QTemporaryDir FDir;
    std::shared_ptr<TSimRig> FRig;
    std::unique_ptr<TSimPtyServer> FServer;
    PCommunicationTerminal FTerminal;
};

} // namespace

TEST_F(RigOverPty, FirmwareChecks)
{
    struct Case {
        QString ID;
        QString Error; // empty: accepted
    };
    // Accepted identifications must still deliver the calibration data. Refused ones end the
    // thread before any callback, with a message quoting the parsed version when it is
    // unsupported, or the whole string when it cannot be parsed.
    const Case LCases[] = {
        {"Zephyr-04 12345678 v4 r1.5", ""},
        {"Zephyr-04 12345678 v4 r2.0", ""},
        {"v5 r0.0", ""},
        {"Zephyr-04 12345678 v4 r1.4", "Неподдерживаемая версия прошивки блока управления (v4 r1.4)!"},
        {"Zephyr-04 12345678 v3 r9.9", "Неподдерживаемая версия прошивки блока управления (v3 r9.9)!"},
        {"Zephyr-04 12345678 v4r1.5", "Несовместимая версия прошивки блока управления (Zephyr-04 12345678 v4r1.5)!"},
        {"Zephyr-04 12345678", "Несовместимая версия прошивки блока управления (Zephyr-04 12345678)!"},
        {"Zephyr v4 r99999999999.1", "Несовместимая версия прошивки блока управления (Zephyr v4 r99999999999.1)!"},
    };
    for (const Case& LCase : LCases) {
        SCOPED_TRACE(LCase.ID.toStdString());
        // The rig is shared by all cases, so its identification and log are reset for each run.
        FRig->SetIdentification(LCase.ID);
        FRig->ClearLog();
        RigRun LRun;
        LRun.Start(FTerminal, TControlMode::Flow);
        if (LCase.Error.isEmpty()) {
            ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
            EXPECT_EQ(LRun.Connections.size(), 1u);
            EXPECT_EQ(LRun.Connections[0].TechnicalNumber, QByteArray("12345678"));
            EXPECT_FLOAT_EQ(LRun.Connections[0].BreezeCalibrationPressureHPa, 993.7f);
            EXPECT_EQ(DateTimeToQDate(LRun.Connections[0].BreezeCalibrationDate), QDate(2024, 9, 1));
            EXPECT_FLOAT_EQ(LRun.Connections[0].ZephyrCalibrationPressureHPa, 1013.25f);
            LRun.Thread->Terminate();
            ASSERT_TRUE(WaitUntil([&] { return LRun.Ended; }));
            EXPECT_TRUE(LRun.Error.isEmpty());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return LRun.Ended; }));
            EXPECT_EQ(LRun.Error, LCase.Error);
            EXPECT_TRUE(LRun.Order.empty());
            // Nothing beyond the identification reached the rig.
            for (const auto& LAccess : FRig->Log())
                EXPECT_TRUE(LAccess.IsID);
        }
    }
}

TEST_F(RigOverPty, SilentRigFailsTheConnection)
{
    // A rig that never answers ends the thread with the connection error, and only the terminate
    // handler is called.
    FRig->SetOutOfConnection(true);
    RigRun LRun;
    LRun.Start(FTerminal, TControlMode::Flow);
    ASSERT_TRUE(WaitUntil([&] { return LRun.Ended; }));
    EXPECT_EQ(LRun.Error, "Не удалось установить связь с блоком управления!");
    EXPECT_TRUE(LRun.Order.empty());
    EXPECT_FALSE(LRun.Zeroed); // nothing was written, nothing zeroed
}

TEST_F(RigOverPty, StopWithTheLinkGoneSaysTheTargetsWereNotZeroed)
{
    RigRun LRun;
    LRun.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 50);
    LRun.Thread->SetTask(3.0f);
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 2; }));
    // Cutting the link after two good polls makes the next poll fail and deliver nil.
    FRig->SetOutOfConnection(true);
    ASSERT_TRUE(WaitUntil([&] { return !LRun.Order.empty() && LRun.Order.back() == 'N'; }));
    // Stop returns false when the zero writes could not reach the rig. The thread still finishes,
    // and a lost link is not a fatal error.
    EXPECT_FALSE(LRun.Thread->Stop());
    EXPECT_TRUE(LRun.Thread->IsFinished());
    EXPECT_FALSE(LRun.Thread->TargetsZeroed());
    EXPECT_TRUE(LRun.Thread->FatalException().isEmpty());
    FRig->SetOutOfConnection(false);
    // Once the link is back, the flow target at 0x18 still holds 3.0, because the zeroing never
    // arrived.
    EXPECT_FLOAT_EQ(FRig->ReadFloatR(0x18), 3.0f); // still blowing
}

TEST_F(RigOverPty, ModeBitWrittenOnlyWhenItDiffers)
{
    struct Case {
        uint32_t Initial;
        TControlMode Mode;
        std::optional<uint32_t> Written;
    };
    const Case LCases[] = {
        {0x00018001u, TControlMode::Flow, 0x00010001u},
        {0x00000001u, TControlMode::RPS, 0x00008001u},
        {0x00008000u, TControlMode::RPS, std::nullopt},
        {0x00000000u, TControlMode::Flow, std::nullopt},
    };
    for (const Case& LCase : LCases) {
        SCOPED_TRACE(LCase.Initial);
        FRig->SetConfigurationWord(LCase.Initial);
        FRig->ClearLog();
        RigRun LRun;
        LRun.Start(FTerminal, LCase.Mode, ZephyrNaN);
        ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
        // Destroying the thread stops it, so the log is complete before it is scanned.
        LRun.Thread.reset();
        std::vector<TSimRig::Access> LIWrites;
        bool LPolled = false;
        for (const auto& LAccess : FRig->Log()) {
            // Any mode write must come before the first R write, that is before polling starts.
            LPolled = LPolled || (LAccess.IsWrite && LAccess.Mem == 'R');
            if (LAccess.IsWrite && LAccess.Mem == 'I') {
                LIWrites.push_back(LAccess);
                EXPECT_FALSE(LPolled); // before the first cycle
            }
        }
        const uint32_t LExpected = LCase.Written.value_or(LCase.Initial);
        if (LCase.Written) {
            ASSERT_EQ(LIWrites.size(), 1u);
            EXPECT_EQ(LIWrites[0].Addr, 0x1800u);
            EXPECT_EQ(qFromLittleEndian<uint32_t>(LIWrites[0].Data.constData()), *LCase.Written);
        } else {
            EXPECT_TRUE(LIWrites.empty());
        }
        EXPECT_EQ(FRig->ConfigurationWord(), LExpected);
        EXPECT_EQ(LRun.Connections.at(0).ConfigurationWord, LExpected);
        const TZephyrData& LData = *LRun.Data.at(0);
        EXPECT_EQ(LData.CommonInformation.ConfigurationWord, LExpected);
        // The first record reflects the mode: in RPS mode the flow fields are voided.
        if (LCase.Mode == TControlMode::RPS) {
            EXPECT_TRUE(std::isnan(LData.ControlStructure.TargetFlow));
            EXPECT_TRUE(std::isnan(LData.ControlStructure.CalculatedFlow));
        } else {
            EXPECT_FALSE(std::isnan(LData.ControlStructure.CalculatedFlow));
        }
    }
}

TEST_F(RigOverPty, EachCycleWritesPressureAndTargetBeforeItsReads)
{
    for (TControlMode LMode : {TControlMode::Flow, TControlMode::RPS}) {
        FRig->ClearLog();
        RigRun LRun;
        LRun.Start(FTerminal, LMode, 987.5f);
        LRun.Thread->SetTask(6.5f);
        ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 3; }));
        LRun.Thread.reset();
        const auto LAccesses = PollAccesses();
        // RPS mode writes its target to TargetRPS at 0x00, flow mode to TargetFlow at 0x18.
        const uint32_t LTargetAddr = LMode == TControlMode::RPS ? 0x00 : 0x18;
        // Cycles of four, then the two zero writes.
        ASSERT_GE(LAccesses.size(), 3u * 4 + 2);
        // Each cycle is a pressure write at 0x38, a target write, a 32-byte control read at 0x00
        // and a 20-byte driver read at 0x20. The total must be exactly whole cycles plus the two
        // closing zero writes, for example 3 x 4 + 2 = 14 accesses for three cycles.
        const size_t LCycles = (LAccesses.size() - 2) / 4;
        ASSERT_EQ(LAccesses.size(), LCycles * 4 + 2);
        for (size_t c = 0; c < LCycles; ++c) {
            const auto* LA = &LAccesses[c * 4];
            EXPECT_TRUE(LA[0].IsWrite && LA[0].Mem == 'R' && LA[0].Addr == 0x38);
            EXPECT_FLOAT_EQ(FloatOf(LA[0].Data), 987.5f);
            EXPECT_TRUE(LA[1].IsWrite && LA[1].Addr == LTargetAddr);
            EXPECT_TRUE(!LA[2].IsWrite && LA[2].Addr == 0x00 && LA[2].Data.size() == 32);
            EXPECT_TRUE(!LA[3].IsWrite && LA[3].Addr == 0x20 && LA[3].Data.size() == 20);
        }
        // Index 5 is the second cycle's target write (4 + 1), because the first cycle may run
        // before SetTask takes effect.
        EXPECT_FLOAT_EQ(FloatOf(LAccesses[5].Data), 6.5f); // the second cycle's target
        const auto& LZero1 = LAccesses[LAccesses.size() - 2];
        const auto& LZero2 = LAccesses[LAccesses.size() - 1];
        // On stop both targets are zeroed, RPS first, in either mode.
        EXPECT_TRUE(LZero1.IsWrite && LZero1.Mem == 'R' && LZero1.Addr == 0x00 && FloatOf(LZero1.Data) == 0.0f);
        EXPECT_TRUE(LZero2.IsWrite && LZero2.Mem == 'R' && LZero2.Addr == 0x18 && FloatOf(LZero2.Data) == 0.0f);
    }
    // A missing pressure goes out as the NaN pattern.
    FRig->ClearLog();
    RigRun LRun;
    LRun.Start(FTerminal, TControlMode::Flow);
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
    LRun.Thread.reset();
    EXPECT_EQ(qFromLittleEndian<uint32_t>(PollAccesses().at(0).Data.constData()), 0xFFC00000u);
}

TEST_F(RigOverPty, FailedPollGivesNilAndRecoveryGivesData)
{
    RigRun LRun;
    // The rig goes silent right after the connection: the very first poll fails.
    LRun.OnConnect = [&] { FRig->SetOutOfConnection(true); };
    // The first nil restores the link, so the next poll succeeds. The worker waits for each
    // callback, so these hooks act before its next access.
    LRun.OnData = [&](PZephyrData aData) {
        if (!aData)
            FRig->SetOutOfConnection(false);
    };
    LRun.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 50);
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }, 60000));
    LRun.Thread->Terminate();
    ASSERT_TRUE(WaitUntil([&] { return LRun.Ended; }));
    // Expected: the connection, one nil, then data; the empty error shows that a failed poll is
    // not fatal.
    ASSERT_GE(LRun.Order.size(), 3u);
    EXPECT_EQ(LRun.Order[0], 'C');
    EXPECT_EQ(LRun.Order[1], 'N');
    EXPECT_EQ(LRun.Order[2], 'D');
    EXPECT_TRUE(LRun.Error.isEmpty());
}

TEST_F(RigOverPty, TwoQuickTasksWakeTheNextCycleWithTheLaterValue)
{
    RigRun LRun;
    bool LSet = false;
    // Set while the worker waits for this callback: the wake-up is pending when it starts its
    // one-minute wait, which must then end at once.
    LRun.OnData = [&](PZephyrData) {
        if (!LSet) {
            LSet = true;
            LRun.Thread->SetTask(5.0f);
            LRun.Thread->SetTask(7.0f);
        }
    };
    // With a one-minute interval, a second delivery within 30 s can only come from the wake-up.
    LRun.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 2; }, 30000));
    EXPECT_EQ(LRun.Thread->Task(), 7.0f);
    LRun.Thread.reset();
    std::vector<float> LTargets;
    for (const auto& LAccess : PollAccesses())
        if (LAccess.IsWrite && LAccess.Addr == 0x18)
            LTargets.push_back(FloatOf(LAccess.Data));
    // The targets written are 0 in the first cycle, then 7 from the woken cycle. The 5 was
    // replaced before any cycle picked it up.
    ASSERT_GE(LTargets.size(), 3u);
    EXPECT_EQ(LTargets[0], 0.0f);
    EXPECT_EQ(LTargets[1], 7.0f);
    EXPECT_EQ(std::count(LTargets.begin(), LTargets.end(), 5.0f), 0);
}

TEST_F(RigOverPty, TerminationDuringTheWaitStillZeroesBothTargets)
{
    RigRun LRun;
    LRun.Start(FTerminal, TControlMode::RPS, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
    // Counted after the first delivery: Terminate must add only the two zero writes.
    const size_t LReadsBefore = PollAccesses().size();
    EXPECT_FALSE(LRun.Thread->IsStopping());
    LRun.Thread->Terminate();
    // IsStopping turns true at once, before the worker has finished.
    EXPECT_TRUE(LRun.Thread->IsStopping());
    ASSERT_TRUE(WaitUntil([&] { return LRun.Ended; }, 30000));
    const auto LAccesses = PollAccesses();
    ASSERT_EQ(LAccesses.size(), LReadsBefore + 2); // no further cycle
    EXPECT_EQ(LAccesses[LAccesses.size() - 2].Addr, 0x00u);
    EXPECT_EQ(FloatOf(LAccesses[LAccesses.size() - 2].Data), 0.0f);
    EXPECT_EQ(LAccesses.back().Addr, 0x18u);
    EXPECT_EQ(FloatOf(LAccesses.back().Data), 0.0f);
    EXPECT_EQ(LRun.Order, (std::vector<char>{'C', 'D'}));
    EXPECT_TRUE(LRun.Zeroed);
}

TEST_F(RigOverPty, DestructionWhileTheWorkerWaitsForTheMainThread)
{
    // The worker blocks on its first data callback while the main thread, without running its
    // event loop, destroys the thread: no deadlock, the zero writes go out, no callback runs.
    RigRun LRun;
    LRun.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 60000);
    // Waiting for the driver-state read and then 50 ms more puts the worker inside its first data
    // callback, blocked on the main thread.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& LAccess : FRig->Log())
                if (!LAccess.IsWrite && LAccess.Addr == 0x20)
                    return true;
            return false;
        },
        30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Destruction must not need the event loop to proceed, and the last access must be the
    // flow-target zero write.
    LRun.Thread.reset();
    const auto LAccesses = PollAccesses();
    ASSERT_GE(LAccesses.size(), 2u);
    EXPECT_TRUE(LAccesses.back().IsWrite && LAccesses.back().Addr == 0x18u);
    QCoreApplication::processEvents();
    EXPECT_FALSE(LRun.Ended); // the terminate handler is not called for a destroyed thread
    EXPECT_EQ(LRun.DataCount(), 0);
}

static_assert(!std::is_base_of_v<QThread, TZephyrCommunicationThread>,
              "the worker's QThread stays private: its terminate() would skip the zero writes");

TEST_F(RigOverPty, StopFromTheMainThreadWhileTheWorkerWaitsForIt)
{
    // The worker blocks on its first data callback while the main thread, without running its
    // event loop, stops it: no deadlock, the zero writes go out, no callback runs afterwards.
    RigRun LRun;
    LRun.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& LAccess : FRig->Log())
                if (!LAccess.IsWrite && LAccess.Addr == 0x20)
                    return true;
            return false;
        },
        30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stop returns true because both zero writes reached the rig.
    EXPECT_TRUE(LRun.Thread->Stop());
    EXPECT_TRUE(LRun.Thread->IsFinished());
    EXPECT_TRUE(LRun.Thread->TargetsZeroed());
    const auto LAccesses = PollAccesses();
    ASSERT_GE(LAccesses.size(), 2u);
    EXPECT_TRUE(LAccesses.back().IsWrite && LAccesses.back().Addr == 0x18u);
    QCoreApplication::processEvents();
    EXPECT_FALSE(LRun.Ended);
    EXPECT_EQ(LRun.Order, (std::vector<char>{'C'}));
    EXPECT_TRUE(LRun.Thread->Stop()); // again: nothing left to do
}

TEST_F(RigOverPty, StopFromInsideACallback)
{
    RigRun LRun;
    std::optional<bool> LStopped;
    // Stop is called once, from inside the first data callback, while the worker waits for that
    // callback to return.
    LRun.OnData = [&](PZephyrData) {
        if (!LStopped)
            LStopped = LRun.Thread->Stop();
    };
    LRun.Start(FTerminal, TControlMode::RPS, ZephyrNaN, 50);
    ASSERT_TRUE(WaitUntil([&] { return LStopped.has_value(); }));
    EXPECT_TRUE(*LStopped);
    const auto LAccesses = PollAccesses();
    // Exactly one cycle ran before the stop, then the zero writes; no further callback arrives.
    ASSERT_EQ(LAccesses.size(), 4u + 2); // one cycle, the zero writes
    EXPECT_TRUE(LAccesses.back().IsWrite && LAccesses.back().Addr == 0x18u);
    QCoreApplication::processEvents();
    EXPECT_EQ(LRun.Order, (std::vector<char>{'C', 'D'}));
    EXPECT_FALSE(LRun.Ended);
}

// --- the emulation terminal ------------------------------------------------------------------------

namespace {

// Each emulation terminal brings its own simulated rig, reached through Simulator().
std::shared_ptr<TCommunicationTerminalEmulation> Emulation()
{
    return std::make_shared<TCommunicationTerminalEmulation>();
}

} // namespace

namespace {

// The emulated rig whose flow-target writes can be held, as a slow or dead link holds them.
class THeldEmulation : public TCommunicationTerminalEmulation {
public:
    // Only R writes to 0x18, the flow target, can be held. The writer marks itself held, wakes
    // WaitHeld, blocks until Release clears FHold, and then forwards the write.
    bool Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override
    {
        if (aMem == 'R' && aAddr == 0x18) {
            std::unique_lock LGuard(FLock);
            if (FHold) {
                FHeld = true;
                FCondition.notify_all();
                FCondition.wait(LGuard, [this] { return !FHold; });
                FHeld = false;
            }
        }
        return TCommunicationTerminalEmulation::Write(aMem, aAddr, aData, aCount);
    }
    void Hold()
    {
        std::lock_guard LGuard(FLock);
        FHold = true;
    }
    void Release()
    {
        {
            std::lock_guard LGuard(FLock);
            FHold = false;
        }
        // Notifying after the lock is dropped lets the woken writer take the lock at once.
        FCondition.notify_all();
    }
    // True while the worker is inside a held write.
    bool Held()
    {
        std::lock_guard LGuard(FLock);
        return FHeld;
    }
    // Waits up to 30 s for a writer to enter the hold and returns false on timeout.
    bool WaitHeld()
    {
        std::unique_lock LGuard(FLock);
        return FCondition.wait_for(LGuard, std::chrono::seconds(30), [this] { return FHeld; });
    }

private:
    std::mutex FLock;
    std::condition_variable FCondition;
    bool FHold = false;
    bool FHeld = false;
};

// Lists the flow targets written, in order, from the rig's access log.
std::vector<float> FlowTargetsWritten(const TSimRig& aRig)
{
    std::vector<float> LResult;
    for (const auto& LAccess : aRig.Log())
        if (LAccess.IsWrite && LAccess.Mem == 'R' && LAccess.Addr == 0x18)
            LResult.push_back(FloatOf(LAccess.Data));
    return LResult;
}

} // namespace

TEST(RigEmulation, SetTaskRefusesWhatNoRigCanDo)
{
    auto LTerminal = Emulation();
    RigRun LRun;
    LRun.Start(LTerminal, TControlMode::Flow, ZephyrNaN, 20);
    ASSERT_TRUE(LRun.Thread->SetTask(12.5f));
    struct Case {
        float Value;
        bool Taken;
    };
    // Only finite, non-negative targets are taken, and a refused value leaves the previous task.
    // -0.0 is taken but stored without its sign.
    const Case LCases[] = {
        {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
        {-std::numeric_limits<float>::infinity(), false},
        {-5.0f, false},
        {-std::numeric_limits<float>::denorm_min(), false},
        {0.0f, true},
        {-0.0f, true},
        {30.0f, true},
    };
    for (const Case& LCase : LCases) {
        SCOPED_TRACE(LCase.Value);
        // Each case starts from 12.5, so a refusal shows as an unchanged task.
        ASSERT_TRUE(LRun.Thread->SetTask(12.5f));
        EXPECT_EQ(LRun.Thread->SetTask(LCase.Value), LCase.Taken);
        const float LTask = LRun.Thread->Task();
        EXPECT_EQ(LTask, LCase.Taken ? LCase.Value : 12.5f);
        EXPECT_FALSE(std::signbit(LTask));
    }
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 3; }));
    LRun.Thread.reset();
    // No refused value may reach the rig either: every written flow target is finite and
    // non-negative.
    for (float LTarget : FlowTargetsWritten(*LTerminal->Simulator()))
        EXPECT_TRUE(std::isfinite(LTarget) && !std::signbit(LTarget)) << LTarget;
}

TEST(RigEmulation, SetTaskDoesNotWaitForTheLink)
{
    auto LTerminal = std::make_shared<THeldEmulation>();
    RigRun LRun;
    LRun.Start(LTerminal, TControlMode::Flow, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
    // The worker waits out its interval; the first new target wakes it into a write that hangs.
    LTerminal->Hold();
    LRun.Thread->SetTask(4.0f);
    // Returns once the worker sits in the held write of 4.0.
    ASSERT_TRUE(LTerminal->WaitHeld());
    // Only so that a setter that waits for the link fails this test instead of hanging it.
    std::atomic<bool> LReturned{false};
    // Releases the write after about ten seconds, so a blocking SetTask returns and the test fails
    // instead of hanging.
    std::thread LRescue([&] {
        for (int i = 0; i < 1000 && !LReturned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        LTerminal->Release();
    });
    LRun.Thread->SetTask(7.0f);
    // Sampled right after SetTask returns: if the write is still held, the setter did not wait for
    // the link.
    const bool LWriteStillHanging = LTerminal->Held();
    LReturned = true;
    LTerminal->Release();
    LRescue.join();
    EXPECT_TRUE(LWriteStillHanging) << "the setter waited for the worker's write";
    EXPECT_EQ(LRun.Thread->Task(), 7.0f);
    // The held cycle ends with 4; the next one starts at once (not after a minute) with 7.
    ASSERT_TRUE(WaitUntil([&] {
        const auto LTargets = FlowTargetsWritten(*LTerminal->Simulator());
        return !LTargets.empty() && LTargets.back() == 7.0f;
    }));
    // The full history: 0 in the first cycle, 4 in the held one, 7 in the cycle woken by the
    // second SetTask.
    EXPECT_EQ(FlowTargetsWritten(*LTerminal->Simulator()), (std::vector<float>{0.0f, 4.0f, 7.0f}));
}

TEST(RigEmulation, AfterALinkLossTheModeIsReadAndSetAgainBeforeTheNextWrites)
{
    // RPS asked; the rig comes back from a link loss in flow mode (as after a power cycle).
    auto LTerminal = Emulation();
    const std::shared_ptr<TSimRig> LRig = LTerminal->Simulator();
    RigRun LRun;
    bool LLost = false, LBack = false;
    std::vector<float> LSent; // per delivery: the target written in that cycle
    // The first good delivery cuts the link and leaves the rig in flow mode with 0x00010000. The
    // first nil after that brings the link back, so there is a single loss.
    LRun.OnData = [&](PZephyrData aData) {
        LSent.push_back(LRun.Thread->SentTask());
        if (aData && !LLost) {
            LLost = true;
            LRig->SetOutOfConnection(true);
            LRig->SetConfigurationWord(0x00010000u);
        } else if (!aData && LLost && !LBack) {
            LBack = true;
            LRig->SetOutOfConnection(false);
        }
    };
    LRun.Start(LTerminal, TControlMode::RPS, 1000.0f, 20);
    LRun.Thread->SetTask(10.0f);
    ASSERT_TRUE(WaitUntil([&] { return LBack && LRun.DataCount() >= 3; }));
    LRun.Thread.reset();
    // The thread set bit 15 in the word it read after the loss, so 0x00010000 became 0x00018000.
    EXPECT_EQ(LRig->ConfigurationWord(), 0x00018000u);

    // The reconnection: the configuration word read and written back with bit 15 before any
    // further pressure or target write.
    const auto LLog = LRig->Log();
    std::vector<size_t> LModeWrites;
    for (size_t i = 0; i < LLog.size(); ++i)
        if (LLog[i].IsWrite && LLog[i].Mem == 'I' && LLog[i].Addr == 0x1800)
            LModeWrites.push_back(i);
    ASSERT_EQ(LModeWrites.size(), 2u); // at the connection and after the loss
    const size_t LAgain = LModeWrites[1];
    EXPECT_EQ(qFromLittleEndian<uint32_t>(LLog[LAgain].Data.constData()), 0x00018000u);
    bool LReadBack = false;
    // Scans backwards from the second mode write to the last R write before it, looking for a read
    // of the flow-mode word. Finding it shows the word was read again rather than reused.
    for (size_t i = LAgain; i-- > 0 && !(LLog[i].IsWrite && LLog[i].Mem == 'R');)
        LReadBack = LReadBack || (!LLog[i].IsWrite && LLog[i].Mem == 'I' && LLog[i].Addr == 0x1800 &&
                                  qFromLittleEndian<uint32_t>(LLog[i].Data.constData()) == 0x00010000u);
    EXPECT_TRUE(LReadBack) << "the word was not read again after the loss";
    ASSERT_LT(LAgain + 2, LLog.size());
    // Right after the mode write come the pressure write at 0x38 and the RPS target of 10 at 0x00.
    EXPECT_TRUE(LLog[LAgain + 1].IsWrite && LLog[LAgain + 1].Addr == 0x38);
    EXPECT_TRUE(LLog[LAgain + 2].IsWrite && LLog[LAgain + 2].Addr == 0x00 && FloatOf(LLog[LAgain + 2].Data) == 10.0f);

    // Every record after the loss shows the mode that was put back.
    const auto LNil = std::find(LRun.Order.begin(), LRun.Order.end(), 'N');
    ASSERT_NE(LNil, LRun.Order.end());
    for (size_t i = size_t(LNil - LRun.Order.begin()); i < LRun.Order.size(); ++i)
        if (LRun.Order[i] == 'D') {
            const TZephyrData& LData = *LRun.Data[i - 1]; // Order has the connection first
            EXPECT_TRUE(LData.CommonInformation.RPSMode());
            EXPECT_TRUE(std::isnan(LData.ControlStructure.TargetFlow));
            EXPECT_EQ(LData.ControlStructure.TargetRPS, 10.0f);
            EXPECT_EQ(LSent[i - 1], 10.0f);
        } else {
            EXPECT_TRUE(std::isnan(LSent[i - 1])); // nothing went out while the link was lost
        }
}

TEST(RigEmulation, ReachesTheTargetInBothModes)
{
    for (TControlMode LMode : {TControlMode::Flow, TControlMode::RPS}) {
        auto LTerminal = Emulation();
        // With the clock frozen, rig time moves only in the data callback, two seconds per poll,
        // so the test does not depend on wall time.
        LTerminal->Simulator()->SetClockFrozen(true);
        RigRun LRun;
        const float LTarget = LMode == TControlMode::Flow ? 12.0f : 25.0f;
        bool LReached = false;
        LRun.OnData = [&](PZephyrData aData) {
            LTerminal->Simulator()->Advance(2.0); // two seconds of rig time per poll
            if (!aData)
                return;
            const TControlStructure& C = aData->ControlStructure;
            // Reached means within the mode's tolerance of its own target field.
            LReached = LMode == TControlMode::Flow ? std::fabs(C.TargetFlow - C.CalculatedFlow) <= FlowTolerance(LTarget)
                                                   : std::fabs(C.TargetRPS - C.CurrentRPS) <= RPSTolerance(LTarget);
        };
        LRun.Start(LTerminal, LMode, 1000.0f, 20);
        LRun.Thread->SetTask(LTarget);
        ASSERT_TRUE(WaitUntil([&] { return LReached; }));
        LRun.Thread.reset();
        // Stopped: the fan runs down.
        LTerminal->Simulator()->Advance(60.0);
        EXPECT_LT(LTerminal->Simulator()->RPS(), 0.01);
        EXPECT_FLOAT_EQ(LTerminal->Simulator()->WrittenPressure(), 1000.0f);
    }
}

TEST(RigEmulation, SettingsHaveTheirEffect)
{
    {
        auto LTerminal = Emulation();
        // An unreachable control unit fails the connection here just as over the pty.
        LTerminal->EmulateZephyrOutOfConnect = true;
        RigRun LRun;
        LRun.Start(LTerminal, TControlMode::Flow);
        ASSERT_TRUE(WaitUntil([&] { return LRun.Ended; }));
        EXPECT_EQ(LRun.Error, "Не удалось установить связь с блоком управления!");
    }
    {
        auto LTerminal = Emulation();
        // A lost Breeze link sets its error bit and voids both Breeze measurements, leaving the
        // tube temperature.
        LTerminal->EmulateBreezeOutOfConnect = true;
        RigRun LRun;
        LRun.Start(LTerminal, TControlMode::Flow);
        ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
        const TControlStructure& C = LRun.Data[0]->ControlStructure;
        EXPECT_TRUE(TestBit(C.ErrorWord, zeBreezeLink));
        EXPECT_TRUE(std::isnan(C.MeasuredFlow));
        EXPECT_TRUE(std::isnan(C.MeasuredTemperature));
        EXPECT_FALSE(std::isnan(C.TubeTemperature));
    }
    {
        auto LTerminal = Emulation();
        LTerminal->ConfigurationWord = 0x00048000u;
        RigRun LRun;
        LRun.Start(LTerminal, TControlMode::RPS);
        ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
        EXPECT_EQ(LRun.Connections.at(0).ConfigurationWord, 0x00048000u);
        EXPECT_TRUE(LRun.Connections.at(0).RPSMode());
        LRun.Thread.reset();
        for (const auto& LAccess : LTerminal->Simulator()->Log())
            EXPECT_FALSE(LAccess.IsWrite && LAccess.Mem == 'I'); // already in the asked mode
    }
    {
        auto LTerminal = Emulation();
        // Of bits 0, 6 and 31, only bit 0 voids a value here, the tube temperature, and the word
        // itself passes through unchanged.
        LTerminal->ErrorWord = 0x80000041u;
        RigRun LRun;
        LRun.Start(LTerminal, TControlMode::Flow);
        ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 1; }));
        const TControlStructure& C = LRun.Data[0]->ControlStructure;
        EXPECT_EQ(C.ErrorWord, 0x80000041u);
        EXPECT_TRUE(std::isnan(C.TubeTemperature));
        EXPECT_FALSE(std::isnan(C.MeasuredFlow));
    }
}

TEST(RigEmulation, OddValuesFromTheRigPassThrough)
{
    auto LTerminal = Emulation();
    QByteArray LInf(4, '\0'), LNaN(4, '\0');
    // Infinity at CurrentRPS and a NaN at offset 8 of the driver block, the Voltage field, are
    // laid over what the rig reports. Both must reach the record unchanged.
    qToLittleEndian<uint32_t>(0x7F800000u, LInf.data());
    qToLittleEndian<uint32_t>(0x7FC00001u, LNaN.data());
    LTerminal->Simulator()->SetOverlay(TSimRig::AddrCurrentRPS, LInf);
    LTerminal->Simulator()->SetOverlay(TSimRig::AddrDriverState + 8, LNaN);
    RigRun LRun;
    LRun.Start(LTerminal, TControlMode::RPS);
    ASSERT_TRUE(WaitUntil([&] { return LRun.DataCount() >= 2; }));
    EXPECT_TRUE(std::isinf(LRun.Data[0]->ControlStructure.CurrentRPS));
    EXPECT_TRUE(std::isnan(LRun.Data[0]->DriverStateStructure.Voltage));
}

TEST(RigEmulation, TerminateHandlerMayDeleteTheThread)
{
    // The handler frees the thread and then still uses its own captures.
    auto LTerminal = Emulation();
    LTerminal->EmulateZephyrOutOfConnect = true;
    std::unique_ptr<TZephyrCommunicationThread> LThread;
    bool LEnded = false;
    QString LError;
    LThread = std::make_unique<TZephyrCommunicationThread>(
        LTerminal, ZephyrNaN, TControlMode::Flow, nullptr, nullptr,
        [&LThread, &LEnded, &LError](TZephyrCommunicationThread* aSender) {
            // The message is copied before the reset, because the reset destroys aSender.
            const QString LMessage = aSender->FatalException();
            LThread.reset();
            LError = LMessage;
            LEnded = true;
        });
    ASSERT_TRUE(WaitUntil([&] { return LEnded; }));
    // The handler's reset emptied LThread, and the run still ended with the copied message.
    EXPECT_FALSE(LThread);
    EXPECT_EQ(LError, "Не удалось установить связь с блоком управления!");
}

TEST(RigEmulation, NonDeviceTerminalFailsToConnect)
{
    RigRun LRun;
    // The plain base terminal reaches no device, so the connection fails with the usual message.
    LRun.Start(std::make_shared<TCommunicationTerminal>(), TControlMode::Flow);
    ASSERT_TRUE(WaitUntil([&] { return LRun.Ended; }));
    EXPECT_EQ(LRun.Error, "Не удалось установить связь с блоком управления!");
}
