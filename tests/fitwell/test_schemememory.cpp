// The scheme a calibration was last opened with, recalled by technological number and by folder.
#include "schemememory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Creates the parent folder and a file holding only a "[Scheme]" header, so the scheme exists on
// disk when Recall checks for it. A failed ASSERT here only returns from this helper, not from the
// test.
void Touch(const QString& aFile)
{
    QDir().mkpath(QFileInfo(aFile).absolutePath());
    QFile f(aFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Scheme]\n");
}

} // namespace

TEST(SchemeMemory, RecallsByTechNumberThenFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("schemes/a.otp"), b = dir.filePath("schemes/b.otp");
    Touch(a);
    Touch(b);
    // The memory file sits in a "memory" folder that nothing has created; the Remember calls below
    // must still succeed.
    const TSchemeMemory memory(dir.filePath("memory/schemes.json"));

    EXPECT_EQ(memory.Recall(dir.filePath("lab/24681357.dpcalib")), QString()) << "nothing remembered yet";
    ASSERT_TRUE(memory.Remember(dir.filePath("lab/24681357.dpcalib"), a));
    // This folder name holds '=', ';' and brackets, and the case for "field=1;[x]" below recalls b
    // through it.
    ASSERT_TRUE(memory.Remember(dir.filePath("field=1;[x]/11112222.dpcalib"), b));

    // Each case gives a calibration path and what Recall must return. The same eight-digit number
    // in any folder recalls a; a different number, or a name with no number, in "lab" falls back
    // to the folder's scheme.
    const struct {
        const char* What;
        QString Calib;
        QString Expected;
    } cases[] = {
        {"the same file", dir.filePath("lab/24681357.dpcalib"), a},
        {"the number in another folder", dir.filePath("elsewhere/24681357.dpcalib"), a},
        {"another number in the folder", dir.filePath("lab/99990000.dpcalib"), a},
        {"a name without a number, by folder", dir.filePath("lab/old copy.dpcalib"), a},
        {"a folder whose name an ini key could not hold", dir.filePath("field=1;[x]/new.dpcalib"), b},
        {"neither", dir.filePath("other/55556666.dpcalib"), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory.Recall(c.Calib), c.Expected) << c.What;

    // The number wins over the folder: 11112222 was last used with b, the folder "lab" with a.
    EXPECT_EQ(memory.Recall(dir.filePath("lab/11112222.dpcalib")), b);
    // Used again with another scheme: the newest pairing is offered.
    ASSERT_TRUE(memory.Remember(dir.filePath("lab/24681357.dpcalib"), b));
    // "old copy" has no number, so only the folder counts, and the newest pairing made in "lab"
    // was with b.
    EXPECT_EQ(memory.Recall(dir.filePath("lab/old copy.dpcalib")), b);
    // A scheme whose file is gone is not offered; the folder's remains where the number's is gone.
    ASSERT_TRUE(memory.Remember(dir.filePath("lab/24681357.dpcalib"), a));
    ASSERT_TRUE(memory.Remember(dir.filePath("other/24681357.dpcalib"), b));
    // With b gone, "other/24681357" finds b through both its number and its folder, so nothing is
    // offered. "lab/24681357" skips the number's b and falls back to the folder's a.
    ASSERT_TRUE(QFile::remove(b));
    EXPECT_EQ(memory.Recall(dir.filePath("other/24681357.dpcalib")), QString());
    EXPECT_EQ(memory.Recall(dir.filePath("lab/24681357.dpcalib")), a) << "the number's scheme is gone: the folder's";
}

// The memory file starts as JSON cut off mid-array. Recall reads it as empty, and the next
// Remember replaces it.
TEST(SchemeMemory, DamagedOrUnwritableMemoryLosesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scheme = dir.filePath("a.otp");
    Touch(scheme);
    const QString file = dir.filePath("schemes.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"folders\": [ broken");
    }
    const TSchemeMemory memory(file);
    EXPECT_EQ(memory.Recall(dir.filePath("12345678.dpcalib")), QString());
    ASSERT_TRUE(memory.Remember(dir.filePath("12345678.dpcalib"), scheme)) << "a damaged memory is rebuilt";
    EXPECT_EQ(memory.Recall(dir.filePath("12345678.dpcalib")), scheme);

    // The memory cannot be written (its path is a folder): said, and the remembered pair stays.
    const TSchemeMemory blocked(dir.path());
    QString error;
    // The optional third argument receives the text of the failure.
    EXPECT_FALSE(blocked.Remember(dir.filePath("12345678.dpcalib"), scheme, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(memory.Recall(dir.filePath("12345678.dpcalib")), scheme);
}

TEST(SchemeMemory, KeepsTheNewestEntriesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scheme = dir.filePath("a.otp");
    Touch(scheme);
    const TSchemeMemory memory(dir.filePath("schemes.json"));
    // Runs MaxEntries + 1 times, each time with a new folder fN and number 10000000 + N. The first
    // call's number entry and folder entry both become the oldest, so both are dropped: f0 recalls
    // nothing, f1 still recalls.
    for (int i = 0; i <= TSchemeMemory::MaxEntries; ++i)
        ASSERT_TRUE(memory.Remember(dir.filePath(QStringLiteral("f%1/%2.dpcalib").arg(i).arg(10000000 + i)), scheme));
    EXPECT_EQ(memory.Recall(dir.filePath("f0/10000000.dpcalib")), QString()) << "the oldest is forgotten";
    EXPECT_EQ(memory.Recall(dir.filePath("f1/10000001.dpcalib")), scheme);
    // Only a base name of exactly eight digits counts as a number: seven or nine digits give an
    // empty string.
    EXPECT_EQ(TSchemeMemory::TechNumberOf("/x/24681357.dpcalib"), "24681357");
    EXPECT_EQ(TSchemeMemory::TechNumberOf("/x/2468135.dpcalib"), "");
    EXPECT_EQ(TSchemeMemory::TechNumberOf("/x/246813579.dpcalib"), "");
}
