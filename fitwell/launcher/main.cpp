// The "fitwell" command. --help and --version are answered here, in a binary that needs QtCore
// alone, so they come back at once; anything else becomes the program proper (exec: the same
// process, so exit codes and signals are the program's), which loads the widgets and the links.
#include "fitwellhelp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char* argv[])
{
    QStringList parameters;
    for (int i = 1; i < argc; ++i)
        parameters << QString::fromLocal8Bit(argv[i]);
    if (const TFitwellInfo info = FitwellInfoRequest(parameters); info != TFitwellInfo::None) {
        const QByteArray text =
            (info == TFitwellInfo::Help ? FitwellHelpText() : FitwellVersionText() + QLatin1Char('\n')).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }

    // Found from where this binary really is, never from argv[0] or the search path.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "fitwell: не удалось определить расположение программы: %s\n", std::strerror(errno));
        return 127;
    }
    self[length] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/'));
    const std::string program = folder + "/" QRM_FITWELL_PROGRAM;
    // The program keeps looking for its manual and files beside this command, not in libexec.
    ::setenv("QRM_FITWELL_COMMAND_FOLDER", folder.c_str(), 1);
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "fitwell: не удалось запустить \"%s\": %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
