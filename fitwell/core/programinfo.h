#pragma once
// Name and folder of the running program. Tests may override them.

#include <QString>

// Full path of the running executable.
QString ProgramFilePath();
// Folder of the running executable, with a trailing '/'.
QString ProgramFolder();
// File name of the running executable without its extension ("fitwell").
QString ProgramName();
// Tests and tools: pretend the program is this file (empty restores the real one).
void SetProgramFilePathOverride(const QString& aPath);
// Started through the "fitwell" command (the program proper lives in libexec): the folder of that
// command stands for the program's folder. Taken once at start-up and removed from the
// environment, so that nothing the program starts inherits it.
void AdoptCommandFolderFromEnvironment();
