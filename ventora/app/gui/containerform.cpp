/*
 * Keeps a detached panel in a window of its own and places that window. TContainerForm takes the
 * panel with PutFrame. It centres itself on its owner at the first show unless a placement was set
 * or loaded. OwnerResized centres it again until a spontaneous move clears FAutoCentred, and
 * FPlaced decides whether Placement reports the current position or the centred one the window
 * would open at. The free helpers read and apply a TWindowPlacement, cap sizes to the displays'
 * work areas and keep a window inside one display; the main window uses them too.
 */
#include "containerform.h"

#include "attachableframe.h"
#include "inifile.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Qt::Window makes this a top-level window although it has an owner; the owner stays its
// parentWidget, which CentredOnOwner reads.
TContainerForm::TContainerForm(QWidget* aOwner, TAttachableFrame* aAttachableFrame, const QString& aCaption)
    : QWidget(aOwner, Qt::Window | Qt::WindowStaysOnTopHint), AttachableFrame(aAttachableFrame)
{
    setWindowTitle(aCaption);
    auto* theLayout = new QVBoxLayout(this);
    // With zero margins the panel fills the window, so the window's client size is the panel's
    // size.
    theLayout->setContentsMargins(0, 0, 0, 0);
    resize(480, 320); // placed when first shown, once the main window has its place
}

void TContainerForm::PutFrame()
{
    // setParent hides a widget, hence the show() below; the parent check keeps a panel that is
    // already here from being added to the layout twice.
    if (AttachableFrame && AttachableFrame->parentWidget() != this) {
        AttachableFrame->setParent(this);
        layout()->addWidget(AttachableFrame);
        AttachableFrame->show();
    }
}

void TContainerForm::closeEvent(QCloseEvent* aEvent)
{
    // The handler is told first, while the window and its panel are still shown.
    if (OnContainerClose)
        OnContainerClose(this);
    aEvent->accept(); // hidden, never destroyed
}

void TContainerForm::showEvent(QShowEvent* aEvent)
{
    // Recomputed on every show, so the minimum follows the work areas of the displays attached
    // now.
    ApplyMinimumSize();
    // Only the first show with no stored or set placement centres; later shows keep wherever the
    // window was.
    if (!FPlaced) {
        move(CentredOnOwner());
        FPlaced = true;
        FAutoCentred = true;
    }
    if (!aEvent->spontaneous())
        FitWindowToDisplay(this); // now with its frame
    QWidget::showEvent(aEvent);
}

void TContainerForm::moveEvent(QMoveEvent* aEvent)
{
    if (aEvent->spontaneous())
        FAutoCentred = false; // the operator put it somewhere
    QWidget::moveEvent(aEvent);
}

void TContainerForm::OwnerResized()
{
    // A form centred at start and never dragged moves to the owner's new centre; once dragged it
    // keeps its place.
    if (FAutoCentred && isVisible())
        move(CentredOnOwner());
}

QPoint TContainerForm::CentredOnOwner() const
{
    const QWidget* owner = parentWidget();
    // Without an owner the current position is kept.
    if (!owner)
        return pos();
    const QSize frame = frameGeometry().size();
    // move() places the frame's top-left corner, so half the frame is taken off the owner's frame
    // centre: centre (960, 540) with a 480×350 frame gives (720, 365).
    return owner->frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2);
}

void TContainerForm::ApplyMinimumSize()
{
    // Without a panel the minimum size is left as it is.
    if (!AttachableFrame)
        return;
    // Qt's minimum size is the client size, so the border needs no adding here.
    setMinimumSize(LimitToDisplays(QSize(static_cast<int>(std::lround(AttachableFrame->OriginalWidth)),
                                         static_cast<int>(std::lround(AttachableFrame->OriginalHeight)))));
}

TWindowPlacement TContainerForm::Placement() const
{
    TWindowPlacement L = WindowPlacementOf(this);
    if (!FPlaced) { // never shown nor given a place: where it would open now
        const QPoint centre = CentredOnOwner();
        L.Left = centre.x();
        L.Top = centre.y();
    }
    return L;
}

void TContainerForm::SetPlacement(const TWindowPlacement& aPlacement)
{
    ApplyWindowPlacement(this, aPlacement);
    // Marking it placed stops the first show from centring it over the given position.
    FPlaced = true;
}

void TContainerForm::SaveContainerForm(TCustomIniFile& aMemIniFile, const QString& aSection) const
{
    // Visibility is stored with the placement, so a detached panel window reopens shown or hidden
    // as it was.
    SaveContainerFormSettings(aMemIniFile, aSection, {Placement(), isVisible()});
}

void TContainerForm::LoadContainerForm(const TCustomIniFile& aMemIniFile, const QString& aSection)
{
    // The current placement and visibility are the defaults for any key the section lacks.
    const TContainerFormSettings settings = LoadContainerFormSettings(aMemIniFile, aSection, {Placement(), isVisible()});
    // Without a stored position the window opens centred on the main window.
    if (aMemIniFile.ValueExists(aSection, QStringLiteral("Left")) || aMemIniFile.ValueExists(aSection, QStringLiteral("Top")))
        SetPlacement(settings.Placement);
    else
        ApplyWindowPlacement(this, settings.Placement);
    // Applied after the placement, so the window appears already in its place.
    setVisible(settings.Visible);
}

TWindowPlacement WindowPlacementOf(const QWidget* aWindow)
{
    TWindowPlacement L;
    // A maximized, minimized or full-screen window reports the geometry it returns to; otherwise
    // the frame's top-left is taken, the same corner move() sets. The size is always the current
    // client size.
    const QRect normal = aWindow->isMaximized() || aWindow->isMinimized() || aWindow->isFullScreen()
                              ? aWindow->normalGeometry()
                              : aWindow->frameGeometry();
    L.Left = normal.left();
    L.Top = normal.top();
    L.Width = aWindow->width();
    L.Height = aWindow->height();
    // Full screen has no stored state of its own.
    if (aWindow->isMinimized())
        L.WindowState = TStoredWindowState::Minimized;
    else if (aWindow->isMaximized())
        L.WindowState = TStoredWindowState::Maximized;
    return L;
}

namespace {

// The work area of the display under aPoint, else of the primary display.
QRect AvailableAreaAt(const QPoint& aPoint)
{
    // screenAt gives null for a point outside every display, such as a stored position on a
    // display no longer attached.
    QScreen* screen = QGuiApplication::screenAt(aPoint);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all an empty rectangle comes back, which the callers treat as no limit.
    return screen ? screen->availableGeometry() : QRect();
}

// A stored size no display can show is cut to the work area (a huge window costs memory and time).
QSize LimitToArea(const QSize& aSize, const QRect& aArea)
{
    // Example: 3000×2000 in a 1920×1040 area gives 1920×1040; 0×0 is raised to 1×1.
    return aArea.isEmpty() ? aSize : aSize.boundedTo(aArea.size()).expandedTo(QSize(1, 1));
}

} // namespace

void ApplyWindowPlacement(QWidget* aWindow, const TWindowPlacement& aPlacement)
{
    // The position goes first and also picks the display whose work area caps the size.
    aWindow->move(aPlacement.Left, aPlacement.Top);
    aWindow->resize(LimitToArea(QSize(aPlacement.Width, aPlacement.Height),
                                AvailableAreaAt(QPoint(aPlacement.Left, aPlacement.Top))));
    // Each state clears the opposite bit and leaves other bits, such as full screen, as they are.
    switch (aPlacement.WindowState) {
    case TStoredWindowState::Normal:
        aWindow->setWindowState(aWindow->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        break;
    case TStoredWindowState::Minimized:
        aWindow->setWindowState((aWindow->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
        break;
    case TStoredWindowState::Maximized:
        aWindow->setWindowState((aWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        break;
    }
}

QSize LimitToDisplays(QSize aSize)
{
    // Each dimension is cut on its own to the smallest work area: 1600×1200 with displays of
    // 1920×1040 and 1280×984 gives 1280×984. With no screens the size comes back unchanged.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        if (area.width() < aSize.width())
            aSize.setWidth(area.width());
        if (area.height() < aSize.height())
            aSize.setHeight(area.height());
    }
    return aSize;
}

void EnsureWindowOnScreen(QWidget* aWindow)
{
    QRect desktop;
    // Full display geometries, not work areas; uniting with the empty starting rectangle gives the
    // first display's rectangle.
    for (const QScreen* screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    // pos() of a top-level window is its frame's top-left corner.
    if (!desktop.contains(aWindow->pos()))
        aWindow->move(0, 0);
    FitWindowToDisplay(aWindow);
}

void FitWindowToDisplay(QWidget* aWindow)
{
    if (aWindow->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return; // the window system places those
    const QRect area = AvailableAreaAt(aWindow->frameGeometry().center());
    if (area.isEmpty())
        return;
    // The frame's extra size, e.g. 16×39 for borders and title bar, is taken off the area so the
    // whole frame fits, not only the client.
    const QSize border = aWindow->frameGeometry().size() - aWindow->size();
    aWindow->resize(LimitToArea(aWindow->size(), area.adjusted(0, 0, -border.width(), -border.height())));
    const QRect frame = aWindow->frameGeometry();
    // QRect::right() is left + width − 1, hence the + 1. Example: area 0 to 1919, frame at 1800
    // and 400 wide gives min(1800, 1520) = 1520; the max keeps an oversized frame on the area's
    // left edge.
    const int left = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int top = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    aWindow->move(left, top);
}
