#pragma once
// Qt's own texts (standard buttons, file and colour dialogs) in Russian, as the rest of the window.

#include <QString>

class QObject;

// Installs Qt's Russian translations, owned by aOwner (deleting it takes them out again). Looks in
// aFolder, or when that is empty in Qt's translations folder and then in "translations" beside the
// program. Returns false, quietly, when none is found: Qt's texts then stay in English.
bool InstallQtTranslations(QObject* aOwner, const QString& aFolder = {});
