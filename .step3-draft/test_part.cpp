
// Opens of a file seen by inotify: the pty a port opens, the lock file a lock opens.
class TOpenCounter {
public:
    // Non-blocking, so Take returns once no event is pending; if inotify cannot start, FWatch
    // stays -1 and Watching is false.
    explicit TOpenCounter(const QString& aPath)
        : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (FFd >= 0)
            FWatch = inotify_add_watch(FFd, QFile::encodeName(aPath).constData(), IN_OPEN);
    }
    ~TOpenCounter()
    {
        if (FFd >= 0)
            close(FFd);
    }
    bool Watching() const { return FWatch >= 0; }
    // Drains every pending event and counts the IN_OPEN ones; the loop ends when read has nothing
    // more, which on the non-blocking descriptor is a failure with EAGAIN.
    int Take()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(FFd, buffer, sizeof buffer);
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0;
                // Events vary in length: a header followed by len bytes of name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int FFd;
    int FWatch = -1;
};

TEST(Operation, OneOperationOpensAndLocksTheLinkOnceWithTheSameFrames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('I', 0x100, Pattern(600));
    auto recorder = std::make_shared<TSimRecorder>();
    TSimPtyServer server(std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(device), recorder));
    ASSERT_TRUE(server.Start(dir.filePath("ttyOP")));
    TExchangeInterface ei;
    ei.seteiInterface(ikCOM);
    ei.eiRS232Port = dir.filePath("ttyOP");
    ei.seteiRS232Speed(7);
    {
        // The lock file exists once the link has been used.
        QByteArray warm(4, '\0');
        ASSERT_TRUE(ExchangeRead(ei, 'I', 0x100, warm.data(), 4, 64));
    }
    TOpenCounter portOpens(QFileInfo(dir.filePath("ttyOP")).canonicalFilePath());
    TOpenCounter lockOpens(LinkLock::LockFilePath(ei.eiRS232Port));
    ASSERT_TRUE(portOpens.Watching());
    ASSERT_TRUE(lockOpens.Watching());

    struct {
        const char* what;
        bool inOperation;
        int opens;
    } cases[] = {{"call by call", false, 5}, {"one operation", true, 1}};
    std::vector<QByteArray> frames[2];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        recorder->Clear();
        // Discards opens from earlier steps so each case counts only its own.
        portOpens.Take();
        lockOpens.Take();
        QByteArray back(600, '\0');
        QByteArray id;
        if (c.inOperation) {
            TExchangeOperation operation(ei);
            // Three 200-byte reads at 0x100, 0x1C8 and 0x290 cover the 600 poked bytes in order.
            for (int part = 0; part < 3; ++part)
                ASSERT_TRUE(operation.Read('I', 0x100 + 200 * part, back.data() + 200 * part, 200, 255)) << c.what;
            // The write at 0x400 lies past 0x100 + 600, so the second case still reads the poked
            // pattern.
            ASSERT_TRUE(operation.Write('I', 0x400, back.constData(), 16, 255)) << c.what;
            QString text;
            ASSERT_TRUE(operation.IDRead(text)) << c.what;
        } else {
            for (int part = 0; part < 3; ++part)
                ASSERT_TRUE(ExchangeRead(ei, 'I', 0x100 + 200 * part, back.data() + 200 * part, 200, 255)) << c.what;
            ASSERT_TRUE(ExchangeWrite(ei, 'I', 0x400, back.constData(), 16, 255)) << c.what;
            QString text;
            ASSERT_TRUE(ExchangeIDRead(ei, text)) << c.what;
        }
        EXPECT_EQ(back, Pattern(600)) << c.what;
        EXPECT_EQ(portOpens.Take(), c.opens) << c.what;
        EXPECT_EQ(lockOpens.Take(), c.opens) << c.what;
        for (const TSimRequest& r : recorder->Requests())
            frames[i].push_back(r.Raw);
    }
    EXPECT_EQ(frames[0], frames[1]) << "the same frames go out either way";

    // While an operation holds the link another thread waits for it, as another process would;
    // once it has ended the link is free.
    {
        TExchangeOperation operation(ei);
        QByteArray back(4, '\0');
        ASSERT_TRUE(operation.Read('I', 0x100, back.data(), 4, 64));
        auto cancel = std::make_shared<TExchangeCancel>();
        bool waited = false;
        // The other thread asks for the same lock under a cancel scope; it is expected to be still
        // waiting when cancelled after 100 ms, so its lock reports Cancelled.
        std::thread other([&] {
            TExchangeCancelScope scope(cancel);
            LinkLock lock(PortLockName(ei.eiRS232Port));
            waited = lock.Cancelled();
        });
        QThread::msleep(100);
        cancel->Cancel();
        other.join();
        EXPECT_TRUE(waited);
    }
    // The operation has gone out of scope, so its lock is free again and this one is taken.
    LinkLock free(PortLockName(ei.eiRS232Port));
    EXPECT_TRUE(free.IsLocked());
}
