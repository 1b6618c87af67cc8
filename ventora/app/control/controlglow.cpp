/*
 * Draws a pulsing green halo around a target widget from an overlay sibling stacked beneath it.
 * The constructor parents the overlay to the target's parent, watches the target's move, resize,
 * show and hide events so the overlay stays Spread pixels larger on every side, and starts a
 * FrameMs timer. Each tick turns the elapsed time into a triangle-wave strength and repaints only
 * the ring, and only when the quantized strength level has changed. paintEvent then draws
 * concentric rounded outlines whose reach and alpha grow with that level.
 */
#include "controlglow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {
constexpr int Levels = 16; // distinct strengths per half swing: a frame that changes nothing is skipped
}

// Being a sibling, the overlay shares the target's coordinates, so the target's geometry can be
// used directly; it is stacked under the target only after FollowTarget has placed it.
TControlGlow::TControlGlow(QWidget* aTarget) : QWidget(aTarget->parentWidget()), FTarget(aTarget), FTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("Glow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    FTarget->installEventFilter(this);
    FollowTarget();
    stackUnder(FTarget);
    FClock.start();
    FTimer->setTimerType(Qt::CoarseTimer);
    FTimer->setInterval(FrameMs);
    connect(FTimer, &QTimer::timeout, this, &TControlGlow::NextFrame);
    FTimer->start();
}

TControlGlow::~TControlGlow()
{
    // FTarget is a QPointer and is null once the target has been deleted, so the filter is removed
    // only from a target that still exists.
    if (FTarget)
        FTarget->removeEventFilter(this);
}

double TControlGlow::Softness() const
{
    // Triangle wave: the phase rises from 0 to 0.5, then falls back. For example, 250 ms into a
    // 1000 ms period gives phase 0.25 and softness 0.5, and 750 ms gives 0.5 as well.
    const double phase = double(FClock.elapsed() % PeriodMs) / PeriodMs; // 0 ... 1
    return phase < 0.5 ? 2 * phase : 2 * (1 - phase);
}

void TControlGlow::FollowTarget()
{
    if (!FTarget)
        return;
    setGeometry(FTarget->geometry().adjusted(-Spread, -Spread, Spread, Spread));
    setVisible(FTarget->isVisible());
}

bool TControlGlow::eventFilter(QObject* aObject, QEvent* aEvent)
{
    if (aObject == FTarget) {
        switch (aEvent->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            FollowTarget();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(aObject, aEvent);
}

QRegion TControlGlow::Ring() const
{
    // The ring is the overlay minus the target's own rectangle, Spread pixels wide on each side.
    return QRegion(rect()).subtracted(QRegion(rect().adjusted(Spread, Spread, -Spread, -Spread)));
}

void TControlGlow::NextFrame()
{
    if (!isVisible())
        return;
    // For example, softness 0.5 gives level 8 of 16; ticks that land on the same level cause no
    // repaint.
    const int level = int(std::lround(Softness() * Levels));
    if (level == FLastLevel)
        return;
    FLastLevel = level;
    update(Ring()); // the control inside is not repainted
}

void TControlGlow::paintEvent(QPaintEvent*)
{
    ++FPaintedFrames;
    // FLastLevel starts at -1 and is clamped to 0 here, so nothing is drawn before the first level
    // change.
    const double softness = double(std::max(FLastLevel, 0)) / Levels;
    if (softness <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRegion(Ring());
    // Rings fading outwards; the reach and the strength grow with the softness.
    const double reach = Spread * softness;
    const QRectF inner = QRectF(rect()).adjusted(Spread, Spread, -Spread, -Spread);
    painter.setBrush(Qt::NoBrush);
    // Outlines go from the outermost to the innermost. At full softness with Spread 10 there are
    // 10 rings: i=1 has fade 1 and alpha 150, while i=10 has fade 0.1 and alpha lround(1.5)=2.
    for (int i = int(std::ceil(reach)); i >= 1; --i) {
        const double fade = 1.0 - double(i - 1) / reach;
        painter.setPen(QPen(QColor(0, 200, 0, int(std::lround(150 * softness * fade * fade))), 1.0));
        // The half-pixel offset centres each 1 px pen on a pixel row; the corner radius grows with
        // the distance from the control.
        const double d = i - 0.5;
        painter.drawRoundedRect(inner.adjusted(-d, -d, d, d), 2 + d, 2 + d);
    }
}
