/*
 * Tries each folder in turn, and in each the catalogue "qt" before "qtbase", installing the first
 * Russian translator that both loads and installs. A translator that fails is deleted at once, so
 * aOwner keeps at most the one installed.
 */
#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtTranslations(QObject* aOwner, const QString& aFolder)
{
    // An explicit folder replaces both default places.
    QStringList folders;
    if (!aFolder.isEmpty())
        folders << aFolder;
    else
        folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                << QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // "qt" pulls in the modules' catalogues (qtbase, qtserialport, ...); "qtbase" alone where it is missing.
    for (const QString& folder : folders)
        for (const QString& name : {QStringLiteral("qt"), QStringLiteral("qtbase")}) {
            auto* translator = new QTranslator(aOwner);
            if (translator->load(russian, name, QStringLiteral("_"), folder) && QCoreApplication::installTranslator(translator))
                return true;
            delete translator;
        }
    return false;
}
