/*
 * Turns "description|pattern" filter strings into what a save dialog needs. ExtractExtension is
 * the shared step: the two Filter*Extension functions only choose which text to pass to it.
 * ApplyDefaultExtension then appends the chosen extension to the confirmed name, and
 * FilterToNameFilters builds the dialog's entries from the same pairs.
 */
#include "filedialogrule.h"

QString ExtractExtension(const QString& aName)
{
    const qsizetype slash = std::max(aName.lastIndexOf(QLatin1Char('/')), aName.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = aName.lastIndexOf(QLatin1Char('.'));
    // A dot before the last separator belongs to a folder, as in "a.b/name", so the name has no
    // extension.
    if (dot < 0 || dot < slash)
        return {};
    const QString extension = aName.mid(dot);
    if (extension.contains(QLatin1Char('*')) || extension.contains(QLatin1Char('?')) ||
        extension.contains(QLatin1Char('|')) || extension.contains(QLatin1Char(';')))
        return {};
    return extension;
}

QString FilterDefaultExtension(const QString& aFilter) { return ExtractExtension(aFilter); }

QString FilterTypeExtension(const QString& aFilter, int aIndex)
{
    const QStringList parts = aFilter.split(QLatin1Char('|'));
    // Each type is a description followed by its pattern, so index 1 maps to element 1 and index 2
    // to element 3.
    const qsizetype element = 2 * static_cast<qsizetype>(aIndex) - 1;
    if (aIndex < 1 || element >= parts.size())
        return {};
    return ExtractExtension(parts.at(element));
}

QString ApplyDefaultExtension(const QString& aFileName, const QString& aDefaultExtension)
{
    if (aFileName.isEmpty() || aDefaultExtension.isEmpty())
        return aFileName;
    if (ExtractExtension(aFileName) == aDefaultExtension)
        return aFileName;
    return aFileName + aDefaultExtension;
}

QStringList FilterToNameFilters(const QString& aFilter)
{
    const QStringList parts = aFilter.split(QLatin1Char('|'));
    QStringList filters;
    // Stopping at i + 1 < size drops a trailing description that has no pattern.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = QString(parts.at(i + 1)).replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString shown = QStringLiteral("(%1)").arg(patterns);
        // A description that already shows its patterns ("Файлы (*.msi)") is taken as it stands.
        filters << (parts.at(i).endsWith(shown) ? parts.at(i) : QStringLiteral("%1 %2").arg(parts.at(i), shown));
    }
    return filters;
}
