#pragma once
// The default-extension rule of save dialogs. Filters are "description|pattern|description|pattern".

#include <QString>
#include <QStringList>

// Extension (with its dot) of a file name or pattern: the text from the last dot on, or empty
// when the last path element has no dot. A pattern extension with a wildcard ("*.*") gives empty.
QString ExtractExtension(const QString& aName);
// Default extension when a dialog is built: the extension of the whole filter string.
QString FilterDefaultExtension(const QString& aFilter);
// Default extension after the user picked file type aIndex (1-based): element 2n-1 of the split.
QString FilterTypeExtension(const QString& aFilter, int aIndex);
// After confirming: a name whose extension differs (case-sensitively) from the default gets it
// appended. No default extension: the name stays.
QString ApplyDefaultExtension(const QString& aFileName, const QString& aDefaultExtension);
// "description (pattern)" entries for a file dialog.
QStringList FilterToNameFilters(const QString& aFilter);
