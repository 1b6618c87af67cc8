#pragma once
// The program's pictures, drawn in code so they scale and need no image files.

#include <QIcon>
#include <QPixmap>

QPixmap ProgramPixmap(int aSize);    // a fan in a tube
QPixmap MakerLogoPixmap(int aHeight); // the maker's mark
QPixmap AttentionPixmap(int aSize);  // yellow triangle with "!"
QIcon PanelIcon(int aPanel);         // 0 control, 1 graphic, 2 grid, 3 chart
