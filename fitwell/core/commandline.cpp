/*
 * Parses the program's switches from the kept parameter list; every lookup walks the list again,
 * and the first matching parameter wins.
 */
#include "commandline.h"

bool TCommandLine::IsSwitch(const QString& aParameter)
{
    if (aParameter.startsWith(QLatin1Char('-')))
        return true;
    if (!aParameter.startsWith(QLatin1Char('/')))
        return false;
#ifndef Q_OS_WIN
    const qsizetype colon = aParameter.indexOf(QLatin1Char(':'));
    const QString head = colon < 0 ? aParameter : aParameter.left(colon);
    // "/home/user/a.clb" is a path, but "/calib:/home/a.clb" is a switch, since only the part
    // before ':' is checked.
    if (head.indexOf(QLatin1Char('/'), 1) >= 0)
        return false; // an absolute path, not a switch
#endif
    return true;
}

bool TCommandLine::FindFlag(const QString& aName) const
{
    for (const QString& p : FParameters)
        if (IsSwitch(p) && p.mid(1).compare(aName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

std::optional<QString> TCommandLine::FindValue(const QString& aName) const
{
    for (qsizetype i = 0; i < FParameters.size(); ++i) {
        const QString& p = FParameters[i];
        // Matching is by prefix, so "/tn12345678", "/tn:12345678" and "-tn 12345678" all give
        // "12345678".
        if (!IsSwitch(p) || !p.mid(1).startsWith(aName, Qt::CaseInsensitive))
            continue;
        if (p.size() > 1 + aName.size()) {
            QString value = p.mid(1 + aName.size());
            if (value.startsWith(QLatin1Char(':')))
                value.remove(0, 1);
            return value;
        }
        // A switch written with no value and followed by another switch or by nothing gives an
        // empty value, which still differs from none.
        if (i + 1 < FParameters.size() && !IsSwitch(FParameters[i + 1]))
            return FParameters[i + 1];
        return QString();
    }
    return std::nullopt;
}

const QStringList& TCommandLine::ValueSwitches()
{
    static const QStringList names = {
        QStringLiteral("scheme"),     QStringLiteral("guid"),       QStringLiteral("exchange"),
        QStringLiteral("tn"),         QStringLiteral("calib"),      QStringLiteral("createportableversion"),
        QStringLiteral("screenshot"),
    };
    return names;
}

QStringList TCommandLine::FileArguments() const
{
    QStringList files;
    for (qsizetype i = 0; i < FParameters.size(); ++i) {
        const QString& p = FParameters[i];
        if (IsSwitch(p))
            continue;
        // Only an exact value-switch name makes the next parameter its value; "-tn:1" is complete,
        // so a file after it stays a file.
        if (i > 0 && IsSwitch(FParameters[i - 1])
            && ValueSwitches().contains(FParameters[i - 1].mid(1), Qt::CaseInsensitive))
            continue; // the value of the switch before it
        files << p;
    }
    return files;
}
