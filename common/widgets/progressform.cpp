/*
 * Builds and drives the progress window. Every constructor goes through Init, which lays out a
 * label, an activity indicator or a bar, a details list hidden at first and an optional cancel
 * row. Init then shows the window application-modal over its owner and disables the other visible
 * top-level windows, which the destructor enables again. The update methods run their change on
 * the GUI thread through OnGuiThread. FProgress and FMaxProgress feed ShowBar, which maps their
 * ratio onto the bar's 0..kBarScale range, and FitHeight sizes the window to the parts that are
 * not hidden.
 */
#include "progressform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {
// Progress 3 of 12 is a share of 0.25, which gives bar value 2500.
constexpr int kBarScale = 10000; // the bar works in integers; progress values are floats
}

TProgressForm::TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, float aMaxProgress,
                             bool aCancellable)
{
    Init(aOwner, aCaption, aLabel, true, aMaxProgress, aCancellable);
}

TProgressForm::TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, bool aCancellable)
{
    Init(aOwner, aCaption, aLabel, false, 0, aCancellable);
}

TProgressForm::TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel, float aMaxProgress,
                             TCancelCallback aCancelCallback)
    : FCancelCallback(std::move(aCancelCallback))
{
    // This tests FCancelCallback, not the parameter, which was moved from in the initialiser list;
    // an empty callback hides the cancel button.
    Init(aOwner, aCaption, aLabel, true, aMaxProgress, bool(FCancelCallback));
}

TProgressForm::TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                             TCancelCallback aCancelCallback)
    : FCancelCallback(std::move(aCancelCallback))
{
    Init(aOwner, aCaption, aLabel, false, 0, bool(FCancelCallback));
}

void TProgressForm::Init(QWidget* aOwner, const QString& aCaption, const QString& aLabel, bool aBar,
                         float aMaxProgress, bool aCancellable)
{
    // No Qt parent: disabling the owner would disable this window too. It stays on top of the
    // owner as a transient window and is centred over it.
    FOwner = aOwner ? aOwner->window() : nullptr;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(aCaption);
    setObjectName(QStringLiteral("ProgressForm"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    lbLabel = new QLabel(this);
    lbLabel->setObjectName(QStringLiteral("lbLabel"));
    lbLabel->setAlignment(Qt::AlignCenter);
    SetLabel(aLabel);
    aiAniIndicator = new QProgressBar(this);
    aiAniIndicator->setObjectName(QStringLiteral("aiAniIndicator"));
    aiAniIndicator->setRange(0, 0); // running indicator
    aiAniIndicator->setTextVisible(false);
    pbProgressBar = new QProgressBar(this);
    pbProgressBar->setObjectName(QStringLiteral("pbProgressBar"));
    pbProgressBar->setRange(0, kBarScale);
    pbProgressBar->setValue(0);
    lwDetails = new QListWidget(this);
    lwDetails->setObjectName(QStringLiteral("lwDetails"));
    lwDetails->setFixedHeight(DetailsHeight);
    lwDetails->setFocusPolicy(Qt::NoFocus);
    lwDetails->setVisible(false);
    btCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);
    for (QWidget* part : {static_cast<QWidget*>(lbLabel), static_cast<QWidget*>(aiAniIndicator),
                          static_cast<QWidget*>(pbProgressBar)}) {
        // Each of these rows has the fixed PartHeight that FitHeight adds up, so the two must stay
        // in step.
        part->setFixedHeight(PartHeight);
        layout->addWidget(part);
    }
    layout->addWidget(lwDetails);
    auto* buttonRow = new QWidget(this);
    // The button sits in its own row, so hiding the row takes its height out of FitHeight's sum.
    buttonRow->setFixedHeight(PartHeight);
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addStretch();
    buttonLayout->addWidget(btCancel);
    buttonLayout->addStretch();
    layout->addWidget(buttonRow);
    connect(btCancel, &QPushButton::clicked, this, &TProgressForm::CancelClick);

    aiAniIndicator->setVisible(!aBar);
    pbProgressBar->setVisible(aBar);
    buttonRow->setVisible(aCancellable);
    btCancel->setVisible(aCancellable);
    FMaxProgress = aMaxProgress;
    FitHeight();

    if (FOwner) {
        // winId() creates the native window, so windowHandle() is non-null when the transient
        // parent is set.
        winId();
        if (QWindow* own = FOwner->windowHandle())
            windowHandle()->setTransientParent(own);
        const QRect ownerRect = FOwner->frameGeometry();
        // The window is centred on the owner's frame: at 320 by 120, its top-left corner is 160
        // left of and 60 above the owner's centre.
        move(ownerRect.center() - QPoint(width() / 2, height() / 2));
    }
    // Modal as well: a window shown modally before (a dialog's exec) must not block "Отмена".
    setWindowModality(Qt::ApplicationModal);
    show();
    // Every other top-level window is disabled while the work runs.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only windows that were enabled are recorded, so the destructor re-enables just those and
        // leaves windows disabled elsewhere as they were.
        if (w != this && w->isVisible() && w->isEnabled()) {
            w->setEnabled(false);
            FDisabledWindowList.append(w);
        }
    }
}

TProgressForm::~TProgressForm()
{
    // A QPointer becomes null when its window was deleted in the meantime, and such entries are
    // skipped.
    for (const QPointer<QWidget>& w : FDisabledWindowList)
        if (w)
            w->setEnabled(true);
}

void TProgressForm::FitHeight()
{
    // A label, a bar and the button row give 3 × 40 = 120, and the details list adds 100. isHidden
    // is used rather than isVisible, so the sum is right before the window is shown.
    int height = 0;
    for (QWidget* part : {static_cast<QWidget*>(lbLabel), static_cast<QWidget*>(aiAniIndicator),
                          static_cast<QWidget*>(pbProgressBar), btCancel->parentWidget()})
        if (!part->isHidden())
            height += PartHeight;
    if (!lwDetails->isHidden())
        height += DetailsHeight;
    setFixedSize(ClientWidth, height);
}

void TProgressForm::showEvent(QShowEvent* aEvent)
{
    FitHeight();
    QDialog::showEvent(aEvent);
}

void TProgressForm::closeEvent(QCloseEvent* aEvent)
{
    aEvent->ignore(); // the owner of the work frees the window
}

void TProgressForm::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        // Escape cancels only while the cancel button is shown; otherwise it is swallowed, so the
        // dialog's default handling never sees it.
        if (btCancel->isVisible())
            btCancel->click();
        aEvent->accept();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

void TProgressForm::reject()
{
    // Escape and the window manager's close go through here: never close.
}

void TProgressForm::CancelClick()
{
    FCancelled.store(true);
    if (FCancelCallback)
        FCancelCallback();
}

void TProgressForm::OnGuiThread(const std::function<void()>& aChange)
{
    // On the GUI thread the change runs at once; from any other thread BlockingQueuedConnection
    // waits until it is done, which is why the update lambdas may capture their arguments by
    // reference.
    if (QThread::currentThread() == thread())
        aChange();
    else
        QMetaObject::invokeMethod(this, aChange, Qt::BlockingQueuedConnection);
}

void TProgressForm::ShowBar()
{
    // A maximum of 0 or below counts as 1, and a NaN share gives 0. Progress 7.5 of 10 gives 0.75,
    // which is bar value 7500; progress past the maximum stays at 10000.
    const float max = FMaxProgress > 0 ? FMaxProgress : 1;
    const float share = std::clamp(FProgress / max, 0.0f, 1.0f);
    pbProgressBar->setValue(std::isfinite(share) ? int(std::lround(share * kBarScale)) : 0);
}

void TProgressForm::ReinitializeIndicator(const QString& aLabel, float aMaxProgress)
{
    OnGuiThread([&] {
        SetLabel(aLabel);
        FMaxProgress = aMaxProgress;
        FProgress = 0;
        ShowBar();
    });
}

void TProgressForm::UpdateProgress(const QString& aLabel, float aCurrentProgress)
{
    OnGuiThread([&] {
        SetLabel(aLabel);
        FProgress = aCurrentProgress;
        ShowBar();
    });
}

void TProgressForm::SetLabel(const QString& aText)
{
    // A long port path keeps its start and its end ("[найдено: N]"), and the whole text is the hint.
    FLabel = aText;
    // This is the label's width: the client width less the layout's 8-pixel margin on each side.
    const int width = ClientWidth - 16;
    // A sentence that fits in two lines is wrapped whole; only what cannot fit loses its middle.
    const QRect wrapped = lbLabel->fontMetrics().boundingRect(QRect(0, 0, width, 10 * PartHeight),
                                                              Qt::TextWordWrap | Qt::AlignCenter, aText);
    bool wordsFit = true; // a path is one long word: it would be broken anywhere
    for (const QString& word : aText.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        wordsFit = wordsFit && lbLabel->fontMetrics().horizontalAdvance(word) <= width;
    // The text is wrapped only when every word fits on a line, the wrapped text fits in one
    // 40-pixel part, and the text is too wide for one line. A text that fits on one line, or one
    // holding a path, goes to the elide branch.
    const bool wrap = wordsFit && wrapped.height() <= PartHeight && lbLabel->fontMetrics().horizontalAdvance(aText) > width;
    lbLabel->setWordWrap(wrap);
    if (wrap) {
        lbLabel->setText(aText);
        lbLabel->setToolTip(QString());
        return;
    }
    // elidedText returns a text that fits unchanged, so the tooltip is set only when something was
    // cut.
    lbLabel->setText(lbLabel->fontMetrics().elidedText(aText, Qt::ElideMiddle, width));
    lbLabel->setToolTip(lbLabel->text() == aText ? QString() : aText);
}

void TProgressForm::UpdateIndicator(const QString& aLabel)
{
    OnGuiThread([&] { SetLabel(aLabel); });
}

void TProgressForm::AddDetail(const QString& aText)
{
    OnGuiThread([&] {
        lwDetails->addItem(aText);
        lwDetails->scrollToBottom();
        // The list appears, and the window grows by DetailsHeight, only with the first detail.
        if (lwDetails->isHidden()) {
            lwDetails->setVisible(true);
            FitHeight();
        }
    });
}

void TProgressForm::IncrementProgress(float aIncrement)
{
    OnGuiThread([&] {
        // Increments add up in FProgress; the bar shows the sum clamped to the maximum.
        FProgress += aIncrement;
        ShowBar();
    });
}

void TProgressForm::ShowProgressBar(float aMaxProgress)
{
    OnGuiThread([&] {
        // The bar starts empty at 0 of the new maximum; the indicator and the bar are both
        // PartHeight high.
        FMaxProgress = aMaxProgress;
        FProgress = 0;
        aiAniIndicator->setVisible(false);
        pbProgressBar->setVisible(true);
        ShowBar();
        FitHeight();
    });
}
