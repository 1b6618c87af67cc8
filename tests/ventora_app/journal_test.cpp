// The journal's rules: entry format, the status check over a sequence of polls, daily files.

#include "eventjournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Only the error word and the two flows are set. The first five control-structure values are zero,
// and everything else keeps its default.
TZephyrData Poll(uint32_t aErrorWord, float aTargetFlow = 0.0f, float aCalculatedFlow = 0.0f)
{
    TZephyrData L;
    L.ControlStructure = TControlStructure{0, 0, 0, 0, 0, aErrorWord, aTargetFlow, aCalculatedFlow};
    return L;
}

// Each entry becomes "type:text" with the type's integer value, so a comparison catches a wrong
// type, text or order.
QStringList Texts(const std::vector<TJournalEntry>& aEntries)
{
    QStringList L;
    for (const TJournalEntry& E : aEntries)
        L << QStringLiteral("%1:%2").arg(static_cast<int>(E.EventType)).arg(E.Text);
    return L;
}

} // namespace

// The time reads "dd.MM.yyyy HH:mm:ss" in brackets. A warning is wrapped in one asterisk on each
// side and an error in three.
TEST(EventJournal, FormatWrapsWarningsAndErrors)
{
    const QDateTime LTime(QDate(2025, 2, 3), QTime(14, 5, 9));
    const QString LText = QStringLiteral("Программа запущена");
    EXPECT_EQ(FormatEvent(LTime, LText, TEventType::Information), QStringLiteral("[03.02.2025 14:05:09] Программа запущена"));
    EXPECT_EQ(FormatEvent(LTime, LText, TEventType::Warning), QStringLiteral("*[03.02.2025 14:05:09] Программа запущена*"));
    EXPECT_EQ(FormatEvent(LTime, LText, TEventType::Error), QStringLiteral("***[03.02.2025 14:05:09] Программа запущена***"));
}

// Bits 1 and 4 are reported in bit order. The first lost poll is reported once, and later lost
// polls add nothing.
TEST(EventJournal, ErrorBitsInOrderLossRecoveryAndRememberedWordAcrossLoss)
{
    TZephyrStatusCheck LCheck;
    const TZephyrData LFirst = Poll((1u << 1) | (1u << 4) | (1u << 9)); // bit 9 is not looked at
    EXPECT_EQ(Texts(LCheck.Check(&LFirst)),
              (QStringList{QStringLiteral("2:Блок управления сообщает об ошибке \"напряжение ниже нормы\"!"),
                           QStringLiteral("2:Блок управления сообщает об ошибке \"перегрев двигателя\"!")}));
    EXPECT_EQ(Texts(LCheck.Check(nullptr)), QStringList{QStringLiteral("2:Потеряна связь с блоком управления!")});
    EXPECT_TRUE(LCheck.Check(nullptr).empty());
    // Bit 1 still set after the loss: no entry for it; bit 4 cleared, bit 5 raised meanwhile.
    const TZephyrData LBack = Poll((1u << 1) | (1u << 5));
    // On reconnection the recovery comes first, then the cleared bit 4, then the newly raised bit
    // 5. Bit 1, remembered from before the loss, is not reported again.
    EXPECT_EQ(Texts(LCheck.Check(&LBack)),
              (QStringList{QStringLiteral("0:Связь с блоком управления восстановлена"),
                           QStringLiteral("0:Блок управления больше не сигнализирует об ошибке \"перегрев двигателя\""),
                           QStringLiteral("2:Блок управления сообщает об ошибке \"ошибка связи с Breeze\"!")}));
}

// Reaching the target is reported only on the move from outside the tolerance to inside it. A NaN
// reading counts as outside, so the later 9.80 (0.20 off, within 0.22) is reported.
TEST(EventJournal, TargetReachedOnlyAfterBeingOutside)
{
    TZephyrStatusCheck LCheck;
    const TZephyrData LAtStart = Poll(0, 10.0f, 10.0f);
    EXPECT_TRUE(LCheck.Check(&LAtStart).empty()); // ready status starts true
    const TZephyrData LAway = Poll(0, 10.0f, 5.0f);
    EXPECT_TRUE(LCheck.Check(&LAway).empty());
    const TZephyrData LNaN = Poll(0, 10.0f, ZephyrNaN);
    EXPECT_TRUE(LCheck.Check(&LNaN).empty());
    const TZephyrData LBack = Poll(0, 10.0f, 9.80f); // tolerance 0.22
    EXPECT_EQ(Texts(LCheck.Check(&LBack)),
              QStringList{QStringLiteral("0:Аэродинамическая установка достигла установленного значения 10.00 м/с с "
                                         "допустимым отклонением 0.22 м/с")});

    // RPS mode: target 40 rev/s has 0.25 rev/s, 10 rev/s has 0.1 rev/s.
    LCheck.Reset();
    TZephyrData LRPS = Poll(0);
    // Bit 15 of the configuration word selects RPS mode, so the RPS values and the rev/s
    // tolerances are used.
    LRPS.CommonInformation.ConfigurationWord = 1u << 15;
    LRPS.ControlStructure.TargetRPS = 40.0f;
    LRPS.ControlStructure.CurrentRPS = 30.0f;
    EXPECT_TRUE(LCheck.Check(&LRPS).empty());
    LRPS.ControlStructure.CurrentRPS = 39.76f;
    EXPECT_EQ(Texts(LCheck.Check(&LRPS)),
              QStringList{QStringLiteral("0:Аэродинамическая установка достигла установленного значения 40.00 об/с с "
                                         "допустимым отклонением 0.25 об/с")});
    // 10.11 is 0.11 off a target of 10, outside its 0.1 tolerance, so the ready status turns
    // false.
    LRPS.ControlStructure.TargetRPS = 10.0f;
    LRPS.ControlStructure.CurrentRPS = 10.11f;
    LCheck.Check(&LRPS);
    EXPECT_FALSE(LCheck.LastReadyStatus());
}

// Files 91, 90 and 1 days old exist before the first Append. Appending deletes only the 91-day
// file, and a file outside the daily naming is left alone.
TEST(EventJournal, DailyFilesKeptNinetyDays)
{
    QTemporaryDir LDir;
    TJournalFile LFile(LDir.path());
    const QDate LToday(2026, 12, 16);
    for (int LAge : {91, 90, 1}) {
        QFile LOld(LFile.FileFor(LToday.addDays(-LAge)));
        ASSERT_TRUE(LOld.open(QIODevice::WriteOnly));
    }
    QFile LOther(LDir.filePath(QStringLiteral("events-notes.log")));
    ASSERT_TRUE(LOther.open(QIODevice::WriteOnly));
    LOther.close();

    const QDateTime LNow(LToday, QTime(10, 0, 0));
    ASSERT_TRUE(LFile.Append(LNow, QStringLiteral("[16.12.2026 10:00:00] Программа\nзапущена")));
    ASSERT_TRUE(LFile.Append(LNow, QStringLiteral("второе")));
    EXPECT_FALSE(QFile::exists(LFile.FileFor(LToday.addDays(-91))));
    EXPECT_TRUE(QFile::exists(LFile.FileFor(LToday.addDays(-90))));
    EXPECT_TRUE(QFile::exists(LFile.FileFor(LToday.addDays(-1))));
    EXPECT_TRUE(QFile::exists(LOther.fileName()));
    QFile LToday_(LFile.FileFor(LToday));
    ASSERT_TRUE(LToday_.open(QIODevice::ReadOnly));
    // The embedded newline becomes a space, and every entry ends with a newline.
    EXPECT_EQ(QString::fromUtf8(LToday_.readAll()), QStringLiteral("[16.12.2026 10:00:00] Программа запущена\nвторое\n"));
}

TEST(EventJournal, UnwritableFolderGivesReason)
{
    QTemporaryDir LDir;
    const QString LBlocker = LDir.filePath(QStringLiteral("file"));
    QFile LFile(LBlocker);
    ASSERT_TRUE(LFile.open(QIODevice::WriteOnly));
    LFile.close();
    // A folder cannot be made under a plain file, so Append must fail and fill LError with a
    // reason.
    TJournalFile LJournal(LBlocker + QStringLiteral("/sub")); // a folder under a plain file
    QString LError;
    EXPECT_FALSE(LJournal.Append(QDateTime::currentDateTime(), QStringLiteral("x"), &LError));
    EXPECT_TRUE(LError.startsWith(QStringLiteral("Не удалось записать журнал событий"))) << LError.toStdString();
}
