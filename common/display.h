#pragma once
// Whether a program can show its window here: the Qt platform it would use and the display that
// platform needs. Checked before the application object, which would abort without one.

#include <QString>

// Empty when a window can be shown; else one line for the console, beginning "Нет дисплея: " and
// ending with aHint when given (what the program can do without a window).
QString NoDisplayMessage(const QString& aHint = {});
