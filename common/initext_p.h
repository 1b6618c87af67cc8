#pragma once
// Helpers shared by the ini-file implementations (not part of the public interface).

#include <QString>

namespace qrm_ini {

// Trimming as the classic ini code does it: every character up to code 32 is a blank.
inline bool IsBlank(QChar aChar) { return aChar.unicode() <= 32; }

inline QString TrimBlanks(const QString& aText)
{
    qsizetype b = 0, e = aText.size();
    while (b < e && IsBlank(aText[b]))
        ++b;
    while (e > b && IsBlank(aText[e - 1]))
        --e;
    return (b == 0 && e == aText.size()) ? aText : aText.mid(b, e - b);
}

inline QString TrimLeftBlanks(const QString& aText)
{
    qsizetype b = 0;
    while (b < aText.size() && IsBlank(aText[b]))
        ++b;
    return b == 0 ? aText : aText.mid(b);
}

// A name or value must stay on its line: a line break inside would split it and could
// smuggle a section or key into the file.
inline QString OneLine(const QString& aText)
{
    if (!aText.contains(u'\n') && !aText.contains(u'\r'))
        return aText;
    QString result = aText;
    result.replace(u'\r', u' ').replace(u'\n', u' ');
    return result;
}

QString DefaultLineBreak();

} // namespace qrm_ini
