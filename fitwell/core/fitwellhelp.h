#pragma once
// "--help" and "--version" of the program: answered before any application object, scheme or
// window exists, so that they are quick and work without a display.

#include <QString>
#include <QStringList>

enum class TFitwellInfo { None, Help, Version };

// --help, -h, /?, /help ask for the help; --version, /version for the version.
TFitwellInfo FitwellInfoRequest(const QStringList& aParameters);
// "fitwell 2.1.3".
QString FitwellVersionText();
// The switches, the file argument and the exit codes.
QString FitwellHelpText();
