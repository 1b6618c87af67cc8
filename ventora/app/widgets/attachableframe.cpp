/*
 * Gives the panel base its shared behaviour. The constructor wraps MainLayout in a 4-pixel-margin
 * vertical layout and sizes the frame to its design size. The notification hooks do nothing by
 * default. The parameterless SaveAttachableFrame writes this panel's section through an in-memory
 * ini file.
 */
#include "attachableframe.h"

#include "meminifile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVBoxLayout>

TAttachableFrame::TAttachableFrame(QWidget* aOwner, int aDesignWidth, int aDesignHeight)
    : QFrame(aOwner), OriginalWidth(static_cast<float>(aDesignWidth)), OriginalHeight(static_cast<float>(aDesignHeight))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    MainLayout = new QWidget(this);
    MainLayout->setObjectName(QStringLiteral("MainLayout"));
    layout->addWidget(MainLayout);
    resize(aDesignWidth, aDesignHeight);
}

void TAttachableFrame::OperationalModeChanged(TOperationalMode) {}
void TAttachableFrame::ZephyrConnectionEstablished(TZephyrCommunicationThread*, const TCommonInformation&) {}
void TAttachableFrame::ZephyrDataRead(PZephyrData) {}
void TAttachableFrame::ZephyrConnectionClosed() {}
// By default aDone is set to true: a panel without idle work has nothing left pending.
void TAttachableFrame::OnIdle(bool& aDone) { aDone = true; }

void TAttachableFrame::SaveAttachableFrame()
{
    // The virtual overload fills the in-memory file, and UpdateFile then writes it back to
    // ConfigFile().
    TMemIniFile ini(ConfigFile());
    SaveAttachableFrame(ini);
    ini.UpdateFile();
}

QString TAttachableFrame::ConfigDirectory()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return VentoraConfigDirectory(name);
}

QString TAttachableFrame::ConfigFile() { return VentoraConfigFile(); }
