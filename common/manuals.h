#pragma once
// Where a program finds its user manual ("manual.pdf") and the change list ("changelog.html"):
// beside the program (a build folder, a portable copy), else in the installed documentation folder.

#include <QString>

// aProgramFolder: the folder of the running executable; aProgram: "fitwell" or "ventora".
// Empty when neither file exists.
QString FindProgramManual(const QString& aProgramFolder, const QString& aProgram);

// "changelog.html" beside the program, else in the program's documentation folder (beside its
// manual: a page in the package's own folder would be taken for its changelog); empty when neither
// exists.
QString FindProgramChangelog(const QString& aProgramFolder, const QString& aProgram);
