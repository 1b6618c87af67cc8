#pragma once
// The grid monitoring panel's content: a table of status bullet, name and value per quantity, and
// eight warning lines under it whose text swings between black and red while their condition
// holds. Every poll replaces what it shows; nothing is stored.

#include "monitoringvalues.h"

#include <QWidget>

#include <array>

class QLabel;
class QTableWidget;
class QVariantAnimation;

// Bullet images by index.
enum TGridBullet : int { gbRed = 0, gbYellow = 1, gbGreen = 2, gbGrey = 3 };

// The bullet rule of a row: grey for NaN, else green / yellow / red by the thresholds (NaN: none),
// the later rule winning.
int GridBullet(double aValue, double aLowYellow, double aLowRed, double aHighYellow, double aHighRed);

class TGridMonitoringPanel : public QWidget {
    Q_OBJECT
public:
    explicit TGridMonitoringPanel(QWidget* aParent = nullptr);

    void SetExtendedMode(bool aExtended);
    void ZephyrConnectionEstablished(const TCommonInformation& aCommonInformation);
    void ZephyrDataRead(PZephyrData aPZephyrData);
    void ZephyrConnectionClosed();

    // Row of a quantity, -1 when absent in the current mode.
    int RowIndex(int aQuantity) const { return FRowIndex[size_t(aQuantity)]; }
    int RowBullet(int aRow) const;
    QString RowName(int aRow) const;
    QString RowValue(int aRow) const;
    bool WarningShown(int aCondition) const;

    QTableWidget* MonitoringStringGrid = nullptr;
    std::array<QLabel*, StatusConditionCount> WarningLabels{}; // by condition

    // The width that shows every name and value whole.
    int NeededWidth() const;

protected:
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    void BuildRows(bool aExtended);
    void SetRowValue(int aRow, int aDecimals, double aValue, double aLowYellow, double aLowRed, double aHighYellow,
                     double aHighRed);
    void SetRow(int aRow, int aBullet, const QString& aText);
    void FitColumns();
    void TextWidths(int& aNames, int& aValues) const;
    void UpdateBlinking();

    std::array<int, MonitoringQuantityCount> FRowIndex{};
    QVariantAnimation* FBlink = nullptr;
    bool FConnected = false;
    bool FRPSMode = false;
};
