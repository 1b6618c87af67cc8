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

// Switches the default locale for one scope.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& aLocale) : FOld(QLocale()) { QLocale::setDefault(aLocale); }
    ~LocaleScope() { QLocale::setDefault(FOld); }

private:
    QLocale FOld;
};
