/*
 * Decides from DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM whether a window can open, returning
 * an empty string if so and a Russian console message otherwise.
 */
#include "display.h"

#include <QStringList>

QString NoDisplayMessage(const QString& aHint)
{
    const QString hint = aHint.isEmpty() ? QString() : QStringLiteral("; ") + aHint;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
    if (platforms.isEmpty()) {
        if (x11 || wayland)
            return {};
        return QStringLiteral("Нет дисплея: не заданы DISPLAY и WAYLAND_DISPLAY, окно программы не может быть открыто")
               + hint;
    }
    // "wayland;xcb" is a list tried in order; "offscreen", "minimal", "eglfs", "vnc" and the like
    // need no display server.
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        // xcb needs DISPLAY, any name beginning with wayland needs WAYLAND_DISPLAY, and any other
        // platform needs neither; the first usable entry is enough, so "wayland;xcb" with only
        // DISPLAY set passes.
        if (name == QLatin1String("xcb") ? x11 : name.startsWith(QLatin1String("wayland")) ? wayland : true)
            return {};
    }
    // The variable named follows only the list's first entry.
    return QStringLiteral("Нет дисплея: QT_QPA_PLATFORM=%1, но %2 не задан, окно программы не может быть открыто")
        .arg(platforms, platforms.startsWith(QLatin1String("wayland")) ? QStringLiteral("WAYLAND_DISPLAY")
                                                                        : QStringLiteral("DISPLAY"))
           + hint;
}
