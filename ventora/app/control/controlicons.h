#pragma once
// The control panel's pictures, drawn in code: the target pointer and the button icons.

#include <QIcon>
#include <QPixmap>

enum class TControlIcon { Start, Stop, Pause, Add, Edit, Delete, Up, Down, Save, Open };

// The target pointer: its left edge marks the value (a line down the whole height, a grip below).
QPixmap PointerPixmap(int aSize);
QIcon ControlIcon(TControlIcon aIcon, int aSize = 20);
