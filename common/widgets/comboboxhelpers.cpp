/*
 * Selects the first combo item, from index 0, whose text or Qt::UserRole tag equals the given
 * value; with no match the current index becomes -1.
 */
#include "comboboxhelpers.h"

#include <QComboBox>

int SelectComboItemByText(QComboBox* aComboBox, const QString& aText)
{
    int index = -1;
    for (int i = 0; i < aComboBox->count(); ++i)
        if (aComboBox->itemText(i) == aText) {
            index = i;
            break;
        }
    aComboBox->setCurrentIndex(index);
    return index;
}

int SelectComboItemByTag(QComboBox* aComboBox, int aTag)
{
    int index = -1;
    for (int i = 0; i < aComboBox->count(); ++i) {
        const QVariant tag = aComboBox->itemData(i);
        // Items added without data have an invalid tag and are skipped, so tag 0 never matches
        // them.
        if (tag.isValid() && tag.toInt() == aTag) {
            index = i;
            break;
        }
    }
    aComboBox->setCurrentIndex(index);
    return index;
}
