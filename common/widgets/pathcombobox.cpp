/*
 * Paints the closed field of a combo box with its current text cut in the middle to the edit
 * field's width. The tooltip shows the whole current text, and the drop-down list's rows are cut
 * in the middle too.
 */
#include "pathcombobox.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

TPathComboBox::TPathComboBox(QWidget* aParent) : QComboBox(aParent)
{
    view()->setTextElideMode(Qt::ElideMiddle);
}

bool TPathComboBox::event(QEvent* aEvent)
{
    // The hint is the current path, whichever way it became current (lists are filled silently).
    if (aEvent->type() == QEvent::ToolTip && !currentText().isEmpty()) {
        QToolTip::showText(static_cast<QHelpEvent*>(aEvent)->globalPos(), currentText(), this);
        return true;
    }
    return QComboBox::event(aEvent);
}

QString TPathComboBox::ShownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style's edit-field rectangle leaves out the frame and the arrow.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width());
}

void TPathComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The frame and arrow are drawn first from the unchanged option; only the label gets the
    // shortened text.
    option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
