#pragma once
// Where a program finds its user manual ("manual.pdf"): beside the program (a build folder, a
// portable copy), else in the installed documentation folder.

#include <QString>

// aProgramFolder: the folder of the running executable; aProgram: "fitwell" or "ventora".
// Empty when neither file exists.
QString FindProgramManual(const QString& aProgramFolder, const QString& aProgram);
