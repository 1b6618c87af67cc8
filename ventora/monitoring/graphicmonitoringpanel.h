#pragma once
// The graphic monitoring panel's content: a dial and a number per quantity in three rows of cells,
// the two calibration pressures, and a strip of status icons that blink while their condition
// holds. Every poll replaces what it shows; nothing is stored.

#include "monitoringvalues.h"

#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QBoxLayout;
class QLabel;
class QVariantAnimation;
class TArrowMonitoringElement;

class TGraphicMonitoringPanel : public QWidget {
    Q_OBJECT
public:
    explicit TGraphicMonitoringPanel(QWidget* aParent = nullptr);

    // Shows or hides the extended-only cells; returns the width the panel then needs.
    int SetExtendedMode(bool aExtended);
    int NeededWidth() const;
    static constexpr int DesignWidth = 788;
    static constexpr int DesignHeight = 478;
    // Given less room than its design size the content shrinks as a whole (cells, gaps, fonts),
    // down to MinScale of it; it never grows beyond it.
    static constexpr double MinScale = 0.5;
    double Scale() const { return FScale; }
    QWidget* Content() const { return FContent; }

    void ZephyrConnectionEstablished(const TCommonInformation& aCommonInformation);
    void ZephyrDataRead(PZephyrData aPZephyrData);
    void ZephyrConnectionClosed();

    // Dials, value labels and captions by quantity (nullptr for the two pressures' dials).
    TArrowMonitoringElement* Dial(int aQuantity) const { return FDials[size_t(aQuantity)]; }
    QLabel* ValueLabel(int aQuantity) const { return FValues[size_t(aQuantity)]; }
    QLabel* CaptionLabel(int aQuantity) const { return FCaptions[size_t(aQuantity)]; }
    QWidget* Cell(int aQuantity) const { return FCells[size_t(aQuantity)]; }
    QWidget* PressureColumn = nullptr;
    std::array<QLabel*, StatusConditionCount> StatusIcons{}; // by condition
    bool StatusShown(int aCondition) const;

    // A click on an icon shows its text (the owner's message box).
    std::function<void(const QString& aText)> ShowMessage;

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    QWidget* CreateDialCell(QWidget* aParent, int aQuantity, double aMaximum, double aLowRed, double aHighYellow,
                            double aHighRed, int aMajor, bool aMarks);
    QWidget* CreatePressureCell(QWidget* aParent, int aQuantity, const QString& aFirstLine, const QString& aSecondLine);
    void ShowArrowValue(int aQuantity, double aValue);
    void ShowDeviation(double aActual, double aTarget, double aTolerance);
    void UpdateBlinking();
    QSize ContentDesignSize() const; // the content at scale 1 in the current mode
    void FitScale();
    void ApplyScale(double aScale);

    std::array<TArrowMonitoringElement*, MonitoringQuantityCount> FDials{};
    std::array<QLabel*, MonitoringQuantityCount> FValues{};
    std::array<QLabel*, MonitoringQuantityCount> FCaptions{};
    std::array<QWidget*, MonitoringQuantityCount> FCells{};
    std::array<std::array<QWidget*, 4>, 3> FRows{};
    QWidget* FContent = nullptr;
    QWidget* FStrip = nullptr;
    std::vector<QBoxLayout*> FLines; // the rows' layouts and the one holding them
    std::vector<QLabel*> FCellCaptions;  // the dial cells' captions (fixed height)
    double FScale = 1;
    double FBaseFontPointSize = 0;
    QVariantAnimation* FBlink = nullptr;
};
