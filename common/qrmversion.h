#pragma once
// The version of every program and the install layout, taken by CMake from
// ventora/app/gui/VersionInfo.ini and GNUInstallDirs.

#include <QString>

// "2.1.3" (major.minor.micro and the literal).
QString QrmVersionText();
// The documentation folder seen from the folder of the installed programs ("../share/doc/qrm").
QString QrmDocDirFromBinDir();
