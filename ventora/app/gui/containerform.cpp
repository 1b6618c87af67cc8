#include "containerform.h"

#include "attachableframe.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

TContainerForm::TContainerForm(QWidget* aOwner, TAttachableFrame* aAttachableFrame, const QString& aCaption)
    : QWidget(aOwner, Qt::Window | Qt::WindowStaysOnTopHint), AttachableFrame(aAttachableFrame)
{
    setWindowTitle(aCaption);
    auto* theLayout = new QVBoxLayout(this);
    theLayout->setContentsMargins(0, 0, 0, 0);
    resize(480, 320);
    if (aOwner) {
        const QPoint centre = aOwner->frameGeometry().center();
        move(centre - QPoint(240, 160));
    }
}

void TContainerForm::PutFrame()
{
    if (AttachableFrame && AttachableFrame->parentWidget() != this) {
        AttachableFrame->setParent(this);
        layout()->addWidget(AttachableFrame);
        AttachableFrame->show();
    }
}

void TContainerForm::closeEvent(QCloseEvent* aEvent)
{
    if (OnContainerClose)
        OnContainerClose(this);
    aEvent->accept(); // hidden, never destroyed
}

void TContainerForm::showEvent(QShowEvent* aEvent)
{
    ApplyMinimumSize();
    QWidget::showEvent(aEvent);
}

void TContainerForm::ApplyMinimumSize()
{
    if (!AttachableFrame)
        return;
    // Qt's minimum size is the client size, so the border needs no adding here.
    setMinimumSize(LimitToDisplays(QSize(static_cast<int>(std::lround(AttachableFrame->OriginalWidth)),
                                         static_cast<int>(std::lround(AttachableFrame->OriginalHeight)))));
}

TWindowPlacement TContainerForm::Placement() const { return WindowPlacementOf(this); }

void TContainerForm::SetPlacement(const TWindowPlacement& aPlacement) { ApplyWindowPlacement(this, aPlacement); }

void TContainerForm::SaveContainerForm(TCustomIniFile& aMemIniFile, const QString& aSection) const
{
    SaveContainerFormSettings(aMemIniFile, aSection, {Placement(), isVisible()});
}

void TContainerForm::LoadContainerForm(const TCustomIniFile& aMemIniFile, const QString& aSection)
{
    const TContainerFormSettings settings = LoadContainerFormSettings(aMemIniFile, aSection, {Placement(), isVisible()});
    SetPlacement(settings.Placement);
    setVisible(settings.Visible);
}

TWindowPlacement WindowPlacementOf(const QWidget* aWindow)
{
    TWindowPlacement L;
    const QRect normal = aWindow->isMaximized() || aWindow->isMinimized() || aWindow->isFullScreen()
                              ? aWindow->normalGeometry()
                              : aWindow->frameGeometry();
    L.Left = normal.left();
    L.Top = normal.top();
    L.Width = aWindow->width();
    L.Height = aWindow->height();
    if (aWindow->isMinimized())
        L.WindowState = TStoredWindowState::Minimized;
    else if (aWindow->isMaximized())
        L.WindowState = TStoredWindowState::Maximized;
    return L;
}

void ApplyWindowPlacement(QWidget* aWindow, const TWindowPlacement& aPlacement)
{
    aWindow->move(aPlacement.Left, aPlacement.Top);
    aWindow->resize(aPlacement.Width, aPlacement.Height);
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
    for (const QScreen* screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    if (!desktop.contains(aWindow->pos()))
        aWindow->move(0, 0);
}
