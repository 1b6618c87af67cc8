#pragma once
// Helpers shared by the Fitwell tests.

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QString>

inline void WriteText(const QString& aPath, const QByteArray& aText)
{
    QFile f(aPath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(aText);
}

inline QByteArray ReadBytes(const QString& aPath)
{
    QFile f(aPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#include <QDir>
#include <utility>
#include <vector>

// The environment of a child process that finds no font at all: fontconfig given a configuration
// of one empty folder made in aFolder. Qt here finds fonts only through fontconfig; a Qt built
// without it reads QT_QPA_FONTDIR instead, so that points at the empty folder too.
inline std::vector<std::pair<QString, QString>> NoFontsEnvironment(const QString& aFolder)
{
    QDir().mkpath(aFolder + QStringLiteral("/empty"));
    WriteText(aFolder + QStringLiteral("/fonts.conf"),
              QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig><dir>%1/empty</dir>"
                             "<cachedir>%1/cache</cachedir></fontconfig>\n")
                  .arg(aFolder)
                  .toUtf8());
    return {{QStringLiteral("FONTCONFIG_FILE"), aFolder + QStringLiteral("/fonts.conf")},
            {QStringLiteral("QT_QPA_FONTDIR"), aFolder + QStringLiteral("/empty")},
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};
}

// Switches the default locale for one scope.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& aLocale) : FOld(QLocale()) { QLocale::setDefault(aLocale); }
    ~LocaleScope() { QLocale::setDefault(FOld); }

private:
    QLocale FOld;
};

#include <cstdlib>
#include <ctime>
#include <string>

// Switches the process's time zone (TZ) for one scope.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* aZone)
    {
        if (const char* old = std::getenv("TZ")) {
            FHad = true;
            FOld = old;
        }
        setenv("TZ", aZone, 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (FHad)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    bool FHad = false;
    std::string FOld;
};
