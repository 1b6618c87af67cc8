#pragma once
// The green glow that leads the operator's eye to the next step: a soft halo around a control,
// swinging from nothing to full and back once a second. Drawn by a small overlay under the control
// that repaints only the halo's ring at a modest frame rate, never the control or the panel.

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

class QTimer;

class TControlGlow : public QWidget {
public:
    static constexpr int Spread = 10;     // pixels of halo around the control at full glow
    static constexpr int FrameMs = 50;    // 20 frames a second
    static constexpr int PeriodMs = 1000; // 0.5 s up, 0.5 s down

    // Glows around aTarget (same parent) until deleted; follows it when it moves, resizes or hides.
    explicit TControlGlow(QWidget* aTarget);
    ~TControlGlow() override;

    QWidget* Target() const { return FTarget.data(); }
    // 0 (no halo) ... 1 (full), from the time since the glow started.
    double Softness() const;
    // Frames painted so far (benchmarks and tests).
    int PaintedFrames() const { return FPaintedFrames; }

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;

private:
    void FollowTarget();
    void NextFrame();
    QRegion Ring() const;

    QPointer<QWidget> FTarget;
    QTimer* FTimer;
    QElapsedTimer FClock;
    int FPaintedFrames = 0;
    int FLastLevel = -1;
};
