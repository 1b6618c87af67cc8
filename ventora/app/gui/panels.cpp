#include "panels.h"

#include <QLabel>
#include <QVBoxLayout>

TPlaceholderFrame::TPlaceholderFrame(QWidget* aOwner, int aDesignWidth, int aDesignHeight, const QString& aCaption)
    : TAttachableFrame(aOwner, aDesignWidth, aDesignHeight)
{
    auto* layout = new QVBoxLayout(MainLayout);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(aCaption, MainLayout);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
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
