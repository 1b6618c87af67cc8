#pragma once
// Base of every panel of the main window: a frame with one inner layout widget (4-pixel margins,
// clipping) that can sit in the combined screen, on a tab or in a window of its own. The main
// window calls the virtual operations of all panels in one fixed order.

#include "eventjournal.h"
#include "ventoraconfig.h"
#include "zephyrcommunicationthread.h"

#include <QFrame>

class TCustomIniFile;

class TAttachableFrame : public QFrame {
    Q_OBJECT
public:
    // aDesignWidth/aDesignHeight: the size the panel needs (OriginalWidth/OriginalHeight).
    TAttachableFrame(QWidget* aOwner, int aDesignWidth, int aDesignHeight);

    float OriginalWidth = 0;
    float OriginalHeight = 0;
    QWidget* MainLayout = nullptr;

    virtual void OperationalModeChanged(TOperationalMode aOperationalMode);
    virtual void ZephyrConnectionEstablished(TZephyrCommunicationThread* aZephyrCommunicationThread,
                                             const TCommonInformation& aCommonInformation);
    virtual void ZephyrDataRead(PZephyrData aPZephyrData); // nullptr: the last poll failed
    virtual void ZephyrConnectionClosed();
    virtual void OnIdle(bool& aDone);
    virtual void SaveAttachableFrame(TCustomIniFile& aMemIniFile) = 0;
    virtual void LoadAttachableFrame(const TCustomIniFile& aMemIniFile) = 0;

    // Stores this panel's section at once (opens, writes, saves the configuration file).
    void SaveAttachableFrame();

    // The user's folder of the program ("<AppData>/<program name>/", created) and its configuration file.
    static QString ConfigDirectory();
    static QString ConfigFile();
};
