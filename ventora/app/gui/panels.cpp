#include "panels.h"

#include <QLabel>
#include <QVBoxLayout>

TPlaceholderFrame::TPlaceholderFrame(QWidget* aOwner, int aDesignWidth, int aDesignHeight, const QString& aCaption)
    : TAttachableFrame(aOwner, aDesignWidth, aDesignHeight)
{
    auto* LLayout = new QVBoxLayout(MainLayout);
    LLayout->setContentsMargins(0, 0, 0, 0);
    auto* LLabel = new QLabel(aCaption, MainLayout);
    LLabel->setAlignment(Qt::AlignCenter);
    LLabel->setEnabled(false);
    LLayout->addWidget(LLabel);
}

TControlFrame::TControlFrame(QWidget* aOwner, TStartZephyrProcedure aStart, TStopZephyrProcedure aStop,
                             TNewEventProcedure aAddEvent)
    : TPlaceholderFrame(aOwner, 632, 218, QStringLiteral("Управление")),
      StartZephyrCommunicationThread(std::move(aStart)),
      StopZephyrCommunicationThread(std::move(aStop)),
      AddEvent(std::move(aAddEvent))
{
    setObjectName(QStringLiteral("ControlFrame"));
}

TGraphicMonitoringFrame::TGraphicMonitoringFrame(QWidget* aOwner)
    : TPlaceholderFrame(aOwner, 441, 220, QStringLiteral("Графический мониторинг"))
{
    setObjectName(QStringLiteral("GraphicMonitoringFrame"));
}

TGridMonitoringFrame::TGridMonitoringFrame(QWidget* aOwner)
    : TPlaceholderFrame(aOwner, 300, 220, QStringLiteral("Табличный мониторинг"))
{
    setObjectName(QStringLiteral("GridMonitoringFrame"));
}

TChartFrame::TChartFrame(QWidget* aOwner) : TPlaceholderFrame(aOwner, 180, 220, QStringLiteral("График"))
{
    setObjectName(QStringLiteral("ChartFrame"));
}
