#pragma once
// The program's icon for its windows: the same drawings the desktop menu shows
// (packaging/icons/hicolor, embedded at every size), so window, task bar and menu agree.

#include <QIcon>
#include <QString>

// aProgram: "fitwell" or "ventora"; an empty icon for any other name.
QIcon ProgramIcon(const QString& aProgram);
