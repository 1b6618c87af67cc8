#pragma once
// Combo box helpers of the connection settings frames. The tag of an item is its Qt::UserRole
// data (addItem(text, tag)). When no item matches, no item is selected (index -1).
// Both return the new current index.

#include <QString>

class QComboBox;

int SelectComboItemByText(QComboBox* aComboBox, const QString& aText);
int SelectComboItemByTag(QComboBox* aComboBox, int aTag);
