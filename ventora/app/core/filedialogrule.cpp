#include "filedialogrule.h"

QString ExtractExtension(const QString& aName)
{
    const qsizetype LSlash = std::max(aName.lastIndexOf(QLatin1Char('/')), aName.lastIndexOf(QLatin1Char('\\')));
    const qsizetype LDot = aName.lastIndexOf(QLatin1Char('.'));
    if (LDot < 0 || LDot < LSlash)
        return {};
    const QString LExtension = aName.mid(LDot);
    if (LExtension.contains(QLatin1Char('*')) || LExtension.contains(QLatin1Char('?')) ||
        LExtension.contains(QLatin1Char('|')) || LExtension.contains(QLatin1Char(';')))
        return {};
    return LExtension;
}

QString FilterDefaultExtension(const QString& aFilter) { return ExtractExtension(aFilter); }

QString FilterTypeExtension(const QString& aFilter, int aIndex)
{
    const QStringList LParts = aFilter.split(QLatin1Char('|'));
    const qsizetype LElement = 2 * static_cast<qsizetype>(aIndex) - 1;
    if (aIndex < 1 || LElement >= LParts.size())
        return {};
    return ExtractExtension(LParts.at(LElement));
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
    const QStringList LParts = aFilter.split(QLatin1Char('|'));
    QStringList LFilters;
    for (qsizetype i = 0; i + 1 < LParts.size(); i += 2)
        LFilters << QStringLiteral("%1 (%2)").arg(LParts.at(i), QString(LParts.at(i + 1)).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return LFilters;
}
