// The rig thread against the rig simulator: over a real pty through the serial terminal, and
// in-process through the emulation terminal.

#include "emulationterminal.h"
#include "linklock.h"
#include "rigdevice.h"
#include "serialchannel.h"
#include "exchange_links/opencounter.h"
#include "simframing.h"
#include "simpty.h"
#include "talvoterminals.h"
#include "zephyrcommunicationthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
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
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

namespace {

// Polls the predicate every 2 ms and pumps the main thread's event queue between polls, so
// callbacks that the worker hands to the main thread can run. It gives false once the timeout
// passes, 30 s unless given.
template <class Pred>
bool WaitUntil(Pred aPred, int aTimeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!aPred()) {
        if (timer.elapsed() > aTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Decodes the first four bytes as a little-endian float bit pattern; the caller must pass at least
// four bytes.
float FloatOf(const QByteArray& aBytes)
{
    return std::bit_cast<float>(qFromLittleEndian<uint32_t>(aBytes.constData()));
}

// One run of the thread with everything it reports.
struct RigRun {
    std::vector<TCommonInformation> Connections;
    // A nil delivery is kept as nullopt, so Data has one slot per 'D' or 'N' in Order, in the same
    // order.
    std::vector<std::optional<TZephyrData>> Data;
    std::vector<char> Order; // 'C' connection, 'D' data, 'N' nil
    // Ended, Zeroed and Error are written only by the terminate handler, so they stay unset when
    // the thread is destroyed or stopped without it.
    bool Ended = false;
    bool Zeroed = false;
    QString Error;
    // The hooks run inside the callbacks after the delivery has been recorded, so they can act on
    // the rig or the thread between two polls.
    std::function<void()> OnConnect;
    std::function<void(PZephyrData)> OnData;
    // Thread is declared last and so destroyed first, before the vectors and hooks that its
    // callbacks write to.
    std::unique_ptr<TZephyrCommunicationThread> Thread;

    // Builds the worker with connection, data and terminate callbacks that all record into this
    // object. The interval in milliseconds is the wait between polls, and the pressure defaults to
    // NaN.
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
                Data.push_back(aData ? std::optional<TZephyrData>(*aData) : std::nullopt);
                Order.push_back(aData ? 'D' : 'N');
                if (OnData)
                    OnData(aData);
            },
            [this](TZephyrCommunicationThread* aSender) {
                Ended = true;
                Error = aSender->FatalException();
                Zeroed = aSender->TargetsZeroed();
            },
            aIntervalMs);
    }
    // Counts only real records, not nil deliveries.
    int DataCount() const
    {
        int n = 0;
        for (const auto& d : Data)
            n += d.has_value();
        return n;
    }
};

// Serves a simulated rig on a pseudo-terminal in the temporary directory, through single-line text
// framing with a recorder. The terminal under test then reaches it as a serial port by that path.
class RigOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FRig = std::make_shared<TSimRig>();
        auto device = std::make_shared<TSimRigDevice>(FRig);
        FServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
            std::make_shared<TSimSingleLine>(device), std::make_shared<TSimRecorder>()));
        QString error;
        ASSERT_TRUE(FServer->Start(FDir.filePath("ttyRIG"), &error)) << error.toStdString();
        auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
        terminal->Port = FDir.filePath("ttyRIG");
        FTerminal = terminal;
    }
    void TearDown() override
    {
        // The server goes first so the pty is closed before the temporary directory holding it is
        // removed.
        FServer.reset();
    }

    // Accesses after the connection phase (from the first write to R).
    std::vector<TSimRig::Access> PollAccesses() const
    {
        std::vector<TSimRig::Access> result;
        bool started = false;
        for (const auto& access : FRig->Log()) {
            started = started || (access.IsWrite && access.Mem == 'R');
            if (started)
                result.push_back(access);
        }
        return result;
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
    // Accepted versions start at v4 r1.5. A version that parses but is too old gives the first
    // message form with just the version. An ID without a parsable version, including a minor
    // number that overflows, gives the second form with the whole ID.
    const Case cases[] = {
        {"Zephyr-04 12345678 v4 r1.5", ""},
        {"Zephyr-04 12345678 v4 r2.0", ""},
        {"v5 r0.0", ""},
        {"Zephyr-04 12345678 v4 r1.4", "Неподдерживаемая версия прошивки блока управления (v4 r1.4)!"},
        {"Zephyr-04 12345678 v3 r9.9", "Неподдерживаемая версия прошивки блока управления (v3 r9.9)!"},
        {"Zephyr-04 12345678 v4r1.5", "Несовместимая версия прошивки блока управления (Zephyr-04 12345678 v4r1.5)!"},
        {"Zephyr-04 12345678", "Несовместимая версия прошивки блока управления (Zephyr-04 12345678)!"},
        {"Zephyr v4 r99999999999.1", "Несовместимая версия прошивки блока управления (Zephyr v4 r99999999999.1)!"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.ID.toStdString());
        FRig->SetIdentification(testCase.ID);
        // The log is cleared per case so the access checks cover only this run.
        FRig->ClearLog();
        RigRun run;
        run.Start(FTerminal, TControlMode::Flow);
        if (testCase.Error.isEmpty()) {
            ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
            EXPECT_EQ(run.Connections.size(), 1u);
            EXPECT_EQ(run.Connections[0].TechnicalNumber, QByteArray("12345678"));
            EXPECT_FLOAT_EQ(run.Connections[0].BreezeCalibrationPressureHPa, 993.7f);
            EXPECT_EQ(DateTimeToQDate(run.Connections[0].BreezeCalibrationDate), QDate(2024, 9, 1));
            EXPECT_FLOAT_EQ(run.Connections[0].ZephyrCalibrationPressureHPa, 1013.25f);
            run.Thread->Terminate();
            ASSERT_TRUE(WaitUntil([&] { return run.Ended; }));
            EXPECT_TRUE(run.Error.isEmpty());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return run.Ended; }));
            EXPECT_EQ(run.Error, testCase.Error);
            // Neither the connection nor the data callback ran before the fatal error was
            // reported.
            EXPECT_TRUE(run.Order.empty());
            // Nothing beyond the identification reached the rig.
            for (const auto& access : FRig->Log())
                EXPECT_TRUE(access.IsID);
        }
    }
}

TEST_F(RigOverPty, SilentRigFailsTheConnection)
{
    // No identification answer at all ends the thread with the connection message.
    FRig->SetOutOfConnection(true);
    RigRun run;
    run.Start(FTerminal, TControlMode::Flow);
    ASSERT_TRUE(WaitUntil([&] { return run.Ended; }));
    EXPECT_EQ(run.Error, "Не удалось установить связь с блоком управления!");
    EXPECT_TRUE(run.Order.empty());
    EXPECT_FALSE(run.Zeroed); // nothing was written, nothing zeroed
}

TEST_F(RigOverPty, StopWithTheLinkGoneSaysTheTargetsWereNotZeroed)
{
    RigRun run;
    run.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 50);
    // A non-zero task makes the flow target on the rig 3.0, so the end check can see that it was
    // never zeroed.
    run.Thread->SetTask(3.0f);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 2; }));
    FRig->SetOutOfConnection(true);
    // Wait for a nil delivery, which shows that the worker has noticed the lost link.
    ASSERT_TRUE(WaitUntil([&] { return !run.Order.empty() && run.Order.back() == 'N'; }));
    // Stop gives false because the zero writes could not reach the rig. The thread still finishes
    // and counts this as no fatal error.
    EXPECT_FALSE(run.Thread->Stop());
    EXPECT_TRUE(run.Thread->IsFinished());
    EXPECT_FALSE(run.Thread->TargetsZeroed());
    EXPECT_TRUE(run.Thread->FatalException().isEmpty());
    FRig->SetOutOfConnection(false);
    EXPECT_FLOAT_EQ(FRig->ReadFloatR(0x18), 3.0f); // still blowing
}

TEST_F(RigOverPty, ModeBitWrittenOnlyWhenItDiffers)
{
    struct Case {
        uint32_t Initial;
        TControlMode Mode;
        std::optional<uint32_t> Written;
    };
    // Bit 15 is cleared for flow (0x00018001 to 0x00010001) and set for RPS (0x00000001 to
    // 0x00008001). The other bits are written back unchanged, and a word already in the asked mode
    // is not written.
    const Case cases[] = {
        {0x00018001u, TControlMode::Flow, 0x00010001u},
        {0x00000001u, TControlMode::RPS, 0x00008001u},
        {0x00008000u, TControlMode::RPS, std::nullopt},
        {0x00000000u, TControlMode::Flow, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.Initial);
        FRig->SetConfigurationWord(testCase.Initial);
        FRig->ClearLog();
        RigRun run;
        run.Start(FTerminal, testCase.Mode, ZephyrNaN);
        ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
        // Destroying the thread stops it, including its zero writes, so the log is complete before
        // it is scanned.
        run.Thread.reset();
        std::vector<TSimRig::Access> iWrites;
        bool polled = false;
        for (const auto& access : FRig->Log()) {
            polled = polled || (access.IsWrite && access.Mem == 'R');
            if (access.IsWrite && access.Mem == 'I') {
                iWrites.push_back(access);
                // The mode write must come before the first R write, which opens the first poll.
                EXPECT_FALSE(polled); // before the first cycle
            }
        }
        const uint32_t expected = testCase.Written.value_or(testCase.Initial);
        if (testCase.Written) {
            ASSERT_EQ(iWrites.size(), 1u);
            EXPECT_EQ(iWrites[0].Addr, 0x1800u);
            EXPECT_EQ(qFromLittleEndian<uint32_t>(iWrites[0].Data.constData()), *testCase.Written);
        } else {
            EXPECT_TRUE(iWrites.empty());
        }
        EXPECT_EQ(FRig->ConfigurationWord(), expected);
        EXPECT_EQ(run.Connections.at(0).ConfigurationWord, expected);
        const TZephyrData& data = *run.Data.at(0);
        EXPECT_EQ(data.CommonInformation.ConfigurationWord, expected);
        // In RPS mode the delivered record has passed through the invalidation rules, so both flow
        // fields are NaN.
        if (testCase.Mode == TControlMode::RPS) {
            EXPECT_TRUE(std::isnan(data.ControlStructure.TargetFlow));
            EXPECT_TRUE(std::isnan(data.ControlStructure.CalculatedFlow));
        } else {
            EXPECT_FALSE(std::isnan(data.ControlStructure.CalculatedFlow));
        }
    }
}

TEST_F(RigOverPty, EachCycleWritesPressureAndTargetBeforeItsReads)
{
    for (TControlMode mode : {TControlMode::Flow, TControlMode::RPS}) {
        FRig->ClearLog();
        RigRun run;
        run.Start(FTerminal, mode, 987.5f);
        run.Thread->SetTask(6.5f);
        ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 3; }));
        run.Thread.reset();
        const auto accesses = PollAccesses();
        // The target goes to 0x00 in RPS mode and 0x18 in flow mode.
        const uint32_t targetAddr = mode == TControlMode::RPS ? 0x00 : 0x18;
        // Cycles of four, then the two zero writes.
        ASSERT_GE(accesses.size(), 3u * 4 + 2);
        // For example, 14 accesses give (14 − 2) / 4 = 3 cycles. With 15, the following equality
        // fails, which catches a cut cycle or an extra access.
        const size_t cycles = (accesses.size() - 2) / 4;
        ASSERT_EQ(accesses.size(), cycles * 4 + 2);
        for (size_t c = 0; c < cycles; ++c) {
            const auto* a = &accesses[c * 4];
            EXPECT_TRUE(a[0].IsWrite && a[0].Mem == 'R' && a[0].Addr == 0x38);
            EXPECT_FLOAT_EQ(FloatOf(a[0].Data), 987.5f);
            EXPECT_TRUE(a[1].IsWrite && a[1].Addr == targetAddr);
            EXPECT_TRUE(!a[2].IsWrite && a[2].Addr == 0x00 && a[2].Data.size() == 32);
            EXPECT_TRUE(!a[3].IsWrite && a[3].Addr == 0x20 && a[3].Data.size() == 20);
        }
        // accesses[5] is the target write of cycle 1. The first cycle may run before SetTask takes
        // effect, so only the second cycle's target is certain.
        EXPECT_FLOAT_EQ(FloatOf(accesses[5].Data), 6.5f); // the second cycle's target
        const auto& zero1 = accesses[accesses.size() - 2];
        const auto& zero2 = accesses[accesses.size() - 1];
        // Stopping zeroes both targets whatever the mode, the RPS target first and then the flow
        // target.
        EXPECT_TRUE(zero1.IsWrite && zero1.Mem == 'R' && zero1.Addr == 0x00 && FloatOf(zero1.Data) == 0.0f);
        EXPECT_TRUE(zero2.IsWrite && zero2.Mem == 'R' && zero2.Addr == 0x18 && FloatOf(zero2.Data) == 0.0f);
    }
    // A missing pressure goes out as the NaN pattern.
    FRig->ClearLog();
    RigRun run;
    run.Start(FTerminal, TControlMode::Flow);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
    run.Thread.reset();
    // The first poll access is the pressure write; a NaN pressure is sent with the rig's NaN bit
    // pattern.
    EXPECT_EQ(qFromLittleEndian<uint32_t>(PollAccesses().at(0).Data.constData()), 0xFFC00000u);
}

// The connection steps and each poll are one operation each: the port is opened and its lock
// taken once for all their frames, and both are free while the main thread takes the poll's data,
// so another program gets the link between polls.
TEST_F(RigOverPty, EachPollOpensAndLocksThePortOnce)
{
    const QString port = FDir.filePath("ttyRIG");
    {
        // The lock file exists once the link has been used.
        QString id;
        // One identification through the terminal creates the lock file, so both paths exist
        // before the counters start watching them.
        ASSERT_TRUE(std::dynamic_pointer_cast<ICommunicationTerminalTalvo>(FTerminal)->IDRead(id));
    }
    const QString lockFile = LinkLock::LockFilePath(PortLockName(port));
    TOpenCounter portOpens(QFileInfo(port).canonicalFilePath());
    TOpenCounter lockOpens(lockFile);
    ASSERT_TRUE(portOpens.Watching());
    ASSERT_TRUE(lockOpens.Watching());
    // With flow asked and bit 15 set, the connection has to write the mode bit, so it includes a
    // write as well as reads.
    FRig->SetConfigurationWord(0x8000); // the connection also writes the mode bit
    FRig->ClearLog();

    std::vector<std::pair<int, int>> opens; // port and lock, of the connection and of each poll
    std::vector<bool> freeBetween;
    RigRun run;
    // The connection callback collects the opens of the whole connection phase.
    run.OnConnect = [&] { opens.emplace_back(portOpens.Take(), lockOpens.Take()); };
    run.OnData = [&](PZephyrData) {
        // The test expects Take to give the opens since the previous Take, so each entry is
        // exactly one poll's share.
        opens.emplace_back(portOpens.Take(), lockOpens.Take());
        const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CLOEXEC);
        // A non-blocking exclusive flock succeeds only if the worker holds no lock on the file
        // while this callback runs.
        freeBetween.push_back(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0);
        if (fd >= 0)
            ::close(fd);
        lockOpens.Take(); // this check's own open
    };
    run.Start(FTerminal, TControlMode::Flow, 1000.0f, 50);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 4; }));
    run.Thread.reset();

    // At least the connection phase plus four polls must have been counted.
    ASSERT_GE(opens.size(), 5u);
    for (size_t i = 0; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].first, 1) << "port opens, step " << i;
        EXPECT_EQ(opens[i].second, 1) << "lock takes, step " << i;
    }
    EXPECT_EQ(std::count(freeBetween.begin(), freeBetween.end(), true), std::ssize(freeBetween));
    // The frames are those of the single calls: identification, four reads and the mode bit, then
    // per poll the pressure and target writes and the two reads.
    const auto log = FRig->Log();
    ASSERT_GE(log.size(), 6u + 4u * 4u);
    EXPECT_TRUE(log[0].IsID);
    // log[1] to log[4] are the four connection reads, and log[5] is the mode write, which exists
    // because bit 15 had to be cleared.
    EXPECT_TRUE(log[5].IsWrite && log[5].Mem == 'I');
    for (size_t poll = 0; poll < 4; ++poll) {
        // Each poll is exactly four frames, starting right after the six connection frames.
        const auto* a = &log[6 + 4 * poll];
        EXPECT_TRUE(a[0].IsWrite && a[0].Addr == TSimRig::AddrPressure) << poll;
        EXPECT_TRUE(a[1].IsWrite && a[1].Addr == TSimRig::AddrTargetFlow) << poll;
        // The poll reads the control block from its start, which is also where the RPS target
        // lives.
        EXPECT_TRUE(!a[2].IsWrite && a[2].Addr == TSimRig::AddrTargetRPS) << poll;
        EXPECT_TRUE(!a[3].IsWrite && a[3].Addr == TSimRig::AddrDriverState) << poll;
    }
}

TEST_F(RigOverPty, FailedPollGivesNilAndRecoveryGivesData)
{
    RigRun run;
    QStringList failures; // the reason the thread gives with each delivery
    // The rig goes silent right after the connection: the very first poll fails.
    run.OnConnect = [&] { FRig->SetOutOfConnection(true); };
    run.OnData = [&](PZephyrData aData) {
        // LinkFailure is sampled inside the callback, so it belongs to this delivery and not to a
        // later one.
        failures << run.Thread->LinkFailure();
        if (!aData)
            FRig->SetOutOfConnection(false);
    };
    run.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 50);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }, 60000));
    run.Thread->Terminate();
    ASSERT_TRUE(WaitUntil([&] { return run.Ended; }));
    ASSERT_GE(run.Order.size(), 3u);
    EXPECT_EQ(run.Order[0], 'C');
    EXPECT_EQ(run.Order[1], 'N');
    EXPECT_EQ(run.Order[2], 'D');
    EXPECT_TRUE(run.Error.isEmpty());
    // The journal's "link lost" line carries the serial link's own reason, and data clears it.
    ASSERT_GE(failures.size(), 2);
    // The first failure text is the serial link's no-response message, and the following data
    // delivery leaves the reason empty.
    EXPECT_EQ(failures[0], QStringLiteral("прибор не отвечает"));
    EXPECT_EQ(failures[1], QString());
}

TEST_F(RigOverPty, TwoQuickTasksWakeTheNextCycleWithTheLaterValue)
{
    RigRun run;
    bool set = false;
    // Set while the worker waits for this callback: the wake-up is pending when it starts its
    // one-minute wait, which must then end at once.
    run.OnData = [&](PZephyrData) {
        if (!set) {
            set = true;
            // Both tasks are set while the worker waits for this callback; only the later value
            // may ever reach the rig.
            run.Thread->SetTask(5.0f);
            run.Thread->SetTask(7.0f);
        }
    };
    // With a one-minute interval, a second delivery inside the 30 s limit shows that the wake-up
    // cut the wait short.
    run.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 2; }, 30000));
    EXPECT_EQ(run.Thread->Task(), 7.0f);
    run.Thread.reset();
    std::vector<float> targets;
    for (const auto& access : PollAccesses())
        if (access.IsWrite && access.Addr == 0x18)
            targets.push_back(FloatOf(access.Data));
    ASSERT_GE(targets.size(), 3u);
    // The first cycle sends the initial task of zero, the woken cycle sends 7, and 5 is never
    // written.
    EXPECT_EQ(targets[0], 0.0f);
    EXPECT_EQ(targets[1], 7.0f);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), 5.0f), 0);
}

TEST_F(RigOverPty, TerminationDuringTheWaitStillZeroesBothTargets)
{
    RigRun run;
    // The long interval keeps the worker in its wait when Terminate arrives.
    run.Start(FTerminal, TControlMode::RPS, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
    const size_t readsBefore = PollAccesses().size();
    EXPECT_FALSE(run.Thread->IsStopping());
    run.Thread->Terminate();
    // IsStopping turns true as soon as Terminate is called, before the worker has ended.
    EXPECT_TRUE(run.Thread->IsStopping());
    ASSERT_TRUE(WaitUntil([&] { return run.Ended; }, 30000));
    const auto accesses = PollAccesses();
    // Only the two zero writes follow Terminate; no further poll starts.
    ASSERT_EQ(accesses.size(), readsBefore + 2); // no further cycle
    EXPECT_EQ(accesses[accesses.size() - 2].Addr, 0x00u);
    EXPECT_EQ(FloatOf(accesses[accesses.size() - 2].Data), 0.0f);
    EXPECT_EQ(accesses.back().Addr, 0x18u);
    EXPECT_EQ(FloatOf(accesses.back().Data), 0.0f);
    EXPECT_EQ(run.Order, (std::vector<char>{'C', 'D'}));
    EXPECT_TRUE(run.Zeroed);
}

TEST_F(RigOverPty, DestructionWhileTheWorkerWaitsForTheMainThread)
{
    // The worker blocks on its first data callback while the main thread, without running its
    // event loop, destroys the thread: no deadlock, the zero writes go out, no callback runs.
    RigRun run;
    run.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 60000);
    // The driver-state read at 0x20 is the last step of the first poll. The 50 ms sleep that
    // follows lets the worker reach its blocking handover of the data callback.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& access : FRig->Log())
                if (!access.IsWrite && access.Addr == 0x20)
                    return true;
            return false;
        },
        30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The thread is destroyed without the event loop running, so the pending data callback is
    // never delivered.
    run.Thread.reset();
    const auto accesses = PollAccesses();
    ASSERT_GE(accesses.size(), 2u);
    EXPECT_TRUE(accesses.back().IsWrite && accesses.back().Addr == 0x18u);
    // Any callback still queued would run here; none may, since the thread is gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(run.Ended); // the terminate handler is not called for a destroyed thread
    EXPECT_EQ(run.DataCount(), 0);
}

static_assert(!std::is_base_of_v<QThread, TZephyrCommunicationThread>,
              "the worker's QThread stays private: its terminate() would skip the zero writes");

TEST_F(RigOverPty, StopFromTheMainThreadWhileTheWorkerWaitsForIt)
{
    // The worker blocks on its first data callback while the main thread, without running its
    // event loop, stops it: no deadlock, the zero writes go out, no callback runs afterwards.
    RigRun run;
    run.Start(FTerminal, TControlMode::Flow, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& access : FRig->Log())
                if (!access.IsWrite && access.Addr == 0x20)
                    return true;
            return false;
        },
        30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stop gives true because the zero writes reached the rig, and the thread is finished on
    // return.
    EXPECT_TRUE(run.Thread->Stop());
    EXPECT_TRUE(run.Thread->IsFinished());
    EXPECT_TRUE(run.Thread->TargetsZeroed());
    const auto accesses = PollAccesses();
    ASSERT_GE(accesses.size(), 2u);
    EXPECT_TRUE(accesses.back().IsWrite && accesses.back().Addr == 0x18u);
    QCoreApplication::processEvents();
    EXPECT_FALSE(run.Ended);
    EXPECT_EQ(run.Order, (std::vector<char>{'C'}));
    // A second Stop on a finished thread again gives true.
    EXPECT_TRUE(run.Thread->Stop()); // again: nothing left to do
}

TEST_F(RigOverPty, StopFromInsideACallback)
{
    RigRun run;
    std::optional<bool> stopped;
    // Stop is called from inside the first data callback, on the main thread, while the worker
    // waits for that callback to return.
    run.OnData = [&](PZephyrData) {
        if (!stopped)
            stopped = run.Thread->Stop();
    };
    run.Start(FTerminal, TControlMode::RPS, ZephyrNaN, 50);
    ASSERT_TRUE(WaitUntil([&] { return stopped.has_value(); }));
    EXPECT_TRUE(*stopped);
    const auto accesses = PollAccesses();
    // Exactly one poll of four accesses ran before the two zero writes.
    ASSERT_EQ(accesses.size(), 4u + 2); // one cycle, the zero writes
    EXPECT_TRUE(accesses.back().IsWrite && accesses.back().Addr == 0x18u);
    QCoreApplication::processEvents();
    EXPECT_EQ(run.Order, (std::vector<char>{'C', 'D'}));
    // Stop does not call the terminate handler, even when it is called from a callback.
    EXPECT_FALSE(run.Ended);
}

// --- the emulation terminal ------------------------------------------------------------------------

namespace {

// Each call gives a fresh in-process terminal with its own simulated rig, so tests do not share
// rig state.
std::shared_ptr<TCommunicationTerminalEmulation> Emulation()
{
    return std::make_shared<TCommunicationTerminalEmulation>();
}

} // namespace

namespace {

// The emulated rig whose flow-target writes can be held, as a slow or dead link holds them.
class THeldEmulation : public TCommunicationTerminalEmulation {
public:
    // Only flow-target writes to R at 0x18 can be held. FHeld is set and waiters are woken before
    // blocking, so WaitHeld sees the write while it hangs. Every other access goes straight to the
    // emulation.
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override
    {
        if (aMem == 'R' && aAddr == 0x18) {
            std::unique_lock guard(FLock);
            if (FHold) {
                FHeld = true;
                FCondition.notify_all();
                FCondition.wait(guard, [this] { return !FHold; });
                FHeld = false;
            }
        }
        return TCommunicationTerminalEmulation::Write(aMem, aAddr, aData, aCount);
    }
    // Hold affects only writes that start after it; a write already past the check is not held.
    void Hold()
    {
        std::lock_guard guard(FLock);
        FHold = true;
    }
    // The flag is cleared under the lock and the notification goes out after the lock is released,
    // waking both the held write and WaitHeld.
    void Release()
    {
        {
            std::lock_guard guard(FLock);
            FHold = false;
        }
        FCondition.notify_all();
    }
    // True while the worker is inside a held write.
    bool Held()
    {
        std::lock_guard guard(FLock);
        return FHeld;
    }
    // Waits at most 30 s and gives false if no flow-target write got held in that time.
    bool WaitHeld()
    {
        std::unique_lock guard(FLock);
        return FCondition.wait_for(guard, std::chrono::seconds(30), [this] { return FHeld; });
    }

private:
    std::mutex FLock;
    std::condition_variable FCondition;
    bool FHold = false;
    bool FHeld = false;
};

// Collects the flow targets in log order, including the zero written when the thread stops.
std::vector<float> FlowTargetsWritten(const TSimRig& aRig)
{
    std::vector<float> result;
    for (const auto& access : aRig.Log())
        if (access.IsWrite && access.Mem == 'R' && access.Addr == 0x18)
            result.push_back(FloatOf(access.Data));
    return result;
}

} // namespace

TEST(RigEmulation, SetTaskRefusesWhatNoRigCanDo)
{
    auto terminal = Emulation();
    RigRun run;
    run.Start(terminal, TControlMode::Flow, ZephyrNaN, 20);
    ASSERT_TRUE(run.Thread->SetTask(12.5f));
    struct Case {
        float Value;
        bool Taken;
    };
    // NaN, both infinities and any negative value down to the smallest negative denormal are
    // refused. Both signed zeros are taken.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
        {-std::numeric_limits<float>::infinity(), false},
        {-5.0f, false},
        {-std::numeric_limits<float>::denorm_min(), false},
        {0.0f, true},
        {-0.0f, true},
        {30.0f, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.Value);
        // Resetting to 12.5 before each case makes a refused value show up as 12.5 left unchanged.
        ASSERT_TRUE(run.Thread->SetTask(12.5f));
        EXPECT_EQ(run.Thread->SetTask(testCase.Value), testCase.Taken);
        const float task = run.Thread->Task();
        EXPECT_EQ(task, testCase.Taken ? testCase.Value : 12.5f);
        // -0.0f compares equal to 0.0f, so the signbit check is what shows that the stored task
        // carries no sign.
        EXPECT_FALSE(std::signbit(task));
    }
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 3; }));
    run.Thread.reset();
    // Whatever the setter took, every target that reached the rig was finite and non-negative.
    for (float target : FlowTargetsWritten(*terminal->Simulator()))
        EXPECT_TRUE(std::isfinite(target) && !std::signbit(target)) << target;
}

TEST(RigEmulation, SetTaskDoesNotWaitForTheLink)
{
    auto terminal = std::make_shared<THeldEmulation>();
    RigRun run;
    run.Start(terminal, TControlMode::Flow, ZephyrNaN, 60000);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
    // The worker waits out its interval; the first new target wakes it into a write that hangs.
    terminal->Hold();
    run.Thread->SetTask(4.0f);
    ASSERT_TRUE(terminal->WaitHeld());
    // Only so that a setter that waits for the link fails this test instead of hanging it.
    std::atomic<bool> returned{false};
    // Releases the held write after about 10 s if the second SetTask blocks, so such a setter
    // fails the test rather than hanging it.
    std::thread rescue([&] {
        for (int i = 0; i < 1000 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        terminal->Release();
    });
    run.Thread->SetTask(7.0f);
    // Sampled right after the setter returned: the write is still held only if the setter did not
    // wait for it.
    const bool writeStillHanging = terminal->Held();
    returned = true;
    terminal->Release();
    rescue.join();
    EXPECT_TRUE(writeStillHanging) << "the setter waited for the worker's write";
    EXPECT_EQ(run.Thread->Task(), 7.0f);
    // The held cycle ends with 4; the next one starts at once (not after a minute) with 7.
    ASSERT_TRUE(WaitUntil([&] {
        const auto targets = FlowTargetsWritten(*terminal->Simulator());
        return !targets.empty() && targets.back() == 7.0f;
    }));
    // 0 from the first cycle, 4 from the held cycle and 7 from the cycle that follows at once.
    EXPECT_EQ(FlowTargetsWritten(*terminal->Simulator()), (std::vector<float>{0.0f, 4.0f, 7.0f}));
}

TEST(RigEmulation, EveryPollArrivesWholeWithItsFailureAndTheTargetSent)
{
    // A link loss in the middle of a run: each result says itself what the worker's getters say
    // during the call, so no receiver has to read the worker afterwards.
    auto terminal = Emulation();
    const std::shared_ptr<TSimRig> rig = terminal->Simulator();
    std::vector<TZephyrPollResult> results;
    std::vector<std::pair<float, QString>> seen; // the worker's getters during each call
    std::unique_ptr<TZephyrCommunicationThread> thread;
    bool lost = false, back = false;
    // This constructor takes a poll procedure that receives whole results. There is no connection
    // or terminate callback, and the poll interval is 20 ms.
    thread = std::make_unique<TZephyrCommunicationThread>(
        terminal, 1000.0f, TControlMode::Flow, nullptr,
        TZephyrCommunicationThread::TPollProcedure([&](const TZephyrPollResult& aResult) {
            results.push_back(aResult);
            // The worker's getters are read during the call so they can be compared with what the
            // result itself carries.
            seen.emplace_back(thread->SentTask(), thread->LinkFailure());
            // The link is cut after the second data result and restored at the first nil result
            // after the cut.
            if (aResult.Data && !lost && results.size() >= 2) {
                lost = true;
                rig->SetOutOfConnection(true);
            } else if (!aResult.Data && lost && !back) {
                back = true;
                rig->SetOutOfConnection(false);
            }
        }),
        nullptr, 20);
    thread->SetTask(6.0f);
    ASSERT_TRUE(WaitUntil([&] { return back && results.size() >= 2 && results.back().Data; }));
    thread.reset();

    bool sawLoss = false;
    for (size_t i = 0; i < results.size(); ++i) {
        const TZephyrPollResult& r = results[i];
        // DataPointer is non-null exactly when Data holds a record.
        EXPECT_EQ(r.DataPointer() != nullptr, r.Data.has_value());
        EXPECT_EQ(r.Failure, seen[i].second) << i;
        if (r.Data) {
            EXPECT_TRUE(r.Failure.isEmpty()) << i;
            // A data result carries 0 if its cycle ran before SetTask(6) took effect, and 6 after.
            EXPECT_TRUE(r.SentTask == seen[i].first && (r.SentTask == 0.0f || r.SentTask == 6.0f)) << i;
        } else {
            sawLoss = true;
            EXPECT_FALSE(r.Failure.isEmpty()) << i;
            // A nil result has a NaN sent task, because nothing was written in that cycle.
            EXPECT_TRUE(std::isnan(r.SentTask)) << i;
            EXPECT_TRUE(std::isnan(seen[i].first)) << i;
        }
    }
    EXPECT_TRUE(sawLoss);
    EXPECT_EQ(results.back().SentTask, 6.0f);
}

TEST(RigEmulation, AfterALinkLossTheModeIsReadAndSetAgainBeforeTheNextWrites)
{
    // RPS asked; the rig comes back from a link loss in flow mode (as after a power cycle).
    auto terminal = Emulation();
    const std::shared_ptr<TSimRig> rig = terminal->Simulator();
    RigRun run;
    bool lost = false, back = false;
    std::vector<float> sent; // per delivery: the target written in that cycle
    run.OnData = [&](PZephyrData aData) {
        sent.push_back(run.Thread->SentTask());
        if (aData && !lost) {
            lost = true;
            rig->SetOutOfConnection(true);
            // While the link is down, the rig drops back to a configuration word with bit 15
            // clear, that is, flow mode.
            rig->SetConfigurationWord(0x00010000u);
        } else if (!aData && lost && !back) {
            back = true;
            rig->SetOutOfConnection(false);
        }
    };
    run.Start(terminal, TControlMode::RPS, 1000.0f, 20);
    run.Thread->SetTask(10.0f);
    ASSERT_TRUE(WaitUntil([&] { return back && run.DataCount() >= 3; }));
    run.Thread.reset();
    // 0x00010000 with bit 15 set again gives 0x00018000.
    EXPECT_EQ(rig->ConfigurationWord(), 0x00018000u);

    // The reconnection: the configuration word read and written back with bit 15 before any
    // further pressure or target write.
    const auto log = rig->Log();
    std::vector<size_t> modeWrites;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].IsWrite && log[i].Mem == 'I' && log[i].Addr == 0x1800)
            modeWrites.push_back(i);
    // Exactly two mode writes: one during the first connection and one after the loss.
    ASSERT_EQ(modeWrites.size(), 2u); // at the connection and after the loss
    const size_t again = modeWrites[1];
    EXPECT_EQ(qFromLittleEndian<uint32_t>(log[again].Data.constData()), 0x00018000u);
    bool readBack = false;
    // Scans backwards from the second mode write to the previous R write, which covers the
    // reconnection steps only, looking for a read of the word that gave 0x00010000.
    for (size_t i = again; i-- > 0 && !(log[i].IsWrite && log[i].Mem == 'R');)
        readBack = readBack || (!log[i].IsWrite && log[i].Mem == 'I' && log[i].Addr == 0x1800 &&
                                  qFromLittleEndian<uint32_t>(log[i].Data.constData()) == 0x00010000u);
    EXPECT_TRUE(readBack) << "the word was not read again after the loss";
    ASSERT_LT(again + 2, log.size());
    // Right after the mode is put back comes the next poll: the pressure write at 0x38, then the
    // RPS target 10 at 0x00.
    EXPECT_TRUE(log[again + 1].IsWrite && log[again + 1].Addr == 0x38);
    EXPECT_TRUE(log[again + 2].IsWrite && log[again + 2].Addr == 0x00 && FloatOf(log[again + 2].Data) == 10.0f);

    // Every record after the loss shows the mode that was put back.
    const auto nil = std::find(run.Order.begin(), run.Order.end(), 'N');
    ASSERT_NE(nil, run.Order.end());
    // Every delivery from the first nil onward is either a record in RPS mode with target 10 or a
    // nil with nothing sent.
    for (size_t i = size_t(nil - run.Order.begin()); i < run.Order.size(); ++i)
        if (run.Order[i] == 'D') {
            const TZephyrData& data = *run.Data[i - 1]; // Order has the connection first
            EXPECT_TRUE(data.CommonInformation.RPSMode());
            EXPECT_TRUE(std::isnan(data.ControlStructure.TargetFlow));
            EXPECT_EQ(data.ControlStructure.TargetRPS, 10.0f);
            EXPECT_EQ(sent[i - 1], 10.0f);
        } else {
            EXPECT_TRUE(std::isnan(sent[i - 1])); // nothing went out while the link was lost
        }
}

TEST(RigEmulation, ReachesTheTargetInBothModes)
{
    for (TControlMode mode : {TControlMode::Flow, TControlMode::RPS}) {
        auto terminal = Emulation();
        // Rig time moves only in the callback, 2 s per poll, so reaching the target depends on the
        // number of polls and not on wall time.
        terminal->Simulator()->SetClockFrozen(true);
        RigRun run;
        const float target = mode == TControlMode::Flow ? 12.0f : 25.0f;
        bool reached = false;
        run.OnData = [&](PZephyrData aData) {
            terminal->Simulator()->Advance(2.0); // two seconds of rig time per poll
            if (!aData)
                return;
            const TControlStructure& C = aData->ControlStructure;
            // The tolerance is taken for the asked target: in flow mode the calculated flow is
            // compared with the flow target, in RPS mode the current RPS with the RPS target.
            reached = mode == TControlMode::Flow ? std::fabs(C.TargetFlow - C.CalculatedFlow) <= FlowTolerance(target)
                                                   : std::fabs(C.TargetRPS - C.CurrentRPS) <= RPSTolerance(target);
        };
        run.Start(terminal, mode, 1000.0f, 20);
        run.Thread->SetTask(target);
        ASSERT_TRUE(WaitUntil([&] { return reached; }));
        run.Thread.reset();
        // Stopped: the fan runs down.
        terminal->Simulator()->Advance(60.0);
        EXPECT_LT(terminal->Simulator()->RPS(), 0.01);
        EXPECT_FLOAT_EQ(terminal->Simulator()->WrittenPressure(), 1000.0f);
    }
}

TEST(RigEmulation, SettingsHaveTheirEffect)
{
    {
        auto terminal = Emulation();
        // The rig never answers, so the connection fails with the same message as a silent pty.
        terminal->EmulateZephyrOutOfConnect = true;
        RigRun run;
        run.Start(terminal, TControlMode::Flow);
        ASSERT_TRUE(WaitUntil([&] { return run.Ended; }));
        EXPECT_EQ(run.Error, "Не удалось установить связь с блоком управления!");
    }
    {
        auto terminal = Emulation();
        terminal->EmulateBreezeOutOfConnect = true;
        RigRun run;
        run.Start(terminal, TControlMode::Flow);
        ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
        const TControlStructure& C = run.Data[0]->ControlStructure;
        // The Breeze link bit is set, the measured flow and temperature are NaN, and the tube
        // temperature is unaffected.
        EXPECT_TRUE(TestBit(C.ErrorWord, zeBreezeLink));
        EXPECT_TRUE(std::isnan(C.MeasuredFlow));
        EXPECT_TRUE(std::isnan(C.MeasuredTemperature));
        EXPECT_FALSE(std::isnan(C.TubeTemperature));
    }
    {
        auto terminal = Emulation();
        terminal->ConfigurationWord = 0x00048000u;
        RigRun run;
        run.Start(terminal, TControlMode::RPS);
        ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
        EXPECT_EQ(run.Connections.at(0).ConfigurationWord, 0x00048000u);
        EXPECT_TRUE(run.Connections.at(0).RPSMode());
        run.Thread.reset();
        for (const auto& access : terminal->Simulator()->Log())
            EXPECT_FALSE(access.IsWrite && access.Mem == 'I'); // already in the asked mode
    }
    {
        auto terminal = Emulation();
        // Bit 0 voids the tube temperature; bits 6 and 31 void nothing, so the measured flow
        // stays.
        terminal->ErrorWord = 0x80000041u;
        RigRun run;
        run.Start(terminal, TControlMode::Flow);
        ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 1; }));
        const TControlStructure& C = run.Data[0]->ControlStructure;
        EXPECT_EQ(C.ErrorWord, 0x80000041u);
        EXPECT_TRUE(std::isnan(C.TubeTemperature));
        EXPECT_FALSE(std::isnan(C.MeasuredFlow));
    }
}

TEST(RigEmulation, OddValuesFromTheRigPassThrough)
{
    auto terminal = Emulation();
    QByteArray inf(4, '\0'), notANumber(4, '\0');
    // The bit patterns of positive infinity and of a NaN, placed over rig memory as they are.
    qToLittleEndian<uint32_t>(0x7F800000u, inf.data());
    qToLittleEndian<uint32_t>(0x7FC00001u, notANumber.data());
    terminal->Simulator()->SetOverlay(TSimRig::AddrCurrentRPS, inf);
    // Offset 8 in the driver state is the third float, Voltage.
    terminal->Simulator()->SetOverlay(TSimRig::AddrDriverState + 8, notANumber);
    RigRun run;
    run.Start(terminal, TControlMode::RPS);
    ASSERT_TRUE(WaitUntil([&] { return run.DataCount() >= 2; }));
    // An infinity read from the rig is delivered as it is, not replaced by NaN.
    EXPECT_TRUE(std::isinf(run.Data[0]->ControlStructure.CurrentRPS));
    EXPECT_TRUE(std::isnan(run.Data[0]->DriverStateStructure.Voltage));
}

TEST(RigEmulation, TerminateHandlerMayDeleteTheThread)
{
    // The handler frees the thread and then still uses its own captures.
    auto terminal = Emulation();
    terminal->EmulateZephyrOutOfConnect = true;
    std::unique_ptr<TZephyrCommunicationThread> theThread;
    bool ended = false;
    QString error;
    theThread = std::make_unique<TZephyrCommunicationThread>(
        terminal, ZephyrNaN, TControlMode::Flow, nullptr, TZephyrCommunicationThread::TDataReadProcedure(),
        [&theThread, &ended, &error](TZephyrCommunicationThread* aSender) {
            // The message is copied before the reset, because resetting destroys the object that
            // aSender points to.
            const QString message = aSender->FatalException();
            theThread.reset();
            error = message;
            ended = true;
        });
    ASSERT_TRUE(WaitUntil([&] { return ended; }));
    // The handler emptied the owning pointer itself, and the worker did not touch the destroyed
    // object after the handler returned.
    EXPECT_FALSE(theThread);
    EXPECT_EQ(error, "Не удалось установить связь с блоком управления!");
}

TEST(RigEmulation, NonDeviceTerminalFailsToConnect)
{
    RigRun run;
    // A plain TCommunicationTerminal ends the same way as a rig that never answers, with the
    // connection message.
    run.Start(std::make_shared<TCommunicationTerminal>(), TControlMode::Flow);
    ASSERT_TRUE(WaitUntil([&] { return run.Ended; }));
    EXPECT_EQ(run.Error, "Не удалось установить связь с блоком управления!");
}
