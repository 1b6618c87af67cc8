// The journal's rules: entry format, the status check over a sequence of polls, daily files.

#include "eventjournal.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

TZephyrData Poll(uint32_t aErrorWord, float aTargetFlow = 0.0f, float aCalculatedFlow = 0.0f)
{
    TZephyrData L;
    L.ControlStructure = TControlStructure{0, 0, 0, 0, 0, aErrorWord, aTargetFlow, aCalculatedFlow};
    return L;
}

QStringList Texts(const std::vector<TJournalEntry>& aEntries)
{
    QStringList L;
    for (const TJournalEntry& E : aEntries)
        L << QStringLiteral("%1:%2").arg(static_cast<int>(E.EventType)).arg(E.Text);
    return L;
}

} // namespace

TEST(EventJournal, FormatWrapsWarningsAndErrors)
{
    const QDateTime time(QDate(2025, 2, 3), QTime(14, 5, 9));
    const QString text = QStringLiteral("Программа запущена");
    EXPECT_EQ(FormatEvent(time, text, TEventType::Information), QStringLiteral("[03.02.2025 14:05:09] Программа запущена"));
    EXPECT_EQ(FormatEvent(time, text, TEventType::Warning), QStringLiteral("*[03.02.2025 14:05:09] Программа запущена*"));
    EXPECT_EQ(FormatEvent(time, text, TEventType::Error), QStringLiteral("***[03.02.2025 14:05:09] Программа запущена***"));
}

TEST(EventJournal, ErrorBitsInOrderLossRecoveryAndRememberedWordAcrossLoss)
{
    TZephyrStatusCheck check;
    const TZephyrData first = Poll((1u << 1) | (1u << 4) | (1u << 9)); // bit 9 is not looked at
    EXPECT_EQ(Texts(check.Check(&first)),
              (QStringList{QStringLiteral("2:Блок управления сообщает об ошибке \"напряжение ниже нормы\"!"),
                           QStringLiteral("2:Блок управления сообщает об ошибке \"перегрев двигателя\"!")}));
    EXPECT_EQ(Texts(check.Check(nullptr)), QStringList{QStringLiteral("2:Потеряна связь с блоком управления!")});
    EXPECT_TRUE(check.Check(nullptr).empty());
    // Bit 1 still set after the loss: no entry for it; bit 4 cleared, bit 5 raised meanwhile.
    const TZephyrData back = Poll((1u << 1) | (1u << 5));
    EXPECT_EQ(Texts(check.Check(&back)),
              (QStringList{QStringLiteral("0:Связь с блоком управления восстановлена"),
                           QStringLiteral("0:Блок управления больше не сигнализирует об ошибке \"перегрев двигателя\""),
                           QStringLiteral("2:Блок управления сообщает об ошибке \"ошибка связи с Breeze\"!")}));
}

TEST(EventJournal, TargetReachedOnlyAfterBeingOutside)
{
    // The operator's locale: every number with its decimal comma, as in "Задано … 12,50 м/с".
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    struct TRestore {
        QLocale Old;
        ~TRestore() { QLocale::setDefault(Old); }
    } restore{old};
    TZephyrStatusCheck check;
    const TZephyrData atStart = Poll(0, 10.0f, 10.0f);
    EXPECT_TRUE(check.Check(&atStart).empty()); // ready status starts true
    const TZephyrData away = Poll(0, 10.0f, 5.0f);
    EXPECT_TRUE(check.Check(&away).empty());
    const TZephyrData notANumber = Poll(0, 10.0f, ZephyrNaN);
    EXPECT_TRUE(check.Check(&notANumber).empty());
    const TZephyrData back = Poll(0, 10.0f, 9.80f); // tolerance 0.22
    EXPECT_EQ(Texts(check.Check(&back)),
              QStringList{QStringLiteral("0:Аэродинамическая установка достигла установленного значения 10,00 м/с с "
                                         "допустимым отклонением 0,22 м/с")});

    // RPS mode: target 40 rev/s has 0.25 rev/s, 10 rev/s has 0.1 rev/s.
    check.Reset();
    TZephyrData rps = Poll(0);
    rps.CommonInformation.ConfigurationWord = 1u << 15;
    rps.ControlStructure.TargetRPS = 40.0f;
    rps.ControlStructure.CurrentRPS = 30.0f;
    EXPECT_TRUE(check.Check(&rps).empty());
    rps.ControlStructure.CurrentRPS = 39.76f;
    EXPECT_EQ(Texts(check.Check(&rps)),
              QStringList{QStringLiteral("0:Аэродинамическая установка достигла установленного значения 40,00 об/с с "
                                         "допустимым отклонением 0,25 об/с")});
    rps.ControlStructure.TargetRPS = 10.0f;
    rps.ControlStructure.CurrentRPS = 10.11f;
    check.Check(&rps);
    EXPECT_FALSE(check.LastReadyStatus());
}

TEST(EventJournal, DailyFilesKeptNinetyDays)
{
    QTemporaryDir dir;
    TJournalFile file(dir.path());
    const QDate today(2026, 12, 16);
    for (int age : {91, 90, 1}) {
        QFile old(file.FileFor(today.addDays(-age)));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    QFile other(dir.filePath(QStringLiteral("events-notes.log")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    const QDateTime now(today, QTime(10, 0, 0));
    ASSERT_TRUE(file.Append(now, QStringLiteral("[16.12.2026 10:00:00] Программа\nзапущена")));
    ASSERT_TRUE(file.Append(now, QStringLiteral("второе")));
    EXPECT_FALSE(QFile::exists(file.FileFor(today.addDays(-91))));
    EXPECT_TRUE(QFile::exists(file.FileFor(today.addDays(-90))));
    EXPECT_TRUE(QFile::exists(file.FileFor(today.addDays(-1))));
    EXPECT_TRUE(QFile::exists(other.fileName()));
    QFile LToday_(file.FileFor(today));
    ASSERT_TRUE(LToday_.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(LToday_.readAll()), QStringLiteral("[16.12.2026 10:00:00] Программа запущена\nвторое\n"));
}

TEST(EventJournal, UnwritableFolderGivesReason)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TJournalFile journal(blocker + QStringLiteral("/sub")); // a folder under a plain file
    QString error;
    EXPECT_FALSE(journal.Append(QDateTime::currentDateTime(), QStringLiteral("x"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось записать журнал событий"))) << error.toStdString();
}

// The day's file is a name the program makes: a link, a FIFO or a folder planted there is refused
// with the path and what it is; nothing is written through it and nothing waits on it.
TEST(EventJournal, PlantedFilesAreRefusedNamedAndLeftAlone)
{
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* What;
        std::function<bool(const QString& aFile, const QString& aTarget)> Plant;
        QString Reason;
    } cases[] = {
        {"a symlink", [](const QString& aFile, const QString& aTarget) { return QFile::link(aTarget, aFile); },
         QStringLiteral(": это символическая ссылка")},
        {"a link to /dev/full", [](const QString& aFile, const QString&) { return QFile::link(QStringLiteral("/dev/full"), aFile); },
         QStringLiteral(": это символическая ссылка")},
        {"a FIFO", [](const QString& aFile, const QString&) { return ::mkfifo(QFile::encodeName(aFile).constData(), 0600) == 0; },
         QStringLiteral(": это не обычный файл, а именованный канал (FIFO)")},
        {"a folder", [](const QString& aFile, const QString&) { return QDir().mkpath(aFile); }, QStringLiteral(": это папка")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target.txt"));
        {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        TJournalFile journal(dir.path());
        const QString path = journal.FileFor(now.date());
        ASSERT_TRUE(c.Plant(path, target));
        QString error;
        EXPECT_FALSE(journal.Append(now, QStringLiteral("x"), &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось записать журнал событий в файл ") +
                                     QDir::toNativeSeparators(path)))
            << error.toStdString();
        EXPECT_TRUE(error.endsWith(c.Reason)) << error.toStdString();
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("keep"));
    }
}
