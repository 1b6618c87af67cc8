// The simulator core without a pty: memory files, and the device side of the framings fed
// with broken input.

#include "frames.h"
#include "simdevice.h"
#include "simframing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

bool WriteText(const QString& aFile, const QByteArray& aText)
{
    QFile f(aFile);
    return f.open(QIODevice::WriteOnly) && f.write(aText) == aText.size();
}

} // namespace

TEST(SimInstrument, MemoryFileRoundTripAndErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("mem.txt");
    TSimInstrument d;
    d.Poke('I', 0xFFF8, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10)); // crosses a page
    d.Poke('D', 0x12345678, "\xFF");
    ASSERT_TRUE(d.SaveMemory(file));
    TSimInstrument e;
    ASSERT_TRUE(e.LoadMemory(file));
    EXPECT_EQ(e.Peek('I', 0xFFF8, 10), d.Peek('I', 0xFFF8, 10));
    EXPECT_EQ(e.Peek('D', 0x12345678, 1), QByteArray("\xFF"));

    const QByteArray bad[] = {
        "X 0x10: 01\n",        // no such area
        "I 0x10: 0G\n",        // not hex
        "I 0x10: 012\n",       // odd digits
        "I zz: 01\n",          // no address
        "I 0x1FFFFFFFF: 01\n", // beyond 32 bits
    };
    for (const QByteArray& text : bad) {
        ASSERT_TRUE(WriteText(file, "# fine\nR 0: 01\n" + text));
        QString error;
        EXPECT_FALSE(e.LoadMemory(file, &error)) << text.constData();
        EXPECT_TRUE(error.contains(":3:")) << error.toStdString();
    }
    // A failed load leaves the memory as it was.
    EXPECT_EQ(e.Peek('D', 0x12345678, 1), QByteArray("\xFF"));
    EXPECT_FALSE(e.LoadMemory(dir.filePath("missing.txt")));
}

TEST(SimFraming, TextFramingSurvivesNoise)
{
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('R', 0, "\x42");
    auto recorder = std::make_shared<TSimRecorder>();
    TSimTextFraming framing(std::make_shared<TSimSingleLine>(device), recorder);
    std::vector<TSimAnswer> answers;
    const QByteArray good = frames::BuildCOMReadRequest(1, 'R', 0, 1);
    QByteArray badSum = good;
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    framing.Feed("noise\r\x01\x02" + badSum + "$00\r" + frames::BuildCOMReadRequest(9, 'R', 0, 1), answers);
    EXPECT_TRUE(answers.empty()); // garbage, a bad checksum, a short frame, another address
    // A request split across reads, and one whose start was lost behind a stray "$".
    framing.Feed(good.left(5), answers);
    framing.Feed(good.mid(5), answers);
    framing.Feed("$00" + good, answers);
    ASSERT_EQ(answers.size(), 2u);
    const frames::COMFrame f = frames::ExtractCOMFrame(answers[0].Bytes);
    ASSERT_EQ(f.State, frames::COMFrameState::Accepted);
    uint8_t b = 0;
    EXPECT_TRUE(frames::JudgeCOMReadAnswer(f.Text, 1, &b));
    EXPECT_EQ(b, 0x42);
    // Unknown commands and areas are refused.
    answers.clear();
    framing.Feed(frames::BuildCOMQueryRequest(1, "ZZ") + frames::BuildCOMReadRequest(1, 'X', 0, 1), answers);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(frames::ExtractCOMFrame(answers[0].Bytes).State, frames::COMFrameState::Refused);
    EXPECT_EQ(frames::ExtractCOMFrame(answers[1].Bytes).State, frames::COMFrameState::Refused);
}

TEST(SimFraming, BangFramingResynchronises)
{
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('I', 5, "\x11\x22");
    TSimBangFraming framing(device, nullptr);
    std::vector<TSimAnswer> answers;
    const QByteArray read = frames::BuildBangReadRequest(2, 5, 2);
    QByteArray broken = read;
    broken[4] = 0x7F; // checksum no longer matches
    framing.Feed("!\x02zz" + broken + read, answers);
    ASSERT_EQ(answers.size(), 1u);
    uint8_t out[2] = {};
    EXPECT_TRUE(frames::JudgeBangReadAnswer(answers[0].Bytes, 2, out));
    EXPECT_EQ(out[1], 0x22);
    answers.clear();
    framing.Feed(frames::BuildBangCommandRequest(frames::CmdIdentification, QByteArray()), answers);
    ASSERT_EQ(answers.size(), 1u);
    QByteArray reply;
    ASSERT_TRUE(frames::JudgeBangCommandAnswer(answers[0].Bytes, reply));
    EXPECT_EQ(frames::BangIDText(reply), device->Identification());
}

// A long-running simulator keeps the last requests only, counting all of them; tests keep every one.
TEST(SimRecorder, KeepsTheLastRequestsAndCountsAll)
{
    struct TCase {
        size_t Keep;
        size_t Kept;
    };
    for (const TCase c : {TCase{TSimRecorder::KeepAll, 7}, TCase{3, 3}, TCase{0, 0}}) {
        SCOPED_TRACE(c.Keep);
        TSimRecorder recorder(c.Keep);
        for (uint32_t i = 0; i < 7; ++i) {
            TSimRequest r;
            r.Addr = i;
            recorder.Add(r);
        }
        const std::vector<TSimRequest> kept = recorder.Requests();
        ASSERT_EQ(kept.size(), c.Kept);
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i].Addr, uint32_t(7 - c.Kept + i)); // the newest, oldest first
        EXPECT_EQ(recorder.Total(), 7u);
        recorder.Clear();
        EXPECT_TRUE(recorder.Requests().empty());
        EXPECT_EQ(recorder.Total(), 0u);
    }
}
