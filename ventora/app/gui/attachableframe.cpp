/*
 * Base frame with an inner widget named "MainLayout", placed in a layout with 4-pixel margins, and
 * with the design size kept as floats. Its mode and rig-link handlers do nothing and OnIdle
 * reports done, so a subclass overrides only what it needs. SaveAttachableFrame writes the frame's
 * settings into the program's configuration file.
 */
#include "attachableframe.h"

#include "meminifile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVBoxLayout>

TAttachableFrame::TAttachableFrame(QWidget* aOwner, int aDesignWidth, int aDesignHeight)
    : QFrame(aOwner), OriginalWidth(static_cast<float>(aDesignWidth)), OriginalHeight(static_cast<float>(aDesignHeight))
{
    auto* LLayout = new QVBoxLayout(this);
    LLayout->setContentsMargins(4, 4, 4, 4);
    MainLayout = new QWidget(this);
    MainLayout->setObjectName(QStringLiteral("MainLayout"));
    LLayout->addWidget(MainLayout);
    resize(aDesignWidth, aDesignHeight);
}

void TAttachableFrame::OperationalModeChanged(TOperationalMode) {}
void TAttachableFrame::ZephyrConnectionEstablished(TZephyrCommunicationThread*, const TCommonInformation&) {}
void TAttachableFrame::ZephyrDataRead(PZephyrData) {}
void TAttachableFrame::ZephyrConnectionClosed() {}
void TAttachableFrame::OnIdle(bool& aDone) { aDone = true; }

void TAttachableFrame::SaveAttachableFrame()
{
    // The file's contents are loaded into LIni before the overload writes this frame's keys, and
    // UpdateFile then writes the whole set back.
    TMemIniFile LIni(ConfigFile());
    SaveAttachableFrame(LIni);
    LIni.UpdateFile();
}

QString TAttachableFrame::ConfigDirectory()
{
    QString LName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return VentoraConfigDirectory(LName);
}

QString TAttachableFrame::ConfigFile() { return ConfigDirectory() + QStringLiteral("configuration.ini"); }
