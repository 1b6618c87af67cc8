// Fitwell: for now the command line only; the window comes on top of the same start-up.
#include "fitwellstartup.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return RunFitwellCommandLine(QCoreApplication::arguments().mid(1));
}
