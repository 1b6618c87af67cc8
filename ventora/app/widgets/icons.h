#pragma once
// The program's pictures: its icon from the packaged drawings, the others drawn in code.

#include <QIcon>
#include <QPixmap>

QPixmap ProgramPixmap(int aSize);    // the menu's icon (a fan in a tube) at that size
QPixmap MakerLogoPixmap(int aHeight); // the maker's mark
QPixmap AttentionPixmap(int aSize);  // yellow triangle with "!"
QIcon PanelIcon(int aPanel);         // 0 control, 1 graphic, 2 grid, 3 chart
