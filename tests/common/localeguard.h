#pragma once
// Switches the default locale for one test and restores it afterwards.

#include <QLocale>

class LocaleGuard {
public:
    explicit LocaleGuard(const QLocale& aLocale) : FSaved(QLocale()) { QLocale::setDefault(aLocale); }
    ~LocaleGuard() { QLocale::setDefault(FSaved); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    QLocale FSaved;
};
