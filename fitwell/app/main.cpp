// Fitwell: the window, or a window-less run for the terminate modes and stand-alone versions.
#include "calibreport.h"
#include "display.h"
#include "fitwelldemo.h"
#include "fitwellgui.h"
#include "fitwellhelp.h"
#include "fitwellstartup.h"
#include "programicon.h"
#include "programinfo.h"
#include "qttranslations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace {
QStringList Parameters(int argc, char* argv[])
{
    QStringList result;
    for (int i = 1; i < argc; ++i)
        result << QString::fromLocal8Bit(argv[i]);
    return result;
}

bool HasDisplay()
{
    return NoDisplayMessage().isEmpty();
}

bool WantsScreenshot(const QStringList& aParameters)
{
    return TCommandLine(aParameters).FindValue(QStringLiteral("screenshot")).has_value();
}
} // namespace

int main(int argc, char* argv[])
{
    AdoptCommandFolderFromEnvironment();
    const QStringList parameters = Parameters(argc, argv);
    // Help and version before any application object, scheme or window.
    if (const TFitwellInfo info = FitwellInfoRequest(parameters); info != TFitwellInfo::None) {
        QString text = info == TFitwellInfo::Help ? FitwellHelpText() : FitwellVersionText() + QLatin1Char('\n');
        if (info == TFitwellInfo::Help) {
            // A stand-alone copy with several schemes names them for "/guid".
            try {
                const std::vector<TQScheme> schemes = TFitwellStartup::LoadAttachedSchemes(ProgramFilePath());
                if (schemes.size() > 1) {
                    text += QStringLiteral("\nСхемы, присоединённые к программе (/guid:GUID):\n");
                    for (const TQScheme& s : schemes)
                        text += QStringLiteral("  %1 %2\n").arg(s.GUIDText(), s.GetTitle());
                }
            } catch (const std::exception&) {
                // an unreadable copy: the help alone
            }
        }
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        return 0;
    }
    if (FitwellRunsHeadless(parameters)) {
        if (!TCommandLine(parameters).FindValue(QStringLiteral("report"))) {
            QCoreApplication app(argc, argv);
            return RunFitwellCommandLine(QCoreApplication::arguments().mid(1));
        }
        // The report needs fonts: a QGuiApplication, off-screen when there is no display.
        if (!HasDisplay())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return RunFitwellCommandLine(QGuiApplication::arguments().mid(1), WriteCalibReportPdf,
                                     CalibReportFontRefusal);
    }
    if (!HasDisplay()) {
        if (!WantsScreenshot(parameters)) {
            // One line instead of Qt's abort; the window-less modes above need no display.
            const QString hint = QStringLiteral("без окна работают ключи завершения (fitwell --help)");
            const QByteArray text = (NoDisplayMessage(hint) + QLatin1Char('\n')).toUtf8();
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen"); // a screenshot needs no display
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon(QStringLiteral("fitwell")));
    InstallQtTranslations(&app);
    return RunFitwellGui(QApplication::arguments().mid(1), [] { return std::make_unique<TFitwellDemo>(); });
}
