#pragma once
// The signals that would end a program (Ctrl+C, kill, a closed terminal, a session logout) turned
// into a request the program answers in its own time: a write stops between frames, a rig gets
// its zero writes. One object at a time; the old dispositions come back when it goes.

#include <QObject>

#include <memory>
#include <vector>

class QSocketNotifier;

class TStopSignals : public QObject {
    Q_OBJECT
public:
    // SIGHUP, SIGINT, SIGQUIT and SIGTERM.
    static std::vector<int> TerminatingSignals();

    explicit TStopSignals(const std::vector<int>& aSignals = TerminatingSignals(), QObject* aParent = nullptr);
    ~TStopSignals() override;
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // Safe from any thread and from code that runs without an event loop.
    static bool Requested();
    // The first signal received, 0 before.
    static int Signal();

signals:
    // Emitted once, through the event loop of the thread that made the object.
    void StopRequested(int aSignal);

private:
    void OnNotifier();

    struct TSaved;
    std::unique_ptr<TSaved> FSaved;
    QSocketNotifier* FNotifier = nullptr;
    bool FEmitted = false;
};
