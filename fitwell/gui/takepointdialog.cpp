/*
 * Builds the take-point window and keeps it current from one reading callback. Refresh asks that
 * callback for the last N readings and passes them to LastReadingStats. StabilityOf compares their
 * spread with the limit, and the labels, light and take button all follow from the result. Refresh
 * runs once at construction and again whenever N or the limit changes; the owner calls it again as
 * readings arrive and uses SetMonitoringRunning to say whether more will come. accept copies the
 * mean of the latest Refresh, so the value taken is the one on screen, and SaveSettings stores N
 * and the limit under the quantity title.
 */
#include "takepointdialog.h"

#include "lighticon.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Colour of the stability light: Collecting, Stable and Unstable each have their own colour, while
// NoReadings, and any value the switch does not name, falls through to gray.
QColor StabilityColor(TStability aStability)
{
    switch (aStability) {
    case TStability::Collecting:
        return QColor(240, 200, 0);
    case TStability::Stable:
        return QColor(0, 180, 0);
    case TStability::Unstable:
        return Qt::red;
    case TStability::NoReadings:
        break;
    }
    return Qt::gray;
}

// A value label that can be looked up by its object name and whose text the user can select and
// copy.
QLabel* ValueLabel(const char* aName, QWidget* aParent)
{
    auto* label = new QLabel(aParent);
    label->setObjectName(QString::fromLatin1(aName));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

// FDecimal is X's decimal count held to 0–10; for example, a scheme value of 12 gives 10 and −1
// gives 0, so the precision and step of the limit box stay within range.
TTakePointDialog::TTakePointDialog(const TQScheme& aScheme, std::function<std::vector<double>(int)> aReadings,
                                   QWidget* aParent)
    : QDialog(aParent), FReadings(std::move(aReadings)), FQuantity(QuantityTitle(aScheme.FXName, aScheme.FXSymbol)),
      FSymbol(aScheme.FXSymbol), FDecimal(std::clamp(int(aScheme.FXDecimal), 0, 10))
{
    setObjectName(QStringLiteral("TakePointDialog"));
    setWindowTitle(QStringLiteral("Снять точку"));
    // N and the limit are remembered per quantity title, so each X keeps its own pair.
    const TStableReadingSettings settings = TStableReadingSettings::Load(FQuantity);
    auto* layout = new QVBoxLayout(this);

    auto* caption = new QLabel(
        QStringLiteral("Среднее последних показаний мониторинга: <b>%1</b>")
            .arg((FQuantity.isEmpty() ? QStringLiteral("X") : FQuantity).toHtmlEscaped()),
        this);
    caption->setObjectName(QStringLiteral("lbQuantity"));
    layout->addWidget(caption);

    auto* settingsForm = new QFormLayout();
    sbxReadingCount = new QSpinBox(this);
    sbxReadingCount->setObjectName(QStringLiteral("sbxReadingCount"));
    // The spin box holds N to MinReadingCount..MaxReadingCount, so Refresh never asks the callback
    // for a count outside that range.
    sbxReadingCount->setRange(MinReadingCount, MaxReadingCount);
    sbxReadingCount->setValue(settings.Count);
    sbxReadingCount->setToolTip(QStringLiteral("Сколько последних показаний усреднять (от %1 до %2)")
                                    .arg(MinReadingCount)
                                    .arg(MaxReadingCount));
    settingsForm->addRow(QStringLiteral("Число показаний N:"), sbxReadingCount);
    sbxStabilityLimit = new QDoubleSpinBox(this);
    sbxStabilityLimit->setObjectName(QStringLiteral("sbxStabilityLimit"));
    // One digit more than X is shown with: the limit is usually a few units of its last digit.
    sbxStabilityLimit->setDecimals(FDecimal + 1);
    sbxStabilityLimit->setRange(0, 1e12);
    // One step is one unit of X's last shown digit: with FDecimal 2 the step is 0.01 while the box
    // shows 3 decimals.
    sbxStabilityLimit->setSingleStep(std::pow(10.0, -FDecimal));
    // A NaN limit means none was remembered, so the default for this decimal count is used
    // instead.
    sbxStabilityLimit->setValue(std::isnan(settings.Limit) ? DefaultStabilityLimit(FDecimal) : settings.Limit);
    sbxStabilityLimit->setToolTip(QStringLiteral("Показания стабильны, когда их разброс (максимум − минимум) "
                                                 "не больше этого значения"));
    settingsForm->addRow(FSymbol.isEmpty() ? QStringLiteral("Допустимый разброс:")
                                           : QStringLiteral("Допустимый разброс, %1:").arg(FSymbol),
                         sbxStabilityLimit);
    layout->addLayout(settingsForm);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto* results = new QFormLayout();
    lbMean = ValueLabel("lbMean", this);
    QFont bold = lbMean->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    lbMean->setFont(bold);
    results->addRow(QStringLiteral("Среднее:"), lbMean);
    lbSpread = ValueLabel("lbSpread", this);
    results->addRow(QStringLiteral("Разброс (макс − мин):"), lbSpread);
    lbStdDev = ValueLabel("lbStdDev", this);
    lbStdDev->setToolTip(QStringLiteral("Среднеквадратичное отклонение показаний (по n − 1)"));
    results->addRow(QStringLiteral("СКО:"), lbStdDev);
    lbReadings = ValueLabel("lbReadings", this);
    results->addRow(QStringLiteral("Показаний:"), lbReadings);
    layout->addLayout(results);

    auto* lightRow = new QHBoxLayout();
    imStability = new QLabel(this);
    imStability->setObjectName(QStringLiteral("imStability"));
    imStability->setFixedSize(20, 20);
    lbStability = new QLabel(this);
    lbStability->setObjectName(QStringLiteral("lbStability"));
    lbStability->setWordWrap(true);
    lightRow->addWidget(imStability, 0, Qt::AlignTop);
    lightRow->addWidget(lbStability, 1);
    layout->addLayout(lightRow);

    lbMonitoringState = new QLabel(this);
    lbMonitoringState->setObjectName(QStringLiteral("lbMonitoringState"));
    lbMonitoringState->setWordWrap(true);
    layout->addWidget(lbMonitoringState);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("Buttons"));
    sbTake = buttons->addButton(QStringLiteral("Взять"), QDialogButtonBox::AcceptRole);
    sbTake->setObjectName(QStringLiteral("sbTake"));
    sbTake->setDefault(true);
    sbCancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    sbCancel->setObjectName(QStringLiteral("sbCancel"));
    // Both buttons go through this class's accept and reject; accept is overridden below to do
    // nothing when there is nothing to take.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Changing N or the limit recomputes at once from the same callback, without waiting for a new
    // reading.
    connect(sbxReadingCount, &QSpinBox::valueChanged, this, [this] { Refresh(); });
    connect(sbxStabilityLimit, &QDoubleSpinBox::valueChanged, this, [this] { Refresh(); });
    setMinimumWidth(420);
    // The dialog starts by saying monitoring is stopped; the owner switches this when readings are
    // coming.
    SetMonitoringRunning(false);
    Refresh();
}

QString TTakePointDialog::ValueText(double aValue, int aDecimals) const
{
    if (std::isnan(aValue))
        return QStringLiteral("---");
    const QString number = LocaleFixed(aValue, aDecimals);
    return FSymbol.isEmpty() ? number : number + QLatin1Char(' ') + FSymbol;
}

void TTakePointDialog::Refresh()
{
    // An empty callback counts as no readings at all; whatever it returns is reduced for this N,
    // and the verdict compares the resulting spread with the limit now in the box.
    const int n = sbxReadingCount->value();
    const std::vector<double> readings = FReadings ? FReadings(n) : std::vector<double>();
    FStats = LastReadingStats(readings, n);
    FStability = StabilityOf(FStats, n, sbxStabilityLimit->value());
    lbMean->setText(ValueText(FStats.Mean, FDecimal));
    // Spread and deviation get one digit more than the mean, the same precision the limit box
    // uses.
    lbSpread->setText(ValueText(FStats.Spread, FDecimal + 1));
    lbStdDev->setText(ValueText(FStats.StdDev, FDecimal + 1));
    // For example, 7 valid readings out of N = 10 with 2 unreadable show as «7 из 10, не
    // прочитано: 2».
    QString used = QStringLiteral("%1 из %2").arg(FStats.Valid).arg(n);
    if (FStats.Unreadable > 0)
        used += QStringLiteral(", не прочитано: %1").arg(FStats.Unreadable);
    lbReadings->setText(used);

    QString meaning;
    switch (FStability) {
    case TStability::NoReadings:
        // A window of 0 means the callback returned no entries at all; otherwise every entry in
        // the window was unreadable.
        meaning = FStats.Window == 0 ? QStringLiteral("Нет показаний: мониторинг ещё ничего не прочитал")
                                     : QStringLiteral("Нет показаний: ни одно из последних %1 не прочитано").arg(FStats.Window);
        break;
    case TStability::Collecting:
        // A window smaller than N means fewer than N readings exist yet; a full window that is
        // still Collecting means some of its entries were unreadable.
        meaning = FStats.Window < n ? QStringLiteral("Набираются показания: %1 из %2").arg(FStats.Valid).arg(n)
                                    : QStringLiteral("Прочитаны не все показания: %1 из %2").arg(FStats.Valid).arg(n);
        break;
    case TStability::Stable:
        meaning = QStringLiteral("Стабильно: разброс не больше допустимого");
        break;
    case TStability::Unstable:
        meaning = QStringLiteral("Нестабильно: разброс больше допустимого");
        break;
    }
    lbStability->setText(meaning);
    imStability->setPixmap(LightIcon(StabilityColor(FStability)).pixmap(20, 20));
    imStability->setToolTip(meaning);
    // Taking needs only one valid reading, so an unstable or still collecting mean can be taken
    // and the light shows its state; with none, the button's tooltip gives the reason.
    const bool any = FStats.Valid > 0;
    sbTake->setEnabled(any);
    sbTake->setToolTip(any ? QStringLiteral("Новая точка с этим средним в X") : meaning);
}

void TTakePointDialog::accept()
{
    if (FStats.Valid == 0)
        return; // nothing to take (Enter while "Взять" is disabled)
    FTaken = FStats.Mean;
    QDialog::accept();
}

void TTakePointDialog::SetMonitoringRunning(bool aRunning)
{
    lbMonitoringState->setText(aRunning ? QStringLiteral("Мониторинг идёт: значения обновляются с каждым показанием.")
                                        : QStringLiteral("Мониторинг остановлен: новых показаний не будет."));
}

void TTakePointDialog::SaveSettings() const
{
    // A fresh settings object holds only what the two boxes show; Save may throw, and nothing here
    // catches it.
    TStableReadingSettings settings;
    settings.Count = sbxReadingCount->value();
    settings.Limit = sbxStabilityLimit->value();
    settings.Save(FQuantity);
}

// Stable, Collecting and Unstable map to Green, Yellow and Red; NoReadings and any unnamed value
// give Unknown.
TTakenLight TakenLightOf(TStability aStability)
{
    switch (aStability) {
    case TStability::Stable:
        return TTakenLight::Green;
    case TStability::Collecting:
        return TTakenLight::Yellow;
    case TStability::Unstable:
        return TTakenLight::Red;
    case TStability::NoReadings:
        break;
    }
    return TTakenLight::Unknown;
}
