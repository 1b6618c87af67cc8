#pragma once
// A window of its own for one detached panel. It stays on top; closing it hides it and hands the
// panel back (the main window's close handler). It lives as long as the program. Without a stored
// position it opens centred on the main window.

#include "ventoraconfig.h"

#include <QWidget>

#include <functional>

class TAttachableFrame;
class TCustomIniFile;

class TContainerForm : public QWidget {
    Q_OBJECT
public:
    TContainerForm(QWidget* aOwner, TAttachableFrame* aAttachableFrame, const QString& aCaption);

    TAttachableFrame* AttachableFrame = nullptr; // not owned
    std::function<void(TContainerForm*)> OnContainerClose;

    void PutFrame(); // takes the panel into this window
    void SaveContainerForm(TCustomIniFile& aMemIniFile, const QString& aSection) const;
    void LoadContainerForm(const TCustomIniFile& aMemIniFile, const QString& aSection);
    void ApplyMinimumSize();
    TWindowPlacement Placement() const;
    void SetPlacement(const TWindowPlacement& aPlacement);
    // The main window grew: a window the program centred and nobody moved is centred again.
    void OwnerResized();

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    void moveEvent(QMoveEvent* aEvent) override;

private:
    QPoint CentredOnOwner() const;
    bool FPlaced = false; // given a place: stored, or shown once
    bool FAutoCentred = false; // centred by the program and not moved since
};

// Window placement helpers shared with the main window.
TWindowPlacement WindowPlacementOf(const QWidget* aWindow);
void ApplyWindowPlacement(QWidget* aWindow, const TWindowPlacement& aPlacement);
// Reduces a minimum size to the work area of every display.
QSize LimitToDisplays(QSize aSize);
// Moves a window whose top-left corner lies outside every display to (0, 0), then fits it.
void EnsureWindowOnScreen(QWidget* aWindow);
// Cuts the window to the work area of its display and moves it wholly inside.
void FitWindowToDisplay(QWidget* aWindow);
